// The ways out: every ending of a run, the closing screen's as much as a lost terminal's, gives
// the terminal back here, once. A signal's end gives it back through the same restore bytes,
// from the terminal side's handler.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/run_state.hpp"
#include "screen/sequences.hpp"
#include "terminal/exit_status.hpp"

namespace telk::console_parts {
namespace {

void say(std::string_view words) {
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, words.data(), words.size());
}

}  // namespace

void give_back(std::string_view last_bytes) {
  sound_end();
  if (run.terminal == nullptr) return;
  if (!last_bytes.empty()) run.terminal->write(last_bytes);
  run.terminal->restore();
  // Said once, on the shell's side of the restore: a hint, not an error.
  if (run.esc_glued) {
    run.esc_glued = false;
    const std::string note = run.terminal->long_wait_note();
    if (!note.empty()) say(note + "\n");
  }
}

// No destructors: an ending may come from deep inside any operation.
void leave(int status, std::string_view last_bytes, std::string_view message) {
  give_back(last_bytes);
  std::fflush(nullptr);
  if (!message.empty()) say(message);
  std::_Exit(status);
}

// Ctrl-C at the notice: the operator gives up before anything could be saved.
void quit_from_notice() {
  const std::string said =
      "telk-cfg: window too small, quit; " +
      (run.quit_note.empty() ? std::string("nothing was saved")
                             : "your changes were not saved; " + run.quit_note) +
      "\n";
  leave(failure_status,
        std::string(sequences::reset_attributes) + std::string(sequences::home) +
            std::string(sequences::erase_display),
        said);
}

// Nobody is left to answer the save question: nothing is saved.
void terminal_gone() {
  leave(failure_status, {}, {});
}

}  // namespace telk::console_parts

namespace telk {

void CLOSE_CONSOLE() {
  console_parts::give_back(console_parts::last_frame());
}

void leave_console(int status) {
  console_parts::leave(status, console_parts::last_frame(), {});
}

}  // namespace telk
