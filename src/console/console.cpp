#include "console/console.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "console/failure.hpp"
#include "console/keys.hpp"
#include "console/render.hpp"
#include "console/sound.hpp"
#include "console/terminal.hpp"

namespace telk {
namespace {

// Where "Illegal function call" says the refused call stood.
constexpr std::uint32_t kSetColorAddress = 0x1C2E'0114;
constexpr std::uint32_t kMoveCursorAddress = 0x1C2E'0152;

CONSOLE_STATE console;
TERMINAL* terminal = nullptr;
SHOWN shown;
bool clear_pending = false;
ENTRY_CURSOR entry_cursor = ENTRY_CURSOR::HIDDEN;
// Bytes read from the keyboard; those before input_front are taken. Taking a key only moves the
// offset, so a long paste costs its length, not its length squared.
std::string input;
std::size_t input_front = 0;
std::size_t input_base = 0;  // bytes dropped from the front of `input` so far
// Where bytes came longer than the Esc wait after the ones before, counted from the first byte
// ever read: keys read while none are taken (a window too small) must not merge into another.
std::deque<std::size_t> gaps;
std::chrono::steady_clock::time_point last_arrival;
// While keys wait, frames are held back, but never longer than this after the first change.
constexpr auto kFrameAtLeastEvery = std::chrono::milliseconds(50);
bool unshown = false;  // a key has been taken since the last frame
std::chrono::steady_clock::time_point unshown_since;
bool break_waiting = false;
bool too_small = false;
int notice_rows = 0;
int notice_columns = 0;
int notice_needed = 0;
bool sound_opened = false;
bool shape_in_restore = false;  // the restore bytes put the user's cursor shape back

// Row 25 is mostly the blanks of a clear, so 24 rows are enough until something lands there.
int rows_needed() {
  return console.bottom_row_used ? ROWS : WINDOW_ROWS;
}

bool keys_waiting() {
  return input_front < input.size();
}

// Where the next key starts, counted as the gaps are.
std::size_t taken_so_far() {
  return input_base + input_front;
}

void take_input(std::size_t bytes) {
  input_front += bytes;
  while (!gaps.empty() && gaps.front() <= taken_so_far()) gaps.pop_front();
  if (input_front >= input.size()) {
    input_base += input.size();
    input.clear();
    input_front = 0;
  } else if (input_front >= 65536 && input_front * 2 >= input.size()) {
    input_base += input_front;
    input.erase(0, input_front);
    input_front = 0;
  }
}

void drop_input() {
  input_base += input.size();
  input.clear();
  input_front = 0;
  gaps.clear();
}

bool fits() {
  return terminal->rows() >= rows_needed() && terminal->columns() >= COLUMNS;
}

// A window smaller than the screen gets a notice that fits it; the grid waits for room.
void show_size_notice() {
  const int rows = terminal->rows();
  const int columns = terminal->columns();
  const int needed = rows_needed();
  if (too_small && rows == notice_rows && columns == notice_columns && needed == notice_needed)
    return;
  too_small = true;
  notice_rows = rows;
  notice_columns = columns;
  notice_needed = needed;
  const std::string size = "80x" + std::to_string(needed);
  const std::string now = std::to_string(columns) + "x" + std::to_string(rows);
  std::string text = "telk-cfg needs an " + size + " window, this one is " + now + ".";
  std::string leave = "Make it larger, or press Ctrl-C to quit without saving.";
  if (static_cast<int>(text.size()) > columns) text = "needs " + size + ", now " + now;
  if (static_cast<int>(leave.size()) > columns) leave = "Ctrl-C quits";
  const auto fit = [columns](std::string& line) {
    if (static_cast<int>(line.size()) > columns) line.resize(columns > 0 ? columns : 0);
  };
  fit(text);
  fit(leave);
  std::string bytes = "\x1b[0m\x1b[?25l\x1b[H\x1b[2J" + text;
  if (rows >= 2) {
    bytes += "\r\n" + leave;
  } else if (static_cast<int>(text.size() + 2 + leave.size()) <= columns) {
    bytes += "  " + leave;
  }
  terminal->write(bytes);
  shown = SHOWN{};
}

// Ctrl-C at the notice: the operator gives up before anything could be saved.
[[noreturn]] void quit_from_notice() {
  STOP_SOUND();
  terminal->write("\x1b[0m\x1b[H\x1b[2J");
  terminal->restore();
  static constexpr char kNothingSaved[] = "telk-cfg: window too small, quit; nothing was saved\n";
  [[maybe_unused]] const ssize_t n =
      ::write(STDERR_FILENO, kNothingSaved, sizeof kNothingSaved - 1);
  std::_Exit(1);
}

void present() {
  if (terminal == nullptr) return;
  unshown = false;
  if (!fits()) {
    show_size_notice();
    return;
  }
  if (too_small) {
    too_small = false;
    shown = SHOWN{};
  }
  FRAME frame;
  frame.cells = &console.screen;
  frame.cursor_visible = entry_cursor != ENTRY_CURSOR::HIDDEN;
  frame.rows = terminal->rows() < ROWS ? WINDOW_ROWS : ROWS;
  frame.cursor_row = console.row;
  frame.cursor_column = console.column > COLUMNS ? COLUMNS : console.column;
  frame.cursor_shape =
      entry_cursor == ENTRY_CURSOR::INSERT ? CURSOR_SHAPE::HALF_BLOCK : CURSOR_SHAPE::UNDERLINE;
  frame.clear_terminal = clear_pending;
  clear_pending = false;
  const std::string bytes = render_frame(shown, frame, terminal->caps());
  if (!bytes.empty()) terminal->write(bytes);
  // The restore changes once, when a cursor shape is first set; a repaint that forgets what
  // the terminal shows must not drop the shape's reset from it.
  if (!shape_in_restore && shown.cursor_shape != -1) {
    shape_in_restore = true;
    terminal->set_restore(render_restore(shown, terminal->caps()));
  }
  // The sound side starts once the first frame is out: loading and configuring the sound
  // library beside the first paint slows it, and no tune can play before a key is read.
  if (!sound_opened) {
    sound_opened = true;
    OPEN_SOUND();
  }
}

[[noreturn]] void terminal_gone() {
  // Nobody is left to answer the save question: nothing is saved.
  STOP_SOUND();
  terminal->restore();
  std::_Exit(1);
}

void handle(INPUT_EVENT event) {
  switch (event) {
    case INPUT_EVENT::BREAK:
      break_waiting = true;
      return;
    case INPUT_EVENT::RESIZE:
    case INPUT_EVENT::RESUMED:
      shown = SHOWN{};
      too_small = false;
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
  return std::chrono::milliseconds(terminal->escape_wait_ms());
}

// Keys are read also while the window is too small, so Ctrl-C can end the run there.
INPUT_EVENT read_input(int timeout_ms) {
  const std::size_t before = input.size();
  const INPUT_EVENT event = terminal->wait_input(input, timeout_ms, true);
  if (event == INPUT_EVENT::BYTES) {
    const auto now = std::chrono::steady_clock::now();
    if (before > input_front && now - last_arrival > escape_wait()) {
      gaps.push_back(input_base + before);
    }
    last_arrival = now;
    if (too_small && input.find('\x03', before) != std::string::npos) quit_from_notice();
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
  constexpr std::size_t kEnoughWaiting = 4096;
  if (input.size() - input_front < kEnoughWaiting) pump();
}

void wait_for_input() {
  handle(read_input(-1));
}

// The bytes that may form the next key: none past a gap in their arrival.
std::string_view next_bytes() {
  const std::string_view waiting = std::string_view(input).substr(input_front);
  return gaps.empty() ? waiting : waiting.substr(0, gaps.front() - taken_so_far());
}

// A frame is due when the keys taken so far are all there is, or when a stream that never
// pauses has gone unshown for long enough.
bool frame_overdue() {
  return unshown && std::chrono::steady_clock::now() - unshown_since >= kFrameAtLeastEvery;
}

void present_when_due() {
  if (!keys_waiting() || frame_overdue()) present();
}

enum class TAKEN { NOTHING, KEY, BREAK, DROPPED };

// The next key from the bytes read; a sequence cut short waits a moment for its rest.
TAKEN take_key(std::string& key) {
  if (too_small || !keys_waiting()) return TAKEN::NOTHING;
  const bool utf8 = terminal->utf8_input();
  DECODED decoded = decode_key(next_bytes(), utf8, false);
  if (decoded.kind == DECODE_KIND::NEED_MORE) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + escape_wait();
    while (decoded.kind == DECODE_KIND::NEED_MORE) {
      // Rounded up: a wait cut to whole milliseconds would end early, at 0 for the last one.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
      if (left.count() <= 0 || !gaps.empty()) {
        decoded = decode_key(next_bytes(), utf8, true);
        break;
      }
      handle(read_input(static_cast<int>(left.count())));
      decoded = decode_key(next_bytes(), utf8, false);
    }
  }
  take_input(decoded.consumed);
  if (!unshown) {
    unshown = true;
    unshown_since = std::chrono::steady_clock::now();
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
  return console;
}

void OPEN_CONSOLE(TERMINAL* replacement) {
  terminal = replacement != nullptr ? replacement : open_posix_terminal();
  if (terminal == nullptr) {
    std::fputs("telk-cfg: standard input and output must be a terminal\n", stderr);
    std::exit(2);  // the same status as any other terminal the editor cannot use
  }
  // The first thing drawn is a cleared screen, so the terminal's own cursor position does not
  // matter: start at row 1, column 1 instead of asking for it (an answer could mix into keys).
  console = CONSOLE_STATE{};
  shown = SHOWN{};
  drop_input();
  unshown = false;
  break_waiting = false;
  too_small = false;
  entry_cursor = ENTRY_CURSOR::HIDDEN;
  sound_opened = false;
  shape_in_restore = false;
  terminal->set_restore(render_restore(shown, terminal->caps()));
}

void CLOSE_CONSOLE() {
  STOP_SOUND();
  sound_opened = true;  // stopped for good: the last frame must not start it again
  entry_cursor = ENTRY_CURSOR::HIDDEN;
  present();
  if (terminal == nullptr) return;
  if (!too_small) {
    const int column = console.column > COLUMNS ? COLUMNS : console.column;
    terminal->write("\x1b[" + std::to_string(console.row) + ";" + std::to_string(column) + "H");
  }
  terminal->restore();
}

void SET_COLOR(int foreground, int background) {
  if (!grid_set_color(console, foreground, background)) {
    FATAL_ERROR("Illegal function call", kSetColorAddress);
  }
}

void CLEAR_SCREEN() {
  grid_clear(console);
  clear_pending = true;
}

void MOVE_CURSOR(int row, int column) {
  if (!grid_move_cursor(console, row, column)) {
    FATAL_ERROR("Illegal function call", kMoveCursorAddress);
  }
}

namespace {

void put_text(std::string_view text, bool line_end, void (*put)(CONSOLE_STATE&, std::uint8_t)) {
  if (grid_text_needs_new_row(console, text.size())) grid_line_end(console);
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte == 7) {
      BEEP();
    } else {
      put(console, byte);
    }
  }
  if (line_end) grid_line_end(console);
}

}  // namespace

void PUT_TEXT(std::string_view text, bool line_end) {
  put_text(text, line_end, grid_put_byte);
}

void PUT_PLAIN_TEXT(std::string_view text, bool line_end) {
  put_text(text, line_end, grid_put_plain_byte);
}

void PUT_NUMBER(std::int16_t value, bool line_end) {
  PUT_TEXT(number_form(value), line_end);
}

std::string POLL_KEY() {
  top_up();
  present_when_due();
  for (;;) {
    // Ctrl-Break does not stop the program while keys are polled.
    break_waiting = false;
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
    if (too_small || !keys_waiting()) wait_for_input();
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
    if (break_waiting) {
      break_waiting = false;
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

void DISCARD_KEYS() {
  pump();
  drop_input();
  break_waiting = false;
}

void AWAIT_ANY_INPUT() {
  for (;;) {
    pump();
    if (break_waiting) {
      break_waiting = false;
      return;
    }
    if (!too_small && keys_waiting()) {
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
  if (terminal != nullptr) terminal->write("\a");
}

void SET_ENTRY_CURSOR(ENTRY_CURSOR cursor) {
  entry_cursor = cursor;
}

void FLUSH_SCREEN() {
  present();
}

bool CONSOLE_IS_TERMINAL() {
  return terminal != nullptr && terminal->is_real();
}

}  // namespace telk
