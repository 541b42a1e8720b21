#include <cstdint>

#include "console/console.hpp"
#include "console/line_entry.hpp"
#include "editor/editor.hpp"
#include "editor/setting_values.hpp"
#include "keyboard/keys.hpp"

namespace telk {
namespace {

void blank_field(const setting_field& field) {
  MOVE_CURSOR(field.row, field.entry_column);
  PUT_TEXT(std::string(static_cast<std::size_t>(field.blanked_width), ' '), true);
  MOVE_CURSOR(field.row, field.entry_column);
}

void edit_name(std::string& name, const setting_field& field) {
  blank_field(field);
  name = normalised_name(READ_LINE(not_in_names));
  blank_field(field);
  PUT_TEXT(name, true);
}

// Asks until a whole number the entry takes is typed; the typed text stays as it was typed.
void edit_number(CONFIG_RECORD& config, const setting_field& field) {
  for (;;) {
    blank_field(field);
    if (const auto typed = accepted_number(READ_LINE(), field)) {
      field.set(config, *typed);
      return;
    }
    BEEP();
  }
}

void edit_entry(CONFIG_RECORD& config, const setting_field& field) {
  switch (field.entry) {
    case entry_kind::text:
      edit_name(config.*field.text, field);
      break;
    case entry_kind::number:
      edit_number(config, field);
      break;
    case entry_kind::on_off:
      field.set(config, field.get(config) != 0 ? 0 : 1);
      draw_entry(config, field);
      break;
    case entry_kind::none:
      break;
  }
}

// The place in FIELD_ROWS of the entry on `row`, which is always one of theirs.
std::size_t entry_on(int row) {
  std::size_t at = 0;
  while (at + 1 < FIELD_ROWS.size() && FIELD_ROWS[at]->row != row) ++at;
  return at;
}

}  // namespace

std::string EDIT_LOOP(CONFIG_RECORD& config, settings_transaction* file) {
  std::string notice;
  int SELECTED_ROW = FIELD_ROWS.front()->row;
  bool done = false;
  while (!done) {
    const std::string key = await_key();
    const std::size_t at = entry_on(SELECTED_ROW);
    if (key == keys::up) {
      SELECTED_ROW = FIELD_ROWS[(at + FIELD_ROWS.size() - 1) % FIELD_ROWS.size()]->row;
      erase_pointer();
    } else if (key == keys::down) {
      SELECTED_ROW = FIELD_ROWS[(at + 1) % FIELD_ROWS.size()]->row;
      erase_pointer();
    } else if (key == keys::enter) {
      erase_pointer();
      SET_COLOR(1, 0);
      edit_entry(config, *FIELD_ROWS[at]);
    } else if (key == keys::esc) {
      notice = SAVE_PROMPT(config, file);
      done = true;
    } else {
      BEEP();
    }
    draw_pointer(SELECTED_ROW);
  }
  return notice;
}

}  // namespace telk
