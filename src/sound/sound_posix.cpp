#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <poll.h>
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

constexpr int rate = 48000;
// What the device is kept holding; a tune is heard that much after it begins. Waking on the
// device, 20 ms still lost the end of a tune once in 100 runs with 8 busy loops on 15 cores;
// 30 ms puts the first note past 60 ms after the Esc through PipeWire.
constexpr unsigned latency_us = 25000;
// How long the device is kept after the last Esc or tune, before it is given back.
constexpr auto hold = std::chrono::seconds(3);
// A tune whose device opened later than this joins it where it stands.
constexpr auto max_late = std::chrono::milliseconds(100);
// The longest wait on the device between looks at a stop.
constexpr auto wait_limit = std::chrono::milliseconds(10);
// A healthy device drops in well under this; a stopped sound server never does, and the
// process's end gives the device back anyway.
constexpr auto stop_grace = std::chrono::milliseconds(20);

enum class device_state { not_opened, idle, opening, open, none, closed };

// Everything both sides touch, under one lock. Allocated once and never freed, so exit
// handlers and the detached sounding thread never meet a destroyed mutex.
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
  bool written = true;  // every sample of the tune is with the device
  sound_clock* clock = nullptr;
};

shared_sound& sounder() {
  static shared_sound& state = *new shared_sound;
  return state;
}

// Set from a signal handler; a lock-free flag is all such a handler may touch.
std::atomic<bool> muted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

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
      const auto wake = s.began + tick_time(queue_room_at(s.tune, e));
      sound_clock* clock = s.clock;
      lk.unlock();
      sleep_until(clock, wake);
      lk.lock();
      if (s.generation != generation) return parse.ok;  // stopped meanwhile
    }
    s.tune.add(parse.sounds[k]);
    s.written = false;
    hold_after_tune_locked(s);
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

namespace {

// --- The device ---

void quiet(const char*, int, const char*, int, const char*, ...) {}

struct alsa_library {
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
  decltype(&snd_pcm_poll_descriptors_count) poll_count;
  decltype(&snd_pcm_poll_descriptors) poll_descriptors;
  decltype(&snd_pcm_poll_descriptors_revents) poll_revents;
  decltype(&snd_pcm_drop) drop;
  decltype(&snd_pcm_recover) recover;
  decltype(&snd_pcm_close) close;
};

template <typename function_type>
bool bind(void* library, const char* name, function_type& function) {
  function = reinterpret_cast<function_type>(dlsym(library, name));
  return function != nullptr;
}

// Loaded at run time, so the program runs where the library is missing. Never unloaded:
// its plugins may keep threads of their own.
bool load_alsa(alsa_library& a) {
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
         bind(library, "snd_pcm_poll_descriptors_count", a.poll_count) &&
         bind(library, "snd_pcm_poll_descriptors", a.poll_descriptors) &&
         bind(library, "snd_pcm_poll_descriptors_revents", a.poll_revents) &&
         bind(library, "snd_pcm_drop", a.drop) && bind(library, "snd_pcm_recover", a.recover) &&
         bind(library, "snd_pcm_close", a.close);
}

// Starts playing only once the buffer is full, also after a recovery, so a stream never
// starts (or starts again) half empty and runs dry at once; plays zeros rather than stale
// data if it runs dry after a tune. The zeros are a nicety some plugins refuse; false when
// even the start could not be set.
bool set_software_params(const alsa_library& a, snd_pcm_t* pcm, snd_pcm_uframes_t buffer) {
  snd_pcm_sw_params_t* params = nullptr;
  if (a.sw_malloc(&params) < 0) return false;
  snd_pcm_uframes_t boundary = 0;
  bool ok = false;
  for (const bool zeros : {true, false}) {
    ok = a.sw_current(pcm, params) >= 0 && a.sw_set_start_threshold(pcm, params, buffer) >= 0 &&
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
  return span.count() * rate / 1'000'000'000;
}

struct pcm_output {
  snd_pcm_t* pcm = nullptr;
  snd_pcm_uframes_t buffer = 0;
  snd_pcm_uframes_t period = 0;
  std::vector<pollfd> fds;
};

// The buffer is kept full, as a player that waits on the device does: through a sound
// server it is what the server holds for us, and it must outlast our slowest wake-up on a
// busy machine, one server cycle and the period the server asks for at a time.
bool open_output(const alsa_library& a, pcm_output& out) {
  if (a.open(&out.pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
  const bool set = a.set_params(out.pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, rate,
                                1, latency_us) >= 0 &&
                   a.get_params(out.pcm, &out.buffer, &out.period) >= 0 && out.buffer > 0;
  const int count = set ? a.poll_count(out.pcm) : 0;
  if (count > 0) {
    out.fds.resize(static_cast<std::size_t>(count));
    set_software_params(a, out.pcm, out.buffer);
    if (a.poll_descriptors(out.pcm, out.fds.data(), static_cast<unsigned>(count)) == count) {
      return true;
    }
  }
  a.close(out.pcm);
  return false;
}

// Until the device has room (or the time is up); false when the device failed.
bool wait_for_room(const alsa_library& a, pcm_output& out, int timeout_ms) {
  for (auto& fd : out.fds) fd.revents = 0;
  const int ready = ::poll(out.fds.data(), out.fds.size(), timeout_ms);
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;
  unsigned short revents = 0;
  if (a.poll_revents(out.pcm, out.fds.data(), static_cast<unsigned>(out.fds.size()), &revents) <
      0) {
    return false;
  }
  return (revents & (POLLERR | POLLNVAL)) == 0;
}

// Room in the device; nothing once it has failed. A device that ran dry is prepared again
// and says so through `recovered`.
std::optional<std::int64_t> room(const alsa_library& a, snd_pcm_t* pcm, bool& recovered) {
  snd_pcm_sframes_t avail = a.avail_update(pcm);
  if (avail == -EPIPE || avail == -ESTRPIPE) {
    if (a.recover(pcm, static_cast<int>(avail), 1) < 0) return std::nullopt;
    recovered = true;
    avail = a.avail_update(pcm);
  }
  if (avail < 0) return std::nullopt;
  return avail;
}

enum class stream_end { idle, stopped, failed };

bool wanted_locked(const shared_sound& s, steady_clock::time_point now) {
  return now < s.hold_until || sounding_locked(s) || !s.written;
}

// One stream, from the open to a few idle seconds after the last tune or Esc. The first
// buffer is silence: a sound server cuts the first milliseconds of a stream, so a tune
// only ever joins a stream already going. The device's own clock paces the writes; only
// one that has none (it takes everything at once) is held to ours.
stream_end play_stream(const alsa_library& a, pcm_output& out, std::unique_lock<std::mutex>& lk) {
  shared_sound& s = sounder();
  const auto opened = steady_clock::now();
  const auto buffer = static_cast<std::int64_t>(out.buffer);
  const auto period = static_cast<std::int64_t>(out.period);
  // Samples written since the open; a device without a clock of its own is held to a
  // little over our rate beyond its first buffer, which a clocked one never reaches.
  std::int64_t written = 0;
  tune_cursor cursor =
      start_cursor(s.generation, sounding_locked(s), buffer, sample_of_tick(s.tune.length(), rate));
  std::vector<std::int16_t> samples;
  while (!s.stop && !muted.load()) {
    const std::int64_t end = sample_of_tick(s.tune.length(), rate);
    // A device that opened late plays the tune whole a little late; one far behind joins
    // it where it stands.
    follow_tune(cursor, s.generation, end, samples_in(now_locked(s) - s.began),
                samples_in(max_late));
    if (cursor.at >= end && !s.written) {
      s.written = true;
      s.changed.notify_all();
    }
    if (!wanted_locked(s, steady_clock::now())) return stream_end::idle;
    lk.unlock();
    bool recovered = false;
    const auto free = room(a, out.pcm, recovered);
    const auto now = steady_clock::now();
    const std::int64_t allowed = buffer + period + samples_in(now - opened) * 101 / 100 - written;
    lk.lock();
    if (!free) return stream_end::failed;
    if (s.generation != cursor.generation) continue;
    // Ran dry: on with the clock rather than behind it.
    if (recovered) catch_up(cursor, samples_in(now_locked(s) - s.began), end);
    const std::int64_t want = std::min(*free, allowed);
    if (want > 0) {
      samples.resize(static_cast<std::size_t>(want));
      // Zeros past the tune's end: the silence that keeps the stream going.
      render_cursor(cursor, s.tune, rate, samples);
      lk.unlock();
      snd_pcm_sframes_t result = a.writei(out.pcm, samples.data(), samples.size());
      if ((result == -EPIPE || result == -ESTRPIPE) &&
          a.recover(out.pcm, static_cast<int>(result), 1) >= 0) {
        result = -EAGAIN;  // the next round catches up
      }
      lk.lock();
      if (result >= 0) {
        written += result;
        advance_cursor(cursor, result, end);
      } else if (result != -EAGAIN) {
        return stream_end::failed;
      }
      if (result > 0) continue;
    }
    lk.unlock();
    bool ok = true;
    if (*free <= 0 || want == *free) {
      // Full: the device says when it has room. The timeout sees a stop, or a server
      // that has stopped answering.
      ok = wait_for_room(a, out, static_cast<int>(wait_limit.count()));
    } else {
      // Held to our clock: until a period more is allowed.
      std::this_thread::sleep_for(std::chrono::nanoseconds(
          std::max<std::int64_t>(period - allowed, 1) * 1'000'000'000 / rate));
    }
    lk.lock();
    if (!ok) return stream_end::failed;
  }
  return stream_end::stopped;
}

// The sounding side: sleeps until an Esc or a tune wants the device, then loads the
// library (once), opens the device, plays until a few idle seconds have passed and gives
// the device back, so neither the editor nor the sound server does anything while the
// operator thinks, and other programs may use the device meanwhile.
void sound_thread() {
  alsa_library a{};
  shared_sound& s = sounder();
  std::unique_lock lk(s.lock);
  // Stopped before this thread got to run (an early failure report): nothing is loaded or opened.
  const bool stopped = s.stop || muted.load();
  lk.unlock();
  const bool loaded = !stopped && load_alsa(a);
  // alsa-lib prints its failures to stderr, over the screen, unless told not to.
  if (loaded) a.set_error_handler(quiet);
  lk.lock();
  while (loaded) {
    s.device = device_state::idle;
    s.changed.notify_all();
    s.changed.wait(lk, [&] { return s.stop || wanted_locked(s, steady_clock::now()); });
    if (s.stop) break;
    s.device = device_state::opening;
    lk.unlock();
    pcm_output out;
    const bool opened = open_output(a, out);
    lk.lock();
    if (!opened) break;
    s.device = device_state::open;
    s.changed.notify_all();
    const stream_end ended = play_stream(a, out, lk);
    lk.unlock();
    a.drop(out.pcm);
    a.close(out.pcm);
    lk.lock();
    if (ended != stream_end::idle) break;
  }
  s.device = s.stop || muted.load() ? device_state::closed : device_state::none;
  s.written = true;
  s.changed.notify_all();
}

// The first call starts the sounding side; a device already open is kept a while longer.
void want_device_locked(shared_sound& s) {
  s.hold_until = std::max(s.hold_until, steady_clock::now() + hold);
  if (s.device == device_state::not_opened && !s.stop) {
    s.device = device_state::opening;
    // Signals are the main flow's: one it holds back while the settings are saved must not
    // end the program from here. A fault of this thread (a sound plugin's crash) must reach the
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
      s.device = device_state::none;  // no thread, no sound; the timing needs neither
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  s.changed.notify_all();
}

}  // namespace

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
