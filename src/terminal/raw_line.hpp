#pragma once
// The terminal line for the run: raw mode taken and given back, the bytes that give the screen
// back, and the signals that stop, continue or end the program. What a signal handler reads of
// it is set before the handlers are installed or changes through lock-free atomics.

#include <termios.h>

#include <atomic>
#include <cstddef>
#include <string_view>

namespace telk {

// Writes all of `bytes` to `fd`, waiting out a full line; false when the line is gone.
// Async-signal-safe.
bool write_all(int fd, const char* bytes, std::size_t length);

// Notes the line's settings as found; false (errno says why) when standard input has none.
bool record_line();
// The line's input speed as found, for the Esc wait.
speed_t recorded_input_speed();
// Raw mode, and the pipe that turns signals into input; false (errno says why) when not had.
bool take_line();
// The handlers for break, resize, stop, continue and every ending signal, the alternate stack
// a crash's handler runs on, and the restore at exit().
void install_signal_handlers();

// Readable when a signal has come: 'B' break, 'W' resize, 'C' continue.
int signal_fd();

// Raw mode again after a stop from outside, once the program is in the foreground; true when
// it was taken back.
bool retake_line();
// Given back for a stop: nothing is drawn and no key is read until the line is taken back.
bool line_stopped_out();
const std::atomic<bool>* line_stopped_out_flag();

// What the line is given back with (at most 128 bytes kept; autowrap always comes after them).
void set_restore_bytes(std::string_view bytes);
// The restore, once: the bytes, then the line's own settings. Every signal waits meanwhile.
void give_back_line();
// The window's height, for the fresh line a signal's end leaves below the screen.
void note_window_rows(int rows);

}  // namespace telk
