#pragma once
// The bytes that bring a terminal from what it shows to what the grid holds: only the cells that
// changed, with the cheapest cursor moves and colour changes. Pure: no I/O, no clock.

#include <cstdint>
#include <string>
#include <string_view>

#include "screen/glyphs.hpp"
#include "screen/grid.hpp"

namespace telk {

enum class cursor_shape_mode { underline, half_block };
// How the cursor's colour is set (OSC 12) and reset (OSC 112): not at all; directly; or also
// wrapped for GNU screen to pass on to the terminal outside it (tmux takes the direct form).
enum class cursor_colour_mode { none, direct, also_through_screen };

struct terminal_caps {
  glyph_mode glyphs = glyph_mode::utf8;
  bool truecolor = false;        // 24-bit SGR with the CGA RGB values, else the 16 ANSI colours
  bool linux_console = false;    // cursor shapes via CSI ? n c instead of DECSCUSR
  bool repeat = false;           // REP (CSI n b) is understood
  bool erase_characters = true;  // ECH (CSI n X), with background colour erase
  // Erases take the colours in force (terminfo bce); without it they give the default colours.
  bool back_colour_erase = true;
  // The PC's cursor takes the colour of the text in its cell, so it shows on any theme.
  cursor_colour_mode cursor_colour = cursor_colour_mode::none;
  // The terminal may draw its cursor in a colour of its own, one the cell under it can have
  // (mlterm's black underline on the editor's black): that cell then gets a background that
  // sets the underline off, while it shows.
  bool mark_cursor_cell = false;
  // Raw code page 437 bytes 80-9F hex may act as C1 controls (the Linux console outside UTF-8
  // takes 9B as CSI): they are then sent as look-alikes. BBS terminals show them as glyphs.
  bool c1_controls_act = true;
};

// What the terminal should show now.
struct screen_frame {
  const cell_grid* cells = nullptr;  // always set
  bool cursor_shown = false;
  int cursor_row = 1, cursor_column = 1;  // 1..25, 1..80
  cursor_shape_mode cursor_shape = cursor_shape_mode::underline;
  // The screen was cleared since the last frame: clear the whole terminal, which may be larger
  // than 80 x 25.
  bool clear_terminal = false;
  // The rows the window has room for, from the top: 24 leaves out row 25.
  int row_count = screen_rows;
};

// What the terminal is known to show; reset it to force a full repaint.
struct shown_screen {
  bool valid = false;  // false: unknown, so clear and paint everything
  cell_grid cells;
  int attribute = -1;                       // the SGR state last sent, -1 unknown
  int cursor_row = -1, cursor_column = -1;  // -1 unknown
  int cursor_shown = -1;                    // -1 unknown, 0, 1
  int cursor_shape = -1;                    // -1 never set by us, else a cursor_shape_mode
  int cursor_colour = -1;                   // -1 never set by us, else a colour number 0..15
};

// The bytes that bring the terminal from `shown` to `frame`; updates `shown` to match. The
// terminal's autowrap must be off: nothing here relies on its wrapping or scrolling.
std::string render_frame(shown_screen& shown, const screen_frame& frame, const terminal_caps& caps);

// Where the cursor's colour is set and the cell under it marked, the question that asks the
// terminal for its cursor's colour (OSC 12 ; ?); else nothing. A terminal that answers takes the
// colour, so its cursor needs no mark.
std::string cursor_colour_question(const terminal_caps& caps);
// Whether a terminal's answer (the text between ESC ] and its end) tells its cursor's colour.
bool tells_cursor_colour(std::string_view answer);

// The bytes that give the terminal back: SGR 0, the cursor shown, and the user's default cursor
// shape and colour if we ever set them.
std::string render_restore(const shown_screen& shown, const terminal_caps& caps);

}  // namespace telk
