// Texts, colours and positions of any kind keep the cursor inside the grid, and nothing is
// written outside 25 x 80 (AddressSanitizer watches the cells).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "screen/grid.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  telk::CONSOLE_STATE state;
  std::size_t i = 0;
  while (i + 3 <= size) {
    const std::uint8_t op = data[i];
    const std::uint8_t a = data[i + 1];
    const std::uint8_t b = data[i + 2];
    i += 3;
    switch (op % 4) {
      case 0: {
        const bool accepted = telk::grid_set_color(state, a % 40, b % 20);
        if (accepted != (a % 40 <= 31 && b % 20 <= 15)) std::abort();
        break;
      }
      case 1: {
        const bool accepted = telk::grid_move_cursor(state, a % 30, b % 90);
        if (accepted != (a % 30 >= 1 && a % 30 <= 25 && b % 90 >= 1 && b % 90 <= 80)) {
          std::abort();
        }
        break;
      }
      case 2: {
        // A text of the next `a` bytes, with or without its line end.
        std::size_t length = a;
        if (length > size - i) length = size - i;
        const std::string_view text(reinterpret_cast<const char*>(data + i), length);
        telk::grid_put_text(state, text, (b & 1) != 0, telk::grid_put_byte, [] {});
        i += length;
        break;
      }
      default:
        telk::grid_clear(state);
        break;
    }
    if (state.row < 1 || state.row > telk::screen_rows) std::abort();
    if (state.column < 1 || state.column > telk::pending_wrap) std::abort();
  }
  return 0;
}
