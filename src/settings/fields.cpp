/*
 * Finds a setting by exact name, turns its value into text and builds a default record through the
 * descriptor table.
 */
#include "settings/fields.hpp"

namespace telk {

const setting_field* field_named(std::string_view name) {
  for (const setting_field& field : setting_fields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

std::string field_value(const CONFIG_RECORD& record, const setting_field& field) {
  // A text row's get is null, so form decides before either accessor is used.
  if (field.form == field_form::text) return record.*field.text;
  return std::to_string(field.get(record));
}

CONFIG_RECORD default_record() {
  CONFIG_RECORD record;
  for (const setting_field& field : setting_fields) {
    if (field.form == field_form::text)
      record.*field.text = std::string(field.default_text);
    else
      field.set(record, field.default_number);
  }
  return record;
}

}  // namespace telk
