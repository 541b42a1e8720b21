#include "console/failure.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "console/console.hpp"
#include "sound/sound.hpp"

namespace telk {
namespace {

std::string hex4(std::uint32_t value) {
  char digits[5];
  std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(value & 0xFFFFu));
  return digits;
}

}  // namespace

void FATAL_ERROR(std::string_view words, std::uint32_t address) {
  SET_ENTRY_CURSOR(ENTRY_CURSOR::HIDDEN);
  // Piece by piece: a piece that does not fit the rest of the row starts the next one, so a
  // report near the right edge breaks between its pieces.
  PUT_PLAIN_TEXT("", true);
  PUT_PLAIN_TEXT(words, false);
  PUT_PLAIN_TEXT(" in ", false);
  PUT_PLAIN_TEXT("line ", false);
  PUT_PLAIN_TEXT("0", false);
  PUT_PLAIN_TEXT(" of ", false);
  PUT_PLAIN_TEXT("module ", false);
  PUT_PLAIN_TEXT("TELK_CFG", false);
  PUT_PLAIN_TEXT(" at address ", false);
  PUT_PLAIN_TEXT(hex4(address >> 16) + ":" + hex4(address), true);
  END_AFTER_REPORT(FAILURE_STATUS);
}

void END_AFTER_REPORT(int status) {
  STOP_SOUND();
  if (CONSOLE_IS_TERMINAL()) {
    PUT_PLAIN_TEXT("", true);
    PUT_PLAIN_TEXT("Hit any key to return to system", false);
    FLUSH_SCREEN();
    // A key already on its way when the report appeared must not dismiss it unread.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    DISCARD_KEYS();
    AWAIT_ANY_INPUT();
    PUT_PLAIN_TEXT("", true);
  }
  leave_console(status);
}

}  // namespace telk
