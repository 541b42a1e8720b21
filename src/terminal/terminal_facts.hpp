#pragma once
// What the terminal layer learns of the terminal before and after it takes it: terminfo's
// word on a few capabilities, and a window size where the line has none.

#include <string>

#include "terminal/terminal_choice.hpp"

namespace telk {

// Fills in terminfo's capabilities for TERM where the library is at hand; unknown (-1) where
// it is not. Slow enough to be done only once the terminal is taken.
void add_terminfo(terminal_facts& facts);

// A window size from the environment (LINES, COLUMNS), or `fallback`.
int size_from_environment(const char* name, int fallback);

// The line said at the end when an Esc came joined to a key inside a multiplexer, whose wait
// for the rest of a sequence joins an Esc and a key typed soon after it; empty outside one.
// From the environment alone: asking the multiplexer would cost a process at every start.
std::string multiplexer_wait_note();

}  // namespace telk
