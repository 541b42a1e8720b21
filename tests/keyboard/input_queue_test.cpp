/*
 * Checks that bytes arriving close together may form one key, while bytes that come later than the
 * wait are held back behind a gap. The first test replays tables of steps on a fresh queue per
 * case and compares the queue's state after each step. The second drains a long paste one byte at
 * a time with a late Esc behind it. The tests pass in the arrival times themselves, so nothing
 * sleeps and machine speed does not matter.
 */
#include "keyboard/input_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace telk {
namespace {

using namespace std::chrono_literals;

// A step feeds bytes at a time (ms), or takes some; after each, what the next key may be made of.
struct step_row {
  enum { arrive, take, drop } what;
  std::string bytes;  // ARRIVE: the bytes; TAKE: its size is how many are taken
  // Only arrive steps hand this to the queue; in take and drop rows it just shows where the step
  // falls in time.
  int at_ms;
  std::string next;  // next_bytes() after the step
  bool gap_ahead;
};

TEST(InputQueue, ArrivalGapsPartKeys) {
  // The rows depend on this value: "[A" 25 ms after the Esc joins it, at 26 ms it is parted.
  // Changing it means reworking their times.
  const auto wait = std::chrono::milliseconds(25);
  const std::string a = "\x1b[A";
  const struct {
    const char* what;
    std::vector<step_row> steps;
  } cases[] = {
      {"a sequence in two pieces within the wait is one",
       {{step_row::arrive, "\x1b", 0, "\x1b", false}, {step_row::arrive, "[A", 20, a, false}}},
      {"exactly the wait apart is still one",
       {{step_row::arrive, "\x1b", 0, "\x1b", false}, {step_row::arrive, "[A", 25, a, false}}},
      {"late bytes behind waiting ones start a key of their own",
       {{step_row::arrive, "\x1b", 0, "\x1b", false},
        {step_row::arrive, "[A", 26, "\x1b", true},
        {step_row::take, "x", 30, "[A", false}}},
      {"late bytes after everything was taken need no gap",
       {{step_row::arrive, "\x1b", 0, "\x1b", false},
        {step_row::take, "x", 0, "", false},
        {step_row::arrive, "[A", 100, "[A", false}}},
      {"gaps are kept in order, each ending when its bytes are reached",
       {{step_row::arrive, "ab", 0, "ab", false},
        {step_row::arrive, "cd", 100, "ab", true},
        {step_row::arrive, "ef", 200, "ab", true},
        {step_row::take, "x", 200, "b", true},
        {step_row::take, "x", 200, "cd", true},
        {step_row::take, "xx", 200, "ef", false}}},
      {"the time counts from the last arrival, not the first",
       {{step_row::arrive, "a", 0, "a", false},
        {step_row::arrive, "b", 20, "ab", false},
        {step_row::arrive, "c", 40, "abc", false}}},
      {"dropping forgets bytes and gaps",
       {{step_row::arrive, "a", 0, "a", false},
        {step_row::arrive, "b", 100, "a", true},
        {step_row::drop, "", 100, "", false},
        {step_row::arrive, "c", 110, "c", false}}},
      {"an empty read still counts as an arrival",
       {{step_row::arrive, "a", 0, "a", false},
        {step_row::arrive, "", 20, "a", false},
        {step_row::arrive, "b", 40, "ab", false}}},
  };
  for (const auto& c : cases) {
    input_queue queue;
    const input_queue::time_point start{std::chrono::seconds(100)};
    int n = 0;
    for (const step_row& step : c.steps) {
      switch (step.what) {
        case step_row::arrive:
          queue.arrived(step.bytes, start + std::chrono::milliseconds(step.at_ms), wait);
          break;
        case step_row::take:
          queue.take(step.bytes.size());
          break;
        case step_row::drop:
          queue.drop_all();
          break;
      }
      // A mismatch does not stop the case, so one wrong step can fail later ones too; look at the
      // lowest step first, counting from 0.
      EXPECT_EQ(queue.next_bytes(), step.next) << c.what << ", step " << n;
      EXPECT_EQ(queue.gap_ahead(), step.gap_ahead) << c.what << ", step " << n;
      ++n;
    }
  }
}

TEST(InputQueue, ALongPasteTakenKeyByKeyKeepsItsBytesAndGaps) {
  input_queue queue;
  const input_queue::time_point start{};
  std::string paste;
  // The letters repeat every 26 bytes, so a lost byte or two swapped neighbours show up in the
  // final comparison.
  for (int k = 0; k < 200'000; ++k) paste += static_cast<char>('a' + k % 26);
  queue.arrived(paste, start, 25ms);
  // One second is past the wait and the paste is still queued, so this Esc must sit behind a gap.
  queue.arrived("\x1b", start + 1s, 25ms);
  // Key by key, as the console takes them: the gap stays until the paste is all taken.
  std::string taken;
  bool gap_kept = true;
  while (taken.size() < paste.size()) {
    // After 3 bytes are taken, next_bytes() must hold 199,997: the Esc is not counted. One failed
    // round keeps the flag false to the end.
    gap_kept =
        gap_kept && queue.gap_ahead() && queue.next_bytes().size() == paste.size() - taken.size();
    // Copy the byte before take(1) removes it; in the other order the first letter would be lost.
    taken += queue.next_bytes().front();
    queue.take(1);
  }
  EXPECT_TRUE(gap_kept);
  EXPECT_EQ(taken, paste);
  EXPECT_EQ(queue.next_bytes(), "\x1b");
  EXPECT_EQ(queue.waiting(), 1u);
}

}  // namespace
}  // namespace telk
