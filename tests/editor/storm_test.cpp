// A storm of random keys through the key loop: at every wait the pointer, the record and the
// settings file must be as the keys so far allow.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "editor/editor.hpp"
#include "keyboard/keys.hpp"
#include "screen/cp437.hpp"
#include "settings/config.hpp"
#include "settings/transaction.hpp"
#include "support/fake_terminal.hpp"
#include "support/test_directory.hpp"
#include "terminal/terminal.hpp"

namespace telk {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;

constexpr std::size_t sessions = 30;
constexpr std::size_t keys_per_session = 3'500;
// A lone Esc at the end of what is typed waits a moment for the rest of a sequence.
constexpr int lone_escs = 300;

struct storm_failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A small generator of our own, so the storm is the same with every standard library.
struct random_source {
  std::uint64_t state;
  std::uint32_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state >> 33);
  }
  std::uint32_t below(std::uint32_t n) { return next() % n; }
  bool chance(std::uint32_t percent) { return below(100) < percent; }
};

// One key as some terminal sends it, or garbage that should be dropped. Never 0xFF, which
// starts the marks of a line BREAK.
std::string random_unit(random_source& random) {
  static constexpr const char* finals = "ABCDHFPQRSZ";
  static constexpr int tilde_codes[] = {1,  2,  3,  4,  5,  6,  7,  8,  11, 12, 13, 14, 15, 17,
                                        18, 19, 20, 21, 23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
  const std::uint32_t pick = random.below(100);
  if (pick < 40) return std::string(1, static_cast<char>(0x20 + random.below(0x5F)));
  if (pick < 50) {
    const std::uint32_t c = random.below(33);
    return std::string(1, static_cast<char>(c == 32 ? 0x7F : c));
  }
  if (pick < 65) return utf8_of(cp437_glyphs[1 + random.below(255)]);
  if (pick < 72) {
    const char final_byte = finals[random.below(11)];
    const std::string modifier =
        random.chance(50) ? "" : "1;" + std::to_string(1 + random.below(16));
    return (random.chance(70) ? "\x1b[" : "\x1bO") + modifier + final_byte;
  }
  if (pick < 80) {
    std::string body = std::to_string(tilde_codes[random.below(std::size(tilde_codes))]);
    if (random.chance(40)) body += ";" + std::to_string(1 + random.below(16));
    return "\x1b[" + body + (random.chance(85) ? "~" : random.chance(50) ? "^" : "$");
  }
  if (pick < 85) {
    // Alt with a printable key; "[" and "O" would start a sequence.
    char c = static_cast<char>(0x20 + random.below(0x5F));
    if (c == '[' || c == 'O') c = 'x';
    return std::string("\x1b") + c;
  }
  if (pick < 90) {
    std::string garbage = "\x1b[";
    for (std::uint32_t n = random.below(12); n > 0; --n)
      garbage += static_cast<char>(0x30 + random.below(0x10));
    return garbage + static_cast<char>(0x40 + random.below(0x3F));
  }
  if (pick < 95) return std::string(1, static_cast<char>(0x80 + random.below(0x7F)));
  return std::string(1, '\0');
}

struct decoded_moment {
  std::vector<std::string> keys;
  bool breaks = false;        // a Ctrl-Break stand-in, which the storm leaves out
  bool ends_waiting = false;  // the last bytes wait the Esc timeout before they are decided
};

// The keys the console takes from one moment's bytes, decided as it decides them.
decoded_moment decode_moment(std::string_view bytes) {
  decoded_moment moment;
  while (!bytes.empty()) {
    decoded_key decoded = decode_key(bytes, true, false);
    if (decoded.kind == decode_kind::need_more) {
      moment.ends_waiting = true;
      decoded = decode_key(bytes, true, true);
    }
    if (decoded.kind == decode_kind::key) moment.keys.push_back(decoded.key);
    if (decoded.kind == decode_kind::ctrl_break) moment.breaks = true;
    bytes.remove_prefix(decoded.consumed);
  }
  return moment;
}

bool has_key(const decoded_moment& moment, std::string_view key) {
  for (const std::string& k : moment.keys)
    if (k == key) return true;
  return false;
}

// Rows whose columns 9 to 13 hold the pointer in its own colours (typed text is blue).
std::vector<int> pointer_rows(const cell_grid& screen) {
  std::vector<int> row_count;
  for (int row = 1; row <= screen_rows; ++row) {
    bool drawn = screen.at(row, 13) == screen_cell{16, 0x0F};
    for (int column = 9; column <= 12; ++column)
      drawn = drawn && screen.at(row, column) == screen_cell{205, 0x0F};
    if (drawn) row_count.push_back(row);
  }
  return row_count;
}

bool question_box_shown(const cell_grid& screen) {
  return screen.at(13, 30) == screen_cell{201, 0x4F} &&
         screen.at(15, 52) == screen_cell{188, 0x4F} && screen.at(14, 32) == screen_cell{'S', 0x4E};
}

enum class storm_mode { loop, name_entry, number_entry, prompt, answered };

class KeyStorm : public ::testing::Test {
 protected:
  [[noreturn]] void fail(const std::string& what) {
    std::ostringstream report;
    report << what << " (session " << session << ", moment " << moments << ", keys " << keys
           << ", last typed:";
    for (const char c : last_moment) report << ' ' << std::hex << (static_cast<unsigned>(c) & 0xFF);
    report << ')';
    throw storm_failure(report.str());
  }
  void require(bool holds, const std::string& what) {
    if (!holds) fail(what);
  }

  // What a moment of typing holds, made again until it suits the mode.
  std::string moment_for_loop() {
    for (;;) {
      std::string bytes;
      const std::uint32_t pick = random.below(100);
      if (pick < 35) {
        static constexpr const char* arrows[] = {"\x1b[A", "\x1b[B",    "\x1bOA",
                                                 "\x1bOB", "\x1b[1;1A", "\x1b[1;1B"};
        bytes = arrows[random.below(6)];
      } else if (pick < 43) {
        bytes = random.chance(80) ? "\r" : "\x1bOM";
      } else if (pick < 50) {
        for (std::uint32_t n = 2 + random.below(20); n > 0; --n) bytes += random_unit(random);
      } else {
        bytes = random_unit(random);
      }
      const decoded_moment moment = decode_moment(bytes);
      if (moment.breaks || moment.ends_waiting || has_key(moment, keys::ctrl_c) ||
          has_key(moment, keys::esc))
        continue;
      // Enter only alone, so the model knows which entry it opens.
      if (has_key(moment, keys::enter) && moment.keys.size() != 1) continue;
      return bytes;
    }
  }

  std::string moment_for_entry(bool number) {
    for (;;) {
      std::string bytes;
      const std::uint32_t pick = random.below(100);
      bool lone_esc = false;
      if (number && entry_moments > 12 && random.chance(30)) {
        // Something the number entry takes, so the entry ends now and then.
        static constexpr const char* numbers[] = {"7",    " 1 2 ", "40", "&H1F", "1E1", "39.5",
                                                  "12AB", "0",     "41", "-3",   "1E9", "7.5%"};
        bytes = std::string("\x15") + numbers[random.below(std::size(numbers))] + "\r";
      } else if (pick < 5) {
        // Cleared first: a refused paste would take the Enter behind it along.
        bytes = "\x15";
        for (std::uint32_t n = random.below(3); n > 0; --n) bytes += random_unit(random);
        bytes += random.chance(80) ? "\r" : "\x1bOM";
      } else if (pick < 15) {
        // A paste: mostly text, long enough now and then to reach the 255 limit.
        for (std::uint32_t n = 1 + random.below(random.chance(20) ? 300 : 30); n > 0; --n) {
          bytes += random.chance(80) ? std::string(1, static_cast<char>(0x20 + random.below(0x5F)))
                                     : random_unit(random);
        }
      } else if (pick < 17 && lone_escs_left > 0) {
        bytes = keys::esc;
        lone_esc = true;
      } else if (pick < 20) {
        bytes = std::string(keys::esc) + random_unit(random);
        if (bytes[1] != '\x1b') bytes = std::string(keys::esc) + "\x1b[D";  // Esc, then a sequence
      } else {
        bytes = random_unit(random);
      }
      const decoded_moment moment = decode_moment(bytes);
      if (moment.breaks || has_key(moment, keys::ctrl_c) || (moment.ends_waiting && !lone_esc))
        continue;
      // Enter only last, so nothing typed behind it reaches the loop unseen.
      bool early_enter = false;
      for (std::size_t i = 0; i + 1 < moment.keys.size(); ++i)
        early_enter |= moment.keys[i] == keys::enter;
      if (early_enter) continue;
      if (lone_esc) --lone_escs_left;
      return bytes;
    }
  }

  std::string moment_for_prompt() {
    if (prompt_moments >= 1 + random.below(5)) {
      answer = "YyNn"[random.below(4)];
      return std::string(1, answer);
    }
    for (;;) {
      std::string bytes;
      bool lone_esc = false;
      if (random.chance(10) && lone_escs_left > 0) {
        bytes = keys::esc;
        lone_esc = true;
      } else {
        for (std::uint32_t n = 1 + random.below(4); n > 0; --n) bytes += random_unit(random);
      }
      const decoded_moment moment = decode_moment(bytes);
      if (moment.breaks || has_key(moment, keys::ctrl_c) || (moment.ends_waiting && !lone_esc))
        continue;
      if (has_key(moment, "Y") || has_key(moment, "y") || has_key(moment, "N") ||
          has_key(moment, "n"))
        continue;
      if (lone_esc) --lone_escs_left;
      return bytes;
    }
  }

  void check_record() {
    for (const std::string* name : {&config.SYSOP_NAME, &config.BBS_NAME}) {
      require(name->size() <= 255, "a name longer than 255 bytes");
      require(name->find_first_of("\"\x1A") == std::string::npos, "a name holds 0x22 or 0x1A");
    }
    require(config.RESERVED_NUMBER == seen.RESERVED_NUMBER, "the carried number changed");
    require(config.SOUNDS == expected_sounds, "SOUNDS is not what the toggles give");
    if (config.DATA_FILE_NUMBER != seen.DATA_FILE_NUMBER) {
      require(left_entry_row == 15, "the data file number changed outside its entry");
      require(config.DATA_FILE_NUMBER >= 1 && config.DATA_FILE_NUMBER <= 40,
              "the data file number changed to " + std::to_string(config.DATA_FILE_NUMBER));
    }
    if (config.SYSOP_NAME != seen.SYSOP_NAME)
      require(left_entry_row == 12, "the sysop name changed outside its entry");
    if (config.BBS_NAME != seen.BBS_NAME)
      require(left_entry_row == 13, "the BBS name changed outside its entry");
    if (left_entry_row == 12 || left_entry_row == 13) {
      const std::string& name = left_entry_row == 12 ? config.SYSOP_NAME : config.BBS_NAME;
      require(name.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos,
              "a stored name holds small letters");
      require(name.empty() || (name.front() != ' ' && name.back() != ' '),
              "a stored name keeps blanks at its ends");
    }
    for (const std::string* name : {&config.SYSOP_NAME, &config.BBS_NAME})
      longest_name = std::max(longest_name, name->size());
    seen = config;
  }

  void check_files() {
    require(file_bytes(directory / settings_file) == expected_file,
            "the settings file changed without a Y");
  }

  // Called at every wait: what the last moment should have done, then the next moment.
  std::string on_wait() {
    const cell_grid& screen = console().screen;
    const std::vector<int> pointers = pointer_rows(screen);
    const bool box = question_box_shown(screen);
    left_entry_row = 0;
    switch (mode) {
      case storm_mode::loop:
        require(pointers == std::vector<int>{selected_row},
                "the pointer is not on row " + std::to_string(selected_row) + " alone");
        require(!box, "the question box without an Esc");
        require(terminal->bells() == expected_bells, "a key did not beep exactly once");
        break;
      case storm_mode::name_entry:
      case storm_mode::number_entry:
        if (entry_ended_by_enter && !pointers.empty()) {
          require(pointers == std::vector<int>{selected_row}, "the pointer is back elsewhere");
          left_entry_row = selected_row;
          mode = storm_mode::loop;
          expected_bells = terminal->bells();
        } else {
          require(!(entry_ended_by_enter && mode == storm_mode::name_entry),
                  "Enter did not end a name entry");
          require(pointers.empty(), "a pointer shows while an entry is typed");
        }
        break;
      case storm_mode::prompt:
        require(box, "no question box after Esc");
        require(pointers == std::vector<int>{selected_row}, "the pointer moved at the question");
        require(terminal->bells() == expected_bells, "a key at the question did not beep once");
        break;
      case storm_mode::answered:
        fail("the question was answered but the loop waits for more");
    }
    require(pointers.size() <= 1, "more than one pointer");
    check_record();
    check_files();
    if (mode == storm_mode::loop && session_keys >= keys_per_session) {
      mode = storm_mode::prompt;
      prompt_moments = 0;
      expected_bells = terminal->bells();
      return next(std::string(keys::esc));
    }

    std::string bytes;
    entry_ended_by_enter = false;
    switch (mode) {
      case storm_mode::loop: {
        bytes = moment_for_loop();
        const decoded_moment moment = decode_moment(bytes);
        for (const std::string& key : moment.keys) {
          if (key == keys::up) {
            selected_row = selected_row == 12   ? 16
                           : selected_row == 15 ? 13
                           : selected_row == 16 ? 15
                                                : 12;
          } else if (key == keys::down) {
            selected_row = selected_row == 12   ? 13
                           : selected_row == 13 ? 15
                           : selected_row == 15 ? 16
                                                : 12;
          } else if (key == keys::enter) {
            if (selected_row == 16) {
              expected_sounds = expected_sounds != 0 ? 0 : 1;
            } else {
              mode = selected_row == 15 ? storm_mode::number_entry : storm_mode::name_entry;
              entry_moments = 0;
              ++entries;
            }
          } else {
            ++expected_bells;
          }
        }
        break;
      }
      case storm_mode::name_entry:
      case storm_mode::number_entry: {
        bytes = moment_for_entry(mode == storm_mode::number_entry);
        const decoded_moment moment = decode_moment(bytes);
        entry_ended_by_enter = !moment.keys.empty() && moment.keys.back() == keys::enter;
        ++entry_moments;
        break;
      }
      case storm_mode::prompt: {
        bytes = moment_for_prompt();
        ++prompt_moments;
        if (answer != 0) {
          mode = storm_mode::answered;
        } else {
          expected_bells += decode_moment(bytes).keys.size();
        }
        break;
      }
      case storm_mode::answered:
        break;
    }
    return next(bytes);
  }

  std::string next(std::string bytes) {
    const std::size_t count = decode_moment(bytes).keys.size();
    keys += count;
    session_keys += count;
    ++moments;
    last_moment = bytes;
    return bytes;
  }

  testing::fake_time time;
  testing::test_directory room{"telk-storm"};
  const fs::path directory = room.path;
  random_source random{0x7E1C'2024'0001ULL};
  testing::fake_terminal* terminal = nullptr;
  CONFIG_RECORD config;
  CONFIG_RECORD seen;
  std::string expected_file;
  storm_mode mode = storm_mode::loop;
  int selected_row = 12;
  int left_entry_row = 0;
  std::int16_t expected_sounds = 0;
  std::size_t expected_bells = 0;
  bool entry_ended_by_enter = false;
  std::size_t entry_moments = 0;
  std::size_t prompt_moments = 0;
  char answer = 0;
  int lone_escs_left = lone_escs;
  std::size_t session = 0;
  std::size_t session_keys = 0;
  std::size_t keys = 0;
  std::size_t moments = 0;
  std::size_t entries = 0;
  std::size_t longest_name = 0;
  std::string last_moment;
};

TEST_F(KeyStorm, EveryWaitFindsThePointerTheRecordAndTheFileSound) {
  // A hand-edited file with values the editor itself would never store.
  expected_file = "  storm , The Board ,  -7 , 99 , 5 \r\n\"more\"\r\n";
  std::ofstream(directory / settings_file, std::ios::binary) << expected_file;
  ASSERT_FALSE(LOAD_CONFIG(config).has_value());
  ASSERT_EQ(config.DATA_FILE_NUMBER, 99);
  ASSERT_EQ(file_bytes(directory / settings_file), expected_file);

  // The keys are decided at each wait, after the screen is checked; the output is only counted.
  testing::fake_terminal storm(&time.clock);
  storm.keep_output = false;
  storm.keys_at_wait = [this] { return on_wait(); };
  terminal = &storm;
  const auto started = std::chrono::steady_clock::now();
  OPEN_CONSOLE(&storm);
  std::size_t saves = 0;
  try {
    for (session = 0; session < sessions; ++session) {
      seen = config;
      expected_sounds = config.SOUNDS;
      mode = storm_mode::loop;
      selected_row = 12;
      session_keys = 0;
      answer = 0;
      SET_COLOR(7, 0);
      CLEAR_SCREEN();
      draw_screen(config);
      expected_bells = storm.bells();
      EDIT_LOOP(config);
      require(mode == storm_mode::answered, "the loop ended without an answer");
      require(pointer_rows(console().screen) == std::vector<int>{selected_row},
              "the pointer is not redrawn after the answer");
      require(storm.bells() == expected_bells, "the answer beeped");
      check_record();
      if (answer == 'Y' || answer == 'y') {
        expected_file = format_config(config);
        ++saves;
      }
      check_files();
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
      require(names == std::vector<std::string>{settings_file}, "a stray file beside the settings");
    }
  } catch (const storm_failure& failure) {
    CLOSE_CONSOLE();
    FAIL() << failure.what();
  }
  CLOSE_CONSOLE();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << "key storm: " << keys << " keys in " << moments << " moments, " << sessions
            << " questions (" << saves << " saves), " << entries << " entries, longest name "
            << longest_name << ", " << storm.bells() << " bells, " << seconds << " s\n";
  EXPECT_GE(keys, 100'000u);
  EXPECT_GT(saves, 0u);
  EXPECT_LT(saves, sessions);
}

}  // namespace
}  // namespace telk
