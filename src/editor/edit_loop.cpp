#include <algorithm>
#include <cstdint>
#include <iterator>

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
  // The normalised name can differ from what was typed, so the field is blanked again and written
  // anew.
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
      // Any non-zero value counts as on and becomes 0; zero becomes 1.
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

// What one turn of the loop works on.
struct pointer_turn {
  CONFIG_RECORD& config;
  settings_transaction* file;
  int& selected_row;
  std::string notice;
  bool done = false;
};

void previous_entry(pointer_turn& turn) {
  const std::size_t at = entry_on(turn.selected_row);
  turn.selected_row = FIELD_ROWS[(at + FIELD_ROWS.size() - 1) % FIELD_ROWS.size()]->row;
  erase_pointer();
}

void next_entry(pointer_turn& turn) {
  turn.selected_row = FIELD_ROWS[(entry_on(turn.selected_row) + 1) % FIELD_ROWS.size()]->row;
  erase_pointer();
}

void edit_marked(pointer_turn& turn) {
  erase_pointer();
  SET_COLOR(1, 0);
  edit_entry(turn.config, *FIELD_ROWS[entry_on(turn.selected_row)]);
}

void ask_to_save(pointer_turn& turn) {
  turn.notice = SAVE_PROMPT(turn.config, turn.file);
  turn.done = true;
}

// The keys the pointer acts on; every other key beeps.
constexpr struct {
  std::string_view key;
  void (*act)(pointer_turn&);
} pointer_keys[] = {
    {keys::up, previous_entry},
    {keys::down, next_entry},
    {keys::enter, edit_marked},
    {keys::esc, ask_to_save},
};

}  // namespace

std::string EDIT_LOOP(CONFIG_RECORD& config, settings_transaction* file) {
  int SELECTED_ROW = FIELD_ROWS.front()->row;
  pointer_turn turn{config, file, SELECTED_ROW, {}};
  while (!turn.done) {
    const std::string key = await_key();
    const auto row = std::find_if(std::begin(pointer_keys), std::end(pointer_keys),
                                  [&key](const auto& entry) { return entry.key == key; });
    if (row != std::end(pointer_keys)) {
      row->act(turn);
    } else {
      BEEP();
    }
    // After every key, the beeping ones and Esc included.
    draw_pointer(SELECTED_ROW);
  }
  return turn.notice;
}

}  // namespace telk
