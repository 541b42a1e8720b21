// The console's ways out and its keys around them, on a scripted terminal that can change size,
// send events and watch the program wait: the report's any-key wait, the size notice, bursts.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "console/console.hpp"
#include "console/failure.hpp"
#include "console/line_entry.hpp"
#include "keyboard/keys.hpp"
#include "support/run_program.hpp"
#include "terminal/terminal.hpp"

namespace telk {
namespace {

// Longer than the terminal's Esc wait below, whatever the machine's load: sleeps only overrun.
constexpr auto pause = std::chrono::milliseconds(30);
// Far more looks without a key than any wait needs; past it the program is taken as spinning.
constexpr int spin_looks = 10'000;

struct step_row {
  input_event event = input_event::bytes;
  std::string bytes;
  bool pause_before = false;
  int row_count = 0;  // for resize: the new size
};

class scripted_terminal final : public terminal_io {
 public:
  // What a wait for input as long as it takes gets, in order.
  std::deque<step_row> waits;
  // What a look without waiting gets, in order, before it finds nothing.
  std::deque<step_row> looks;
  // What a short wait (the rest of a sequence) gets.
  std::deque<std::string> short_waits;
  std::string output;
  int row_total = 25;
  int column_total = 80;
  bool real = true;
  int blocking_waits = 0;
  bool spun = false;
  int writes = 0;
  std::function<void()> on_restore;
  // Called at each wait as long as it takes, before its step is given.
  std::function<void()> at_wait;

  void write(std::string_view bytes) override {
    output += bytes;
    ++writes;
  }

  input_event wait_input(std::string& bytes, int timeout_ms, bool keys_wanted) override {
    if (!keys_wanted) return input_event::none;
    if (timeout_ms == 0) {
      if (!looks.empty()) return give(looks, bytes);
      if (++idle_looks_ > spin_looks) {
        spun = true;
        if (!waits.empty()) return give(waits, bytes);
      }
      return input_event::none;
    }
    if (timeout_ms > 0) {
      if (short_waits.empty()) return input_event::none;
      bytes += short_waits.front();
      short_waits.pop_front();
      return input_event::bytes;
    }
    ++blocking_waits;
    idle_looks_ = 0;
    if (at_wait) at_wait();
    if (waits.empty()) throw std::runtime_error("waited after the script ended");
    return give(waits, bytes);
  }

  terminal_caps caps() const override { return given_caps; }
  terminal_caps given_caps;
  bool utf8_input() const override { return true; }
  int row_count() const override { return row_total; }
  int column_count() const override { return column_total; }
  bool is_real() const override { return real; }
  int escape_wait_ms() const override { return 1; }
  void set_restore(std::string_view) override {}
  void restore() override {
    if (on_restore) on_restore();
  }

 private:
  input_event give(std::deque<step_row>& steps, std::string& bytes) {
    const step_row step = steps.front();
    steps.pop_front();
    if (step.pause_before) std::this_thread::sleep_for(pause);
    if (step.event == input_event::resize) row_total = step.row_count;
    bytes += step.bytes;
    return step.event;
  }
  int idle_looks_ = 0;
};

// Runs a way out of the program in a child process, which ends inside it; gives what the child
// wrote when the terminal was given back.
std::string ending_in_child(const std::function<void(scripted_terminal&, int)>& run) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    static scripted_terminal terminal;
    run(terminal, out[1]);
    ::_exit(99);  // not reached: the way out ends the process
  }
  ::close(out[1]);
  std::string said = testing::read_until_closed(out[0]);
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  return said;
}

std::string row_text(int row) {
  std::string text;
  for (int column = 1; column <= screen_columns; ++column)
    text += static_cast<char>(console().screen.at(row, column).character);
  return text;
}

// After the report, one key typed after "Hit any key" ends the wait: not one typed ahead or
// during the pause, and the whole of that key is taken, so none of it reaches the shell. The
// shell's line then starts below the words, in column 1. A break takes the same way.
TEST(ConsoleWaysOut, OneKeyTypedAfterTheWordsEndsTheWait) {
  for (const bool from_break : {false, true}) {
    SCOPED_TRACE(from_break ? "break" : "failure report");
    const std::string said = ending_in_child([from_break](scripted_terminal& terminal, int out) {
      OPEN_CONSOLE(&terminal);
      CLEAR_SCREEN();
      MOVE_CURSOR(10, 1);
      PUT_TEXT("before", false);
      // Keys typed ahead, and ones typed during the pause: all there at the first look.
      terminal.looks.push_back({input_event::bytes, "xy\x1b[A", false, 0});
      // The any key, with the first bytes of another one cut off behind it.
      terminal.waits.push_back({input_event::bytes, "k\x1b[", false, 0});
      terminal.short_waits.push_back("B");
      terminal.on_restore = [&terminal, out] {
        int hit_row = 0;
        for (int row = 1; row <= screen_rows; ++row)
          if (row_text(row).find("Hit any key to return to system") != std::string::npos)
            hit_row = row;
        const std::string report = "waits=" + std::to_string(terminal.blocking_waits) +
                                   " spun=" + std::to_string(terminal.spun) +
                                   " left=" + std::to_string(terminal.short_waits.size()) +
                                   " below=" + std::to_string(console().row - hit_row) +
                                   " column=" + std::to_string(console().column) +
                                   " hit=" + std::to_string(hit_row > 0);
        (void)!::write(out, report.data(), report.size());
      };
      if (from_break) {
        terminal.looks.push_front({input_event::bytes, "ab\x03", false, 0});
        (void)READ_LINE();
      } else {
        fatal_error("Disk full", 0x12345678);
      }
    });
    EXPECT_EQ(said, "waits=1 spun=0 left=0 below=1 column=1 hit=1");
  }
}

// A window smaller than the screen shows a notice that fits it, drawn once per size.
TEST(ConsoleWaysOut, SizeNoticeIsDrawnOncePerSizeAndFitsOneRow) {
  scripted_terminal terminal;
  terminal.row_total = 10;
  OPEN_CONSOLE(&terminal);
  CLEAR_SCREEN();
  PUT_TEXT("hello", false);
  const auto notices = [&terminal] {
    std::size_t count = 0;
    for (auto at = terminal.output.find("needs"); at != std::string::npos;
         at = terminal.output.find("needs", at + 1))
      ++count;
    return count;
  };
  for (int wake = 0; wake < 4; ++wake) flush_screen();
  EXPECT_EQ(notices(), 1u) << terminal.output;

  // One row: both lines of it on that row, none pushed off by a line end.
  for (const int column_count : {40, 20}) {
    SCOPED_TRACE(column_count);
    terminal.column_total = column_count;
    terminal.row_total = 1;
    terminal.output.clear();
    flush_screen();
    flush_screen();
    EXPECT_EQ(notices(), 1u) << terminal.output;
    const std::string shown = terminal.output.substr(terminal.output.rfind("\x1b[2J") + 4);
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
    EXPECT_LE(shown.size(), static_cast<std::size_t>(column_count)) << shown;
    if (column_count == 40) {
      EXPECT_NE(shown.find("Ctrl-C"), std::string::npos) << shown;
    }
  }
  CLOSE_CONSOLE();
}

// Each line of the notice in its full form where the window is exactly as wide as it, in its
// short form one column less.
TEST(ConsoleWaysOut, SizeNoticeIsFullWhereItJustFits) {
  const auto need = [](int width) {
    return "telk-cfg needs an 80x24 window, this one is " + std::to_string(width) + "x10.";
  };
  const std::string leave = "Make it larger, or press Ctrl-C to quit without saving.";
  const struct {
    int width;
    std::string first;
    std::string second;
  } cases[] = {
      {50, need(50), "Ctrl-C quits"},
      {49, "needs 80x24, now 49x10", "Ctrl-C quits"},
      {55, need(55), leave},
      {54, need(54), "Ctrl-C quits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    scripted_terminal terminal;
    terminal.row_total = 10;
    terminal.column_total = c.width;
    OPEN_CONSOLE(&terminal);
    CLEAR_SCREEN();
    flush_screen();
    const std::string notice = terminal.output.substr(terminal.output.rfind("\x1b[2J") + 4);
    EXPECT_EQ(notice, c.first + "\r\n" + c.second);
    CLOSE_CONSOLE();
  }
}

// The notice stays whole: an end while it shows leaves the cursor where the notice put it, and
// after a stop or a resize, which may have drawn over it, it is drawn again.
TEST(ConsoleWaysOut, SizeNoticeOutlivesStopsAndEnds) {
  for (const input_event event : {input_event::resumed, input_event::resize}) {
    SCOPED_TRACE(event == input_event::resize ? "resize" : "continue");
    scripted_terminal terminal;
    terminal.row_total = 10;
    OPEN_CONSOLE(&terminal);
    CLEAR_SCREEN();
    PUT_TEXT("hello", false);
    terminal.waits = {{event, "", false, 10}, {input_event::bytes, "x", false, 0}};
    flush_screen();
    const std::size_t first = terminal.output.find("needs");
    // The key waits unread while the window is too small; the script's end stops the wait.
    EXPECT_THROW((void)await_key(), std::runtime_error);
    EXPECT_NE(terminal.output.find("needs", first + 1), std::string::npos) << terminal.output;
    const std::size_t notice_end = terminal.output.size();
    CLOSE_CONSOLE();
    const std::string last = terminal.output.substr(notice_end);
    EXPECT_EQ(last.find('H'), std::string::npos) << last;  // no cursor move over the notice
  }
}

// Keys typed at the notice wait unread; the pauses between them still part them once the
// window is large enough: Esc, a pause, Esc, a pause, x are three keys, not Esc and Alt-X.
TEST(ConsoleWaysOut, KeysQueuedAtTheNoticeKeepTheirPauses) {
  scripted_terminal terminal;
  terminal.row_total = 10;
  OPEN_CONSOLE(&terminal);
  CLEAR_SCREEN();
  terminal.waits = {{input_event::bytes, "\x1b", false, 0},
                    {input_event::bytes, "\x1b", true, 0},
                    {input_event::bytes, "x", true, 0},
                    {input_event::resize, "", false, 25}};
  std::vector<std::string> keys;
  for (int i = 0; i < 3; ++i) keys.push_back(await_key());
  EXPECT_EQ(keys, (std::vector<std::string>{std::string(keys::esc), std::string(keys::esc), "x"}));
  CLOSE_CONSOLE();
}

// A burst far longer than the console keeps at once: every key comes out whole, also the ones
// whose bytes lie across the point where the taken bytes are let go.
TEST(ConsoleWaysOut, LongBurstIsReadRightAcrossItsSeams) {
  scripted_terminal terminal;
  OPEN_CONSOLE(&terminal);
  CLEAR_SCREEN();
  const std::string unit = "ab\x1b[A";  // 5 bytes, so every offset is met by a sequence's middle
  std::string burst;
  while (burst.size() < 3 * 65536) burst += unit;
  terminal.waits.push_back({input_event::bytes, burst, false, 0});
  const std::size_t units = burst.size() / unit.size();
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < units; ++i) {
    wrong += await_key() != "a";
    wrong += await_key() != "b";
    wrong += await_key() != keys::up;
  }
  EXPECT_EQ(wrong, 0u);
  CLOSE_CONSOLE();
}

// The bell sounds after what was put on the screen before it is drawn.
TEST(ConsoleWaysOut, BellComesAfterTheTextBeforeIt) {
  scripted_terminal terminal;
  OPEN_CONSOLE(&terminal);
  CLEAR_SCREEN();
  flush_screen();
  terminal.output.clear();
  PUT_TEXT("typed", false);
  BEEP();
  const auto text = terminal.output.find("typed");
  ASSERT_NE(text, std::string::npos) << terminal.output;
  EXPECT_GT(terminal.output.find('\a'), text) << terminal.output;
  CLOSE_CONSOLE();
}

// A paste that never pauses still shows progress: when more than the frame interval has passed
// since the last key was shown, the next key's look draws a frame.
TEST(ConsoleWaysOut, LongPasteStillShowsFrames) {
  scripted_terminal terminal;
  OPEN_CONSOLE(&terminal);
  CLEAR_SCREEN();
  terminal.waits.push_back({input_event::bytes, std::string(1000, 'a'), false, 0});
  MOVE_CURSOR(1, 1);
  PUT_TEXT(await_key(), false);
  int frames = 0;
  for (int i = 0; i < 4; ++i) {
    // Longer than any frame interval: the editor busy with the key just taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const std::size_t before = terminal.output.size();
    PUT_TEXT(POLL_KEY(), false);
    frames += terminal.output.size() > before;
  }
  EXPECT_EQ(frames, 4);
  CLOSE_CONSOLE();
}

// An event that comes in the middle of a paste is not lost behind its keys: Ctrl-Break stops the
// entry, a resize repaints at once.
TEST(ConsoleWaysOut, EventsDuringAPasteAreNotLost) {
  scripted_terminal terminal;
  OPEN_CONSOLE(&terminal);
  CLEAR_SCREEN();
  PUT_TEXT("on screen", false);
  terminal.waits.push_back({input_event::bytes, std::string(8000, 'a'), false, 0});
  terminal.looks = {{input_event::bytes, "aaaa", false, 0},
                    {input_event::ctrl_break, "", false, 0},
                    {input_event::bytes, "aaaa", false, 0}};
  int keys = 0;
  bool broke = false;
  while (keys < 9000 && !broke) {
    const std::string key = read_key(true);
    broke = key == keys::ctrl_break;
    ++keys;
  }
  EXPECT_TRUE(broke);
  EXPECT_LT(keys, 8000);  // before the paste's keys ran out

  // A resize, or a continue after a stop: the terminal shows something else now.
  for (const input_event event : {input_event::resize, input_event::resumed}) {
    SCOPED_TRACE(event == input_event::resize ? "resize" : "continue");
    terminal.waits.push_back({input_event::bytes, std::string(8000, 'a'), false, 0});
    terminal.looks = {{event, "", false, 25}};
    terminal.output.clear();
    for (int i = 0; i < 5000; ++i) (void)read_key(true);
    EXPECT_TRUE(terminal.looks.empty());
    EXPECT_NE(terminal.output.find("on screen"), std::string::npos);
    discard_keys();
  }
  CLOSE_CONSOLE();
}

// A long entry that fills column 80 shows its cursor at column 1 of the next row, over the blank
// that stands for the text's end there; the cells behind it keep what they showed.
TEST(EntryUpdates, CursorPastColumnEightyRestsOnTheNextRow) {
  scripted_terminal terminal;
  OPEN_CONSOLE(&terminal);
  CLEAR_SCREEN();
  MOVE_CURSOR(16, 1);
  PUT_TEXT("##", false);
  MOVE_CURSOR(15, 75);
  std::vector<std::string> seen;
  terminal.at_wait = [&seen] {
    const cell_grid& screen = console().screen;
    seen.push_back(std::to_string(console().row) + "," + std::to_string(console().column) + " " +
                   static_cast<char>(screen.at(16, 1).character) +
                   static_cast<char>(screen.at(16, 2).character));
  };
  for (const char* key : {"a", "b", "c", "d", "e", "f", "\x1b[D", "\x1b[C", "\r"})
    terminal.waits.push_back({input_event::bytes, key, false, 0});
  EXPECT_EQ(READ_LINE(), "abcdef");
  ASSERT_EQ(seen.size(), 9u);
  EXPECT_EQ(seen[5], "15,80 ##");
  EXPECT_EQ(seen[6], "16,1  #");   // after "f" in column 80
  EXPECT_EQ(seen[7], "15,80  #");  // Left: back on the "f"
  EXPECT_EQ(seen[8], "16,1  #");   // Right: at rest on the next row again
  CLOSE_CONSOLE();
}

// A terminal that might draw its cursor in a colour of its own is asked once, after the first
// frame; the cell under the entry's underline is marked until it answers, and not after.
TEST(EntryCursor, MarkedUntilTheTerminalTellsItsCursorColour) {
  scripted_terminal terminal;
  terminal.given_caps.cursor_colour = cursor_colour_mode::direct;
  terminal.given_caps.mark_cursor_cell = true;
  OPEN_CONSOLE(&terminal);
  SET_COLOR(7, 0);
  CLEAR_SCREEN();
  SET_COLOR(1, 0);
  MOVE_CURSOR(12, 28);
  std::vector<std::string> seen;
  terminal.at_wait = [&] { seen.push_back(terminal.output); };
  terminal.waits = {{input_event::bytes, "a", false, 0},
                    {input_event::bytes, "\x1b]12;rgb:0000/0000/0000\x1b\\b", false, 0},
                    {input_event::bytes, "c", false, 0},
                    {input_event::bytes, "\r", false, 0}};
  EXPECT_EQ(READ_LINE(), "abc");
  ASSERT_EQ(seen.size(), 4u);
  const std::string question = "\x1b]12;?\x1b\\";
  EXPECT_NE(seen[0].find(question), std::string::npos);
  EXPECT_EQ(terminal.output.find(question), terminal.output.rfind(question));  // once
  // Light grey under the cursor while no answer came; the answer came with the "b".
  EXPECT_NE(seen[1].find("47m", seen[0].size()), std::string::npos) << seen[1];
  EXPECT_EQ(seen[2].find("47m", seen[1].size()), std::string::npos) << seen[2];
  EXPECT_EQ(row_text(12).substr(27, 3), "abc");
  CLOSE_CONSOLE();
}

// A paste into an entry is drawn as one update, not key by key; only a paste that takes longer
// than the frame interval may show more.
TEST(EntryUpdates, PasteIsDrawnAsOneUpdate) {
  scripted_terminal terminal;
  OPEN_CONSOLE(&terminal);
  CLEAR_SCREEN();
  MOVE_CURSOR(12, 28);
  flush_screen();
  int writes_before = 0;
  std::chrono::steady_clock::time_point pasted;
  std::chrono::steady_clock::duration took{};
  int writes_for_paste = -1;
  terminal.at_wait = [&] {
    if (terminal.blocking_waits == 1) {
      writes_before = terminal.writes;
      pasted = std::chrono::steady_clock::now();
    } else if (terminal.blocking_waits == 2) {
      writes_for_paste = terminal.writes - writes_before;
      took = std::chrono::steady_clock::now() - pasted;
    }
  };
  terminal.waits = {{input_event::bytes, "JOHN SMITH OF THE BOARD", false, 0},
                    {input_event::bytes, "\r", false, 0}};
  EXPECT_EQ(READ_LINE(), "JOHN SMITH OF THE BOARD");
  const auto intervals = std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 50;
  EXPECT_GE(writes_for_paste, 1);
  EXPECT_LE(writes_for_paste, 1 + intervals);
  CLOSE_CONSOLE();
}

}  // namespace
}  // namespace telk
