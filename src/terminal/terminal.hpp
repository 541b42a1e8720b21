#pragma once
// What the console needs of the platform: write bytes, wait for input, and the terminal's
// size and abilities. The real one is a POSIX terminal; tests put in a scripted one.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "screen/render.hpp"
#include "terminal/terminal_choice.hpp"

namespace telk {

// How long a lone Esc (or an incomplete UTF-8 character) waits for the rest of a sequence: a
// relay or a split packet can part a key's bytes on any terminal. Slow serial lines wait longer.
inline constexpr int esc_timeout_ms = 25;

enum class input_event {
  none,        // the wait timed out
  bytes,       // bytes were appended
  ctrl_break,  // Ctrl-Break stand-in: SIGINT or SIGQUIT from outside the terminal
  resize,      // the window changed size
  resumed,     // the program was stopped and continued: the terminal shows something else now
  ended,       // end of input or an I/O error: the terminal is gone
};

class terminal_io {
 public:
  virtual ~terminal_io() = default;
  virtual void write(std::string_view bytes) = 0;
  // Waits up to timeout_ms (negative: as long as it takes) for input or an event; appends any
  // bytes read to `bytes`. With keys_wanted false the keyboard is left alone (it keeps its queue).
  virtual input_event wait_input(std::string& bytes, int timeout_ms, bool keys_wanted) = 0;
  virtual terminal_caps caps() const = 0;
  virtual bool utf8_input() const = 0;
  virtual int row_count() const = 0;
  virtual int column_count() const = 0;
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
  // One line for the operator, said after the restore when an Esc came joined to the next key:
  // what makes the multiplexer the program runs in wait so long. Empty outside one.
  virtual std::string long_wait_note() const { return {}; }
  // Called with the bytes that give the terminal back, so every way out can send them.
  virtual void set_restore(std::string_view bytes) = 0;
  virtual void restore() = 0;
};

// What the environment says of the terminal (TERM, TELK_CHARSET, COLORTERM, the locale), with
// the locale loaded; terminfo is read only once the terminal is taken.
terminal_facts terminal_facts_from_environment();

// Why the terminal could not be had: the line for standard error and the status the run ends
// with. The terminal side returns it; only the console ends the run.
struct terminal_failure {
  int status = 0;
  std::string words;
};

struct terminal_opening {
  terminal_io* terminal = nullptr;  // set when there is no failure
  std::optional<terminal_failure> failure;
};

// Runs first on every end that only the terminal side sees (a signal that ends the program,
// exit()), to silence what must not outlive the program; it must be async-signal-safe.
void set_ending_hook(void (*hook)());

// The real terminal on standard input and output, taken for the run; or, with nothing touched,
// why not (no terminal, one the program refuses, one it cannot take).
terminal_opening open_posix_terminal();

}  // namespace telk
