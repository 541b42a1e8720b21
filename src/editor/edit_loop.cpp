#include <cstdint>

#include "console/console.hpp"
#include "console/line_entry.hpp"
#include "editor/editor.hpp"
#include "editor/setting_values.hpp"
#include "keyboard/keys.hpp"

namespace telk {
namespace {

void blank_field(const SETTING_FIELD& field) {
  MOVE_CURSOR(field.row, field.entry_column);
  PUT_TEXT(std::string(static_cast<std::size_t>(field.blanked_width), ' '), true);
  MOVE_CURSOR(field.row, field.entry_column);
}

void edit_name(std::string& name, const SETTING_FIELD& field) {
  blank_field(field);
  name = normalised_name(READ_LINE(NOT_IN_NAMES));
  blank_field(field);
  PUT_TEXT(name, true);
}

// Asks until a whole number the entry takes is typed; the typed text stays as it was typed.
void edit_number(CONFIG_RECORD& config, const SETTING_FIELD& field) {
  for (;;) {
    blank_field(field);
    if (const auto typed = accepted_number(READ_LINE(), field)) {
      field.set(config, *typed);
      return;
    }
    BEEP();
  }
}

void edit_entry(CONFIG_RECORD& config, const SETTING_FIELD& field) {
  switch (field.entry) {
    case ENTRY_KIND::TEXT:
      edit_name(config.*field.text, field);
      break;
    case ENTRY_KIND::NUMBER:
      edit_number(config, field);
      break;
    case ENTRY_KIND::SWITCH:
      field.set(config, field.get(config) != 0 ? 0 : 1);
      DRAW_ENTRY(config, field);
      break;
    case ENTRY_KIND::NONE:
      break;
  }
}

}  // namespace

std::string EDIT_LOOP(CONFIG_RECORD& config, const FILE_SNAPSHOT* loaded) {
  std::string notice;
  std::size_t selected = 0;  // the marked entry of FIELD_ROWS
  bool done = false;
  while (!done) {
    const std::string key = AWAIT_KEY();
    if (key == KEY::UP) {
      selected = (selected + FIELD_ROWS.size() - 1) % FIELD_ROWS.size();
      ERASE_POINTER();
    } else if (key == KEY::DOWN) {
      selected = (selected + 1) % FIELD_ROWS.size();
      ERASE_POINTER();
    } else if (key == KEY::ENTER) {
      ERASE_POINTER();
      SET_COLOR(1, 0);
      edit_entry(config, *FIELD_ROWS[selected]);
    } else if (key == KEY::ESC) {
      notice = SAVE_PROMPT(config, loaded);
      done = true;
    } else {
      BEEP();
    }
    DRAW_POINTER(FIELD_ROWS[selected]->row);
  }
  return notice;
}

}  // namespace telk
