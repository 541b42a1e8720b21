#include "console/line_entry.hpp"

#include <cstdint>

#include "console/console.hpp"
#include "console/failure.hpp"
#include "keyboard/keys.hpp"

namespace telk {
namespace {

constexpr std::size_t LONGEST = 255;
constexpr std::size_t BATCH = 16;

struct ENTRY {
  std::string text;
  std::size_t index = 0;
  bool insert = false;
};

bool is_word(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void put(char c) {
  grid_put_glyph(CONSOLE(), static_cast<std::uint8_t>(c));
}

// One cell back; from column 1 to column 80 of the row above, from row 25 too.
void step_left() {
  grid_step_left(CONSOLE(), ROWS);
}

void step_left(std::size_t cells) {
  for (std::size_t i = 0; i < cells; ++i) step_left();
}

// A cursor left behind column 80 shows on the next row, over the character it stands on.
void come_to_rest(const ENTRY& entry) {
  if (CONSOLE().column != PENDING_WRAP) return;
  put(entry.index < entry.text.size() ? entry.text[entry.index] : ' ');
  step_left();
}

// Redraws from `first` (where the text began to differ) after a change from `before`.
void redraw(ENTRY& entry, const std::string& before, std::size_t old_index, std::size_t first) {
  step_left(old_index - first);
  for (std::size_t i = first; i < entry.text.size(); ++i) put(entry.text[i]);
  std::size_t end = entry.text.size();
  for (; end < before.size(); ++end) put(' ');
  step_left(end - entry.index);
  come_to_rest(entry);
}

void change(ENTRY& entry, std::string text, std::size_t index, std::size_t first) {
  const std::string before = entry.text;
  const std::size_t old_index = entry.index;
  entry.text = std::move(text);
  entry.index = index;
  redraw(entry, before, old_index, first);
}

// False when the characters would pass the limit: then nothing is typed.
bool type(ENTRY& entry, std::string_view chars) {
  if (chars.empty()) return true;
  const std::size_t i = entry.index;
  const std::size_t length = entry.text.size();
  const std::size_t grown = entry.insert ? length + chars.size()
                                         : (i + chars.size() > length ? i + chars.size() : length);
  if (grown > LONGEST) {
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

void step_right(ENTRY& entry) {
  put(entry.text[entry.index]);
  ++entry.index;
  come_to_rest(entry);
}

void step_back(ENTRY& entry) {
  step_left();
  --entry.index;
}

void to_end(ENTRY& entry) {
  change(entry, entry.text, entry.text.size(), entry.index);
}

// Takes out one character; the cursor stays at its index.
void erase_at(ENTRY& entry, std::size_t index) {
  change(entry, std::string(entry.text).erase(index, 1), index, index);
}

// To the start of this word or, between words, of the one before.
void word_left(ENTRY& entry) {
  while (entry.index > 0 && !is_word(entry.text[entry.index - 1])) step_back(entry);
  while (entry.index > 0 && is_word(entry.text[entry.index - 1])) step_back(entry);
}

// To the start of the next word, or to the end.
void word_right(ENTRY& entry) {
  while (entry.index < entry.text.size() && is_word(entry.text[entry.index])) step_right(entry);
  while (entry.index < entry.text.size() && !is_word(entry.text[entry.index])) step_right(entry);
}

// The control characters that are typed as their glyphs.
constexpr std::string_view TYPED_CONTROLS[] = {
    KEY::CTRL_A, KEY::CTRL_D, KEY::CTRL_O, KEY::CTRL_P, KEY::CTRL_Q, KEY::CTRL_S,
    KEY::CTRL_V, KEY::CTRL_W, KEY::CTRL_X, KEY::CTRL_Y, KEY::CTRL_Z,
};

bool is_typed(const std::string& key) {
  if (key.size() == 2) return key == KEY::CHARACTER_128;
  for (const std::string_view control : TYPED_CONTROLS) {
    if (key == control) return true;
  }
  return static_cast<std::uint8_t>(key[0]) >= 32;
}

char typed_char(const std::string& key) {
  return key == KEY::CHARACTER_128 ? static_cast<char>(128) : key[0];
}

enum class ACTION {
  ENTER,
  LEFT,
  RIGHT,
  HOME,
  END,
  WORD_LEFT,
  WORD_RIGHT,
  CUT_TO_END,
  CLEAR,
  END_INSERT,
  BREAK,
  BACKSPACE,
  DELETE,
  INSERT,
  TAB,
  NOTHING,
  BEEP,
  IGNORE,
};

// The keys with a meaning of their own, each with the control character that does the same.
constexpr struct {
  std::string_view key;
  ACTION action;
} KEY_ACTIONS[] = {
    {KEY::ENTER, ACTION::ENTER},
    {KEY::LEFT, ACTION::LEFT},
    {KEY::CTRL_RIGHT_BRACKET, ACTION::LEFT},
    {KEY::RIGHT, ACTION::RIGHT},
    {KEY::CTRL_BACKSLASH, ACTION::RIGHT},
    {KEY::HOME, ACTION::HOME},
    {KEY::CTRL_K, ACTION::HOME},
    {KEY::END, ACTION::END},
    {KEY::CTRL_N, ACTION::END},
    {KEY::CTRL_LEFT, ACTION::WORD_LEFT},
    {KEY::CTRL_B, ACTION::WORD_LEFT},
    {KEY::CTRL_RIGHT, ACTION::WORD_RIGHT},
    {KEY::CTRL_F, ACTION::WORD_RIGHT},
    {KEY::CTRL_END, ACTION::CUT_TO_END},
    {KEY::CTRL_E, ACTION::CUT_TO_END},
    {KEY::ESC, ACTION::CLEAR},
    {KEY::CTRL_U, ACTION::CLEAR},
    {KEY::CTRL_ENTER, ACTION::END_INSERT},
    {KEY::CTRL_C, ACTION::BREAK},
    {KEY::CTRL_BREAK, ACTION::BREAK},
    {KEY::BACKSPACE, ACTION::BACKSPACE},
    {KEY::DEL, ACTION::DELETE},
    {KEY::INS, ACTION::INSERT},
    {KEY::CTRL_R, ACTION::INSERT},
    {KEY::TAB, ACTION::TAB},
    {KEY::CTRL_T, ACTION::NOTHING},
};

ACTION action_of(const std::string& key) {
  for (const auto& entry : KEY_ACTIONS) {
    if (entry.key == key) return entry.action;
  }
  // F1 to F12 alone pass without a sound; every other key without a meaning beeps.
  const std::uint8_t scan = scan_code(key);
  if ((scan >= scan_code(KEY::F1) && scan <= scan_code(KEY::F10)) || key == KEY::F11 ||
      key == KEY::F12) {
    return ACTION::IGNORE;
  }
  return ACTION::BEEP;
}

bool ends_insert(ACTION action) {
  switch (action) {
    case ACTION::ENTER:
    case ACTION::LEFT:
    case ACTION::RIGHT:
    case ACTION::HOME:
    case ACTION::END:
    case ACTION::WORD_LEFT:
    case ACTION::WORD_RIGHT:
    case ACTION::CUT_TO_END:
    case ACTION::CLEAR:
    case ACTION::END_INSERT:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void break_entry(ENTRY& entry) {
  to_end(entry);
  DISCARD_KEYS();
  // Right behind the text: character by character, so no fit rule moves it to a new row.
  for (const char c : std::string_view("*Break*")) PUT_PLAIN_TEXT(std::string(1, c), false);
  END_AFTER_REPORT(DONE_STATUS);
}

void finish(ENTRY& entry) {
  const int row = CONSOLE().row;
  to_end(entry);
  // The line end counts from the row the cursor stood on, not from the end of the text.
  grid_move_cursor(CONSOLE(), row, 1);
  grid_line_end(CONSOLE());
}

// Acts on one key; true when Enter ended the entry.
bool act(ENTRY& entry, ACTION action) {
  if (ends_insert(action)) entry.insert = false;
  const std::string& text = entry.text;
  const std::size_t i = entry.index;
  switch (action) {
    case ACTION::ENTER:
      finish(entry);
      return true;
    case ACTION::LEFT:
      if (i > 0) step_back(entry);
      break;
    case ACTION::RIGHT:
      if (i < text.size()) {
        step_right(entry);
      } else {
        type(entry, " ");
      }
      break;
    case ACTION::HOME:
      change(entry, text, 0, 0);
      break;
    case ACTION::END:
      to_end(entry);
      break;
    case ACTION::WORD_LEFT:
      word_left(entry);
      break;
    case ACTION::WORD_RIGHT:
      word_right(entry);
      break;
    case ACTION::CUT_TO_END:
      if (i < text.size()) change(entry, text.substr(0, i), i, i);
      break;
    case ACTION::CLEAR:
      change(entry, std::string(), 0, 0);
      break;
    case ACTION::BREAK:
      break_entry(entry);
    case ACTION::BACKSPACE:
      // At the start it takes the character under the cursor.
      if (!text.empty()) erase_at(entry, i > 0 ? i - 1 : 0);
      break;
    case ACTION::DELETE:
      if (i < text.size()) erase_at(entry, i);
      break;
    case ACTION::INSERT:
      entry.insert = !entry.insert;
      break;
    case ACTION::TAB:
      type(entry, std::string(8 - i % 8, ' '));
      break;
    case ACTION::BEEP:
      BEEP();
      break;
    case ACTION::END_INSERT:
    case ACTION::NOTHING:
    case ACTION::IGNORE:
      break;
  }
  return false;
}

}  // namespace

std::string READ_LINE(std::string_view refused) {
  ENTRY entry;
  std::string batch;
  // A refused batch takes the rest of its paste with it, so the text never splices a later
  // part of the paste onto an earlier one: every key is dropped until one comes after a pause.
  bool dropping = false;
  for (;;) {
    std::string key;
    if (batch.empty()) {
      SET_ENTRY_CURSOR(entry.insert ? ENTRY_CURSOR::INSERT : ENTRY_CURSOR::OVERWRITE);
      key = READ_KEY(true);
      SET_ENTRY_CURSOR(ENTRY_CURSOR::HIDDEN);
    } else {
      key = READ_KEY(false);
      if (key.empty()) {
        dropping = !type(entry, batch);
        batch.clear();
        continue;
      }
    }
    // A break is never part of a paste.
    const bool pasted = key != KEY::CTRL_BREAK && !KEY_CAME_AFTER_PAUSE();
    if (dropping && pasted) continue;
    dropping = false;
    const bool typed = key != KEY::CTRL_BREAK && is_typed(key);
    const bool refuse = key.size() == 1 && refused.find(key[0]) != std::string_view::npos;
    if (typed && !refuse) {
      if (batch.size() == BATCH) {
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
