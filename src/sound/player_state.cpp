/*
 * Keeps the player's one shared state and works out, from the tune's start and the clock in use,
 * whether it still sounds and the device is needed.
 */
#include "sound/player_state.hpp"

#include <thread>

namespace telk::sound_parts {

std::atomic<bool> muted{false};

shared_sound& sounder() {
  static shared_sound& state = *new shared_sound;
  return state;
}

steady_clock::time_point now_locked(const shared_sound& s) {
  return s.clock ? s.clock->now() : steady_clock::now();
}

void sleep_until(sound_clock* clock, steady_clock::time_point when) {
  if (clock) {
    clock->sleep_until(when);
  } else {
    std::this_thread::sleep_until(when);
  }
}

double elapsed_locked(const shared_sound& s, steady_clock::time_point now) {
  return ticks_in(std::chrono::duration_cast<nanoseconds>(now - s.began));
}

bool sounding_locked(const shared_sound& s) {
  return tune_sounding(s.tune, elapsed_locked(s, now_locked(s)));
}

// `now` must be steady-clock time, as `hold_until` is; the sounding check reads the tune's clock
// itself, which may be a test's.
bool wanted_locked(const shared_sound& s, steady_clock::time_point now) {
  return now < s.hold_until || sounding_locked(s) || !s.written;
}

}  // namespace telk::sound_parts
