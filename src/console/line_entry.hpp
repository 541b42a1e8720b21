#pragma once
// One line of text typed at the cursor, with overwrite and insert modes, cursor and word
// movement, and a limit of 255 characters.

#include <string>
#include <string_view>

namespace telk {

// Returns the whole typed line when Enter is pressed; Ctrl-C or Ctrl-Break end the program.
// Characters in `refused` beep like keys without a meaning (a name cannot carry every byte).
std::string READ_LINE(std::string_view refused = {});

}  // namespace telk
