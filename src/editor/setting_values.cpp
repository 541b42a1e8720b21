#include "editor/setting_values.hpp"

#include "settings/number_rule.hpp"

namespace telk {

const SETTING_NAME* setting_named(std::string_view name) {
  for (const SETTING_NAME& setting : SETTING_NAMES) {
    if (setting.name == name) return &setting;
  }
  return nullptr;
}

std::string normalised_name(std::string line) {
  for (char& c : line) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const std::size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const std::size_t last = line.find_last_not_of(' ');
  return line.substr(first, last - first + 1);
}

std::optional<std::int16_t> accepted_data_file_number(std::string_view line) {
  const NUMBER_VALUE typed = number_rule(line);
  if (typed.status != NUMBER_STATUS::OK) return std::nullopt;
  if (const auto fitted = fit_number(typed.value, 1, 40)) return static_cast<std::int16_t>(*fitted);
  return std::nullopt;
}

std::string setting_value(const CONFIG_RECORD& record, const SETTING_NAME& setting) {
  switch (setting.kind) {
    case SETTING_KIND::NAME:
      return record.*setting.text;
    case SETTING_KIND::CARRIED:
      return std::to_string(record.RESERVED_NUMBER);
    case SETTING_KIND::NUMBER:
      return std::to_string(record.DATA_FILE_NUMBER);
    case SETTING_KIND::SWITCH:
      return std::to_string(record.SOUNDS);
  }
  return {};
}

namespace {

// The line as the entry holds it once typed: control characters are keys there, not text.
std::optional<std::string> typed_line(std::string_view line, std::string& why) {
  std::string text;
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\t') {
      text.append(8 - text.size() % 8, ' ');
    } else if (byte < 0x20 || byte == 0x7F) {
      why = "holds a control character, which an entry cannot take";
      return std::nullopt;
    } else {
      text += c;
    }
  }
  if (text.size() > LONGEST_LINE) {
    why = "is longer than the " + std::to_string(LONGEST_LINE) + " characters an entry takes";
    return std::nullopt;
  }
  return text;
}

}  // namespace

std::optional<std::string> apply_setting(CONFIG_RECORD& record, const SETTING_NAME& setting,
                                         std::string_view line) {
  if (setting.kind == SETTING_KIND::CARRIED)
    return std::string("is not taken: the editor neither shows nor changes this setting");
  if (line == setting_value(record, setting)) return std::nullopt;
  if (setting.kind == SETTING_KIND::SWITCH) {
    if (line == "on" || line == "ON" || line == "1") {
      record.SOUNDS = 1;
    } else if (line == "off" || line == "OFF" || line == "0") {
      record.SOUNDS = 0;
    } else {
      return std::string("takes only on or off (or 1 or 0)");
    }
    return std::nullopt;
  }
  std::string why;
  const auto typed = typed_line(line, why);
  if (!typed) return why;
  if (setting.kind == SETTING_KIND::NUMBER) {
    const auto number = accepted_data_file_number(*typed);
    if (!number) return std::string("takes only a whole number from 1 to 40");
    record.DATA_FILE_NUMBER = *number;
    return std::nullopt;
  }
  if (typed->find_first_of(NOT_IN_NAMES) != std::string::npos)
    return std::string("holds a double quote or the byte 1A hex, which the file cannot carry");
  record.*setting.text = normalised_name(*typed);
  return std::nullopt;
}

}  // namespace telk
