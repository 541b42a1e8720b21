#pragma once
// What the command line asks for. The editor itself takes no arguments; the two options only
// print, and anything else is refused before the settings file is touched.

#include <span>
#include <string>
#include <string_view>

namespace telk {

enum class ARGUMENTS_CHOICE { EDIT, HELP, VERSION, REFUSED };

struct ARGUMENTS_DECISION {
  ARGUMENTS_CHOICE choice = ARGUMENTS_CHOICE::EDIT;
  std::string complaint;  // one line for standard error when REFUSED, without its line end
};

// The arguments after the program's name.
ARGUMENTS_DECISION READ_ARGUMENTS(std::span<const std::string_view> arguments);

extern const std::string_view HELP_TEXT;
extern const std::string_view VERSION_TEXT;

}  // namespace telk
