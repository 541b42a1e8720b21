/*
 * Looks up a termios speed code's baud rate, then turns that rate into a clamped Esc wait.
 */
#include "terminal/line_speed.hpp"

#include "terminal/terminal.hpp"

namespace telk {

int line_baud(speed_t speed) {
  static constexpr struct {
    speed_t code;
    int baud;
  } speeds[] = {{B300, 300},       {B1200, 1200},    {B2400, 2400},   {B4800, 4800},
                {B9600, 9600},     {B19200, 19200},  {B38400, 38400}, {B57600, 57600},
                {B115200, 115200}, {B230400, 230400}};
  for (const auto& entry : speeds) {
    if (entry.code == speed) return entry.baud;
  }
  return 0;
}

int sequence_wait_ms(int baud) {
  // Ten bits a character; room for eight of them, and a margin.
  const int rate = baud / 10;
  // A zero rate must not reach the division; it takes the shortest wait.
  const int wait = rate > 0 ? 10 + 8 * 1000 / rate : esc_timeout_ms;
  // 2400 baud gives 10 + 8000 / 240 = 43; 1200 gives 76, cut to 50; 9600 gives 18, raised to 25.
  return wait < esc_timeout_ms ? esc_timeout_ms : (wait > 50 ? 50 : wait);
}

}  // namespace telk
