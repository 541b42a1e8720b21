#pragma once
// While the editor's screen is up, only the editor writes to the terminal: a library's message
// on standard error would land inside the frame. Standard error goes to /dev/null for the run
// and comes back at every restore, so the program's own words after it reach the terminal.

namespace telk {

// Points standard error at /dev/null when it is the terminal; a redirected one is left alone.
void put_stderr_aside();

// Puts back what put_stderr_aside moved; nothing when it moved nothing. Async-signal-safe.
void bring_stderr_back();

}  // namespace telk
