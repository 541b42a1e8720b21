#pragma once
// What the console needs of the platform: write bytes, wait for input, and the terminal's
// size and abilities. The real one is a POSIX terminal; tests put in a scripted one.

#include <chrono>
#include <string>
#include <string_view>

#include "screen/render.hpp"
#include "terminal/terminal_choice.hpp"

namespace telk {

// How long a lone Esc (or an incomplete UTF-8 character) waits for the rest of a sequence: a
// relay or a split packet can part a key's bytes on any terminal. Slow serial lines wait longer.
inline constexpr int ESC_TIMEOUT_MS = 25;

enum class INPUT_EVENT {
  NONE,     // the wait timed out
  BYTES,    // bytes were appended
  BREAK,    // Ctrl-Break stand-in: SIGINT or SIGQUIT from outside the terminal
  RESIZE,   // the window changed size
  RESUMED,  // the program was stopped and continued: the terminal shows something else now
  ENDED,    // end of input or an I/O error: the terminal is gone
};

class TERMINAL {
 public:
  virtual ~TERMINAL() = default;
  virtual void write(std::string_view bytes) = 0;
  // Waits up to timeout_ms (negative: as long as it takes) for input or an event; appends any
  // bytes read to `bytes`. With keys_wanted false the keyboard is left alone (it keeps its queue).
  virtual INPUT_EVENT wait_input(std::string& bytes, int timeout_ms, bool keys_wanted) = 0;
  virtual TERMINAL_CAPS caps() const = 0;
  virtual bool utf8_input() const = 0;
  virtual int rows() const = 0;
  virtual int columns() const = 0;
  virtual bool is_real() const = 0;
  // How long a lone Esc waits for the rest of a key's sequence before it counts as Esc.
  virtual int escape_wait_ms() const = 0;
  // The time that key arrivals, the Esc wait and held-back frames are measured by.
  virtual std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::now();
  }
  // When the bytes the last wait_input appended came from the keyboard; a terminal that reads
  // only when asked says now.
  virtual std::chrono::steady_clock::time_point arrival() const { return now(); }
  // Called with the bytes that give the terminal back, so every way out can send them.
  virtual void set_restore(std::string_view bytes) = 0;
  virtual void restore() = 0;
};

// What the environment says of the terminal (TERM, TELK_CHARSET, COLORTERM, the locale), with
// the locale loaded; terminfo is read only once the terminal is taken.
TERMINAL_FACTS terminal_facts_from_environment();

// The real terminal on standard input and output; nothing when they are not a terminal.
TERMINAL* open_posix_terminal();

}  // namespace telk
