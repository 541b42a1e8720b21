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

enum class arguments_choice {
  edit,
  help,
  version,
  refused,
  print,
  get,
  set,
  check,
  backups,
  restore
};

struct arguments_decision {
  arguments_choice choice = arguments_choice::edit;
  std::string complaint;  // one line for standard error when REFUSED, without its line end
  std::vector<std::string> directories;  // -C, entered in order before anything else
  std::string name;                      // get: a known setting's name
  std::vector<std::pair<std::string, std::string>> values;  // set: known names, in order
  bool dry_run = false;                                     // set, restore: write nothing
  std::string backup;  // restore: a backup's name, TELK_12.BAK or TELK_12.B01 to TELK_12.B99
};

// An argument echoed back in a complaint, its control bytes as \xHH so it cannot drive the
// terminal it is shown on.
std::string printable_argument(std::string_view argument);

// The arguments after the program's name.
arguments_decision read_arguments(std::span<const std::string_view> arguments);

extern const std::string_view help_text;
extern const std::string_view version_text;

}  // namespace telk
