#pragma once
// The 25 x 80 text screen as a value: cells, cursor and colours, with the PC's exact rules for
// where text lands, when it wraps and when rows 1 to 24 scroll. No I/O here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace telk {

inline constexpr int screen_rows = 25;
inline constexpr int screen_columns = 80;
// Rows 1 to 24 scroll; row 25 never moves.
inline constexpr int window_rows = 24;
// Column 81 is the pending wrap: the row is full and the next character goes to the next row.
inline constexpr int pending_wrap = 81;

struct screen_cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 0x07;
  bool operator==(const screen_cell&) const = default;
};

struct cell_grid {
  std::array<screen_cell, screen_rows * screen_columns> cells{};
  screen_cell& at(int row, int column) { return cells[index(row, column)]; }
  const screen_cell& at(int row, int column) const { return cells[index(row, column)]; }
  bool operator==(const cell_grid&) const = default;

 private:
  static std::size_t index(int row, int column) {
    return static_cast<std::size_t>((row - 1) * screen_columns + (column - 1));
  }
};

struct CONSOLE_STATE {
  cell_grid screen;
  int row = 1;
  int column = 1;  // 1 to 81
  int foreground = 7;
  int background = 0;
  std::uint8_t attribute = 0x07;
  // Row 25 holds more than a clear's blanks: a 24-row window can no longer show the screen.
  bool bottom_row_used = false;
};

// Blink bit 7 for foregrounds 16 to 31, background modulo 8 in bits 6-4, foreground modulo 16.
std::uint8_t attribute_of(int foreground, int background);

// These return false, changing nothing, for values out of range.
bool grid_set_color(CONSOLE_STATE& state, int foreground, int background);
bool grid_move_cursor(CONSOLE_STATE& state, int row, int column);

// Every cell blank in the current attribute; cursor to row 1, column 1.
void grid_clear(CONSOLE_STATE& state);
// Rows 1 to 24 up by one; the new row 24 blank in the current attribute.
void grid_scroll(CONSOLE_STATE& state);
// Column 1 of the next row; from row 24 or 25 (or the pending wrap there) the window scrolls.
void grid_line_end(CONSOLE_STATE& state);
// A text of n bytes that does not fit into the rest of the row starts on the next one.
bool grid_text_needs_new_row(const CONSOLE_STATE& state, std::size_t n);
// Writes one byte as text does: control bytes 9 to 13 and 28 to 31 act, others show as glyphs.
// The bell (7) is not handled here: it needs the speaker, so the caller rings it.
void grid_put_byte(CONSOLE_STATE& state, std::uint8_t byte);
// One cell left, from the pending wrap to column 80; from column 1 to column 80 of the row above
// while the row is 2 to `last_row`, else nowhere.
void grid_step_left(CONSOLE_STATE& state, int last_row);
// Writes a byte's glyph at the cursor, wrapping a full row first; control bytes included.
void grid_put_glyph(CONSOLE_STATE& state, std::uint8_t byte);

// As grid_put_byte, but a glyph keeps the attribute of the cell it lands on.
void grid_put_plain_byte(CONSOLE_STATE& state, std::uint8_t byte);

// Where a text lands: one that does not fit the rest of the row starts on the next, then each
// byte goes through `put` (the bell, 7, to `bell` instead), then the line end if asked.
void grid_put_text(CONSOLE_STATE& state, std::string_view text, bool line_end,
                   void (*put)(CONSOLE_STATE&, std::uint8_t), void (*ring)());

// The number form: sign position (blank or "-"), digits, one blank.
std::string number_form(std::int16_t value);

}  // namespace telk
