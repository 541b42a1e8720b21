#include "console/failure.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "console/console.hpp"
#include "console/run_state.hpp"

namespace telk {
namespace {

std::string hex4(std::uint32_t value) {
  char digits[5];
  std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(value & 0xFFFFu));
  return digits;
}

}  // namespace

void fatal_error(std::string_view words, std::uint32_t address) {
  set_entry_cursor(entry_cursor_mode::hidden);
  // Piece by piece: a piece that does not fit the rest of the row starts the next one, so a
  // report near the right edge breaks between its pieces.
  put_plain_text("", true);
  put_plain_text(words, false);
  put_plain_text(" in ", false);
  put_plain_text("line ", false);
  put_plain_text("0", false);
  put_plain_text(" of ", false);
  put_plain_text("module ", false);
  put_plain_text("TELK_CFG", false);
  put_plain_text(" at address ", false);
  put_plain_text(hex4(address >> 16) + ":" + hex4(address), true);
  end_after_report(failure_status);
}

void end_after_report(int status) {
  console_parts::sound_end();
  if (console_is_terminal()) {
    put_plain_text("", true);
    put_plain_text("Hit any key to return to system", false);
    flush_screen();
    // A key already on its way when the report appeared must not dismiss it unread.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    discard_keys();
    await_any_input();
    put_plain_text("", true);
  }
  leave_console(status);
}

}  // namespace telk
