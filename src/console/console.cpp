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
constexpr auto frame_at_least_every = std::chrono::milliseconds(50);

// The sound side starts with the first frame and, once stopped at the close, stays stopped.
enum class sound_stage { not_started, started, stopped };

// All the console knows between calls; OPEN_CONSOLE starts it afresh as a whole.
struct run_state {
  CONSOLE_STATE console;
  terminal_io* terminal = nullptr;
  shown_screen shown;
  bool clear_pending = false;
  entry_cursor_mode entry_cursor = entry_cursor_mode::hidden;
  // Bytes read from the keyboard and not taken yet, with the gaps in their arrival.
  input_queue input;
  std::string arriving;         // what one read brings, before it joins the queue
  bool key_after_pause = true;  // the key last taken came after a pause, not inside a paste
  bool unshown = false;         // a key has been taken since the last frame
  // A key the decoder dropped came after a pause: so did the one behind it.
  bool pause_unclaimed = false;
  std::chrono::steady_clock::time_point unshown_since;
  bool break_waiting = false;
  bool too_small = false;
  // The window size and the rows needed that the size notice on the terminal was made for.
  int notice_rows = 0;
  int notice_columns = 0;
  int notice_needed = 0;
  sound_stage sound = sound_stage::not_started;
  bool shape_in_restore = false;   // the restore bytes put the user's cursor shape back
  bool colour_in_restore = false;  // and the user's cursor colour
  // Asked with the first frame: a terminal that tells its cursor's colour takes OSC 12.
  bool cursor_colour_asked = false;
  bool cursor_colour_told = false;
};

run_state run;

// Row 25 is mostly the blanks of a clear, so 24 rows are enough until something lands there.
int rows_needed() {
  return run.console.bottom_row_used ? screen_rows : window_rows;
}

bool keys_waiting() {
  return !run.input.empty();
}

bool fits() {
  return run.terminal->row_count() >= rows_needed() &&
         run.terminal->column_count() >= screen_columns;
}

// A window smaller than the screen gets a notice that fits it; the grid waits for room.
void show_size_notice() {
  const int row_count = run.terminal->row_count();
  const int column_count = run.terminal->column_count();
  const int needed = rows_needed();
  if (run.too_small && row_count == run.notice_rows && column_count == run.notice_columns &&
      needed == run.notice_needed)
    return;
  run.too_small = true;
  run.notice_rows = row_count;
  run.notice_columns = column_count;
  run.notice_needed = needed;
  const std::string size = "80x" + std::to_string(needed);
  const std::string now = std::to_string(column_count) + "x" + std::to_string(row_count);
  std::string text = "telk-cfg needs an " + size + " window, this one is " + now + ".";
  std::string leave = "Make it larger, or press Ctrl-C to quit without saving.";
  if (static_cast<int>(text.size()) > column_count) text = "needs " + size + ", now " + now;
  if (static_cast<int>(leave.size()) > column_count) leave = "Ctrl-C quits";
  const auto fit = [column_count](std::string& line) {
    if (static_cast<int>(line.size()) > column_count)
      line.resize(static_cast<std::size_t>(column_count > 0 ? column_count : 0));
  };
  fit(text);
  fit(leave);
  std::string bytes = std::string(sequences::reset_attributes) +
                      std::string(sequences::hide_cursor) + std::string(sequences::home) +
                      std::string(sequences::erase_display) + text;
  if (row_count >= 2) {
    bytes += sequences::carriage_return_byte;
    bytes += sequences::line_feed_byte;
    bytes += leave;
  } else if (static_cast<int>(text.size() + 2 + leave.size()) <= column_count) {
    bytes += "  " + leave;
  }
  run.terminal->write(bytes);
  run.shown = shown_screen{};
}

// The one way every ending takes: the sound stops for good, the last bytes go out, the
// terminal is given back (and standard error with it). A signal's end gives it back through the
// same restore bytes, from the terminal side's handler.
void give_back(std::string_view last_bytes) {
  if (run.sound != sound_stage::stopped) stop_sound();
  run.sound = sound_stage::stopped;  // no frame may start it again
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
  leave(failure_status,
        std::string(sequences::reset_attributes) + std::string(sequences::home) +
            std::string(sequences::erase_display),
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
    run.shown = shown_screen{};
  }
  screen_frame frame;
  frame.cells = &run.console.screen;
  frame.cursor_shown = run.entry_cursor != entry_cursor_mode::hidden;
  frame.row_count = run.terminal->row_count() < screen_rows ? window_rows : screen_rows;
  frame.cursor_row = run.console.row;
  frame.cursor_column = run.console.column > screen_columns ? screen_columns : run.console.column;
  frame.cursor_shape = run.entry_cursor == entry_cursor_mode::insert ? cursor_shape_mode::half_block
                                                                     : cursor_shape_mode::underline;
  frame.clear_terminal = run.clear_pending;
  run.clear_pending = false;
  terminal_caps caps = run.terminal->caps();
  if (run.cursor_colour_told) caps.mark_cursor_cell = false;
  std::string bytes = render_frame(run.shown, frame, caps);
  // After the first frame, so it waits for nothing; the answer comes in with the keys.
  if (!run.cursor_colour_asked) {
    run.cursor_colour_asked = true;
    bytes += cursor_colour_question(caps);
  }
  if (!bytes.empty()) run.terminal->write(bytes);
  // The restore changes when a cursor shape or colour is first set; a repaint that forgets
  // what the terminal shows must not drop their reset from it.
  const bool shape = run.shown.cursor_shape != -1;
  const bool colour = run.shown.cursor_colour != -1;
  if ((shape && !run.shape_in_restore) || (colour && !run.colour_in_restore)) {
    run.shape_in_restore = run.shape_in_restore || shape;
    run.colour_in_restore = run.colour_in_restore || colour;
    shown_screen ever;
    ever.cursor_shape = run.shape_in_restore ? 0 : -1;
    ever.cursor_colour = run.colour_in_restore ? 0 : -1;
    run.terminal->set_restore(render_restore(ever, run.terminal->caps()));
  }
  // The tune player's start settings; its device waits for an Esc.
  if (run.sound == sound_stage::not_started) {
    run.sound = sound_stage::started;
    open_sound();
  }
}

[[noreturn]] void terminal_gone() {
  // Nobody is left to answer the save question: nothing is saved.
  leave(failure_status, {}, {});
}

// The screen's last frame and the cursor shown where it stands, the closing screen's end.
std::string last_frame() {
  stop_sound();
  run.sound = sound_stage::stopped;  // the last frame must not start it again
  run.entry_cursor = entry_cursor_mode::hidden;
  present();
  if (run.terminal == nullptr || run.too_small) return {};
  const int column = run.console.column > screen_columns ? screen_columns : run.console.column;
  return std::string(sequences::csi) + std::to_string(run.console.row) +
         sequences::parameter_separator + std::to_string(column) + sequences::cursor_position_final;
}

void handle(input_event event) {
  switch (event) {
    case input_event::ctrl_break:
      run.break_waiting = true;
      return;
    case input_event::resize:
    case input_event::resumed:
      run.shown = shown_screen{};
      run.too_small = false;
      present();
      return;
    case input_event::ended:
      terminal_gone();
    case input_event::none:
    case input_event::bytes:
      return;
  }
}

std::chrono::milliseconds escape_wait() {
  return std::chrono::milliseconds(run.terminal->escape_wait_ms());
}

// Keys are read also while the window is too small, so Ctrl-C can end the run there.
input_event read_input(int timeout_ms) {
  run.arriving.clear();
  const input_event event = run.terminal->wait_input(run.arriving, timeout_ms, true);
  if (event == input_event::bytes) {
    // When they came, not when they were read: the program may have been busy.
    run.input.arrived(run.arriving, run.terminal->arrival(), escape_wait());
    // An Esc may be the key that plays the tune: its device gets ready while we wait to see.
    if (run.arriving.find('\x1b') != std::string::npos) prepare_sound();
    if (run.too_small && run.arriving.find('\x03') != std::string::npos) quit_from_notice();
  }
  return event;
}

// Takes in whatever the terminal has for us now, without waiting.
void pump() {
  for (int round = 0; round < 64; ++round) {
    const input_event event = read_input(0);
    if (event == input_event::none) return;
    handle(event);
  }
}

// With plenty of keys waiting there is no need to look for more: a long paste is then read as
// it is taken, not all into memory, and without a system call for every key.
void top_up() {
  constexpr std::size_t enough_waiting = 4096;
  if (run.input.waiting() < enough_waiting) pump();
}

void wait_for_input() {
  handle(read_input(-1));
}

// A frame is due when the keys taken so far are all there is, or when a stream that never
// pauses has gone unshown for long enough.
bool frame_overdue() {
  return run.unshown && run.terminal->now() - run.unshown_since >= frame_at_least_every;
}

void present_when_due() {
  if (!keys_waiting() || frame_overdue()) present();
}

enum class taken_input { nothing, key, ctrl_break, dropped };

// The next key from the bytes read; a sequence cut short waits a moment for its rest.
taken_input take_key(std::string& key) {
  if (run.too_small || !keys_waiting()) return taken_input::nothing;
  // A burst that begins with a key the decoder drops is still a new burst.
  run.key_after_pause = run.input.next_after_pause() || run.pause_unclaimed;
  run.pause_unclaimed = false;
  const bool utf8 = run.terminal->utf8_input();
  decoded_key decoded = decode_key(run.input.next_bytes(), utf8, false);
  if (decoded.kind == decode_kind::need_more) {
    const auto deadline = run.terminal->now() + escape_wait();
    while (decoded.kind == decode_kind::need_more) {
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
    case decode_kind::key:
      key = decoded.key;
      return taken_input::key;
    case decode_kind::ctrl_break:
      return taken_input::ctrl_break;
    case decode_kind::answer:
      run.cursor_colour_told = run.cursor_colour_told || tells_cursor_colour(decoded.key);
      return taken_input::dropped;
    case decode_kind::dropped:
    case decode_kind::need_more:
      run.pause_unclaimed = run.key_after_pause;
      return taken_input::dropped;
  }
  return taken_input::dropped;
}

}  // namespace

CONSOLE_STATE& console() {
  return run.console;
}

void set_quit_note(std::string_view note) {
  quit_note = note;
}

void OPEN_CONSOLE(terminal_io* replacement) {
  // The first thing drawn is a cleared screen, so the terminal's own cursor position does not
  // matter: start at row 1, column 1 instead of asking for it (an answer could mix into keys).
  run = run_state{};
  run.terminal = replacement != nullptr ? replacement : open_posix_terminal();
  if (run.terminal == nullptr) {
    leave(usage_status, {}, "telk-cfg: standard input and output must be a terminal\n");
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
    fatal_error(illegal_function_call, set_color_address);
  }
}

void CLEAR_SCREEN() {
  grid_clear(run.console);
  run.clear_pending = true;
}

void MOVE_CURSOR(int row, int column) {
  if (!grid_move_cursor(run.console, row, column)) {
    fatal_error(illegal_function_call, move_cursor_address);
  }
}

void PUT_TEXT(std::string_view text, bool line_end) {
  grid_put_text(run.console, text, line_end, grid_put_byte, BEEP);
}

void put_plain_text(std::string_view text, bool line_end) {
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
      case taken_input::key:
        return key;
      case taken_input::ctrl_break:
        continue;
      case taken_input::nothing:
      case taken_input::dropped:
        return {};
    }
  }
}

std::string await_key() {
  for (;;) {
    std::string key = POLL_KEY();
    if (!key.empty()) return key;
    if (run.too_small || !keys_waiting()) wait_for_input();
  }
}

std::string read_key(bool wait) {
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
      return std::string(keys::ctrl_break);
    }
    std::string key;
    switch (take_key(key)) {
      case taken_input::key:
        return key;
      case taken_input::ctrl_break:
        return std::string(keys::ctrl_break);
      case taken_input::dropped:
        continue;
      case taken_input::nothing:
        if (!wait) return {};
        wait_for_input();
        continue;
    }
  }
}

bool key_came_after_pause() {
  return run.key_after_pause;
}

void discard_keys() {
  pump();
  run.input.drop_all();
  run.break_waiting = false;
}

void await_any_input() {
  for (;;) {
    pump();
    if (run.break_waiting) {
      run.break_waiting = false;
      return;
    }
    if (!run.too_small && keys_waiting()) {
      // Whole keys, so the rest of a sequence that is on its way does not reach the shell.
      std::string ignored;
      while (take_key(ignored) != taken_input::nothing) {
      }
      return;
    }
    present();
    wait_for_input();
  }
}

void BEEP() {
  wait_sound_done();
  present();
  if (run.terminal != nullptr) run.terminal->write(std::string(1, sequences::bell_byte));
}

void set_entry_cursor(entry_cursor_mode cursor) {
  run.entry_cursor = cursor;
}

void flush_screen() {
  present();
}

bool console_is_terminal() {
  return run.terminal != nullptr && run.terminal->is_real();
}

void PLAY_TUNE(std::string_view music) {
  if (!play_music(music)) fatal_error(illegal_function_call, play_tune_address);
}

}  // namespace telk
