// A storm of random keys through the key loop, the entries and the save question, checked at
// every wait against a model of what each key does, written from the key tables: the pointer,
// an entry's text and cursor, the beeps, the record and the settings file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "editor/editor.hpp"
#include "screen/cp437.hpp"
#include "settings/config.hpp"
#include "settings/transaction.hpp"
#include "support/fake_terminal.hpp"
#include "support/program_run.hpp"
#include "support/test_directory.hpp"
#include "support/typed_keys.hpp"

namespace telk {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;

constexpr std::size_t sessions = 25;
constexpr std::size_t keys_per_session = 4'000;

// What a key does at the pointer (dropped: no reader ever sees it), and in an entry.
enum class at_pointer { up, down, enter, esc, beep, dropped };
// clang-format off
enum class in_entry {
  type,
  left, right, home, end, word_left, word_right, cut, clear,  // these end insert mode
  backspace, del, ins, tab_key, nothing, beep, enter, stop,
};
// clang-format on
using p = at_pointer;
using e = in_entry;

struct key_unit {
  std::string bytes;  // as a terminal sends the key
  at_pointer pointer;
  in_entry entry;
  std::uint8_t typed = 0;  // what a key of kind `type` types
};

// The keys with a meaning of their own, in the forms terminals send them (xterm, with Shift too,
// the VT220 forms, PuTTY's Ctrl with the arrows), and keys without one.
// clang-format off
const std::vector<key_unit> named_keys = {
    {"\x1b[A", p::up, e::beep},        {"\x1b[1;2A", p::up, e::beep},
    {"\x1b[B", p::down, e::beep},      {"\x1b[1;2B", p::down, e::beep},
    {"\r", p::enter, e::enter},        {"\n", p::enter, e::enter},
    {"\x1bOM", p::enter, e::enter},    {"\x1b[D", p::beep, e::left},
    {"\x1d", p::beep, e::left},        {"\x1b[C", p::beep, e::right},
    {"\x1c", p::beep, e::right},       {"\x1b[H", p::beep, e::home},
    {"\x1b[1~", p::beep, e::home},     {"\x1bOH", p::beep, e::home},
    {"\x0b", p::beep, e::home},        {"\x1b[F", p::beep, e::end},
    {"\x1b[4~", p::beep, e::end},      {"\x1bOF", p::beep, e::end},
    {"\x0e", p::beep, e::end},         {"\x1b[1;5D", p::beep, e::word_left},
    {"\x1bOD", p::beep, e::word_left}, {"\x02", p::beep, e::word_left},
    {"\x1b[1;5C", p::beep, e::word_right}, {"\x1bOC", p::beep, e::word_right},
    {"\x06", p::beep, e::word_right},  {"\x1b[1;5F", p::beep, e::cut},
    {"\x05", p::beep, e::cut},         {"\x15", p::beep, e::clear},
    {"\x7f", p::beep, e::backspace},   {"\x08", p::beep, e::backspace},
    {"\x1b[3~", p::beep, e::del},      {"\x1b[2~", p::beep, e::ins},
    {"\x12", p::beep, e::ins},         {"\t", p::beep, e::tab_key},
    {"\x14", p::beep, e::nothing},     {"\x03", p::beep, e::stop},
    {"\x1b[5~", p::beep, e::beep},     {"\x1b[6~", p::beep, e::beep},
    {"\x1b[1;5H", p::beep, e::beep},   {"\x1b[Z", p::beep, e::beep},
    {"\x07", p::beep, e::beep},        {"\x0c", p::beep, e::beep},
    {"\x1e", p::beep, e::beep},        {"\x1f", p::beep, e::beep},
    {std::string(1, '\0'), p::beep, e::beep}, {"\x1b[1;2P", p::beep, e::beep},
    {"\x1bx", p::beep, e::beep},       {"\x1b" "5", p::beep, e::beep},
    {"\x1bOP", p::beep, e::nothing},    {"\x1b[11~", p::beep, e::nothing},
    {"\x1b[15~", p::beep, e::nothing},  {"\x1b[24~", p::beep, e::nothing},
    {"\x1b[1;5A", p::dropped, e::nothing}, {"\x1b[1;5B", p::dropped, e::nothing},
    {"\x1b[1;3D", p::dropped, e::nothing}, {"\x1b[2;5~", p::dropped, e::nothing},
    {"\x1b[3;5~", p::dropped, e::nothing}, {"\x1b[2;3~", p::dropped, e::nothing},
    {"\x1bOA", p::dropped, e::nothing},    {"\x1bOB", p::dropped, e::nothing},
    {"\x80", p::dropped, e::nothing},  // no UTF-8
};
// clang-format on
// Esc waits a moment for the rest of a sequence, so it only ever comes last.
const key_unit lone_esc = {"\x1b", p::esc, e::clear};

const key_unit& named(std::string_view bytes) {
  return *std::find_if(named_keys.begin(), named_keys.end(),
                       [bytes](const key_unit& key) { return key.bytes == bytes; });
}

// A character key: the control codes an entry types, printable ASCII, and the other code page
// characters as UTF-8 glyphs. The keyboard drops 224, 240 and 253; 255 beeps in an entry.
key_unit character_key(std::uint8_t byte) {
  std::string bytes(1, static_cast<char>(byte));
  if (byte >= 0x7F) bytes = utf8_of(cp437_glyphs[byte]);
  if (byte == 224 || byte == 240 || byte == 253) return {bytes, p::dropped, e::nothing};
  if (byte == 255) return {bytes, p::beep, e::beep};
  return {bytes, p::beep, e::type, byte};
}
constexpr std::uint8_t typed_controls[] = {1, 4, 15, 16, 17, 19, 22, 23, 24, 25, 26};

// The number entry's lines the model knows the outcome of; any other line is never ended.
const struct {
  std::string_view line;
  int value;  // 0: refused
} number_lines[] = {{"7", 7},     {" 1 2 ", 12}, {"40", 40}, {"&H1F", 31}, {"1E1", 10},
                    {"39.5", 40}, {"12AB", 12},  {"0", 0},   {"41", 0},    {"-3", 0},
                    {"1E9", 0},   {"7.5%", 0},   {"", 0}};

// A small generator of our own, so the storm is the same with every standard library.
struct random_source {
  std::uint64_t state;
  std::uint32_t below(std::uint32_t n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state >> 33) % n;
  }
  bool chance(std::uint32_t percent) { return below(100) < percent; }
};

key_unit random_key(random_source& random) {
  const std::uint32_t pick = random.below(100);
  if (pick < 45) return character_key(static_cast<std::uint8_t>(0x20 + random.below(0x5F)));
  if (pick < 55) return character_key(static_cast<std::uint8_t>(0x7F + random.below(0x81)));
  if (pick < 60) return character_key(typed_controls[random.below(std::size(typed_controls))]);
  return named_keys[random.below(static_cast<std::uint32_t>(named_keys.size()))];
}

bool is_word(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

enum class where { pointer, entry, question, answered };

// What the editor should show and hold, moved on key by key.
struct editor_model {
  CONFIG_RECORD record;
  std::size_t selected = 0;  // the place in FIELD_ROWS
  where mode = where::pointer;
  std::string text, batch;
  std::size_t index = 0, drawn = 0;  // drawn: the longest the text was in this entry
  bool insert = false;
  std::size_t bells = 0, saves = 0;
  std::string file;

  const setting_field& field() const { return *FIELD_ROWS[selected]; }
  std::string line() const {
    return "\"" + record.SYSOP_NAME + "\",\"" + record.BBS_NAME + "\"," +
           std::to_string(record.RESERVED_NUMBER) + "," + std::to_string(record.DATA_FILE_NUMBER) +
           "," + std::to_string(record.SOUNDS) + "\r\n";
  }
  void open_entry() {
    mode = where::entry;
    text.clear();
    index = drawn = 0;
    insert = false;
  }
  // False when the text would pass 255 characters: a beep, and nothing typed.
  bool type(std::string_view chars) {
    const std::size_t grown =
        insert ? text.size() + chars.size() : std::max(text.size(), index + chars.size());
    if (grown > 255) {
      ++bells;
      return false;
    }
    if (insert)
      text.insert(index, chars);
    else
      text.replace(index, std::min(chars.size(), text.size() - index), chars);
    index += chars.size();
    drawn = std::max(drawn, text.size());
    return true;
  }
  bool type_batch() {
    const bool typed = type(batch);
    batch.clear();
    return typed;
  }
  // False when the model cannot tell what the entry's end does.
  bool finish() {
    if (field().entry == entry_kind::text) {
      std::string name = text;
      for (char& c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      const std::size_t first = name.find_first_not_of(' ');
      record.*field().text = first == std::string::npos
                                 ? ""
                                 : name.substr(first, name.find_last_not_of(' ') - first + 1);
      mode = where::pointer;
      return true;
    }
    for (const auto& known : number_lines) {
      if (known.line != text) continue;
      if (known.value == 0) {
        ++bells;
        open_entry();
      } else {
        record.DATA_FILE_NUMBER = static_cast<std::int16_t>(known.value);
        mode = where::pointer;
      }
      return true;
    }
    return false;
  }
  bool act(in_entry action) {
    if (action == e::enter || (action >= e::left && action <= e::clear)) insert = false;
    if (action == e::left && index > 0) --index;
    if (action == e::right && index < text.size()) {
      ++index;
    } else if (action == e::right) {
      type(" ");
    }
    if (action == e::home) index = 0;
    if (action == e::end) index = text.size();
    if (action == e::word_left) {
      while (index > 0 && !is_word(text[index - 1])) --index;
      while (index > 0 && is_word(text[index - 1])) --index;
    }
    if (action == e::word_right) {
      while (index < text.size() && is_word(text[index])) ++index;
      while (index < text.size() && !is_word(text[index])) ++index;
    }
    if (action == e::cut) text.resize(index);
    if (action == e::clear) {
      text.clear();
      index = 0;
    }
    if (action == e::backspace && !text.empty()) text.erase(index > 0 ? --index : 0, 1);
    if (action == e::del && index < text.size()) text.erase(index, 1);
    if (action == e::ins) insert = !insert;
    if (action == e::tab_key) type(std::string(8 - index % 8, ' '));
    if (action == e::beep) ++bells;
    if (action == e::enter) return finish();
    return action != e::stop;  // a break would end the program
  }
  void pointer_key(const key_unit& key) {
    const std::size_t count = FIELD_ROWS.size();
    if (key.pointer == p::up) selected = (selected + count - 1) % count;
    if (key.pointer == p::down) selected = (selected + 1) % count;
    if (key.pointer == p::esc) mode = where::question;
    if (key.pointer == p::beep) ++bells;
    if (key.pointer != p::enter) return;
    if (field().entry == entry_kind::on_off) {
      record.SOUNDS = record.SOUNDS != 0 ? 0 : 1;
    } else {
      open_entry();
    }
  }
  void answer_key(const key_unit& key) {
    if (key.bytes == "Y" || key.bytes == "y") {
      file = line();
      ++saves;
    }
    if (key.bytes == "Y" || key.bytes == "y" || key.bytes == "N" || key.bytes == "n")
      mode = where::answered;
    else
      ++bells;
  }
  // One moment of keys typed ahead. A batch of typed characters is typed when another key comes,
  // when a 17th character comes, and when no key is left; one that does not fit takes the rest
  // of the moment, a paste, with it. False when the model cannot foresee the moment.
  bool take(const std::vector<key_unit>& moment) {
    for (const key_unit& key : moment) {
      if (key.pointer == p::dropped) continue;
      if (mode == where::pointer) {
        pointer_key(key);
        continue;
      }
      if (mode == where::question) {
        answer_key(key);
        continue;
      }
      const bool refused = key.entry == e::type && field().entry == entry_kind::text &&
                           (key.typed == '"' || key.typed == 0x1A);
      if (key.entry == e::type && !refused) {
        if (batch.size() == 16 && !type_batch()) return true;
        batch += static_cast<char>(key.typed);
        continue;
      }
      if (!batch.empty() && !type_batch()) return true;
      if (refused)
        ++bells;
      else if (!act(key.entry))
        return false;
    }
    if (mode == where::entry && !batch.empty()) type_batch();
    return true;
  }
};

// Rows whose columns 9 to 13 hold the pointer in its own colours (typed text is blue).
std::vector<int> pointer_rows(const cell_grid& screen) {
  std::vector<int> rows;
  for (int row = 1; row <= screen_rows; ++row) {
    bool drawn = screen.at(row, 13) == screen_cell{16, 0x0F};
    for (int column = 9; column <= 12; ++column)
      drawn = drawn && screen.at(row, column) == screen_cell{205, 0x0F};
    if (drawn) rows.push_back(row);
  }
  return rows;
}

// Two opposite corners and one letter of the text stand for the whole box, each in its own colour,
// so typed text cannot pass for it.
bool question_box_shown(const cell_grid& screen) {
  return screen.at(13, 30) == screen_cell{201, 0x4F} &&
         screen.at(15, 52) == screen_cell{188, 0x4F} && screen.at(14, 32) == screen_cell{'S', 0x4E};
}

// The checks run inside a callback deep under EDIT_LOOP, where a fatal gtest assertion would just
// return from its own function. An exception leaves the whole loop at once.
struct storm_failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class KeyStorm : public ::testing::Test {
 protected:
  void require(bool holds, const std::string& what) {
    if (holds) return;
    std::ostringstream report;
    report << what << " (session " << session << ", moment " << moments
           << ", last typed: " << testing::printable_bytes(last_moment) << ")";
    throw storm_failure(report.str());
  }

  // The screen at a wait, as the model has it.
  void check_screen() {
    const cell_grid& screen = console().screen;
    const std::vector<int> pointers = pointer_rows(screen);
    const int row = model.field().row;
    const bool asked = model.mode == where::question || model.mode == where::answered;
    require(question_box_shown(screen) == asked, "the question box");
    if (model.mode == where::entry) {
      require(pointers.empty(), "a pointer shows while an entry is typed");
      // From the entry's column on, a cell a character, row after row; blanks where it was longer.
      const int start = model.field().entry_column - 1;
      for (std::size_t i = 0; i < model.drawn; ++i) {
        const int cell = start + static_cast<int>(i);
        const auto shown = static_cast<std::uint8_t>(i < model.text.size() ? model.text[i] : ' ');
        require(screen.at(row + cell / 80, cell % 80 + 1) == screen_cell{shown, 0x01},
                "the entry does not show its text at character " + std::to_string(i));
      }
      const int at = start + static_cast<int>(model.index);
      require(console().row == row + at / 80 && console().column == at % 80 + 1,
              "the cursor is not at index " + std::to_string(model.index));
    } else {
      require(pointers == std::vector<int>{row},
              "the pointer is not on row " + std::to_string(row));
    }
    require(terminal->bells() == model.bells, "the beeps are not those of the keys");
    require(config == model.record, "the record is not what the keys made it");
    require(file_bytes(directory / settings_file) == model.file, "the settings file");
  }

  std::vector<key_unit> moment_for(const editor_model& now) {
    std::vector<key_unit> moment;
    if (now.mode == where::question) {
      if (random.chance(25))
        return {character_key(static_cast<std::uint8_t>("YyNn"[random.below(4)]))};
      for (std::uint32_t n = 1 + random.below(3); n > 0; --n) {
        key_unit key = random_key(random);
        if (key.bytes.find_first_of("YyNn") == std::string::npos) moment.push_back(key);
      }
      if (random.chance(10)) moment.push_back(lone_esc);
      return moment;
    }
    if (now.mode == where::pointer && session_keys >= keys_per_session) return {lone_esc};
    const bool number = now.mode == where::entry && now.field().entry == entry_kind::number;
    if (number && random.chance(8)) {
      moment.push_back(named("\x15"));  // Ctrl-U, then a line the model knows
      for (const char c : number_lines[random.below(std::size(number_lines))].line)
        moment.push_back(character_key(static_cast<std::uint8_t>(c)));
      moment.push_back(named("\r"));
      return moment;
    }
    const std::uint32_t pick = random.below(100);
    if (now.mode == where::pointer && pick < 40) {
      static constexpr const char* moves[] = {"\x1b[A", "\x1b[1;2A", "\x1b[B", "\x1b[1;2B", "\r"};
      return {named(moves[random.below(std::size(moves))])};
    }
    // Mostly one key; now and then keys typed ahead, or a paste long enough to pass the limit,
    // mostly letters so that its batches fill.
    const bool paste = now.mode == where::entry && pick >= 95;
    std::uint32_t count = paste ? 20 + random.below(280) : pick < 85 ? 1 : 2 + random.below(20);
    for (; count > 0; --count) {
      moment.push_back(random.chance(paste ? 5 : 70) || count == 1
                           ? random_key(random)
                           : character_key(static_cast<std::uint8_t>('a' + random.below(26))));
    }
    // Not behind an Enter, which would take the Esc to the pointer: the question, too soon.
    const bool entered = std::any_of(moment.begin(), moment.end(),
                                     [](const key_unit& key) { return key.entry == e::enter; });
    if (now.mode == where::entry && !entered && random.chance(3)) moment.push_back(lone_esc);
    return moment;
  }

  // Called at every wait: the screen as the keys so far make it, then the next keys.
  std::string on_wait() {
    check_screen();
    require(model.mode != where::answered, "the question was answered but the editor waits");
    for (;;) {
      const std::vector<key_unit> moment = moment_for(model);
      editor_model after = model;
      if (!after.take(moment)) continue;
      model = after;
      last_moment.clear();
      for (const key_unit& key : moment) last_moment += key.bytes;
      session_keys += moment.size();
      keys += moment.size();
      ++moments;
      return last_moment;
    }
  }

  testing::fake_time time;
  testing::test_directory room{"telk-storm"};
  const fs::path directory = room.path;
  random_source random{0x7E1C'2024'0001ULL};
  testing::fake_terminal* terminal = nullptr;
  CONFIG_RECORD config;
  editor_model model;
  std::size_t session = 0, session_keys = 0, keys = 0, moments = 0;
  std::string last_moment;
};

TEST_F(KeyStorm, EveryWaitShowsWhatTheKeysSoFarMake) {
  // A hand-edited file with values the editor itself would never store.
  model.file = "  storm , The Board ,  -7 , 99 , 5 \r\n\"more\"\r\n";
  std::ofstream(directory / settings_file, std::ios::binary) << model.file;
  ASSERT_FALSE(LOAD_CONFIG(config).has_value());
  model.record.SYSOP_NAME = "storm";
  model.record.BBS_NAME = "The Board";
  model.record.RESERVED_NUMBER = -7;
  model.record.DATA_FILE_NUMBER = 99;
  model.record.SOUNDS = 5;

  testing::fake_terminal storm(&time.clock);
  storm.keep_output = false;
  storm.keys_at_wait = [this] { return on_wait(); };
  terminal = &storm;
  OPEN_CONSOLE(&storm);
  try {
    for (session = 0; session < sessions; ++session) {
      model.mode = where::pointer;
      model.selected = 0;
      session_keys = 0;
      SET_COLOR(7, 0);
      CLEAR_SCREEN();
      draw_screen(config);
      EDIT_LOOP(config);
      require(model.mode == where::answered, "the loop ended without an answer");
      check_screen();
      require(testing::names_in(directory) == std::vector<std::string>{settings_file},
              "a stray file beside the settings");
    }
  } catch (const storm_failure& failure) {
    CLOSE_CONSOLE();
    FAIL() << failure.what();
  }
  CLOSE_CONSOLE();
  std::cout << "key storm: " << keys << " keys in " << moments << " moments, " << sessions
            << " questions, " << model.saves << " saves, " << storm.bells() << " bells\n";
  EXPECT_GE(keys, 100'000u);
  EXPECT_GT(model.saves, 0u);
  EXPECT_LT(model.saves, sessions);
}

}  // namespace
}  // namespace telk
