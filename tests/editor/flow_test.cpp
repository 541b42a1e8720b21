// Keys that arrive together: the terminal must end up showing what it shows when the same keys
// come one by one, at every bell too, while sending fewer frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/editor.hpp"
#include "support/fake_terminal.hpp"
#include "support/screen_model.hpp"
#include "support/strict_rules.hpp"
#include "support/test_directory.hpp"
#include "support/typed_keys.hpp"

namespace telk {
namespace {

using namespace testing::typed_keys;

class Flow : public ::testing::Test {
 protected:
  // Each moment is what the keyboard holds at the program's next wait.
  testing::fake_terminal run(const std::vector<std::string>& moments) {
    testing::fake_terminal terminal(&time.clock);
    for (const std::string& moment : moments) terminal.type(moment);
    EXPECT_EQ(TELK_CFG(&terminal), 0);
    return terminal;
  }
  testing::fake_time time;
  testing::test_directory room{"telk-flow"};
};

// What the terminal shows at each bell, and at the end.
std::vector<bench::model_screen> shown_at_bells(const std::string& output) {
  bench::screen_model model(testing::strict_rules(testing::fake_terminal().caps()));
  std::vector<bench::model_screen> screens;
  std::size_t from = 0;
  for (std::size_t ring; (ring = output.find('\a', from)) != std::string::npos; from = ring + 1) {
    model.feed(std::string_view(output).substr(from, ring + 1 - from));
    screens.push_back(model.screen());
  }
  model.feed(std::string_view(output).substr(from));
  screens.push_back(model.screen());
  EXPECT_EQ(model.unknown_sequences(), 0);
  EXPECT_EQ(model.errors(), std::vector<std::string>{});
  return screens;
}

TEST_F(Flow, ABurstShowsWhatTheSameKeysShowOneByOne) {
  // Beeps from the key loop, from a refused name character and from a refused number, pointer
  // moves, both entries and the sounds switch, then the question with a refused key.
  const std::vector<std::string> keys = {down, up,    up,    f1,    ctrl_c, down,  enter, "Ann",
                                         "\"", "e",   enter, down,  down,   enter, "99",  enter,
                                         "7",  enter, down,  enter, up,     "q",   esc};
  std::vector<std::string> one_by_one = keys;
  one_by_one.insert(one_by_one.end(), {"x", "n"});
  std::string burst;
  for (const std::string& key : keys) burst += key;
  const auto typed = shown_at_bells(run(one_by_one).output);
  const auto pasted = shown_at_bells(run({burst, "xn"}).output);
  ASSERT_EQ(typed.size(), 7u);  // F1, Ctrl-C, the quote, 99, q and x beep; then the end
  ASSERT_EQ(pasted.size(), typed.size());
  for (std::size_t i = 0; i < typed.size(); ++i) {
    EXPECT_TRUE(pasted[i] == typed[i]) << "screen " << i + 1 << " of " << typed.size();
  }
}

TEST_F(Flow, ManyMovesInOneWriteSendOneFrame) {
  const auto step_bytes = [](const testing::fake_terminal& t) {
    return t.output_at_wait.at(1) - t.output_at_wait.at(0);
  };
  // 41 Downs go round ten times and end one row down, where one Down ends.
  std::string downs;
  for (int i = 0; i < 41; ++i) downs += down;
  const std::size_t one = step_bytes(run({down, esc, "n"}));
  const std::size_t many = step_bytes(run({downs, esc, "n"}));
  EXPECT_GT(one, 0u);
  // One frame sends what one Down sends; a second one, for a machine so loaded that the keys took
  // longer than a frame's longest wait, doubles it at most. A frame a key would send 41 times as
  // much.
  EXPECT_LE(many, 2 * one) << "one Down " << one << " bytes";
}

}  // namespace
}  // namespace telk
