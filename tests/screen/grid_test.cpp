/*
 * Drives the grid functions on a fresh CONSOLE_STATE and checks the cells, the colour attribute
 * and the cursor they leave behind. Rows and columns count from 1; line ends scroll rows 1 to 24
 * as a window, while row 25 stays where it is. Column 81 stands for a pending wrap: the row is
 * full, but the cursor has not moved on yet. Texts go through put, which decides on the fit,
 * writes the bytes and then ends the line, and the expected positions depend on that order.
 */
#include "screen/grid.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/screen_text.hpp"

namespace telk {
namespace {

using testing::row_text;

void put(CONSOLE_STATE& state, std::string_view text, bool line_end) {
  // The fit has to be decided before the first byte, while the cursor is still where the text
  // would start. From column 28, 53 characters end in column 80 and stay on the row; 54 do not
  // fit, so the row is ended and the text starts in column 1 below.
  if (grid_text_needs_new_row(state, text.size())) grid_line_end(state);
  for (const char c : text) grid_put_byte(state, static_cast<std::uint8_t>(c));
  if (line_end) grid_line_end(state);
}

TEST(Grid, AttributeByte) {
  const struct {
    int foreground, background;
    // The foreground's low four bits fill bits 0 to 3, the background's low three bits fill bits 4
    // to 6, and a foreground of 16 or more sets bit 7. So 31 on 0 gives 0x80 + 15 = 0x8F, and 2 on
    // 12 loses the 8 of the background and gives 0x42.
    std::uint8_t attribute;
  } cases[] = {{7, 0, 0x07},  {8, 0, 0x08},  {1, 0, 0x01},  {15, 4, 0x4F},
               {14, 4, 0x4E}, {31, 0, 0x8F}, {2, 12, 0x42}, {16, 15, 0xF0}};
  for (const auto& c : cases) {
    EXPECT_EQ(attribute_of(c.foreground, c.background), c.attribute)
        << c.foreground << " on " << c.background;
  }
}

TEST(Grid, RefusesColoursAndPositionsOutOfRange) {
  CONSOLE_STATE state;
  EXPECT_FALSE(grid_set_color(state, 32, 0));
  EXPECT_FALSE(grid_set_color(state, 0, 16));
  EXPECT_FALSE(grid_set_color(state, -1, 0));
  // A refused call must leave the colours alone, so the attribute is still the initial 0x07.
  EXPECT_EQ(state.attribute, 0x07);
  EXPECT_FALSE(grid_move_cursor(state, 26, 1));
  EXPECT_FALSE(grid_move_cursor(state, 0, 1));
  EXPECT_FALSE(grid_move_cursor(state, 1, 81));
  EXPECT_TRUE(grid_move_cursor(state, 25, 1));
  EXPECT_EQ(state.row, 25);
}

// Where the cursor ends after a write, from a given start.
TEST(Grid, WrappingAndLineEnds) {
  const struct {
    int row, column;
    std::size_t length;
    bool line_end;
    int end_row, end_column;
  } cases[] = {
      {24, 1, 80, false, 24, 81},  // a full last row neither wraps nor scrolls by itself
      {1, 1, 80, true, 2, 1},      // a full row and its line end: one row, not two
      {22, 77, 4, true, 23, 1},    // the right frame side
      {6, 80, 1, true, 7, 1},
      {5, 28, 53, false, 5, 81},  // fits exactly
      {5, 28, 54, false, 6, 55},  // one too many: starts on the next row
      {5, 81, 0, false, 5, 81},   // an empty text does nothing, even in the pending wrap
      {5, 81, 0, true, 6, 1},
      {3, 1, 81, false, 4, 2},  // a text longer than a row from column 1 is not moved
  };
  for (const auto& c : cases) {
    CONSOLE_STATE state;
    // The fields are set directly because some cases start in column 81, which grid_move_cursor
    // refuses.
    state.row = c.row;
    state.column = c.column;
    put(state, std::string(c.length, 'x'), c.line_end);
    EXPECT_EQ(state.row, c.end_row) << c.row << "," << c.column << " +" << c.length;
    EXPECT_EQ(state.column, c.end_column) << c.row << "," << c.column << " +" << c.length;
  }
}

TEST(Grid, FitRuleLeavesTheRestOfTheRowAlone) {
  CONSOLE_STATE state;
  grid_move_cursor(state, 5, 28);
  put(state, std::string(54, 'n'), false);
  // Ending row 5 early must not write to it: columns 28 to 80 stay blank, and all 54 characters
  // appear from column 1 of row 6.
  EXPECT_EQ(row_text(state.screen, 5), std::string(80, ' '));
  EXPECT_EQ(row_text(state.screen, 6), std::string(54, 'n') + std::string(26, ' '));
}

TEST(Grid, ScrollingMovesRowsOneToTwentyFourOnly) {
  CONSOLE_STATE state;
  // Rows 1 to 25 are marked A to Y. One scroll therefore brings B to row 1 and X to row 23, while
  // Y stays on row 25.
  for (int row = 1; row <= 25; ++row)
    state.screen.at(row, 1).character = static_cast<std::uint8_t>('A' + row - 1);
  grid_set_color(state, 15, 4);
  grid_move_cursor(state, 24, 1);
  grid_line_end(state);
  EXPECT_EQ(state.screen.at(1, 1).character, 'B');
  EXPECT_EQ(state.screen.at(23, 1).character, 'X');
  // The row that scrolls in is blank in the current colours, here 15 on 4, not in the colours of
  // the row it replaces.
  EXPECT_EQ(state.screen.at(24, 1), (screen_cell{' ', 0x4F}));
  EXPECT_EQ(state.screen.at(25, 1).character, 'Y');
  EXPECT_EQ(state.row, 24);

  grid_move_cursor(state, 25, 1);
  grid_line_end(state);  // from row 25 the window scrolls too, and the cursor lands on row 24
  EXPECT_EQ(state.row, 24);
  EXPECT_EQ(state.screen.at(1, 1).character, 'C');
  EXPECT_EQ(state.screen.at(25, 1).character, 'Y');
}

TEST(Grid, EightyOneCharactersOnTheLastRowScrollOnce) {
  CONSOLE_STATE state;
  state.screen.at(1, 1).character = 'T';
  state.screen.at(2, 1).character = 'S';
  grid_move_cursor(state, 24, 1);
  // The text is longer than a row, so it is not moved first. The 80 a's leave the wrap pending in
  // column 81, and only the b carries it out, scrolling once: S reaches row 1 and T is lost.
  put(state, std::string(80, 'a') + "b", false);
  EXPECT_EQ(state.screen.at(1, 1).character, 'S');
  EXPECT_EQ(row_text(state.screen, 23), std::string(80, 'a'));
  EXPECT_EQ(state.screen.at(24, 1).character, 'b');
  EXPECT_EQ(state.row, 24);
  EXPECT_EQ(state.column, 2);
}

TEST(Grid, ControlBytes) {
  const struct {
    const char* name;
    int row, column;
    // Tab stops lie eight columns apart at 1, 9, 17 and so on, so a tab from 75 goes to 81, the
    // pending wrap. Cursor movement does not scroll and does not cross between row 24 and row 25:
    // right at the end of row 24 and left at the start of row 25 both stay put.
    std::uint8_t byte;
    int end_row, end_column;
  } cases[] = {
      {"tab from 1", 3, 1, 9, 3, 9},
      {"tab from 3", 3, 3, 9, 3, 9},
      {"tab from 9", 3, 9, 9, 3, 17},
      {"tab from 75", 3, 75, 9, 3, 81},
      {"line feed", 3, 10, 10, 4, 1},
      {"return", 3, 10, 13, 4, 1},
      {"home", 7, 10, 11, 1, 1},
      {"right", 3, 10, 28, 3, 11},
      {"right at 80", 3, 80, 28, 4, 1},
      {"right at 80 row 24", 24, 80, 28, 24, 80},
      {"left", 3, 10, 29, 3, 9},
      {"left at 1", 3, 1, 29, 2, 80},
      {"left at 1 row 1", 1, 1, 29, 1, 1},
      {"left at 1 row 25", 25, 1, 29, 25, 1},
      {"up", 3, 10, 30, 2, 10},
      {"up at row 1", 1, 10, 30, 1, 10},
      {"up at row 25", 25, 10, 30, 25, 10},
      {"down", 3, 10, 31, 4, 10},
      {"down at row 24", 24, 10, 31, 24, 10},
  };
  for (const auto& c : cases) {
    CONSOLE_STATE state;
    state.row = c.row;
    state.column = c.column;
    grid_put_byte(state, c.byte);
    EXPECT_EQ(state.row, c.end_row) << c.name;
    EXPECT_EQ(state.column, c.end_column) << c.name;
  }
}

TEST(Grid, StepLeftReachesTheRowAboveOnlyFromTheRowsAllowed) {
  const struct {
    // The last row from which a step left in column 1 may go up. With screen_rows, row 25 leads to
    // column 80 of row 24; with window_rows it stays. From the pending wrap in column 81 the step
    // goes to column 80 of the same row.
    int row, column, last_row;
    int end_row, end_column;
  } cases[] = {
      {3, 81, window_rows, 3, 80},  {3, 2, window_rows, 3, 1},    {3, 1, window_rows, 2, 80},
      {1, 1, screen_rows, 1, 1},    {25, 1, screen_rows, 24, 80}, {25, 1, window_rows, 25, 1},
      {24, 1, window_rows, 23, 80},
  };
  for (const auto& c : cases) {
    CONSOLE_STATE state;
    state.row = c.row;
    state.column = c.column;
    grid_step_left(state, c.last_row);
    EXPECT_EQ(state.row, c.end_row) << c.row << "," << c.column << " to " << c.last_row;
    EXPECT_EQ(state.column, c.end_column) << c.row << "," << c.column << " to " << c.last_row;
  }
}

TEST(Grid, FormFeedClearsTheWindowButNotRowTwentyFive) {
  CONSOLE_STATE state;
  state.screen.at(3, 3).character = 'x';
  state.screen.at(25, 3).character = 'y';
  grid_set_color(state, 1, 2);
  grid_put_byte(state, 12);
  EXPECT_EQ(state.screen.at(3, 3), (screen_cell{' ', 0x21}));
  EXPECT_EQ(state.screen.at(25, 3).character, 'y');
  EXPECT_EQ(state.row, 1);
  EXPECT_EQ(state.column, 1);
}

TEST(Grid, OtherControlBytesShowTheirGlyphs) {
  CONSOLE_STATE state;
  grid_move_cursor(state, 2, 1);
  // The length is given because the text ends in a zero byte, where a plain C string would stop.
  // The four CD bytes fill columns 1 to 4, so the control bytes land in columns 5 to 8.
  put(state, std::string("\xCD\xCD\xCD\xCD\x10\x08\x1B\x00", 8), false);
  EXPECT_EQ(state.screen.at(2, 5).character, 0x10);
  EXPECT_EQ(state.screen.at(2, 6).character, 0x08);  // backspace does not step back
  EXPECT_EQ(state.screen.at(2, 7).character, 0x1B);
  EXPECT_EQ(state.screen.at(2, 8).character, 0x00);
  EXPECT_EQ(state.column, 9);
}

TEST(Grid, ClearScreenFillsEveryRowInTheCurrentColours) {
  CONSOLE_STATE state;
  grid_set_color(state, 15, 4);
  grid_move_cursor(state, 9, 9);
  grid_clear(state);
  // Unlike a form feed, this clear includes row 25, so the loop runs over the whole cell array.
  for (const screen_cell& cell : state.screen.cells) ASSERT_EQ(cell, (screen_cell{' ', 0x4F}));
  EXPECT_EQ(state.row, 1);
  EXPECT_EQ(state.column, 1);
}

TEST(Grid, RowTwentyFiveCountsAsUsedOnceWrittenUntilTheNextClear) {
  CONSOLE_STATE state;
  grid_clear(state);
  grid_move_cursor(state, 24, 1);
  put(state, std::string(80, 'x'), true);  // a line end on row 24 scrolls, row 25 stays
  put(state, "\x0c", false);               // form feed: rows 1 to 24 only
  EXPECT_FALSE(state.bottom_row_used);
  // A single byte in the last column is enough to mark the row as used; before it, neither the
  // scroll nor the form feed may do so.
  grid_move_cursor(state, 25, 80);
  put(state, "y", false);
  EXPECT_TRUE(state.bottom_row_used);
  grid_clear(state);
  EXPECT_FALSE(state.bottom_row_used);
}

// A number that is not negative has a space where the minus sign would be, and every number is
// followed by one space.
TEST(Grid, NumberForm) {
  EXPECT_EQ(number_form(1), " 1 ");
  EXPECT_EQ(number_form(40), " 40 ");
  EXPECT_EQ(number_form(0), " 0 ");
  EXPECT_EQ(number_form(-32768), "-32768 ");
  EXPECT_EQ(number_form(32767), " 32767 ");
}

}  // namespace
}  // namespace telk
