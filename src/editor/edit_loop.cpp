#include <cstdint>

#include "console/console.hpp"
#include "console/line_entry.hpp"
#include "editor/editor.hpp"
#include "settings/number_rule.hpp"

namespace telk {
namespace {

const std::string UP_ARROW{"\0H", 2};
const std::string DOWN_ARROW{"\0P", 2};
// A name cannot carry the quote or the end-of-file byte: the settings line could not hold it.
constexpr std::string_view kNotInNames = "\"\x1A";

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
  name = normalised(READ_LINE(kNotInNames));
  blank_field(field);
  PUT_TEXT(name, true);
}

// Asks until a whole number from 1 to 40 is typed; the typed text stays as it was typed.
void edit_data_file_number(CONFIG_RECORD& config, const FIELD_ROW& field) {
  for (;;) {
    blank_field(field);
    const NUMBER_VALUE typed = number_rule(READ_LINE());
    if (typed.status == NUMBER_STATUS::OK) {
      if (const auto number = fit_number(typed.value, 1, 40)) {
        config.DATA_FILE_NUMBER = static_cast<std::int16_t>(*number);
        return;
      }
    }
    BEEP();
  }
}

std::size_t field_index(int row) {
  for (std::size_t i = 0; i < FIELD_ROWS.size(); ++i) {
    if (FIELD_ROWS[i].row == row) return i;
  }
  return 0;
}

}  // namespace

void EDIT_LOOP(CONFIG_RECORD& config) {
  int SELECTED_ROW = 12;
  bool done = false;
  while (!done) {
    const std::string key = AWAIT_KEY();
    const std::size_t selected = field_index(SELECTED_ROW);
    if (key == UP_ARROW) {
      SELECTED_ROW = FIELD_ROWS[(selected + FIELD_ROWS.size() - 1) % FIELD_ROWS.size()].row;
      ERASE_POINTER();
    } else if (key == DOWN_ARROW) {
      SELECTED_ROW = FIELD_ROWS[(selected + 1) % FIELD_ROWS.size()].row;
      ERASE_POINTER();
    } else if (key == "\r") {
      ERASE_POINTER();
      SET_COLOR(1, 0);
      const FIELD_ROW& field = FIELD_ROWS[selected];
      switch (field.row) {
        case 12:
          edit_name(config.SYSOP_NAME, field);
          break;
        case 13:
          edit_name(config.BBS_NAME, field);
          break;
        case 15:
          edit_data_file_number(config, field);
          break;
        default:
          config.SOUNDS = config.SOUNDS != 0 ? 0 : 1;
          DRAW_ENTRY(config, field);
          break;
      }
    } else if (key == "\x1b") {
      SAVE_PROMPT(config);
      done = true;
    } else {
      BEEP();
    }
    DRAW_POINTER(SELECTED_ROW);
  }
}

}  // namespace telk
