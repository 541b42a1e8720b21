#include "console/line_entry.hpp"

#include <cstdint>

#include "console/console.hpp"
#include "console/failure.hpp"
#include "keyboard/entry_rules.hpp"
#include "keyboard/keys.hpp"

namespace telk {
namespace {

constexpr std::size_t batch_limit = 16;

struct entry_state {
  std::string text;
  std::size_t index = 0;
  bool insert = false;
};

bool is_word(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void put(char c) {
  grid_put_glyph(console(), static_cast<std::uint8_t>(c));
}

// One cell back; from column 1 to column 80 of the row above, from row 25 too.
void step_left() {
  grid_step_left(console(), screen_rows);
}

void step_left(std::size_t cells) {
  for (std::size_t i = 0; i < cells; ++i) step_left();
}

// A cursor left behind column 80 shows on the next row, over the character it stands on.
void come_to_rest(const entry_state& entry) {
  if (console().column != pending_wrap) return;
  put(entry.index < entry.text.size() ? entry.text[entry.index] : ' ');
  step_left();
}

// Redraws from `first` (where the text began to differ) after a change from `before`.
void redraw(entry_state& entry, const std::string& before, std::size_t old_index,
            std::size_t first) {
  step_left(old_index - first);
  for (std::size_t i = first; i < entry.text.size(); ++i) put(entry.text[i]);
  std::size_t end = entry.text.size();
  for (; end < before.size(); ++end) put(' ');
  step_left(end - entry.index);
  come_to_rest(entry);
}

void change(entry_state& entry, std::string text, std::size_t index, std::size_t first) {
  const std::string before = entry.text;
  const std::size_t old_index = entry.index;
  entry.text = std::move(text);
  entry.index = index;
  redraw(entry, before, old_index, first);
}

// False when the characters would pass the limit: then nothing is typed.
bool type(entry_state& entry, std::string_view chars) {
  if (chars.empty()) return true;
  const std::size_t i = entry.index;
  const std::size_t length = entry.text.size();
  const std::size_t grown = entry.insert ? length + chars.size()
                                         : (i + chars.size() > length ? i + chars.size() : length);
  if (grown > entry_longest) {
    BEEP();
    return false;
  }
  std::string text = entry.text;
  if (entry.insert) {
    text.insert(i, chars);
  } else {
    text.replace(i, chars.size() < length - i ? chars.size() : length - i, chars);
  }
  change(entry, std::move(text), i + chars.size(), i);
  return true;
}

void step_right(entry_state& entry) {
  put(entry.text[entry.index]);
  ++entry.index;
  come_to_rest(entry);
}

void step_back(entry_state& entry) {
  step_left();
  --entry.index;
}

void to_end(entry_state& entry) {
  change(entry, entry.text, entry.text.size(), entry.index);
}

// Takes out one character; the cursor stays at its index.
void erase_at(entry_state& entry, std::size_t index) {
  change(entry, std::string(entry.text).erase(index, 1), index, index);
}

// To the start of this word or, between words, of the one before.
void word_left(entry_state& entry) {
  while (entry.index > 0 && !is_word(entry.text[entry.index - 1])) step_back(entry);
  while (entry.index > 0 && is_word(entry.text[entry.index - 1])) step_back(entry);
}

// To the start of the next word, or to the end.
void word_right(entry_state& entry) {
  while (entry.index < entry.text.size() && is_word(entry.text[entry.index])) step_right(entry);
  while (entry.index < entry.text.size() && !is_word(entry.text[entry.index])) step_right(entry);
}

bool is_typed(const std::string& key) {
  if (key.size() == 2) return key == keys::character_128;
  return typable(static_cast<std::uint8_t>(key[0]));
}

char typed_char(const std::string& key) {
  return key == keys::character_128 ? static_cast<char>(128) : key[0];
}

enum class entry_action {
  enter,
  left,
  right,
  home,
  end,
  word_left,
  word_right,
  cut_to_end,
  clear,
  end_insert,
  ctrl_break,
  backspace,
  delete_forward,
  insert,
  tab_key,
  nothing,
  beep,
  ignore,
};

// The keys with a meaning of their own, each with the control character that does the same.
constexpr struct {
  std::string_view key;
  entry_action action;
} key_actions[] = {
    {keys::enter, entry_action::enter},
    {keys::left, entry_action::left},
    {keys::ctrl_right_bracket, entry_action::left},
    {keys::right, entry_action::right},
    {keys::ctrl_backslash, entry_action::right},
    {keys::home, entry_action::home},
    {keys::ctrl_k, entry_action::home},
    {keys::end, entry_action::end},
    {keys::ctrl_n, entry_action::end},
    {keys::ctrl_left, entry_action::word_left},
    {keys::ctrl_b, entry_action::word_left},
    {keys::ctrl_right, entry_action::word_right},
    {keys::ctrl_f, entry_action::word_right},
    {keys::ctrl_end, entry_action::cut_to_end},
    {keys::ctrl_e, entry_action::cut_to_end},
    {keys::esc, entry_action::clear},
    {keys::ctrl_u, entry_action::clear},
    {keys::ctrl_enter, entry_action::end_insert},
    {keys::ctrl_c, entry_action::ctrl_break},
    {keys::ctrl_break, entry_action::ctrl_break},
    {keys::backspace, entry_action::backspace},
    {keys::del, entry_action::delete_forward},
    {keys::ins, entry_action::insert},
    {keys::ctrl_r, entry_action::insert},
    {keys::tab_key, entry_action::tab_key},
    {keys::ctrl_t, entry_action::nothing},
};

entry_action action_of(const std::string& key) {
  for (const auto& entry : key_actions) {
    if (entry.key == key) return entry.action;
  }
  // F1 to F12 alone pass without a sound; every other key without a meaning beeps.
  const std::uint8_t scan = scan_code(key);
  if ((scan >= scan_code(keys::f1) && scan <= scan_code(keys::f10)) || key == keys::f11 ||
      key == keys::f12) {
    return entry_action::ignore;
  }
  return entry_action::beep;
}

bool ends_insert(entry_action action) {
  switch (action) {
    case entry_action::enter:
    case entry_action::left:
    case entry_action::right:
    case entry_action::home:
    case entry_action::end:
    case entry_action::word_left:
    case entry_action::word_right:
    case entry_action::cut_to_end:
    case entry_action::clear:
    case entry_action::end_insert:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void break_entry(entry_state& entry) {
  to_end(entry);
  discard_keys();
  // Right behind the text: character by character, so no fit rule moves it to a new row.
  for (const char c : std::string_view("*Break*")) put_plain_text(std::string(1, c), false);
  end_after_report(done_status);
}

void finish(entry_state& entry) {
  const int row = console().row;
  to_end(entry);
  // The line end counts from the row the cursor stood on, not from the end of the text.
  grid_move_cursor(console(), row, 1);
  grid_line_end(console());
}

// Acts on one key; true when Enter ended the entry.
bool act(entry_state& entry, entry_action action) {
  if (ends_insert(action)) entry.insert = false;
  const std::string& text = entry.text;
  const std::size_t i = entry.index;
  switch (action) {
    case entry_action::enter:
      finish(entry);
      return true;
    case entry_action::left:
      if (i > 0) step_back(entry);
      break;
    case entry_action::right:
      if (i < text.size()) {
        step_right(entry);
      } else {
        type(entry, " ");
      }
      break;
    case entry_action::home:
      change(entry, text, 0, 0);
      break;
    case entry_action::end:
      to_end(entry);
      break;
    case entry_action::word_left:
      word_left(entry);
      break;
    case entry_action::word_right:
      word_right(entry);
      break;
    case entry_action::cut_to_end:
      if (i < text.size()) change(entry, text.substr(0, i), i, i);
      break;
    case entry_action::clear:
      change(entry, std::string(), 0, 0);
      break;
    case entry_action::ctrl_break:
      break_entry(entry);
    case entry_action::backspace:
      // At the start it takes the character under the cursor.
      if (!text.empty()) erase_at(entry, i > 0 ? i - 1 : 0);
      break;
    case entry_action::delete_forward:
      if (i < text.size()) erase_at(entry, i);
      break;
    case entry_action::insert:
      entry.insert = !entry.insert;
      break;
    case entry_action::tab_key:
      type(entry, std::string(tab_blanks(i), ' '));
      break;
    case entry_action::beep:
      BEEP();
      break;
    case entry_action::end_insert:
    case entry_action::nothing:
    case entry_action::ignore:
      break;
  }
  return false;
}

}  // namespace

std::string READ_LINE(std::string_view refused) {
  entry_state entry;
  std::string batch;
  // A refused batch takes the rest of its paste with it, so the text never splices a later
  // part of the paste onto an earlier one: every key is dropped until one comes after a pause.
  bool dropping = false;
  for (;;) {
    std::string key;
    if (batch.empty()) {
      set_entry_cursor(entry.insert ? entry_cursor_mode::insert : entry_cursor_mode::overwrite);
      key = read_key(true);
      set_entry_cursor(entry_cursor_mode::hidden);
    } else {
      key = read_key(false);
      if (key.empty()) {
        dropping = !type(entry, batch);
        batch.clear();
        continue;
      }
    }
    // A break is never part of a paste.
    const bool pasted = key != keys::ctrl_break && !key_came_after_pause();
    if (dropping && pasted) continue;
    dropping = false;
    const bool typed = key != keys::ctrl_break && is_typed(key);
    const bool refuse = key.size() == 1 && refused.find(key[0]) != std::string_view::npos;
    if (typed && !refuse) {
      if (batch.size() == batch_limit) {
        dropping = !type(entry, batch);
        batch.clear();
        if (dropping) continue;
      }
      batch += typed_char(key);
      continue;
    }
    if (!batch.empty()) {
      const bool refused_batch = !type(entry, batch);
      batch.clear();
      if (refused_batch && pasted) {
        dropping = true;
        continue;
      }
    }
    if (refuse) {
      BEEP();
      continue;
    }
    if (act(entry, action_of(key))) break;
  }
  return entry.text;
}

}  // namespace telk
