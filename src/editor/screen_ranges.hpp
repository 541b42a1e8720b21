#pragma once
// Values a file may hold that the screen's entries cannot set: a board script is told of them
// without failing, since the editor loads and keeps them as they are.

#include <string>
#include <vector>

#include "settings/config.hpp"

namespace telk {

// One line for each value outside what its entry takes (without the program's name or a line
// end), in file order; none when the screen could have set them all.
std::vector<std::string> values_the_screen_cannot_set(const CONFIG_RECORD& record);

}  // namespace telk
