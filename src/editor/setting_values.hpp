#pragma once
// The settings by the names the command line uses, and the rules a typed value goes through:
// the same for the screen's entries and for --set.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "settings/config.hpp"

namespace telk {

enum class SETTING_KIND { NAME, CARRIED, NUMBER, SWITCH };

struct SETTING_NAME {
  std::string_view name;  // the record's field name in lower case
  SETTING_KIND kind;
  std::string CONFIG_RECORD::*text;  // for a name
};

// In file order.
inline constexpr std::array<SETTING_NAME, 5> SETTING_NAMES = {{
    {"sysop_name", SETTING_KIND::NAME, &CONFIG_RECORD::SYSOP_NAME},
    {"bbs_name", SETTING_KIND::NAME, &CONFIG_RECORD::BBS_NAME},
    {"reserved_number", SETTING_KIND::CARRIED, nullptr},
    {"data_file_number", SETTING_KIND::NUMBER, nullptr},
    {"sounds", SETTING_KIND::SWITCH, nullptr},
}};

const SETTING_NAME* setting_named(std::string_view name);

// A name cannot carry the quote or the end-of-file byte: the settings line could not hold it.
inline constexpr std::string_view NOT_IN_NAMES = "\"\x1A";
// The longest line an entry takes.
inline constexpr std::size_t LONGEST_LINE = 255;

// A finished name entry: small letters a to z made capitals, blanks trimmed at both ends.
std::string normalised_name(std::string line);

// A finished number entry: the whole line by the number rule, rounded; only 1 to 40 is taken.
std::optional<std::int16_t> accepted_data_file_number(std::string_view line);

// The value as --get shows it: names as raw code page 437 bytes, numbers in number form.
std::string setting_value(const CONFIG_RECORD& record, const SETTING_NAME& setting);

// Applies one value as the screen's entry would take the same line typed (a tab types blanks to
// the next multiple of 8, as it does there); a sounds value of on, off, 1 or 0 is the switch's
// state. A value exactly as setting_value shows it leaves the setting untouched, so what --get
// gives always goes back (the screen cannot type every value a file may hold). `line` is in code
// page 437 bytes. Returns the rule the value broke, or nothing when it was taken.
std::optional<std::string> apply_setting(CONFIG_RECORD& record, const SETTING_NAME& setting,
                                         std::string_view line);

// Names as the screen shows them: each byte's glyph in UTF-8 where the screen sends UTF-8, the
// raw bytes otherwise.
std::string shown_bytes(std::string_view bytes, bool utf8);

// A value from the command line in code page 437 bytes, read as shown_bytes writes it; control
// characters stay as they are, for the entry's rule to judge. Nothing, with the reason in `why`,
// for a character code page 437 lacks or bytes that are not UTF-8.
std::optional<std::string> typed_bytes(std::string_view argument, bool utf8, std::string& why);

}  // namespace telk
