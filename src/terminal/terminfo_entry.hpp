#pragma once
// The few capabilities the painter asks of terminfo, read from the compiled entry itself:
// loading the terminfo library and its setupterm took a sixth of the time to the first frame.
// Pure: the caller finds and reads the file.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telk {

// 1 where the entry has the capability, 0 where it lacks it.
struct terminfo_caps {
  int repeat = 0;             // rep
  int erase_characters = 0;   // ech
  int back_colour_erase = 0;  // bce
  int cursor_colour = 0;      // Cs, an extended capability
};

// The caps of a compiled entry (the legacy or the 32-bit format, with or without its
// extended part); nothing for bytes that are not a whole entry.
std::optional<terminfo_caps> parse_terminfo(std::string_view entry);

// Where the entry for `term` may lie, in the order the terminfo library looks: $TERMINFO,
// ~/.terminfo, $TERMINFO_DIRS (an empty part standing for the system's folders), then the
// system's folders; each folder as <first letter>/<name> and as <its hex code>/<name>. Nothing
// for a name that could leave the folder.
struct terminfo_places {
  std::optional<std::string> terminfo;
  std::optional<std::string> home;
  std::optional<std::string> terminfo_dirs;
};
std::vector<std::string> terminfo_paths(std::string_view term, const terminfo_places& places);

}  // namespace telk
