// The console's operations over its parts: the grid changed here, shown by presenting.cpp,
// keys taken through console_input.cpp, the ends in ways_out.cpp.

#include "console/console.hpp"

#include <string>

#include "console/failure.hpp"
#include "console/run_state.hpp"
#include "keyboard/keys.hpp"
#include "screen/render.hpp"
#include "screen/sequences.hpp"
#include "terminal/exit_status.hpp"
#include "terminal/terminal.hpp"

namespace telk {

namespace console_parts {
run_state run;
}  // namespace console_parts

using console_parts::run;
using console_parts::taken_input;

CONSOLE_STATE& console() {
  return run.console;
}

void set_quit_note(std::string_view note) {
  run.quit_note = note;
}

void OPEN_CONSOLE(terminal_io* replacement) {
  // The first thing drawn is a cleared screen, so the terminal's own cursor position does not
  // matter: start at row 1, column 1 instead of asking for it (an answer could mix into keys).
  run = console_parts::run_state{};
  if (replacement != nullptr) {
    run.terminal = replacement;
  } else {
    const terminal_opening opening = open_posix_terminal();
    if (opening.failure)
      console_parts::leave(opening.failure->status, {}, opening.failure->words + "\n");
    run.terminal = opening.terminal;
  }
  console_parts::sound_with_console();
  run.terminal->set_restore(render_restore(run.shown, run.terminal->caps()));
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
  console_parts::top_up();
  console_parts::present_when_due();
  for (;;) {
    // Ctrl-Break does not stop the program while keys are polled.
    run.break_waiting = false;
    std::string key;
    switch (console_parts::take_key(key)) {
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
    if (run.too_small || !console_parts::keys_waiting()) console_parts::wait_for_input();
  }
}

std::string read_key(bool wait) {
  for (;;) {
    console_parts::top_up();
    // A look for more keys of a paste shows progress only when overdue: a frame of a
    // half-typed line hides and shows the cursor around it.
    if (wait) {
      console_parts::present_when_due();
    } else if (console_parts::frame_overdue()) {
      console_parts::present();
    }
    if (run.break_waiting) {
      run.break_waiting = false;
      return std::string(keys::ctrl_break);
    }
    std::string key;
    switch (console_parts::take_key(key)) {
      case taken_input::key:
        return key;
      case taken_input::ctrl_break:
        return std::string(keys::ctrl_break);
      case taken_input::dropped:
        continue;
      case taken_input::nothing:
        if (!wait) return {};
        console_parts::wait_for_input();
        continue;
    }
  }
}

bool key_came_after_pause() {
  return run.key_after_pause;
}

void discard_keys() {
  console_parts::pump();
  run.input.drop_all();
  run.break_waiting = false;
}

void await_any_input() {
  for (;;) {
    console_parts::pump();
    if (run.break_waiting) {
      run.break_waiting = false;
      return;
    }
    if (!run.too_small && console_parts::keys_waiting()) {
      // Whole keys, so the rest of a sequence that is on its way does not reach the shell.
      std::string ignored;
      while (console_parts::take_key(ignored) != taken_input::nothing) {
      }
      return;
    }
    console_parts::present();
    console_parts::wait_for_input();
  }
}

void BEEP() {
  console_parts::sound_before_bell();
  console_parts::present();
  if (run.terminal != nullptr) run.terminal->write(std::string(1, sequences::bell_byte));
}

void set_entry_cursor(entry_cursor_mode cursor) {
  run.entry_cursor = cursor;
}

void flush_screen() {
  console_parts::present();
}

bool console_is_terminal() {
  return run.terminal != nullptr && run.terminal->is_real();
}

}  // namespace telk
