#include "lower_bound.hpp"

#include <algorithm>
#include <climits>

namespace bench {
namespace {

int digits(int n) {
  return n >= 100 ? 3 : n >= 10 ? 2 : 1;
}

int utf8_size(char32_t c) {
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// CSI n X with a count of 1 left out.
int count_sequence(int n) {
  return 3 + (n == 1 ? 0 : digits(n));
}

struct pen_colour {
  bool known;
  int fg, bg;
  bool blink;
};

bool is_blank(const screen_cell& cell) {
  return cell.glyph == U' ';
}

// Every colour parameter is two digits: 30-37, 90-97, 40-47 (and 39, 49).
constexpr int colour_parameter = 2;

// The shortest SGR from `pen` to what `cell` needs; a blank needs no foreground.
int sgr_cost(const pen_colour& pen, const screen_cell& cell) {
  const bool any_fg = is_blank(cell);
  if (pen.known && (any_fg || pen.fg == cell.fg) && pen.bg == cell.bg && pen.blink == cell.blink)
    return 0;
  // From a reset: ESC [ ; fg ; bg ; 5 m, the 0 left out as an empty parameter.
  int reset = 3;
  if (!any_fg) reset += 1 + colour_parameter;
  reset += 1 + colour_parameter;
  if (cell.blink) reset += 2;
  if (!pen.known) return reset;
  int changes = 3;
  int count = 0;
  if (!any_fg && pen.fg != cell.fg) changes += colour_parameter, ++count;
  if (pen.bg != cell.bg) changes += colour_parameter, ++count;
  if (pen.blink != cell.blink) changes += cell.blink ? 1 : 2, ++count;
  changes += count - 1;
  return std::min(reset, changes);
}

pen_colour pen_after(const pen_colour& pen, const screen_cell& cell) {
  if (sgr_cost(pen, cell) == 0) return pen;
  return {true, is_blank(cell) && pen.known ? pen.fg : cell.fg, cell.bg, cell.blink};
}

struct cursor_place {
  bool known;
  int row, column;
};

int cup_cost(int row, int column) {
  return 3 + (row != 0 ? digits(row + 1) : 0) + (column != 0 ? 1 + digits(column + 1) : 0);
}

// The cheapest column change once on the right row; `gap_bytes` is what rewriting the cells
// between costs (INT_MAX where that is no choice).
int horizontal_cost(int from, int to, int gap_bytes) {
  if (from == to) return 0;
  int best = count_sequence(to + 1);                              // CHA
  best = std::min(best, 1 + (to == 0 ? 0 : count_sequence(to)));  // CR, CUF
  best = std::min(best, count_sequence(std::abs(to - from)));     // CUF / CUB
  if (to < from) best = std::min(best, from - to);                // BS
  if (to > from) best = std::min(best, gap_bytes);
  return best;
}

int move_cost(const cursor_place& from, int row, int column, int gap_bytes) {
  if (from.known && from.row == row && from.column == column) return 0;
  int best = cup_cost(row, column);
  if (!from.known) return best;
  if (row == from.row) return std::min(best, horizontal_cost(from.column, column, gap_bytes));
  const int row_count = std::abs(row - from.row);
  int vertical = std::min(count_sequence(row_count), count_sequence(row + 1));  // CUU/CUD, VPA
  if (row > from.row) vertical = std::min(vertical, row_count);                 // LF
  best = std::min(best, vertical + horizontal_cost(from.column, column, INT_MAX));
  if (row > from.row)
    best = std::min(best, 1 + row_count + (column == 0 ? 0 : count_sequence(column)));
  return best;
}

int diff_cost(const model_screen& before, const model_screen& after, cursor_place cursor,
              pen_colour pen) {
  int cost = 0;
  for (int row = 0; row < screen_rows; ++row) {
    for (int column = 0; column < screen_columns; ++column) {
      const screen_cell& want = after.at(row, column);
      if (want == before.at(row, column)) continue;
      // Rewriting unchanged cells is a move too, where they need no colour change.
      int gap = INT_MAX;
      if (cursor.known && cursor.row == row && cursor.column < column) {
        gap = 0;
        for (int c = cursor.column; c < column && gap != INT_MAX; ++c) {
          const screen_cell& cell = after.at(row, c);
          gap = sgr_cost(pen, cell) == 0 ? gap + utf8_size(cell.glyph) : INT_MAX;
        }
      }
      cost += move_cost(cursor, row, column, gap);
      cost += sgr_cost(pen, want);
      pen = pen_after(pen, want);
      cost += utf8_size(want.glyph);
      cursor = {true, row, std::min(column + 1, screen_columns - 1)};
    }
  }
  if (after.cursor_shown) cost += move_cost(cursor, after.cursor_row, after.cursor_column, INT_MAX);
  return cost;
}

}  // namespace

int lower_bound_bytes(const model_screen& before, const model_screen& after,
                      const terminal_state& state) {
  const pen_colour pen{state.pen_known, state.pen.fg, state.pen.bg, state.pen.blink};
  const cursor_place cursor{state.cursor_known, state.row, state.column};
  int best = INT_MAX;
  if (state.screen_known) best = diff_cost(before, after, cursor, pen);
  // Or clear in some background first: ED 2 after the SGR that sets it.
  for (int bg = 0; bg < 8; ++bg) {
    const screen_cell blank{U' ', 7, bg, false};
    model_screen cleared = after;
    cleared.cells.fill(blank);
    const int clear = sgr_cost(pen, blank) + 4;
    best = std::min(best, clear + diff_cost(cleared, after, cursor, pen_after(pen, blank)));
  }
  if (after.cursor_shown != state.cursor_shown) best += 6;                        // CSI ? 25 h / l
  if (after.cursor_shown && after.cursor_shape != state.cursor_shape) best += 5;  // CSI n SP q
  if (after.cursor_colour != state.cursor_colour)  // OSC 12 ; colour BEL, or OSC 112 BEL
    best += after.cursor_colour.empty() ? 6 : 5 + static_cast<int>(after.cursor_colour.size()) + 1;
  return best;
}

}  // namespace bench
