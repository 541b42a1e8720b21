#pragma once
// Time for tests: it stands still but for the program's own sleeps and timed waits, which jump
// it on. The tune and the key waits then take no real time and come out the same on a busy
// machine.

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "sound/sound.hpp"

namespace telk::testing {

class fake_clock final : public sound_clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  // The sounding thread reads the time too, so it is kept whole under a lock-free atomic.
  time_point now() override { return time_point(std::chrono::nanoseconds(t_.load())); }
  void sleep_until(time_point when) override {
    {
      std::lock_guard lock(sleeps_lock_);
      sleeps_.push_back(when);
    }
    if (when > now()) set(when);
  }

  void set(time_point when) { t_.store(when.time_since_epoch() / std::chrono::nanoseconds(1)); }
  void advance(std::chrono::nanoseconds by) { t_.fetch_add(by.count()); }
  std::vector<time_point> sleeps() {
    std::lock_guard lock(sleeps_lock_);
    return sleeps_;
  }

 private:
  std::atomic<std::chrono::nanoseconds::rep> t_{
      std::chrono::nanoseconds(std::chrono::seconds(1000)).count()};
  std::mutex sleeps_lock_;
  std::vector<time_point> sleeps_;
};

// A fake clock that times the tunes while it lives; a fixture member.
class fake_time {
 public:
  fake_time() { use_sound_clock(&clock); }
  ~fake_time() { use_sound_clock(nullptr); }
  fake_time(const fake_time&) = delete;
  fake_time& operator=(const fake_time&) = delete;

  fake_clock clock;
};

}  // namespace telk::testing
