// The bytes real terminal emulators send for the editor's keys, recorded from each under Xvfb,
// and the key each must be taken as.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "keyboard/keys.hpp"
#include "support/typed_keys.hpp"

namespace telk {
namespace {

struct RECORDED_KEY {
  std::string_view name;
  std::string_view bytes;
};
struct RECORDED_TERMINAL {
  std::string_view name;  // the emulator and its Debian version
  std::vector<RECORDED_KEY> keys;
};

const RECORDED_TERMINAL TERMINALS[] = {
#include "recorded_keys.inc"
};

constexpr std::string_view DROP = "dropped";
// An emulator's bytes that are no key sequence at all: they cannot be taken as one key.
constexpr std::string_view MALFORMED = "malformed";

// What each key is taken as: a key value, or DROP for a key taken and dropped without a beep.
const std::map<std::string_view, std::string_view> EXPECTED = {
    {"Up", KEY::UP},
    {"Down", KEY::DOWN},
    {"Left", KEY::LEFT},
    {"Right", KEY::RIGHT},
    {"Home", KEY::HOME},
    {"End", KEY::END},
    {"Ins", KEY::INS},
    {"Del", KEY::DEL},
    {"keypad Del", KEY::DEL},
    {"keypad Ins", KEY::INS},
    {"keypad Up", KEY::UP},
    {"keypad Home", KEY::HOME},
    {"keypad End", KEY::END},
    {"Enter", KEY::ENTER},
    {"keypad Enter", KEY::ENTER},
    {"Esc", KEY::ESC},
    {"Backspace", KEY::BACKSPACE},
    {"Tab", KEY::TAB},
    {"Ctrl-Left", KEY::CTRL_LEFT},
    {"Ctrl-Right", KEY::CTRL_RIGHT},
    {"Ctrl-End", KEY::CTRL_END},
    {"Ctrl-B", KEY::CTRL_B},
    {"Ctrl-F", KEY::CTRL_F},
    {"Ctrl-E", KEY::CTRL_E},
    {"Ctrl-U", KEY::CTRL_U},
    {"Ctrl-C", KEY::CTRL_C},
    {"Ctrl-J", KEY::ENTER},
    {"y", "y"},
    {"Y", "Y"},
    {"n", "n"},
    {"N", "N"},
    {"Alt-Left", DROP},
    {"Alt-Right", DROP},
    {"Alt-Up", DROP},
    {"Alt-Ins", DROP},
    {"Alt-Del", DROP},
    {"Alt-F1", KEY::ALT_F1},
    {"Ctrl-Up", DROP},
    {"Ctrl-Ins", DROP},
    {"Ctrl-Del", DROP},
    {"PgUp", KEY::PGUP},
    {"PgDn", KEY::PGDN},
    {"F1", KEY::F1},
    {"F5", KEY::F5},
    {"F10", KEY::F10},
    {"F12", KEY::F12},
    {"Shift-Tab", KEY::BACK_TAB},
};

// Where an emulator itself cannot send a key as the others do: what it sends is taken as this.
struct EXCEPTION {
  std::string_view terminal;  // the start of the emulator's name
  std::string_view key;
  // A key value, DROP, "" for a key the emulator keeps for itself, or MALFORMED.
  std::string_view taken_as;
  std::string_view why;
};
const std::vector<EXCEPTION> EXCEPTIONS = {
#include "recorded_keys_exceptions.inc"
};

const EXCEPTION* exception_for(std::string_view terminal, std::string_view key) {
  for (const EXCEPTION& e : EXCEPTIONS) {
    if (terminal.substr(0, e.terminal.size()) == e.terminal && key == e.key) return &e;
  }
  return nullptr;
}

// All of one key's bytes, read at once as they came: what the decoder makes of them.
std::vector<std::string> taken(std::string_view bytes) {
  std::vector<std::string> keys;
  while (!bytes.empty()) {
    const DECODED d = decode_key(bytes, true, true);
    if (d.consumed == 0) break;
    keys.push_back(d.kind == DECODE_KIND::KEY ? testing::printable_bytes(d.key)
                                              : std::string(DROP));
    bytes.remove_prefix(d.consumed);
  }
  return keys;
}

TEST(RecordedKeys, EveryKeyOfEveryEmulatorIsTakenAsItsKey) {
  ASSERT_GT(std::size(TERMINALS), 0u);
  for (const RECORDED_TERMINAL& terminal : TERMINALS) {
    SCOPED_TRACE(std::string(terminal.name));
    EXPECT_EQ(terminal.keys.size(), EXPECTED.size());
    for (const RECORDED_KEY& key : terminal.keys) {
      SCOPED_TRACE(std::string(key.name) + " sends " + testing::printable_bytes(key.bytes));
      const auto expected = EXPECTED.find(key.name);
      ASSERT_NE(expected, EXPECTED.end());
      std::string_view want = expected->second;
      if (const EXCEPTION* e = exception_for(terminal.name, key.name)) want = e->taken_as;
      const std::vector<std::string> got = taken(key.bytes);
      if (want.empty()) {
        EXPECT_TRUE(key.bytes.empty());
        continue;
      }
      if (want == MALFORMED) {
        EXPECT_GT(got.size(), 1u);
        continue;
      }
      ASSERT_EQ(got.size(), 1u) << "not one key";
      EXPECT_EQ(got[0], want == DROP ? std::string(DROP) : testing::printable_bytes(want));
    }
  }
}

// Every exception is still needed: an emulator that starts sending the key as the others do
// must lose its exception.
TEST(RecordedKeys, EveryExceptionIsInUse) {
  for (const EXCEPTION& e : EXCEPTIONS) {
    bool used = false;
    for (const RECORDED_TERMINAL& terminal : TERMINALS) {
      if (terminal.name.substr(0, e.terminal.size()) != e.terminal) continue;
      for (const RECORDED_KEY& key : terminal.keys) {
        if (key.name != e.key) continue;
        const auto expected = EXPECTED.find(key.name);
        const std::vector<std::string> got = taken(key.bytes);
        const std::string normal = expected->second == DROP
                                       ? std::string(DROP)
                                       : testing::printable_bytes(expected->second);
        used = used || got.size() != 1 || got[0] != normal;
      }
    }
    EXPECT_TRUE(used) << e.terminal << " " << e.key;
  }
}

}  // namespace
}  // namespace telk
