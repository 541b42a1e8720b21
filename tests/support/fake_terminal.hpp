#pragma once
// A terminal for tests: keys come from a script, output is kept, the size is fixed.

#include <chrono>
#include <deque>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.hpp"
#include "support/fake_clock.hpp"
#include "terminal/terminal.hpp"

namespace telk::testing {

struct script_ended : std::runtime_error {
  script_ended() : std::runtime_error("the program waited for a key after the script ended") {}
};

class fake_terminal final : public terminal_io {
 public:
  // With a clock, the waits and the key arrivals are timed by it (a fixture's fake_time).
  explicit fake_terminal(fake_clock* timed_by = nullptr) : clock(timed_by) {}

  // Each moment is what the keyboard holds when the program next waits: keys in one moment are
  // typed ahead, keys in the next arrive only once the program has waited for them.
  void type(std::string_view keys) { moments_.emplace_back(keys); }

  void write(std::string_view bytes) override {
    for (const char c : bytes) bells_ += c == '\a';
    if (keep_output) output += bytes;
  }

  // Keys that come right behind the moment before, without a pause: the rest of a paste.
  void type_right_after(std::string_view keys) {
    moments_.emplace_back(keys);
    right_after_.insert(moments_given_ + moments_.size());
  }

  input_event wait_input(std::string& bytes, int timeout_ms, bool keys_wanted) override {
    if (!keys_wanted || timeout_ms >= 0) {
      // Nothing comes during a timed wait: its time passes at once.
      if (clock != nullptr && timeout_ms > 0) clock->advance(std::chrono::milliseconds(timeout_ms));
      return input_event::none;
    }
    // Each moment comes well after the one before, as keys typed by hand do.
    ++moments_given_;
    if (right_after_.count(moments_given_) == 0) {
      ++pauses_;
      if (clock != nullptr) clock->advance(std::chrono::seconds(1));
    }
    output_at_wait.push_back(output.size());
    if (keys_at_wait) {
      bytes += keys_at_wait();
      return input_event::bytes;
    }
    screens_at_wait.push_back(console().screen);
    if (moments_.empty()) {
      if (lost_after_script) return input_event::ended;
      throw script_ended();
    }
    bytes += moments_.front();
    moments_.pop_front();
    return input_event::bytes;
  }

  terminal_caps caps() const override { return terminal_caps{}; }
  bool utf8_input() const override { return true; }
  int row_count() const override { return window_rows; }
  int column_count() const override { return window_columns; }
  bool is_real() const override { return false; }
  int escape_wait_ms() const override { return clock != nullptr ? esc_timeout_ms : 1; }
  std::chrono::steady_clock::time_point now() const override {
    return clock != nullptr ? clock->now() : std::chrono::steady_clock::now();
  }
  std::chrono::steady_clock::time_point arrival() const override {
    return clock != nullptr ? clock->now() : start_ + std::chrono::seconds(pauses_);
  }
  void set_restore(std::string_view) override {}
  void restore() override {
    restored = true;
    if (on_restore) on_restore();
  }

  std::size_t bells() const { return bells_; }

  fake_clock* clock = nullptr;
  int window_rows = 25;
  int window_columns = 80;
  // Once the script has ended, the terminal is gone (as a hang-up) instead of the test failing.
  bool lost_after_script = false;

  std::string output;
  // Off for long runs, where only the bells count.
  bool keep_output = true;
  // When set, the keys of each wait come from here instead of the script, and no screens are
  // kept.
  std::function<std::string()> keys_at_wait;
  bool restored = false;
  // Runs when the program gives the terminal back, also on its ways out that never return.
  std::function<void()> on_restore;
  // The screen, and how much output there was, each time the program waited for keys.
  std::vector<cell_grid> screens_at_wait;
  std::vector<std::size_t> output_at_wait;

 private:
  std::deque<std::string> moments_;
  std::size_t moments_given_ = 0;
  int pauses_ = 0;
  std::set<std::size_t> right_after_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::size_t bells_ = 0;
};

}  // namespace telk::testing
