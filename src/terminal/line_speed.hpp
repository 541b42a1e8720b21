#pragma once
// How long a lone Esc waits for the rest of a key, from the line's speed: one wait for every
// terminal (a relay, a serial bridge or a split packet can part a key's bytes even on a
// pseudo-terminal), longer on a slow serial line, which needs room for a whole sequence's bytes.

#include <termios.h>

namespace telk {

// The baud rate a termios speed stands for; 0 when the speed says nothing (B0, or a code this
// table lacks).
int line_baud(speed_t speed);

// The Esc wait in milliseconds for a line of `baud` (0: unknown), within 25 and 50.
int sequence_wait_ms(int baud);

}  // namespace telk
