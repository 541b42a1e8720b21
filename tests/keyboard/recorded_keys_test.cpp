// The bytes real terminal emulators send for the editor's keys, recorded from each under Xvfb,
// and the key each must be taken as.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "keyboard/keys.hpp"
#include "support/typed_keys.hpp"

namespace telk {
namespace {

struct recorded_key {
  std::string_view name;
  std::string_view bytes;
};
struct recorded_terminal {
  std::string_view name;  // the emulator and its Debian version
  std::vector<recorded_key> keys;
};

const recorded_terminal terminals[] = {
#include "recorded_keys.inc"
};

constexpr std::string_view drop = "dropped";
// An emulator's bytes that are no key sequence at all: they cannot be taken as one key.
constexpr std::string_view malformed = "malformed";
// A key added to the list after an emulator's recording, which could not be made again here.
constexpr std::string_view not_recorded = "not recorded";

// What each key is taken as: a key value, or drop for a key taken and dropped without a beep.
const std::map<std::string_view, std::string_view> expected_keys = {
    {"Up", keys::up},
    {"Down", keys::down},
    {"Left", keys::left},
    {"Right", keys::right},
    {"Home", keys::home},
    {"End", keys::end},
    {"Ins", keys::ins},
    {"Del", keys::del},
    {"keypad Del", keys::del},
    {"keypad Ins", keys::ins},
    {"keypad Up", keys::up},
    {"keypad Home", keys::home},
    {"keypad End", keys::end},
    {"Enter", keys::enter},
    {"keypad Enter", keys::enter},
    {"Esc", keys::esc},
    {"Backspace", keys::backspace},
    {"Tab", keys::tab_key},
    {"Ctrl-Left", keys::ctrl_left},
    {"Ctrl-Right", keys::ctrl_right},
    {"Ctrl-End", keys::ctrl_end},
    {"Ctrl-B", keys::ctrl_b},
    {"Ctrl-F", keys::ctrl_f},
    {"Ctrl-E", keys::ctrl_e},
    {"Ctrl-U", keys::ctrl_u},
    {"Ctrl-C", keys::ctrl_c},
    {"Ctrl-J", keys::enter},
    {"y", "y"},
    {"Y", "Y"},
    {"n", "n"},
    {"N", "N"},
    {"Alt-Left", drop},
    {"Alt-Right", drop},
    {"Alt-Up", drop},
    {"Alt-Ins", drop},
    {"Alt-Del", drop},
    {"Alt-F1", keys::alt_f1},
    {"Ctrl-Up", drop},
    {"Ctrl-Down", drop},
    {"Ctrl-Ins", drop},
    {"Ctrl-Del", drop},
    {"PgUp", keys::pgup},
    {"PgDn", keys::pgdn},
    {"F1", keys::f1},
    {"F5", keys::f5},
    {"F10", keys::f10},
    {"F12", keys::f12},
    {"Shift-Tab", keys::shift_tab},
};

// Where an emulator itself cannot send a key as the others do: what it sends is taken as this.
struct key_exception {
  std::string_view terminal;  // the start of the emulator's name
  std::string_view key;
  // A key value, drop, "" for a key the emulator keeps for itself, malformed, or not_recorded.
  std::string_view taken_as;
  std::string_view why;
};
const std::vector<key_exception> exceptions = {
#include "recorded_keys_exceptions.inc"
};

const key_exception* exception_for(std::string_view terminal, std::string_view key) {
  for (const key_exception& e : exceptions) {
    if (terminal.substr(0, e.terminal.size()) == e.terminal && key == e.key) return &e;
  }
  return nullptr;
}

// All of one key's bytes, read at once as they came: what the decoder makes of them.
std::vector<std::string> taken(std::string_view bytes) {
  std::vector<std::string> keys;
  while (!bytes.empty()) {
    const decoded_key d = decode_key(bytes, true, true);
    if (d.consumed == 0) break;
    keys.push_back(d.kind == decode_kind::key ? testing::printable_bytes(d.key)
                                              : std::string(drop));
    bytes.remove_prefix(d.consumed);
  }
  return keys;
}

TEST(RecordedKeys, EveryKeyOfEveryEmulatorIsTakenAsItsKey) {
  ASSERT_GT(std::size(terminals), 0u);
  for (const recorded_terminal& terminal : terminals) {
    SCOPED_TRACE(std::string(terminal.name));
    std::size_t missing = 0;
    for (const auto& [name, value] : expected_keys) {
      const key_exception* e = exception_for(terminal.name, name);
      if (e != nullptr && e->taken_as == not_recorded) ++missing;
    }
    EXPECT_EQ(terminal.keys.size() + missing, expected_keys.size());
    for (const recorded_key& key : terminal.keys) {
      SCOPED_TRACE(std::string(key.name) + " sends " + testing::printable_bytes(key.bytes));
      const auto expected = expected_keys.find(key.name);
      ASSERT_NE(expected, expected_keys.end());
      std::string_view want = expected->second;
      if (const key_exception* e = exception_for(terminal.name, key.name)) want = e->taken_as;
      EXPECT_NE(want, not_recorded) << "recorded after all";
      const std::vector<std::string> got = taken(key.bytes);
      if (want.empty()) {
        EXPECT_TRUE(key.bytes.empty());
        continue;
      }
      if (want == malformed) {
        EXPECT_GT(got.size(), 1u);
        continue;
      }
      ASSERT_EQ(got.size(), 1u) << "not one key";
      EXPECT_EQ(got[0], want == drop ? std::string(drop) : testing::printable_bytes(want));
    }
  }
}

// Every exception is still needed: an emulator that starts sending the key as the others do
// must lose its exception.
TEST(RecordedKeys, EveryExceptionIsInUse) {
  for (const key_exception& e : exceptions) {
    bool used = false;
    for (const recorded_terminal& terminal : terminals) {
      if (terminal.name.substr(0, e.terminal.size()) != e.terminal) continue;
      if (e.taken_as == not_recorded) {
        used = std::none_of(terminal.keys.begin(), terminal.keys.end(),
                            [&e](const recorded_key& key) { return key.name == e.key; });
        continue;
      }
      for (const recorded_key& key : terminal.keys) {
        if (key.name != e.key) continue;
        const auto expected = expected_keys.find(key.name);
        const std::vector<std::string> got = taken(key.bytes);
        const std::string normal = expected->second == drop
                                       ? std::string(drop)
                                       : testing::printable_bytes(expected->second);
        used = used || got.size() != 1 || got[0] != normal;
      }
    }
    EXPECT_TRUE(used) << e.terminal << " " << e.key;
  }
}

}  // namespace
}  // namespace telk
