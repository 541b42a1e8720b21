#include <cstdint>

#include "console/console.hpp"
#include "console/line_entry.hpp"
#include "editor/editor.hpp"
#include "keyboard/keys.hpp"
#include "settings/number_rule.hpp"

namespace telk {
namespace {

// A name cannot carry the quote or the end-of-file byte: the settings line could not hold it.
constexpr std::string_view NOT_IN_NAMES = "\"\x1A";

std::string normalised(std::string line) {
  for (char& c : line) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const std::size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const std::size_t last = line.find_last_not_of(' ');
  return line.substr(first, last - first + 1);
}

void blank_field(const FIELD_ROW& field) {
  MOVE_CURSOR(field.row, field.entry_column);
  PUT_TEXT(std::string(static_cast<std::size_t>(field.blanked_width), ' '), true);
  MOVE_CURSOR(field.row, field.entry_column);
}

void edit_name(std::string& name, const FIELD_ROW& field) {
  blank_field(field);
  name = normalised(READ_LINE(NOT_IN_NAMES));
  blank_field(field);
  PUT_TEXT(name, true);
}

// Asks until a whole number from 1 to 40 is typed; the typed text stays as it was typed.
void edit_number(std::int16_t& number, const FIELD_ROW& field) {
  for (;;) {
    blank_field(field);
    const NUMBER_VALUE typed = number_rule(READ_LINE());
    if (typed.status == NUMBER_STATUS::OK) {
      if (const auto fitted = fit_number(typed.value, 1, 40)) {
        number = static_cast<std::int16_t>(*fitted);
        return;
      }
    }
    BEEP();
  }
}

void edit_entry(CONFIG_RECORD& config, const FIELD_ROW& field) {
  switch (field.kind) {
    case FIELD_KIND::TEXT:
      edit_name(config.*field.text, field);
      break;
    case FIELD_KIND::NUMBER:
      edit_number(config.*field.number, field);
      break;
    case FIELD_KIND::SWITCH:
      config.*field.number = config.*field.number != 0 ? 0 : 1;
      DRAW_ENTRY(config, field);
      break;
  }
}

}  // namespace

void EDIT_LOOP(CONFIG_RECORD& config) {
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
      edit_entry(config, FIELD_ROWS[selected]);
    } else if (key == KEY::ESC) {
      SAVE_PROMPT(config);
      done = true;
    } else {
      BEEP();
    }
    DRAW_POINTER(FIELD_ROWS[selected].row);
  }
}

}  // namespace telk
