#pragma once
// Reads the keyboard from the moment the terminal is taken, on a thread of its own, and notes
// when each piece arrived: keys typed while the program is busy (loading, drawing, playing the
// tune) keep their timing, so an Esc and a key typed apart never merge into one Alt chord.

#include <atomic>
#include <chrono>
#include <string>

namespace telk {

struct input_piece {
  std::string bytes;
  std::chrono::steady_clock::time_point arrival;
};

// Starts reading `fd`; while *hold is set (the program is stopped out of the foreground) the
// keyboard is left alone. Once only, after raw mode is set. False when no thread could start.
bool start_input_reader(int fd, const std::atomic<bool>* hold);
// Readable while pieces wait or the input has ended; for poll().
int input_reader_fd();
// Takes the oldest piece; false when none waits.
bool take_input_piece(input_piece& piece);
// End of input or an error: the terminal is gone (once the pieces before it are taken).
bool input_ended();
// Stops reading, so keys typed after the end stay for the shell.
void stop_input_reader();

}  // namespace telk
