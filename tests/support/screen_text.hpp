#pragma once
// A grid row as text, so an expectation reads like the screen.

#include <cstdio>
#include <string>

#include "screen/grid.hpp"

namespace telk::testing {

// The row's characters; bytes outside printable ASCII as '~'.
inline std::string row_text(const cell_grid& grid, int row, int first = 1,
                            int last = screen_columns) {
  std::string text;
  for (int column = first; column <= last; ++column) {
    const auto c = grid.at(row, column).character;
    text += c >= 32 && c < 127 ? static_cast<char>(c) : '~';
  }
  return text;
}

// The row's attributes as two hex digits a cell.
inline std::string row_attributes(const cell_grid& grid, int row, int first = 1,
                                  int last = screen_columns) {
  std::string text;
  for (int column = first; column <= last; ++column) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", grid.at(row, column).attribute);
    text += digits;
  }
  return text;
}

}  // namespace telk::testing
