#pragma once
// What the main flow and the sounding side share: the tune and its clock, the device's state,
// and the stop flags. The player's files are sound.cpp (the calls of sound.hpp),
// player_thread.cpp (the sounding side), pcm_stream.cpp (feeding the stream), pcm_output.cpp
// (opening the device) and alsa_library.cpp (loading the sound library).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "sound/sound.hpp"
#include "sound/sounder.hpp"
#include "sound/tune.hpp"

namespace telk::sound_parts {

using std::chrono::nanoseconds;
using std::chrono::steady_clock;

// How long the device is kept after the last Esc or tune, before it is given back.
constexpr auto hold = std::chrono::seconds(3);

enum class device_state { not_opened, idle, opening, open, none, closed };

// Everything both sides touch, under one lock.
struct shared_sound {
  std::mutex lock;
  std::condition_variable changed;
  MUSIC_STATE music;
  timeline tune;
  steady_clock::time_point began;
  std::uint64_t generation = 0;         // counts new tunes and forgotten ones
  steady_clock::time_point hold_until;  // the device is wanted until then
  device_state device = device_state::not_opened;
  bool stop = false;
  bool written = true;       // every sample of the tune is with the device
  bool more_coming = false;  // the reader waits for room: the tune goes on behind its end
  sound_clock* clock = nullptr;
};

// Allocated once and never freed, so exit handlers and the detached sounding thread never
// meet a destroyed mutex.
shared_sound& sounder();

// Set from a signal handler; a lock-free flag is all such a handler may touch.
extern std::atomic<bool> muted;
static_assert(std::atomic<bool>::is_always_lock_free);

// The `_locked` calls want the state's lock held.
steady_clock::time_point now_locked(const shared_sound& s);
// In ticks since the tune began.
double elapsed_locked(const shared_sound& s, steady_clock::time_point now);
bool sounding_locked(const shared_sound& s);
// While held, sounding, or not all written, the sounding side keeps the device.
bool wanted_locked(const shared_sound& s, steady_clock::time_point now);

// By the test's clock where one is put; called without the lock.
void sleep_until(sound_clock* clock, steady_clock::time_point when);

}  // namespace telk::sound_parts
