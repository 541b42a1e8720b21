/*
 * Carries a value between the command line and a setting. typed_bytes turns an argument into code
 * page 437 bytes, and shown_bytes goes the other way. apply_setting expects such bytes and sends
 * them through typed_line, then through accepted_number or normalised_name by the entry's kind. A
 * refusal comes back as a phrase that begins with its verb, and the record is then unchanged.
 */
#include "editor/setting_values.hpp"

#include "screen/cp437.hpp"
#include "settings/number_rule.hpp"

namespace telk {

std::optional<std::int64_t> accepted_number(std::string_view line, const setting_field& field) {
  const number_value typed = number_rule(line);
  if (typed.status != number_status::ok) return std::nullopt;
  return fit_number(typed.value, field.entry_lowest, field.entry_highest);
}

namespace {

// The line as the entry holds it once typed.
std::optional<std::string> typed_line(std::string_view line, std::string& why) {
  std::string text;
  for (const char c : line) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (c == '\t') {
      // Counted from the text built so far, so earlier tabs shift later ones: after "AB" the size
      // is 2 and 6 blanks follow.
      text.append(tab_blanks(text.size()), ' ');
    } else if (byte < 0x20 && !typed_control(byte)) {
      // typable would refuse these bytes too; testing them first gives them their own reason.
      why = "holds a control character that an entry takes as an editing key";
      return std::nullopt;
    } else if (!typable(byte)) {
      why = "holds the character " + std::to_string(byte) + ", which no key types into an entry";
      return std::nullopt;
    } else {
      text += c;
    }
  }
  // Measured after tabs have become blanks: 250 characters and a tab make 256, one too many.
  if (text.size() > entry_longest) {
    why = "is longer than the " + std::to_string(entry_longest) + " characters an entry takes";
    return std::nullopt;
  }
  return text;
}

}  // namespace

std::optional<std::string> apply_setting(CONFIG_RECORD& record, const setting_field& field,
                                         std::string_view line) {
  // Ahead of the switch, so a setting without an entry accepts its own value, and so does a number
  // outside the entry's range.
  if (line == field_value(record, field)) return std::nullopt;
  switch (field.entry) {
    case entry_kind::none:
      return std::string("is not taken: the editor neither shows nor changes this setting");
    case entry_kind::on_off:
      if (line == "on" || line == "ON" || line == "1") {
        field.set(record, 1);
      } else if (line == "off" || line == "OFF" || line == "0") {
        field.set(record, 0);
      } else {
        return std::string("takes only on or off (or 1 or 0)");
      }
      return std::nullopt;
    case entry_kind::number:
    case entry_kind::text:
      break;
  }
  std::string why;
  const auto typed = typed_line(line, why);
  if (!typed) return why;
  if (field.entry == entry_kind::number) {
    const auto number = accepted_number(*typed, field);
    if (!number)
      return "takes only a whole number from " + std::to_string(field.entry_lowest) + " to " +
             std::to_string(field.entry_highest);
    field.set(record, *number);
    return std::nullopt;
  }
  // typed_line lets both through, as 1A hex is among the typed controls, so names need this test
  // of their own.
  if (typed->find_first_of(not_in_names) != std::string::npos)
    return std::string("holds a double quote or the byte 1A hex, which the file cannot carry");
  record.*field.text = normalised_name(*typed);
  return std::nullopt;
}

std::string shown_bytes(std::string_view bytes, bool utf8) {
  if (!utf8) return std::string(bytes);
  std::string out;
  // Plain char may be signed; without the cast, bytes above 127 could index before the table.
  for (const char c : bytes) out += utf8_of(cp437_glyphs[static_cast<unsigned char>(c)]);
  return out;
}

std::optional<std::string> typed_bytes(std::string_view argument, bool utf8, std::string& why) {
  if (!utf8) {
    // Refused here because typable accepts 7F, so apply_setting would take it as a character.
    if (argument.find('\x7F') != std::string_view::npos) {
      why = "holds the DEL character, which an entry takes as Backspace";
      return std::nullopt;
    }
    return std::string(argument);
  }
  std::string out;
  while (!argument.empty()) {
    const utf8_bytes character = utf8_character(argument);
    if (character.status != utf8_status::ok) {
      why = "is not valid UTF-8, which the locale says arguments are in";
      return std::nullopt;
    }
    argument.remove_prefix(character.length);
    const char32_t code = character.code_point;
    if (code == 0x7F) {
      // Backspace on a terminal; the glyph of 7F can still be typed.
      why = "holds the DEL character, which an entry takes as Backspace";
      return std::nullopt;
    }
    // Control codes pass as bytes: a tab stays 9 until typed_line turns it into blanks.
    if (code < 0x20) {
      out += static_cast<char>(code);
      continue;
    }
    const auto byte = cp437_from_unicode(code);
    if (!byte) {
      why = "holds " + utf8_of(code) + ", which code page 437 has no character for";
      return std::nullopt;
    }
    out += static_cast<char>(*byte);
  }
  return out;
}

}  // namespace telk
