/*
 * Walks the settings table and words a line for each number setting whose value in the record lies
 * outside its entry's range; text settings and those without an entry are passed over. The record
 * is only read.
 */
#include "editor/screen_ranges.hpp"

#include "settings/fields.hpp"

namespace telk {

std::vector<std::string> values_the_screen_cannot_set(const CONFIG_RECORD& record) {
  std::vector<std::string> said;
  for (const setting_field& field : setting_fields) {
    if (field.form != field_form::number || field.entry == entry_kind::none) continue;
    const std::int64_t value = field.get(record);
    if (value >= field.entry_lowest && value <= field.entry_highest) continue;
    const std::string lowest = std::to_string(field.entry_lowest);
    const std::string highest = std::to_string(field.entry_highest);
    std::string line = std::string(field.name) + " is " + std::to_string(value) + ", ";
    // The screen's switch shows no range to type into: it takes 0 as off and anything else as on.
    if (field.entry == entry_kind::on_off)
      line += "not the " + lowest + " or " + highest + " the screen sets (it counts as on)";
    else
      line += "outside the " + lowest + " to " + highest + " the screen takes";
    said.push_back(std::move(line));
  }
  return said;
}

}  // namespace telk
