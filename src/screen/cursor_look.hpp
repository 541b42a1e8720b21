#pragma once
// The entry's cursor as the terminal shows it: its shape, its colour, and the mark under it where
// the terminal may keep its cursor's colour to itself; and what gives them back. The painter's
// other half, pure as it is.

#include <cstdint>
#include <string>

#include "screen/render.hpp"

namespace telk {

// The attribute a cell under the underline cursor is shown in where the cell is marked.
std::uint8_t cursor_mark(std::uint8_t attribute);

// Shows the cursor in the frame's shape and in the colour of the text under it, sending only
// what changed since `shown`.
void shape_and_show_cursor(std::string& out, shown_screen& shown, const screen_frame& frame,
                           const terminal_caps& caps);

}  // namespace telk
