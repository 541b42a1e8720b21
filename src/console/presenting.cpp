// Presenting: the grid sent to the terminal as frames, or the size notice where it does not fit.

#include <string>

#include "console/run_state.hpp"
#include "screen/render.hpp"
#include "screen/sequences.hpp"

namespace telk::console_parts {
namespace {

// Row 25 is mostly the blanks of a clear, so 24 rows are enough until something lands there.
int rows_needed() {
  return run.console.bottom_row_used ? screen_rows : window_rows;
}

bool fits() {
  return run.terminal->row_count() >= rows_needed() &&
         run.terminal->column_count() >= screen_columns;
}

// Either line cut to the window's width, where even its short form is wider.
void fit(std::string& line, int column_count) {
  if (static_cast<int>(line.size()) > column_count)
    line.resize(static_cast<std::size_t>(column_count > 0 ? column_count : 0));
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
  fit(text, column_count);
  fit(leave, column_count);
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

// The restore changes when a cursor shape or colour is first set; a repaint that forgets what
// the terminal shows must not drop their reset from it.
void keep_restore_up_to_date() {
  const bool shape = run.shown.cursor_shape != -1;
  const bool colour = run.shown.cursor_colour != -1;
  if ((!shape || run.shape_in_restore) && (!colour || run.colour_in_restore)) return;
  run.shape_in_restore = run.shape_in_restore || shape;
  run.colour_in_restore = run.colour_in_restore || colour;
  shown_screen ever;
  ever.cursor_shape = run.shape_in_restore ? 0 : -1;
  ever.cursor_colour = run.colour_in_restore ? 0 : -1;
  run.terminal->set_restore(render_restore(ever, run.terminal->caps()));
}

}  // namespace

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
  keep_restore_up_to_date();
  sound_with_first_frame();
}

std::string last_frame() {
  sound_end();  // before the frame, which must not start it again
  run.entry_cursor = entry_cursor_mode::hidden;
  present();
  // Over a size notice the cursor stays where the notice left it, below its words.
  if (run.terminal == nullptr || run.too_small) return {};
  const int column = run.console.column > screen_columns ? screen_columns : run.console.column;
  return std::string(sequences::csi) + std::to_string(run.console.row) +
         sequences::parameter_separator + std::to_string(column) + sequences::cursor_position_final;
}

}  // namespace telk::console_parts
