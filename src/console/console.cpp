#include "console/console.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/failure.hpp"
#include "keyboard/input_queue.hpp"
#include "keyboard/keys.hpp"
#include "screen/render.hpp"
#include "screen/sequences.hpp"
#include "sound/sound.hpp"
#include "terminal/terminal.hpp"

namespace telk {
namespace {

// While keys wait, frames are held back, but never longer than this after the first change.
constexpr auto FRAME_AT_LEAST_EVERY = std::chrono::milliseconds(50);

// The sound side starts with the first frame and, once stopped at the close, stays stopped.
enum class SOUND_STAGE { NOT_STARTED, STARTED, STOPPED };

// All the console knows between calls; OPEN_CONSOLE starts it afresh as a whole.
struct RUN_STATE {
  CONSOLE_STATE console;
  TERMINAL* terminal = nullptr;
  SHOWN shown;
  bool clear_pending = false;
  ENTRY_CURSOR entry_cursor = ENTRY_CURSOR::HIDDEN;
  // Bytes read from the keyboard and not taken yet, with the gaps in their arrival.
  INPUT_QUEUE input;
  std::string arriving;         // what one read brings, before it joins the queue
  bool key_after_pause = true;  // the key last taken came after a pause, not inside a paste
  bool unshown = false;         // a key has been taken since the last frame
  std::chrono::steady_clock::time_point unshown_since;
  bool break_waiting = false;
  bool too_small = false;
  // The window size and the rows needed that the size notice on the terminal was made for.
  int notice_rows = 0;
  int notice_columns = 0;
  int notice_needed = 0;
  SOUND_STAGE sound = SOUND_STAGE::NOT_STARTED;
  bool shape_in_restore = false;   // the restore bytes put the user's cursor shape back
  bool colour_in_restore = false;  // and the user's cursor colour
};

RUN_STATE run;

// Row 25 is mostly the blanks of a clear, so 24 rows are enough until something lands there.
int rows_needed() {
  return run.console.bottom_row_used ? ROWS : WINDOW_ROWS;
}

bool keys_waiting() {
  return !run.input.empty();
}

bool fits() {
  return run.terminal->rows() >= rows_needed() && run.terminal->columns() >= COLUMNS;
}

// A window smaller than the screen gets a notice that fits it; the grid waits for room.
void show_size_notice() {
  const int rows = run.terminal->rows();
  const int columns = run.terminal->columns();
  const int needed = rows_needed();
  if (run.too_small && rows == run.notice_rows && columns == run.notice_columns &&
      needed == run.notice_needed)
    return;
  run.too_small = true;
  run.notice_rows = rows;
  run.notice_columns = columns;
  run.notice_needed = needed;
  const std::string size = "80x" + std::to_string(needed);
  const std::string now = std::to_string(columns) + "x" + std::to_string(rows);
  std::string text = "telk-cfg needs an " + size + " window, this one is " + now + ".";
  std::string leave = "Make it larger, or press Ctrl-C to quit without saving.";
  if (static_cast<int>(text.size()) > columns) text = "needs " + size + ", now " + now;
  if (static_cast<int>(leave.size()) > columns) leave = "Ctrl-C quits";
  const auto fit = [columns](std::string& line) {
    if (static_cast<int>(line.size()) > columns)
      line.resize(static_cast<std::size_t>(columns > 0 ? columns : 0));
  };
  fit(text);
  fit(leave);
  std::string bytes = std::string(SEQUENCE::RESET_ATTRIBUTES) + std::string(SEQUENCE::HIDE_CURSOR) +
                      std::string(SEQUENCE::HOME) + std::string(SEQUENCE::CLEAR_SCREEN) + text;
  if (rows >= 2) {
    bytes += SEQUENCE::CARRIAGE_RETURN;
    bytes += SEQUENCE::LINE_FEED;
    bytes += leave;
  } else if (static_cast<int>(text.size() + 2 + leave.size()) <= columns) {
    bytes += "  " + leave;
  }
  run.terminal->write(bytes);
  run.shown = SHOWN{};
}

// The one way every ending takes: the sound stops for good, the last bytes go out, the
// terminal is given back (and standard error with it). A signal's end gives it back through the
// same restore bytes, from the terminal side's handler.
void give_back(std::string_view last_bytes) {
  if (run.sound != SOUND_STAGE::STOPPED) STOP_SOUND();
  run.sound = SOUND_STAGE::STOPPED;  // no frame may start it again
  if (run.terminal == nullptr) return;
  if (!last_bytes.empty()) run.terminal->write(last_bytes);
  run.terminal->restore();
}

// ... and out, with a line for the shell. No destructors: an ending may come from deep inside
// any operation.
[[noreturn]] void leave(int status, std::string_view last_bytes, std::string_view message) {
  give_back(last_bytes);
  std::fflush(nullptr);
  if (!message.empty()) {
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, message.data(), message.size());
  }
  std::_Exit(status);
}

// What the start wrote, for the line a quit at the notice leaves.
std::string quit_note;

// Ctrl-C at the notice: the operator gives up before anything could be saved.
[[noreturn]] void quit_from_notice() {
  const std::string said = "telk-cfg: window too small, quit; " +
                           (quit_note.empty() ? std::string("nothing was saved")
                                              : "your changes were not saved; " + quit_note) +
                           "\n";
  leave(FAILURE_STATUS,
        std::string(SEQUENCE::RESET_ATTRIBUTES) + std::string(SEQUENCE::HOME) +
            std::string(SEQUENCE::CLEAR_SCREEN),
        said);
}

void present() {
  if (run.terminal == nullptr) return;
  run.unshown = false;
  if (!fits()) {
    show_size_notice();
    return;
  }
  if (run.too_small) {
    run.too_small = false;
    run.shown = SHOWN{};
  }
  FRAME frame;
  frame.cells = &run.console.screen;
  frame.cursor_visible = run.entry_cursor != ENTRY_CURSOR::HIDDEN;
  frame.rows = run.terminal->rows() < ROWS ? WINDOW_ROWS : ROWS;
  frame.cursor_row = run.console.row;
  frame.cursor_column = run.console.column > COLUMNS ? COLUMNS : run.console.column;
  frame.cursor_shape =
      run.entry_cursor == ENTRY_CURSOR::INSERT ? CURSOR_SHAPE::HALF_BLOCK : CURSOR_SHAPE::UNDERLINE;
  frame.clear_terminal = run.clear_pending;
  run.clear_pending = false;
  const std::string bytes = render_frame(run.shown, frame, run.terminal->caps());
  if (!bytes.empty()) run.terminal->write(bytes);
  // The restore changes when a cursor shape or colour is first set; a repaint that forgets
  // what the terminal shows must not drop their reset from it.
  const bool shape = run.shown.cursor_shape != -1;
  const bool colour = run.shown.cursor_colour != -1;
  if ((shape && !run.shape_in_restore) || (colour && !run.colour_in_restore)) {
    run.shape_in_restore = run.shape_in_restore || shape;
    run.colour_in_restore = run.colour_in_restore || colour;
    SHOWN ever;
    ever.cursor_shape = run.shape_in_restore ? 0 : -1;
    ever.cursor_colour = run.colour_in_restore ? 0 : -1;
    run.terminal->set_restore(render_restore(ever, run.terminal->caps()));
  }
  // The tune player's start settings; its device waits for an Esc.
  if (run.sound == SOUND_STAGE::NOT_STARTED) {
    run.sound = SOUND_STAGE::STARTED;
    OPEN_SOUND();
  }
}

[[noreturn]] void terminal_gone() {
  // Nobody is left to answer the save question: nothing is saved.
  leave(FAILURE_STATUS, {}, {});
}

// The screen's last frame and the cursor shown where it stands, the closing screen's end.
std::string last_frame() {
  STOP_SOUND();
  run.sound = SOUND_STAGE::STOPPED;  // the last frame must not start it again
  run.entry_cursor = ENTRY_CURSOR::HIDDEN;
  present();
  if (run.terminal == nullptr || run.too_small) return {};
  const int column = run.console.column > COLUMNS ? COLUMNS : run.console.column;
  return std::string(SEQUENCE::CSI) + std::to_string(run.console.row) +
         SEQUENCE::PARAMETER_SEPARATOR + std::to_string(column) + SEQUENCE::CURSOR_POSITION;
}

void handle(INPUT_EVENT event) {
  switch (event) {
    case INPUT_EVENT::BREAK:
      run.break_waiting = true;
      return;
    case INPUT_EVENT::RESIZE:
    case INPUT_EVENT::RESUMED:
      run.shown = SHOWN{};
      run.too_small = false;
      present();
      return;
    case INPUT_EVENT::ENDED:
      terminal_gone();
    case INPUT_EVENT::NONE:
    case INPUT_EVENT::BYTES:
      return;
  }
}

std::chrono::milliseconds escape_wait() {
  return std::chrono::milliseconds(run.terminal->escape_wait_ms());
}

// Keys are read also while the window is too small, so Ctrl-C can end the run there.
INPUT_EVENT read_input(int timeout_ms) {
  run.arriving.clear();
  const INPUT_EVENT event = run.terminal->wait_input(run.arriving, timeout_ms, true);
  if (event == INPUT_EVENT::BYTES) {
    // When they came, not when they were read: the program may have been busy.
    run.input.arrived(run.arriving, run.terminal->arrival(), escape_wait());
    // An Esc may be the key that plays the tune: its device gets ready while we wait to see.
    if (run.arriving.find('\x1b') != std::string::npos) PREPARE_SOUND();
    if (run.too_small && run.arriving.find('\x03') != std::string::npos) quit_from_notice();
  }
  return event;
}

// Takes in whatever the terminal has for us now, without waiting.
void pump() {
  for (int round = 0; round < 64; ++round) {
    const INPUT_EVENT event = read_input(0);
    if (event == INPUT_EVENT::NONE) return;
    handle(event);
  }
}

// With plenty of keys waiting there is no need to look for more: a long paste is then read as
// it is taken, not all into memory, and without a system call for every key.
void top_up() {
  constexpr std::size_t ENOUGH_WAITING = 4096;
  if (run.input.waiting() < ENOUGH_WAITING) pump();
}

void wait_for_input() {
  handle(read_input(-1));
}

// A frame is due when the keys taken so far are all there is, or when a stream that never
// pauses has gone unshown for long enough.
bool frame_overdue() {
  return run.unshown && run.terminal->now() - run.unshown_since >= FRAME_AT_LEAST_EVERY;
}

void present_when_due() {
  if (!keys_waiting() || frame_overdue()) present();
}

enum class TAKEN { NOTHING, KEY, BREAK, DROPPED };

// The next key from the bytes read; a sequence cut short waits a moment for its rest.
TAKEN take_key(std::string& key) {
  if (run.too_small || !keys_waiting()) return TAKEN::NOTHING;
  run.key_after_pause = run.input.next_after_pause();
  const bool utf8 = run.terminal->utf8_input();
  DECODED decoded = decode_key(run.input.next_bytes(), utf8, false);
  if (decoded.kind == DECODE_KIND::NEED_MORE) {
    const auto deadline = run.terminal->now() + escape_wait();
    while (decoded.kind == DECODE_KIND::NEED_MORE) {
      // Rounded up: a wait cut to whole milliseconds would end early, at 0 for the last one.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - run.terminal->now());
      if (left.count() <= 0 || run.input.gap_ahead()) {
        decoded = decode_key(run.input.next_bytes(), utf8, true);
        break;
      }
      handle(read_input(static_cast<int>(left.count())));
      decoded = decode_key(run.input.next_bytes(), utf8, false);
    }
  }
  run.input.take(decoded.consumed);
  if (!run.unshown) {
    run.unshown = true;
    run.unshown_since = run.terminal->now();
  }
  switch (decoded.kind) {
    case DECODE_KIND::KEY:
      key = decoded.key;
      return TAKEN::KEY;
    case DECODE_KIND::BREAK:
      return TAKEN::BREAK;
    case DECODE_KIND::DROPPED:
    case DECODE_KIND::NEED_MORE:
      return TAKEN::DROPPED;
  }
  return TAKEN::DROPPED;
}

}  // namespace

CONSOLE_STATE& CONSOLE() {
  return run.console;
}

void SET_QUIT_NOTE(std::string_view note) {
  quit_note = note;
}

void OPEN_CONSOLE(TERMINAL* replacement) {
  // The first thing drawn is a cleared screen, so the terminal's own cursor position does not
  // matter: start at row 1, column 1 instead of asking for it (an answer could mix into keys).
  run = RUN_STATE{};
  run.terminal = replacement != nullptr ? replacement : open_posix_terminal();
  if (run.terminal == nullptr) {
    leave(USAGE_STATUS, {}, "telk-cfg: standard input and output must be a terminal\n");
  }
  run.terminal->set_restore(render_restore(run.shown, run.terminal->caps()));
}

void CLOSE_CONSOLE() {
  give_back(last_frame());
}

void leave_console(int status) {
  leave(status, last_frame(), {});
}

void SET_COLOR(int foreground, int background) {
  if (!grid_set_color(run.console, foreground, background)) {
    FATAL_ERROR(ILLEGAL_FUNCTION_CALL, SET_COLOR_ADDRESS);
  }
}

void CLEAR_SCREEN() {
  grid_clear(run.console);
  run.clear_pending = true;
}

void MOVE_CURSOR(int row, int column) {
  if (!grid_move_cursor(run.console, row, column)) {
    FATAL_ERROR(ILLEGAL_FUNCTION_CALL, MOVE_CURSOR_ADDRESS);
  }
}

void PUT_TEXT(std::string_view text, bool line_end) {
  grid_put_text(run.console, text, line_end, grid_put_byte, BEEP);
}

void PUT_PLAIN_TEXT(std::string_view text, bool line_end) {
  grid_put_text(run.console, text, line_end, grid_put_plain_byte, BEEP);
}

void PUT_NUMBER(std::int16_t value, bool line_end) {
  PUT_TEXT(number_form(value), line_end);
}

std::string POLL_KEY() {
  top_up();
  present_when_due();
  for (;;) {
    // Ctrl-Break does not stop the program while keys are polled.
    run.break_waiting = false;
    std::string key;
    switch (take_key(key)) {
      case TAKEN::KEY:
        return key;
      case TAKEN::BREAK:
        continue;
      case TAKEN::NOTHING:
      case TAKEN::DROPPED:
        return {};
    }
  }
}

std::string AWAIT_KEY() {
  for (;;) {
    std::string key = POLL_KEY();
    if (!key.empty()) return key;
    if (run.too_small || !keys_waiting()) wait_for_input();
  }
}

std::string READ_KEY(bool wait) {
  for (;;) {
    top_up();
    // A look for more keys of a paste shows progress only when overdue: a frame of a
    // half-typed line hides and shows the cursor around it.
    if (wait) {
      present_when_due();
    } else if (frame_overdue()) {
      present();
    }
    if (run.break_waiting) {
      run.break_waiting = false;
      return std::string(KEY::CTRL_BREAK);
    }
    std::string key;
    switch (take_key(key)) {
      case TAKEN::KEY:
        return key;
      case TAKEN::BREAK:
        return std::string(KEY::CTRL_BREAK);
      case TAKEN::DROPPED:
        continue;
      case TAKEN::NOTHING:
        if (!wait) return {};
        wait_for_input();
        continue;
    }
  }
}

bool KEY_CAME_AFTER_PAUSE() {
  return run.key_after_pause;
}

void DISCARD_KEYS() {
  pump();
  run.input.drop_all();
  run.break_waiting = false;
}

void AWAIT_ANY_INPUT() {
  for (;;) {
    pump();
    if (run.break_waiting) {
      run.break_waiting = false;
      return;
    }
    if (!run.too_small && keys_waiting()) {
      // Whole keys, so the rest of a sequence that is on its way does not reach the shell.
      std::string ignored;
      while (take_key(ignored) != TAKEN::NOTHING) {
      }
      return;
    }
    present();
    wait_for_input();
  }
}

void BEEP() {
  WAIT_SOUND_DONE();
  present();
  if (run.terminal != nullptr) run.terminal->write(std::string(1, SEQUENCE::BELL));
}

void SET_ENTRY_CURSOR(ENTRY_CURSOR cursor) {
  run.entry_cursor = cursor;
}

void FLUSH_SCREEN() {
  present();
}

bool CONSOLE_IS_TERMINAL() {
  return run.terminal != nullptr && run.terminal->is_real();
}

void PLAY_TUNE(std::string_view music) {
  if (!play_music(music)) FATAL_ERROR(ILLEGAL_FUNCTION_CALL, PLAY_TUNE_ADDRESS);
}

}  // namespace telk
