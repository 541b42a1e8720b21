#pragma once
// The rules a typed value goes through: the same for the screen's entries and for --set.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "keyboard/entry_rules.hpp"
#include "settings/config.hpp"
#include "settings/fields.hpp"

namespace telk {

// A finished number entry: the whole line by the number rule, rounded; taken only within the
// field's entry range.
std::optional<std::int64_t> accepted_number(std::string_view line, const setting_field& field);

// Applies one value as the screen's entry would take the same line typed (a tab types blanks to
// the next multiple of 8, as it does there); a sounds value of on, off, 1 or 0 is the switch's
// state. A value exactly as field_value shows it leaves the setting untouched, so what --get
// gives always goes back (the screen cannot type every value a file may hold). `line` is in code
// page 437 bytes. Returns the rule the value broke, or nothing when it was taken.
std::optional<std::string> apply_setting(CONFIG_RECORD& record, const setting_field& field,
                                         std::string_view line);

// Names as the screen shows them: each byte's glyph in UTF-8 where the screen sends UTF-8, the
// raw bytes otherwise.
std::string shown_bytes(std::string_view bytes, bool utf8);

// A value from the command line in code page 437 bytes, read as shown_bytes writes it; control
// characters stay as they are, for the entry's rule to judge. Nothing, with the reason in `why`,
// for a character code page 437 lacks or bytes that are not UTF-8.
std::optional<std::string> typed_bytes(std::string_view argument, bool utf8, std::string& why);

}  // namespace telk
