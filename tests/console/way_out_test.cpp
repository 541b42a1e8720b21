// Every ending of a run gives the terminal back, once, before the program ends with its status.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "console/console.hpp"
#include "console/failure.hpp"
#include "support/fake_terminal.hpp"

namespace telk {
namespace {

using testing::fake_terminal;

// Runs an ending in a child; the child reports each restore, and what the terminal showed
// last before it, on standard error.
void end_in_child(const std::function<void(fake_terminal&)>& ending, int status,
                  const std::string& reported) {
  EXPECT_EXIT(
      {
        fake_terminal terminal;
        int restores = 0;
        terminal.on_restore = [&] {
          std::fprintf(stderr, "[restore %d after %zu bytes]", ++restores, terminal.output.size());
        };
        ending(terminal);
        std::fprintf(stderr, "[returned]");
        std::exit(99);
      },
      ::testing::ExitedWithCode(status), reported);
}

TEST(WayOut, EveryEndingGivesTheTerminalBackOnce) {
  const struct {
    const char* what;
    std::function<void(fake_terminal&)> ending;
    int status;
    std::string reported;  // a regular expression over the child's standard error
  } cases[] = {
      {"the closing screen",
       [](fake_terminal& t) {
         OPEN_CONSOLE(&t);
         CLEAR_SCREEN();
         CLOSE_CONSOLE();
         std::fprintf(stderr, "[closed]");
         std::exit(done_status);
       },
       done_status, "^\\[restore 1 after [1-9][0-9]* bytes\\]\\[closed\\]$"},
      {"a failure report",
       [](fake_terminal& t) {
         OPEN_CONSOLE(&t);
         fatal_error("Disk full", load_address);
       },
       failure_status, "^\\[restore 1 after [1-9][0-9]* bytes\\]$"},
      {"a break",
       [](fake_terminal& t) {
         OPEN_CONSOLE(&t);
         end_after_report(done_status);
       },
       done_status, "^\\[restore 1 after [1-9][0-9]* bytes\\]$"},
      {"the terminal lost while a key is awaited",
       [](fake_terminal& t) {
         t.lost_after_script = true;
         OPEN_CONSOLE(&t);
         await_key();
       },
       failure_status, "^\\[restore 1 after [1-9][0-9]* bytes\\]$"},
      {"Ctrl-C at the size notice",
       [](fake_terminal& t) {
         t.window_rows = 20;
         t.type("\x03");
         OPEN_CONSOLE(&t);
         await_key();
       },
       failure_status,
       "^\\[restore 1 after [1-9][0-9]* bytes\\]telk-cfg: window too small, quit; nothing was "
       "saved\n$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    end_in_child(c.ending, c.status, c.reported);
  }
}

}  // namespace
}  // namespace telk
