#pragma once
// What the command line asks for. The editor itself takes no arguments; the options print, or
// read or set values without the screen, and anything else is refused before the settings file
// is touched.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telk {

enum class ARGUMENTS_CHOICE { EDIT, HELP, VERSION, REFUSED, PRINT, GET, SET, CHECK };

struct ARGUMENTS_DECISION {
  ARGUMENTS_CHOICE choice = ARGUMENTS_CHOICE::EDIT;
  std::string complaint;  // one line for standard error when REFUSED, without its line end
  std::vector<std::string> directories;  // -C, entered in order before anything else
  std::string name;                      // GET: a known setting's name
  std::vector<std::pair<std::string, std::string>> values;  // SET: known names, in order
  bool dry_run = false;                                     // SET: write nothing
};

// An argument echoed back in a complaint, its control bytes as \xHH so it cannot drive the
// terminal it is shown on.
std::string printable_argument(std::string_view argument);

// The arguments after the program's name.
ARGUMENTS_DECISION READ_ARGUMENTS(std::span<const std::string_view> arguments);

extern const std::string_view HELP_TEXT;
extern const std::string_view VERSION_TEXT;

}  // namespace telk
