#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "sound/sound.hpp"
#include "sound/sounder.hpp"
#include "sound/tune.hpp"

namespace telk {
namespace {

using std::chrono::nanoseconds;
using std::chrono::steady_clock;

constexpr int RATE = 48000;
constexpr unsigned LATENCY_US = 30000;
// How often the sounding side tops up the device while a tune goes.
constexpr auto REFILL = std::chrono::milliseconds(4);
// What the device is kept holding; a tune is heard that much after it begins.
constexpr auto FILL = std::chrono::milliseconds(12);
// A healthy device drops in well under this; a stopped sound server never does, and the
// process's end gives the device back anyway.
constexpr auto STOP_GRACE = std::chrono::milliseconds(20);

enum class DEVICE { NOT_OPENED, OPENING, OPEN, NONE, CLOSED };

// Everything both sides touch, under one lock. Allocated once and never freed, so exit
// handlers and the detached sounding thread never meet a destroyed mutex.
struct SOUNDER {
  std::mutex lock;
  std::condition_variable changed;
  MUSIC_STATE music;
  TIMELINE tune;
  steady_clock::time_point began;
  std::uint64_t generation = 0;  // counts new tunes and forgotten ones
  DEVICE device = DEVICE::NOT_OPENED;
  bool stop = false;
  bool written = true;  // every sample of the tune is with the device
  SOUND_CLOCK* clock = nullptr;
};

SOUNDER& sounder() {
  static SOUNDER& state = *new SOUNDER;
  return state;
}

// Set from a signal handler; a lock-free flag is all such a handler may touch.
std::atomic<bool> muted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

steady_clock::time_point now_locked(const SOUNDER& s) {
  return s.clock ? s.clock->now() : steady_clock::now();
}

void sleep_until(SOUND_CLOCK* clock, steady_clock::time_point when) {
  if (clock) {
    clock->sleep_until(when);
  } else {
    std::this_thread::sleep_until(when);
  }
}

double elapsed_locked(const SOUNDER& s, steady_clock::time_point now) {
  return ticks_in(std::chrono::duration_cast<nanoseconds>(now - s.began));
}

bool sounding_locked(const SOUNDER& s) {
  return tune_sounding(s.tune, elapsed_locked(s, now_locked(s)));
}

}  // namespace

bool play_music(std::string_view music) {
  SOUNDER& s = sounder();
  std::unique_lock lk(s.lock);
  const MUSIC_PARSE parse = parse_music(music, s.music);
  std::size_t take = parse.sounds.size();
  // Sounding starts only once the string is read or the queue is full; a failure before
  // either leaves nothing to hear.
  if (!parse.ok && waiting_sounds(s.tune, elapsed_locked(s, now_locked(s))) + take < SOUND_QUEUE) {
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
    for (double e = elapsed_locked(s, now); waiting_sounds(s.tune, e) >= SOUND_QUEUE;
         e = elapsed_locked(s, now_locked(s))) {
      const auto wake = s.began + tick_time(queue_room_at(s.tune, e));
      SOUND_CLOCK* clock = s.clock;
      lk.unlock();
      sleep_until(clock, wake);
      lk.lock();
      if (s.generation != generation) return parse.ok;  // stopped meanwhile
    }
    s.tune.add(parse.sounds[k]);
    s.written = false;
    s.changed.notify_all();
  }
  if (!parse.ok) return false;
  // A foreground call also waits out a tune that an earlier background call left going.
  if (!s.music.background) {
    const auto wake =
        s.began + tick_time(foreground_return_at(s.tune, elapsed_locked(s, now_locked(s))));
    SOUND_CLOCK* clock = s.clock;
    lk.unlock();
    sleep_until(clock, wake);
  }
  return true;
}

namespace {

// --- The device ---

void quiet(const char*, int, const char*, int, const char*, ...) {}

struct ALSA {
  decltype(&snd_lib_error_set_handler) set_error_handler;
  decltype(&snd_pcm_open) open;
  decltype(&snd_pcm_set_params) set_params;
  decltype(&snd_pcm_get_params) get_params;
  decltype(&snd_pcm_sw_params_malloc) sw_malloc;
  decltype(&snd_pcm_sw_params_free) sw_free;
  decltype(&snd_pcm_sw_params_current) sw_current;
  decltype(&snd_pcm_sw_params_get_boundary) sw_get_boundary;
  decltype(&snd_pcm_sw_params_set_start_threshold) sw_set_start_threshold;
  decltype(&snd_pcm_sw_params_set_silence_threshold) sw_set_silence_threshold;
  decltype(&snd_pcm_sw_params_set_silence_size) sw_set_silence_size;
  decltype(&snd_pcm_sw_params) sw_params;
  decltype(&snd_pcm_writei) writei;
  decltype(&snd_pcm_avail_update) avail_update;
  decltype(&snd_pcm_drop) drop;
  decltype(&snd_pcm_recover) recover;
  decltype(&snd_pcm_close) close;
};

template <typename FUNCTION>
bool bind(void* library, const char* name, FUNCTION& function) {
  function = reinterpret_cast<FUNCTION>(dlsym(library, name));
  return function != nullptr;
}

// Loaded at run time, so the program runs where the library is missing. Never unloaded:
// its plugins may keep threads of their own.
bool load_alsa(ALSA& a) {
  void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!library) return false;
  return bind(library, "snd_lib_error_set_handler", a.set_error_handler) &&
         bind(library, "snd_pcm_open", a.open) &&
         bind(library, "snd_pcm_set_params", a.set_params) &&
         bind(library, "snd_pcm_get_params", a.get_params) &&
         bind(library, "snd_pcm_sw_params_malloc", a.sw_malloc) &&
         bind(library, "snd_pcm_sw_params_free", a.sw_free) &&
         bind(library, "snd_pcm_sw_params_current", a.sw_current) &&
         bind(library, "snd_pcm_sw_params_get_boundary", a.sw_get_boundary) &&
         bind(library, "snd_pcm_sw_params_set_start_threshold", a.sw_set_start_threshold) &&
         bind(library, "snd_pcm_sw_params_set_silence_threshold", a.sw_set_silence_threshold) &&
         bind(library, "snd_pcm_sw_params_set_silence_size", a.sw_set_silence_size) &&
         bind(library, "snd_pcm_sw_params", a.sw_params) &&
         bind(library, "snd_pcm_writei", a.writei) &&
         bind(library, "snd_pcm_avail_update", a.avail_update) &&
         bind(library, "snd_pcm_drop", a.drop) && bind(library, "snd_pcm_recover", a.recover) &&
         bind(library, "snd_pcm_close", a.close);
}

// Starts playing at the first write, and plays zeros rather than stale data if it runs dry
// after a tune. The zeros are a nicety some plugins refuse; false when even the start could
// not be set.
bool set_software_params(const ALSA& a, snd_pcm_t* pcm) {
  snd_pcm_sw_params_t* params = nullptr;
  if (a.sw_malloc(&params) < 0) return false;
  snd_pcm_uframes_t boundary = 0;
  bool ok = false;
  for (const bool zeros : {true, false}) {
    ok = a.sw_current(pcm, params) >= 0 && a.sw_set_start_threshold(pcm, params, 1) >= 0 &&
         (!zeros || (a.sw_get_boundary(params, &boundary) >= 0 &&
                     a.sw_set_silence_threshold(pcm, params, 0) >= 0 &&
                     a.sw_set_silence_size(pcm, params, boundary) >= 0)) &&
         a.sw_params(pcm, params) >= 0;
    if (ok) break;
  }
  a.sw_free(params);
  return ok;
}

std::int64_t samples_in(nanoseconds span) {
  return span.count() * RATE / 1'000'000'000;
}

// The fill: how much the device is kept holding. A tune is heard that long after it begins,
// so it is kept small, yet above what the device needs to play on without running dry.
bool open_output(ALSA& a, snd_pcm_t*& pcm, snd_pcm_uframes_t& buffer, snd_pcm_uframes_t& fill) {
  if (!load_alsa(a)) return false;
  // alsa-lib prints its failures to stderr, over the screen, unless told not to.
  a.set_error_handler(quiet);
  if (a.open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
  snd_pcm_uframes_t period = 0;
  const bool set = a.set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, RATE, 1,
                                LATENCY_US) >= 0 &&
                   a.get_params(pcm, &buffer, &period) >= 0 && buffer > 0;
  if (!set) {
    a.close(pcm);
    return false;
  }
  // Left to start only on a full buffer, the device must be kept full.
  const auto wanted = static_cast<snd_pcm_uframes_t>(samples_in(FILL));
  fill = !set_software_params(a, pcm) ? buffer : std::min(buffer, std::max(wanted, 2 * period));
  return true;
}

// Samples still queued in the device, after one try to recover from a run dry; nothing once the
// device has failed.
std::optional<std::int64_t> queued(const ALSA& a, snd_pcm_t* pcm, snd_pcm_uframes_t buffer) {
  snd_pcm_sframes_t avail = a.avail_update(pcm);
  if (avail == -EPIPE || avail == -ESTRPIPE) {
    a.recover(pcm, static_cast<int>(avail), 1);
    avail = a.avail_update(pcm);
  }
  if (avail < 0) return std::nullopt;
  return static_cast<std::int64_t>(buffer) -
         std::min<std::int64_t>(avail, static_cast<std::int64_t>(buffer));
}

// The sounding side. The stream runs from the open to the end of the run, fed silence between
// tunes: a sound server cuts the first milliseconds of a stream that starts (or is dropped and
// prepared) under a tune, so a tune only ever joins a stream already going. Writes are held to
// the device's fill and to our clock, so an unclocked device is not flooded.
void sound_thread() {
  ALSA a{};
  snd_pcm_t* pcm = nullptr;
  snd_pcm_uframes_t buffer = 0;
  snd_pcm_uframes_t fill = 0;
  SOUNDER& s = sounder();
  std::unique_lock lk(s.lock);
  // Stopped before this thread got to run (an early failure report): nothing opens the device.
  if (s.stop || muted.load()) {
    s.device = DEVICE::CLOSED;
    s.changed.notify_all();
    return;
  }
  lk.unlock();
  const bool opened = open_output(a, pcm, buffer, fill);
  lk.lock();
  s.device = opened ? DEVICE::OPEN : DEVICE::NONE;
  s.changed.notify_all();
  if (!opened) return;

  std::uint64_t seen = s.generation;
  bool fresh = false;
  std::int64_t tune_at = 0;  // the next sample of the tune to write
  // Samples our clock allows beyond what was written: earned at a little over the rate, so a
  // device whose clock runs faster than ours is still kept fed.
  double allowance = static_cast<double>(fill);
  auto last = steady_clock::now();
  std::vector<std::int16_t> samples;
  while (!s.stop && !muted.load()) {
    if (s.generation != seen) {
      seen = s.generation;
      fresh = true;
      tune_at = 0;
    }
    const std::int64_t end = sample_of_tick(s.tune.length(), RATE);
    if (tune_at >= end && !s.written) {
      s.written = true;
      s.changed.notify_all();
    }
    // A device that opened after the tune began joins it where it stands.
    if (fresh && tune_at < end) {
      const std::int64_t late = samples_in(now_locked(s) - s.began);
      tune_at = late > static_cast<std::int64_t>(fill) ? late : 0;
      fresh = false;
    }
    lk.unlock();
    const auto now = steady_clock::now();
    allowance = std::min(static_cast<double>(fill),
                         allowance + 1.01 * static_cast<double>(samples_in(now - last)));
    last = now;
    const auto held = queued(a, pcm, buffer);
    lk.lock();
    if (!held) break;
    const std::int64_t want = std::min<std::int64_t>(static_cast<std::int64_t>(fill) - *held,
                                                     static_cast<std::int64_t>(allowance));
    if (s.generation != seen) continue;
    if (want <= 0) {
      s.changed.wait_for(lk, REFILL);
      continue;
    }
    samples.resize(static_cast<std::size_t>(want));
    // Zeros past the tune's end: the silence that keeps the stream going.
    render_samples(s.tune, RATE, tune_at, samples);
    lk.unlock();
    const snd_pcm_sframes_t result = a.writei(pcm, samples.data(), samples.size());
    if (result == -EPIPE || result == -ESTRPIPE) a.recover(pcm, static_cast<int>(result), 1);
    lk.lock();
    if (result >= 0) {
      allowance -= static_cast<double>(result);
      if (s.generation == seen && tune_at < end) tune_at += result;
    } else if (result == -EPIPE || result == -ESTRPIPE) {
      // Ran dry: catch up with the clock rather than fall behind it.
      if (s.generation == seen && tune_at < end) {
        tune_at = std::max(tune_at, samples_in(now_locked(s) - s.began));
      }
    } else if (result != -EAGAIN) {
      break;
    }
    // More of the tune to hand over; a device that took nothing is given time.
    if (result > 0 && s.generation == seen && tune_at < end) continue;
    s.changed.wait_for(lk, REFILL);
  }
  lk.unlock();
  a.drop(pcm);
  a.close(pcm);
  lk.lock();
  s.device = s.stop || muted.load() ? DEVICE::CLOSED : DEVICE::NONE;
  s.written = true;
  s.changed.notify_all();
}

}  // namespace

void OPEN_SOUND() {
  SOUNDER& s = sounder();
  std::lock_guard lk(s.lock);
  s.music = MUSIC_STATE{};
  if (s.device != DEVICE::NOT_OPENED) return;
  s.device = DEVICE::OPENING;
  // Signals are the main flow's: one it holds back while the settings are saved must not end
  // the program from here. A fault of this thread (a sound plugin's crash) must reach the
  // handler that gives the terminal back, or the kernel ends the program with it raw.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS})
    sigdelset(&all, fault);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  try {
    std::thread(sound_thread).detach();
  } catch (const std::system_error&) {
    s.device = DEVICE::NONE;  // no thread, no sound; the timing needs neither
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

bool SOUND_ACTIVE() {
  SOUNDER& s = sounder();
  std::lock_guard lk(s.lock);
  return sounding_locked(s);
}

void WAIT_SOUND_DONE() {
  SOUNDER& s = sounder();
  std::unique_lock lk(s.lock);
  if (!sounding_locked(s)) return;
  const auto end = s.began + tick_time(static_cast<double>(s.tune.length()));
  SOUND_CLOCK* clock = s.clock;
  lk.unlock();
  sleep_until(clock, end);
}

void STOP_SOUND() {
  SOUNDER& s = sounder();
  std::unique_lock lk(s.lock);
  s.tune = {};
  ++s.generation;
  s.stop = true;
  s.changed.notify_all();
  // Wait for the drop, but never long: an exit must not hang on a stuck device.
  s.changed.wait_for(lk, STOP_GRACE, [&] { return s.device != DEVICE::OPEN; });
}

void STOP_SOUND_NOW() {
  muted.store(true);
}

void use_sound_clock(SOUND_CLOCK* clock) {
  SOUNDER& s = sounder();
  std::lock_guard lk(s.lock);
  s.clock = clock;
  s.tune = {};
  ++s.generation;
  s.changed.notify_all();
}

bool wait_sound_device() {
  SOUNDER& s = sounder();
  std::unique_lock lk(s.lock);
  s.changed.wait(lk, [&] { return s.device != DEVICE::OPENING; });
  return s.device == DEVICE::OPEN;
}

void wait_sound_written() {
  SOUNDER& s = sounder();
  std::unique_lock lk(s.lock);
  s.changed.wait(lk, [&] { return s.written || s.device != DEVICE::OPEN; });
}

}  // namespace telk
