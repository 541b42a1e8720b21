#pragma once
// Which glyphs and colours a terminal gets, from what the environment and terminfo say of it;
// or why the program refuses to start on it. Pure: the facts are gathered by the caller.

#include <optional>
#include <string>

#include "screen/render.hpp"

namespace telk {

struct terminal_facts {
  std::optional<std::string> term;          // TERM; nullopt when unset
  std::optional<std::string> telk_charset;  // TELK_CHARSET; nullopt when unset
  std::optional<std::string> colorterm;     // COLORTERM
  std::string locale_name;                  // the first set of LC_ALL, LC_CTYPE and LANG
  bool locale_loaded = false;               // the C library could load that locale
  std::string codeset;                      // its character set, when loaded
  // What terminfo says: 1 has it, 0 lacks it, -1 unknown (no entry, no library).
  int repeat = -1;
  int erase_characters = -1;
  int back_colour_erase = -1;
  int cursor_colour = -1;  // the extended capability Cs (set the cursor's colour)
};

struct terminal_choice {
  // Empty when the program can run; otherwise the one line that says what is wrong and what to
  // set, and the program ends with status 2 before it touches anything.
  std::string refusal;
  terminal_caps caps;
};

terminal_choice choose_terminal(const terminal_facts& facts);

// A character set's name in capitals without dashes or underlines: "utf-8" and "UTF8" alike.
std::string charset_name(const std::string& name);

}  // namespace telk
