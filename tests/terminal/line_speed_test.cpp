#include "terminal/line_speed.hpp"

#include <gtest/gtest.h>

namespace telk {
namespace {

TEST(LineSpeed, EscWaitOfEachLine) {
  const struct {
    speed_t speed;
    int baud;
    int wait_ms;
  } cases[] = {
      {B0, 0, 25},            // a pseudo-terminal says nothing: the wait of every terminal
      {B300, 300, 50},        // 276 ms for eight characters, held to the most
      {B1200, 1200, 50},      // 76
      {B2400, 2400, 43},      // 10 + 33
      {B4800, 4800, 26},      // 10 + 16
      {B9600, 9600, 25},      // 18, never below the wait of every terminal
      {B38400, 38400, 25},    //
      {B230400, 230400, 25},  //
      {B50, 0, 25},           // a speed the table lacks counts as unknown
  };
  for (const auto& c : cases) {
    EXPECT_EQ(line_baud(c.speed), c.baud) << c.baud;
    EXPECT_EQ(sequence_wait_ms(line_baud(c.speed)), c.wait_ms) << c.baud;
  }
}

}  // namespace
}  // namespace telk
