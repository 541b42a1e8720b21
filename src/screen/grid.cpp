/*
 * Keeps the 80-column text screen purely in a CONSOLE_STATE that the caller passes to each
 * function. Text enters through grid_put_text, which settles the starting row and hands the bytes
 * one by one to the caller's writer; glyphs then land at the cursor and advance it. Row changes
 * from text go through grid_line_end, which scrolls rows 1 to 24 when there is no lower row to
 * use. Column 81 is a legal resting place, so code that writes a cell must resolve it first.
 */
#include "screen/grid.hpp"

namespace telk {

// Foreground 20 on background 9 gives 0x80 | 0x10 | 0x04 = 0x94.
std::uint8_t attribute_of(int foreground, int background) {
  const int blink = foreground >= 16 ? 0x80 : 0;
  return static_cast<std::uint8_t>(blink | ((background % 8) << 4) | (foreground % 16));
}

bool grid_set_color(CONSOLE_STATE& state, int foreground, int background) {
  if (foreground < 0 || foreground > 31 || background < 0 || background > 15) return false;
  state.foreground = foreground;
  state.background = background;
  state.attribute = attribute_of(foreground, background);
  return true;
}

bool grid_move_cursor(CONSOLE_STATE& state, int row, int column) {
  if (row < 1 || row > screen_rows || column < 1 || column > screen_columns) return false;
  state.row = row;
  state.column = column;
  return true;
}

void grid_clear(CONSOLE_STATE& state) {
  state.screen.cells.fill(screen_cell{' ', state.attribute});
  state.bottom_row_used = false;
  state.row = 1;
  state.column = 1;
}

void grid_scroll(CONSOLE_STATE& state) {
  // Top to bottom, so each row is copied up before it is overwritten itself.
  for (int row = 1; row < window_rows; ++row) {
    for (int column = 1; column <= screen_columns; ++column) {
      state.screen.at(row, column) = state.screen.at(row + 1, column);
    }
  }
  for (int column = 1; column <= screen_columns; ++column) {
    state.screen.at(window_rows, column) = screen_cell{' ', state.attribute};
  }
}

void grid_line_end(CONSOLE_STATE& state) {
  // A full row and its line end together move one row, not two: the pending wrap is only a
  // column, so this is the same single step.
  state.column = 1;
  // Row 25 takes this branch too: the cursor goes back to row 24 and row 25 keeps its contents.
  if (state.row >= window_rows) {
    grid_scroll(state);
    state.row = window_rows;
  } else {
    ++state.row;
  }
}

bool grid_text_needs_new_row(const CONSOLE_STATE& state, std::size_t n) {
  // At column 71 ten bytes fit and eleven do not. Column 1 is exempt, as a new row would offer no
  // more room.
  return state.column != 1 && n > static_cast<std::size_t>(pending_wrap - state.column);
}

void grid_put_glyph(CONSOLE_STATE& state, std::uint8_t byte) {
  // Wrapping waits for the next glyph, so filling column 80 of row 24 does not scroll by itself.
  if (state.column == pending_wrap) grid_line_end(state);
  state.screen.at(state.row, state.column) = screen_cell{byte, state.attribute};
  if (state.row == screen_rows) state.bottom_row_used = true;
  ++state.column;
}

void grid_step_left(CONSOLE_STATE& state, int last_row) {
  if (state.column > 1) {
    state.column = state.column > screen_columns ? screen_columns : state.column - 1;
  } else if (state.row >= 2 && state.row <= last_row) {
    --state.row;
    state.column = screen_columns;
  }
}

void grid_put_byte(CONSOLE_STATE& state, std::uint8_t byte) {
  switch (byte) {
    case 9:  // blanks up to the next tab stop, at least one
      // Column 8 takes one blank, column 9 eight. From column 73 the loop stops at 81, leaving the
      // wrap pending.
      do {
        grid_put_glyph(state, ' ');
      } while ((state.column - 1) % 8 != 0);
      return;
    case 10:
    case 13:
      grid_line_end(state);
      return;
    case 11:
      state.row = 1;
      state.column = 1;
      return;
    case 12:
      // Unlike grid_clear, this leaves row 25 and bottom_row_used alone.
      for (int row = 1; row <= window_rows; ++row) {
        for (int column = 1; column <= screen_columns; ++column) {
          state.screen.at(row, column) = screen_cell{' ', state.attribute};
        }
      }
      state.row = 1;
      state.column = 1;
      return;
    case 28:  // right; never scrolls
      if (state.column < screen_columns) {
        ++state.column;
      } else if (state.row < window_rows) {
        ++state.row;
        state.column = 1;
      }
      return;
    case 29:  // left; from column 1 to the end of the row above, within the window
      grid_step_left(state, window_rows);
      return;
    case 30:
      if (state.row >= 2 && state.row <= window_rows) --state.row;
      return;
    case 31:
      if (state.row < window_rows) ++state.row;
      return;
    default:
      grid_put_glyph(state, byte);
      return;
  }
}

void grid_put_plain_byte(CONSOLE_STATE& state, std::uint8_t byte) {
  // A tab also goes to grid_put_byte, so its blanks take the current attribute.
  const bool acts = (byte >= 9 && byte <= 13) || (byte >= 28 && byte <= 31);
  if (acts) {
    grid_put_byte(state, byte);
    return;
  }
  if (state.column == pending_wrap) grid_line_end(state);
  state.screen.at(state.row, state.column).character = byte;
  ++state.column;
}

void grid_put_text(CONSOLE_STATE& state, std::string_view text, bool line_end,
                   void (*put)(CONSOLE_STATE&, std::uint8_t), void (*ring)()) {
  // Decided once, from the full byte count with bells and control bytes included; a longer text
  // still wraps as it is written.
  if (grid_text_needs_new_row(state, text.size())) grid_line_end(state);
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte == 7) {
      ring();
    } else {
      put(state, byte);
    }
  }
  if (line_end) grid_line_end(state);
}

std::string number_form(std::int16_t value) {
  std::string text = value < 0 ? "-" : " ";
  // Widened to int first, so -32768 can be negated.
  const int magnitude = value < 0 ? -static_cast<int>(value) : value;
  text += std::to_string(magnitude);
  text += ' ';
  return text;
}

}  // namespace telk
