#pragma once
// The fewest bytes that bring a terminal from one screen to another, by a plain reckoning: the
// UTF-8 bytes of the cells that changed, plus the shortest cursor move to each stretch of them
// and the shortest SGR where the colours change, plus the cursor's own visibility, place, shape
// and colour. No repeat or erase sequences: it counts what each changed cell costs to send.

#include <string>

#include "support/screen_model.hpp"

namespace bench {

// What the terminal is known to be in before the change.
struct terminal_state {
  bool screen_known = true;  // false: anything may be on it, so it must be cleared first
  bool cursor_known = true;  // position
  int row = 0, column = 0;
  bool pen_known = true;
  screen_cell pen{};
  bool cursor_shown = true;
  int cursor_shape = 0;
  std::string cursor_colour;
};

int lower_bound_bytes(const model_screen& before, const model_screen& after,
                      const terminal_state& state);

}  // namespace bench
