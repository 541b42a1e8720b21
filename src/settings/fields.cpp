#include "settings/fields.hpp"

namespace telk {

const SETTING_FIELD* field_named(std::string_view name) {
  for (const SETTING_FIELD& field : SETTING_FIELDS) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

std::string field_value(const CONFIG_RECORD& record, const SETTING_FIELD& field) {
  if (field.form == FIELD_FORM::TEXT) return record.*field.text;
  return std::to_string(field.get(record));
}

CONFIG_RECORD default_record() {
  CONFIG_RECORD record;
  for (const SETTING_FIELD& field : SETTING_FIELDS) {
    if (field.form == FIELD_FORM::TEXT)
      record.*field.text = std::string(field.default_text);
    else
      field.set(record, field.default_number);
  }
  return record;
}

}  // namespace telk
