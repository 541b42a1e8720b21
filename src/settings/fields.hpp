#pragma once
// One descriptor per setting, in file order: how the file holds it, its default, and how the
// screen shows and edits it. The reader, the writer, the screen, the key loop and the command
// line all walk this table; a new setting is a new row here (and its words in the texts).

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "settings/config.hpp"

namespace telk {

// In the file: a name (quoted) or a number, fitted to its range.
enum class field_form { text, number };
// On the screen: not shown, a text entry, a number entry, or a switch Enter toggles.
enum class entry_kind { none, text, number, on_off };

struct setting_field {
  std::string_view name;  // the record's field name in lower case, as the command line has it
  field_form form;
  // TEXT: the name in the record.
  std::string CONFIG_RECORD::*text;
  // NUMBER: reading and writing it in the record, and the range the file's value must fit.
  std::int64_t (*get)(const CONFIG_RECORD&);
  void (*set)(CONFIG_RECORD&, std::int64_t);
  std::int64_t lowest, highest;
  // The value in a new file.
  std::string_view default_text;
  std::int64_t default_number;
  // The screen: the entry's kind, row, label (at column 15), where typing starts, how much is
  // blanked before an edit, and the values a number entry takes.
  entry_kind entry;
  int row;
  std::string_view label;
  int entry_column;
  int blanked_width;
  std::int64_t entry_lowest, entry_highest;
};

namespace field_detail {
inline constexpr std::int64_t lowest_32 = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int64_t highest_32 = std::numeric_limits<std::int32_t>::max();
inline constexpr std::int64_t lowest_16 = std::numeric_limits<std::int16_t>::min();
inline constexpr std::int64_t highest_16 = std::numeric_limits<std::int16_t>::max();
}  // namespace field_detail

// clang-format off
inline constexpr std::array<setting_field, 5> setting_fields = {{
    {"sysop_name", field_form::text, &CONFIG_RECORD::SYSOP_NAME, nullptr, nullptr, 0, 0,
     DEFAULT_NAME, 0,
     entry_kind::text, 12, "SYSOP NAME:  ", 28, 49, 0, 0},
    {"bbs_name", field_form::text, &CONFIG_RECORD::BBS_NAME, nullptr, nullptr, 0, 0,
     DEFAULT_NAME, 0,
     entry_kind::text, 13, "BBS NAME:  ", 26, 51, 0, 0},
    {"reserved_number", field_form::number, nullptr,
     [](const CONFIG_RECORD& r) -> std::int64_t { return r.RESERVED_NUMBER; },
     [](CONFIG_RECORD& r, std::int64_t v) { r.RESERVED_NUMBER = static_cast<std::int32_t>(v); },
     field_detail::lowest_32, field_detail::highest_32, {}, 0,
     entry_kind::none, 0, {}, 0, 0, 0, 0},
    {"data_file_number", field_form::number, nullptr,
     [](const CONFIG_RECORD& r) -> std::int64_t { return r.DATA_FILE_NUMBER; },
     [](CONFIG_RECORD& r, std::int64_t v) { r.DATA_FILE_NUMBER = static_cast<std::int16_t>(v); },
     field_detail::lowest_16, field_detail::highest_16, {}, 1,
     entry_kind::number, 15, "VIZIRIDU DATA FILE NUMBER (1 TO 40): ", 53, 24, 1, 40},
    {"sounds", field_form::number, nullptr,
     [](const CONFIG_RECORD& r) -> std::int64_t { return r.SOUNDS; },
     [](CONFIG_RECORD& r, std::int64_t v) { r.SOUNDS = static_cast<std::int16_t>(v); },
     field_detail::lowest_16, field_detail::highest_16, {}, 0,
     entry_kind::on_off, 16, "SOUNDS:  ", 24, 0, 0, 1},
}};
// clang-format on

constexpr std::size_t entry_count() {
  std::size_t count = 0;
  for (const setting_field& field : setting_fields) count += field.entry != entry_kind::none;
  return count;
}

// The fields the screen shows, in pointer order.
constexpr std::array<const setting_field*, entry_count()> screen_entries() {
  std::array<const setting_field*, entry_count()> entries{};
  std::size_t at = 0;
  for (const setting_field& field : setting_fields) {
    if (field.entry != entry_kind::none) entries[at++] = &field;
  }
  return entries;
}

// Every field has the accessors of its form; the entries' rows run downwards, which the
// pointer's eraser relies on.
constexpr bool fields_well_formed() {
  int previous_row = 0;
  for (const setting_field& field : setting_fields) {
    const bool text = field.form == field_form::text;
    if (text != (field.text != nullptr) || text == (field.get != nullptr)) return false;
    if (text == (field.set != nullptr)) return false;
    if ((field.entry == entry_kind::text) != (text && field.entry != entry_kind::none))
      return false;
    if (field.entry == entry_kind::none) continue;
    if (field.row <= previous_row) return false;
    previous_row = field.row;
  }
  return true;
}
static_assert(fields_well_formed());

const setting_field* field_named(std::string_view name);

// A setting's value as the command line shows it: a name's raw bytes, a number's number form.
std::string field_value(const CONFIG_RECORD& record, const setting_field& field);

// The record of a new file, from the table's defaults.
CONFIG_RECORD default_record();

}  // namespace telk
