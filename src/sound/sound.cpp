#include "sound/sound.hpp"

#include <algorithm>

#include "sound/pcm_stream.hpp"
#include "sound/player_state.hpp"
#include "sound/player_thread.hpp"

namespace telk {

using namespace sound_parts;

namespace {

// A healthy device drops in well under this; a stopped sound server never does, and the
// process's end gives the device back anyway.
constexpr auto stop_grace = std::chrono::milliseconds(20);

// A device wanted for the tune stays a while after it, so its last samples play out; the
// device itself is asked for by the Esc that comes before a tune.
void hold_after_tune_locked(shared_sound& s) {
  if (s.device == device_state::not_opened) return;
  const auto end = s.began + tick_time(static_cast<double>(s.tune.length()));
  const auto now = now_locked(s);
  s.hold_until =
      std::max(s.hold_until, steady_clock::now() + (end > now ? end - now : nanoseconds(0)) + hold);
}

}  // namespace

bool play_music(std::string_view music) {
  shared_sound& s = sounder();
  std::unique_lock lk(s.lock);
  const music_parse parse = parse_music(music, s.music);
  std::size_t take = parse.sounds.size();
  // Sounding starts only once the string is read or the queue is full; a failure before
  // either leaves nothing to hear.
  if (!parse.ok && waiting_sounds(s.tune, elapsed_locked(s, now_locked(s))) + take < sound_queue) {
    take = 0;
  }
  for (std::size_t k = 0; k < take; ++k) {
    const auto now = now_locked(s);
    if (!tune_sounding(s.tune, elapsed_locked(s, now))) {
      s.tune = {};
      s.began = now;
      ++s.generation;
    }
    // The reader keeps pace with the sounding once the queue is full.
    const std::uint64_t generation = s.generation;
    for (double e = elapsed_locked(s, now); waiting_sounds(s.tune, e) >= sound_queue;
         e = elapsed_locked(s, now_locked(s))) {
      s.more_coming = true;
      feed_from_caller(lk);
      const auto wake = s.began + tick_time(queue_room_at(s.tune, e));
      sound_clock* clock = s.clock;
      lk.unlock();
      sleep_until(clock, wake);
      lk.lock();
      if (s.generation != generation) {  // stopped meanwhile
        s.more_coming = false;
        return parse.ok;
      }
    }
    s.tune.add(parse.sounds[k]);
    s.written = false;
    hold_after_tune_locked(s);
  }
  s.more_coming = false;
  // The whole string is read: all of it goes to the device now.
  if (take > 0) {
    feed_from_caller(lk);
    s.changed.notify_all();
  }
  if (!parse.ok) return false;
  // A foreground call also waits out a tune that an earlier background call left going.
  if (!s.music.background) {
    const auto wake =
        s.began + tick_time(foreground_return_at(s.tune, elapsed_locked(s, now_locked(s))));
    sound_clock* clock = s.clock;
    lk.unlock();
    sleep_until(clock, wake);
  }
  return true;
}

void open_sound() {
  shared_sound& s = sounder();
  std::lock_guard lk(s.lock);
  s.music = MUSIC_STATE{};
}

void prepare_sound() {
  shared_sound& s = sounder();
  std::lock_guard lk(s.lock);
  want_device_locked(s);
}

bool SOUND_ACTIVE() {
  shared_sound& s = sounder();
  std::lock_guard lk(s.lock);
  return sounding_locked(s);
}

void wait_sound_done() {
  shared_sound& s = sounder();
  std::unique_lock lk(s.lock);
  if (!sounding_locked(s)) return;
  const auto end = s.began + tick_time(static_cast<double>(s.tune.length()));
  sound_clock* clock = s.clock;
  lk.unlock();
  sleep_until(clock, end);
}

void stop_sound() {
  shared_sound& s = sounder();
  std::unique_lock lk(s.lock);
  s.tune = {};
  ++s.generation;
  s.stop = true;
  s.changed.notify_all();
  // Wait for the drop, but never long: an exit must not hang on a stuck device.
  s.changed.wait_for(lk, stop_grace, [&] { return s.device != device_state::open; });
}

void stop_sound_now() {
  muted.store(true);
}

void use_sound_clock(sound_clock* clock) {
  shared_sound& s = sounder();
  std::lock_guard lk(s.lock);
  s.clock = clock;
  s.tune = {};
  ++s.generation;
  s.changed.notify_all();
}

bool wait_sound_device() {
  shared_sound& s = sounder();
  std::unique_lock lk(s.lock);
  want_device_locked(s);
  s.changed.wait(
      lk, [&] { return s.device != device_state::opening && s.device != device_state::idle; });
  return s.device == device_state::open;
}

void wait_sound_written() {
  shared_sound& s = sounder();
  std::unique_lock lk(s.lock);
  s.changed.wait(lk, [&] { return s.written || s.device != device_state::open; });
}

}  // namespace telk
