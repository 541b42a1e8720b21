/*
 * Checks on a bare CONSOLE_STATE, without a terminal, that a line end after 80 characters moves
 * down just one row.
 */
#include "console/grid.hpp"

#include <gtest/gtest.h>

namespace telk {
namespace {

TEST(Grid, LineEndAfterFullRowMovesOneRow) {
  CONSOLE_STATE state;
  grid_move_cursor(state, 1, 1);
  for (int i = 0; i < 80; ++i) grid_put_byte(state, 'x');
  EXPECT_EQ(state.column, PENDING_WRAP);
  grid_line_end(state);
  EXPECT_EQ(state.row, 2);
  EXPECT_EQ(state.column, 1);
}

}  // namespace
}  // namespace telk
