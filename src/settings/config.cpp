#include "settings/config.hpp"

#include <cstddef>
#include <limits>
#include <vector>

#include "settings/fields.hpp"
#include "settings/number_rule.hpp"

namespace telk {
namespace {

constexpr char end_of_data = 0x1A;

struct config_reader {
  std::string_view data;
  std::size_t at = 0;
  bool field_ended = false;  // the last number field stopped at its separator, not the data's end

  bool at_end() const { return at >= data.size(); }
  char next() const { return data[at]; }
  void skip_spaces() {
    while (!at_end() && next() == ' ') ++at;
  }
  // A CR, and the LF right behind it if there is one.
  void take_line_end() {
    ++at;
    if (!at_end() && next() == '\n') ++at;
  }
  // One comma or one line end, if that is what comes next.
  void take_separator() {
    if (at_end()) return;
    if (next() == ',')
      ++at;
    else if (next() == '\r')
      take_line_end();
  }
};

std::string plain_value(std::string_view collected) {
  const auto first = collected.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  collected.remove_prefix(first);
  collected.remove_suffix(collected.size() - (collected.find_last_not_of(' ') + 1));
  // A plain field that starts with a quote keeps only what that quote encloses.
  if (collected.front() == '"') {
    collected.remove_prefix(1);
    collected = collected.substr(0, collected.find('"'));
  }
  return std::string(collected);
}

// A plain field up to the comma or CR that ends it, which is taken. An LF and a CR right behind
// it end nothing: a CR there is dropped, an LF too in a text. Numbers may be parted by blanks
// alone.
std::string plain_field(config_reader& in, bool number) {
  std::string collected;
  bool after_lf = false;
  while (!in.at_end()) {
    const char c = in.next();
    const bool dropped = (c == '\r' && after_lf) || (c == '\n' && !number);
    after_lf = c == '\n';
    if (dropped) {
      ++in.at;
      continue;
    }
    const bool blank_end = number && c == ' ';
    if (c == ',' || c == '\r' || blank_end) {
      in.field_ended = true;
      if (blank_end) in.skip_spaces();
      in.take_separator();
      break;
    }
    collected += c;
    ++in.at;
  }
  return collected;
}

std::optional<std::string> read_text_field(config_reader& in) {
  in.skip_spaces();
  if (in.at_end()) return std::nullopt;
  if (in.next() == '"') {
    ++in.at;
    const auto close = in.data.find('"', in.at);
    std::string value(in.data.substr(in.at, close - in.at));
    in.at = close == std::string_view::npos ? in.data.size() : close + 1;
    in.skip_spaces();
    in.take_separator();
    return value;
  }
  return plain_value(plain_field(in, false));
}

std::optional<std::int64_t> read_number_field(config_reader& in, std::int64_t lowest,
                                              std::int64_t highest) {
  in.field_ended = false;
  in.skip_spaces();
  if (in.at_end()) return std::nullopt;
  const number_value number = number_rule(plain_field(in, true));
  if (number.status != number_status::ok) return std::nullopt;
  return fit_number(number.value, lowest, highest);
}

// A name in the file's form: quoted, or bare where it holds a quote and reads back bare.
std::string name_field(const std::string& name) {
  if (name.find('"') != std::string::npos) {
    const std::string bare = name + ',';
    config_reader in{bare};
    if (read_text_field(in) == name) return name;
  }
  return '"' + name + '"';
}

}  // namespace

bool append_visible(std::string& data, std::string_view bytes) {
  const auto end = bytes.find(end_of_data);
  // NULs count for nothing, so padding of them costs no memory.
  for (const char c : bytes.substr(0, end))
    if (c != '\0') data += c;
  return end != std::string_view::npos;
}

std::string format_config(const CONFIG_RECORD& record) {
  std::string line;
  for (const setting_field& field : setting_fields) {
    if (!line.empty()) line += ',';
    line += field.form == field_form::text ? name_field(record.*field.text)
                                           : std::to_string(field.get(record));
  }
  return line + "\r\n";
}

std::optional<CONFIG_RECORD> parse_config(std::string_view bytes) {
  return parse_config_prefix(bytes).record;
}

config_prefix parse_config_prefix(std::string_view bytes) {
  std::string data;
  data.reserve(bytes.size());
  // The data's end decides nothing once 0x1A is in.
  const bool all_in = append_visible(data, bytes);
  config_reader in{data};
  CONFIG_RECORD record;
  for (const setting_field& field : setting_fields) {
    if (field.form == field_form::text) {
      auto text = read_text_field(in);
      if (!text) return {std::nullopt, all_in};
      record.*field.text = std::move(*text);
    } else {
      const auto number = read_number_field(in, field.lowest, field.highest);
      // A number refused after its separator stays refused whatever follows.
      if (!number) return {std::nullopt, all_in || in.field_ended};
      field.set(record, *number);
    }
  }
  // Whatever follows the last number cannot change it once its separator is in.
  return {std::move(record), all_in || in.field_ended};
}

std::optional<config_fault> diagnose_config(std::string_view bytes) {
  // Where each byte the reader sees stands in the file, NULs and all.
  std::string data;
  std::vector<std::size_t> place;
  std::size_t end = 0;
  for (; end < bytes.size() && bytes[end] != end_of_data; ++end) {
    if (bytes[end] == '\0') continue;
    data += bytes[end];
    place.push_back(end);
  }
  const auto file_at = [&](std::size_t at) { return at < place.size() ? place[at] : end; };
  config_reader in{data};
  for (std::size_t index = 0; index < setting_fields.size(); ++index) {
    const setting_field& field = setting_fields[index];
    const int number = static_cast<int>(index);
    in.skip_spaces();
    const std::size_t start = in.at;
    if (field.form == field_form::text) {
      if (!read_text_field(in))
        return config_fault{number, file_at(start), "Input past end of file"};
      continue;
    }
    if (in.at_end()) return config_fault{number, file_at(start), "Input past end of file"};
    const number_value value = number_rule(plain_field(in, true));
    if (value.status == number_status::type_mismatch)
      return config_fault{number, file_at(start), "Type mismatch"};
    if (value.status != number_status::ok || !fit_number(value.value, field.lowest, field.highest))
      return config_fault{number, file_at(start), "Overflow"};
  }
  return std::nullopt;
}

}  // namespace telk
