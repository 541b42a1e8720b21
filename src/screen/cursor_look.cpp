#include "screen/cursor_look.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "screen/palette.hpp"
#include "screen/sequences.hpp"

namespace telk {
namespace {

// OSC strings end with ST, so nothing counting bells takes them for one; inside GNU screen's
// pass-through (itself ended by ST) with BEL.
void cursor_colour_command(std::string& out, std::string_view command, cursor_colour_mode how) {
  out += command;
  out += sequences::string_terminator;
  if (how == cursor_colour_mode::also_through_screen) {
    out += sequences::screen_pass_on;
    out += command;
    out += sequences::bell_string_end;
    out += sequences::string_terminator;
  }
}

void colour_cursor(std::string& out, shown_screen& shown, const screen_frame& frame,
                   const terminal_caps& caps) {
  if (caps.cursor_colour == cursor_colour_mode::none) return;
  const int colour = frame.cells
                         ->at(std::clamp(frame.cursor_row, 1, screen_rows),
                              std::clamp(frame.cursor_column, 1, screen_columns))
                         .attribute &
                     0x0F;
  if (shown.cursor_colour == colour) return;
  static constexpr char hex[] = "0123456789abcdef";
  const rgb_colour& rgb = cga_rgb[static_cast<std::size_t>(colour)];
  std::string command(sequences::set_cursor_colour);
  command += '#';
  for (const int part : {rgb.red, rgb.green, rgb.blue}) {
    command += hex[part >> 4];
    command += hex[part & 15];
  }
  cursor_colour_command(out, command, caps.cursor_colour);
  shown.cursor_colour = colour;
}

}  // namespace

// The terminal may draw its underline in a colour of its own (mlterm draws it black, over the
// editor's black): on light grey, or black where the cell is light grey already, the line
// shows in any colour but grey, and stays told apart from the block of insert mode.
std::uint8_t cursor_mark(std::uint8_t attribute) {
  const int background = (attribute >> 4) & 7;
  return static_cast<std::uint8_t>((attribute & 0x8F) | (background == 7 ? 0 : 7) << 4);
}

void shape_and_show_cursor(std::string& out, shown_screen& shown, const screen_frame& frame,
                           const terminal_caps& caps) {
  colour_cursor(out, shown, frame, caps);
  const int shape = static_cast<int>(frame.cursor_shape);
  if (shown.cursor_shape != shape) {
    const bool half = frame.cursor_shape == cursor_shape_mode::half_block;
    // The PC's own shapes where the Linux console has them; elsewhere steady underline and
    // block, the nearest to a half block.
    if (caps.linux_console) {
      out += half ? sequences::linux_cursor_lower_half : sequences::linux_cursor_underline;
    } else {
      out += half ? sequences::cursor_block : sequences::cursor_underline;
    }
    shown.cursor_shape = shape;
  }
  if (shown.cursor_shown != 1) out += sequences::show_cursor;
}

std::string cursor_colour_question(const terminal_caps& caps) {
  std::string out;
  if (caps.mark_cursor_cell && caps.cursor_colour != cursor_colour_mode::none)
    cursor_colour_command(out, sequences::ask_cursor_colour, caps.cursor_colour);
  return out;
}

bool tells_cursor_colour(std::string_view answer) {
  return answer.substr(0, sequences::cursor_colour_answer.size()) ==
         sequences::cursor_colour_answer;
}

std::string render_restore(const shown_screen& shown, const terminal_caps& caps) {
  std::string out(sequences::reset_attributes);
  out += sequences::show_cursor;
  if (shown.cursor_shape != -1)
    out += caps.linux_console ? sequences::linux_cursor_default : sequences::cursor_shape_default;
  if (shown.cursor_colour != -1 && caps.cursor_colour != cursor_colour_mode::none)
    cursor_colour_command(out, sequences::reset_cursor_colour, caps.cursor_colour);
  return out;
}

}  // namespace telk
