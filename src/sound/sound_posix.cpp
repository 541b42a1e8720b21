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

constexpr int rate = 48000;
// Silence that opens every stream: a sound server on a loaded machine cuts the first
// milliseconds of a new stream (up to some 30 ms seen, never 50).
constexpr std::int64_t lead_in_samples = rate / 20;
// What the stream holds between tunes, in zeros: a tune that comes then is heard that much
// later; a wake-up later than that lets the stream run dry, which costs a fresh lead-in.
constexpr std::int64_t idle_fill_samples = rate / 40;
// The device's buffer holds the lead-in and the editor's whole tune.
constexpr unsigned buffer_time_us = 500000;
constexpr unsigned period_time_us = 10000;
// How long the device is kept after the last Esc or tune, before it is given back.
constexpr auto hold = std::chrono::seconds(3);
// A tune whose device opened later than this joins it where it stands; sooner, it plays
// whole, late. Longer than the editor's tune, since loading the sound library on a loaded
// machine can take a good part of it, and a whole tune late beats one without its start.
constexpr auto max_late = std::chrono::milliseconds(300);
// The sounding side's waits between looks at the stream.
constexpr auto min_wait = std::chrono::milliseconds(2);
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
  bool written = true;       // every sample of the tune is with the device
  bool more_coming = false;  // the reader waits for room: the tune goes on behind its end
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

// Hands a tune just queued to the device from the caller's side.
void feed_from_caller(std::unique_lock<std::mutex>& lk);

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

namespace {

// --- The device ---

void quiet(const char*, int, const char*, int, const char*, ...) {}

struct alsa_library {
  decltype(&snd_lib_error_set_handler) set_error_handler;
  decltype(&snd_pcm_open) open;
  decltype(&snd_pcm_hw_params_malloc) hw_malloc;
  decltype(&snd_pcm_hw_params_free) hw_free;
  decltype(&snd_pcm_hw_params_any) hw_any;
  decltype(&snd_pcm_hw_params_set_access) hw_set_access;
  decltype(&snd_pcm_hw_params_set_format) hw_set_format;
  decltype(&snd_pcm_hw_params_set_channels) hw_set_channels;
  decltype(&snd_pcm_hw_params_set_rate) hw_set_rate;
  decltype(&snd_pcm_hw_params_set_rate_resample) hw_set_rate_resample;
  decltype(&snd_pcm_hw_params_set_period_time_near) hw_set_period_time_near;
  decltype(&snd_pcm_hw_params_set_buffer_time_near) hw_set_buffer_time_near;
  decltype(&snd_pcm_hw_params) hw_params;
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
  decltype(&snd_pcm_state) state;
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
         bind(library, "snd_pcm_hw_params_malloc", a.hw_malloc) &&
         bind(library, "snd_pcm_hw_params_free", a.hw_free) &&
         bind(library, "snd_pcm_hw_params_any", a.hw_any) &&
         bind(library, "snd_pcm_hw_params_set_access", a.hw_set_access) &&
         bind(library, "snd_pcm_hw_params_set_format", a.hw_set_format) &&
         bind(library, "snd_pcm_hw_params_set_channels", a.hw_set_channels) &&
         bind(library, "snd_pcm_hw_params_set_rate", a.hw_set_rate) &&
         bind(library, "snd_pcm_hw_params_set_rate_resample", a.hw_set_rate_resample) &&
         bind(library, "snd_pcm_hw_params_set_period_time_near", a.hw_set_period_time_near) &&
         bind(library, "snd_pcm_hw_params_set_buffer_time_near", a.hw_set_buffer_time_near) &&
         bind(library, "snd_pcm_hw_params", a.hw_params) &&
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
         bind(library, "snd_pcm_state", a.state) && bind(library, "snd_pcm_drop", a.drop) &&
         bind(library, "snd_pcm_recover", a.recover) && bind(library, "snd_pcm_close", a.close);
}

// A stream starts once its lead-in is in, also after a recovery; plays zeros rather than
// stale data if it runs dry after a tune. The zeros are a nicety some plugins refuse; false
// when even the start could not be set.
bool set_software_params(const alsa_library& a, snd_pcm_t* pcm, snd_pcm_uframes_t start) {
  snd_pcm_sw_params_t* params = nullptr;
  if (a.sw_malloc(&params) < 0) return false;
  snd_pcm_uframes_t boundary = 0;
  bool ok = false;
  for (const bool zeros : {true, false}) {
    ok = a.sw_current(pcm, params) >= 0 && a.sw_set_start_threshold(pcm, params, start) >= 0 &&
         (!zeros || (a.sw_get_boundary(params, &boundary) >= 0 &&
                     a.sw_set_silence_threshold(pcm, params, 0) >= 0 &&
                     a.sw_set_silence_size(pcm, params, boundary) >= 0)) &&
         a.sw_params(pcm, params) >= 0;
    if (ok) break;
  }
  a.sw_free(params);
  return ok;
}

// A buffer that holds a whole tune and its lead-in, filled only as far as the stream needs;
// short periods, so a sound server asks for little at a time and adds little latency.
bool set_hardware_params(const alsa_library& a, snd_pcm_t* pcm) {
  snd_pcm_hw_params_t* params = nullptr;
  if (a.hw_malloc(&params) < 0) return false;
  unsigned buffer_us = buffer_time_us;
  unsigned period_us = period_time_us;
  int dir = 0;
  const bool ok = a.hw_any(pcm, params) >= 0 &&
                  a.hw_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
                  a.hw_set_format(pcm, params, SND_PCM_FORMAT_S16) >= 0 &&
                  a.hw_set_channels(pcm, params, 1) >= 0 &&
                  a.hw_set_rate_resample(pcm, params, 1) >= 0 &&
                  a.hw_set_rate(pcm, params, rate, 0) >= 0 &&
                  a.hw_set_buffer_time_near(pcm, params, &buffer_us, &dir) >= 0 &&
                  a.hw_set_period_time_near(pcm, params, &period_us, &dir) >= 0 &&
                  a.hw_params(pcm, params) >= 0;
  a.hw_free(params);
  return ok;
}

std::int64_t samples_in(nanoseconds span) {
  return span.count() * rate / 1'000'000'000;
}

nanoseconds time_of(std::int64_t samples) {
  return nanoseconds(samples * 1'000'000'000 / rate);
}

struct pcm_output {
  snd_pcm_t* pcm = nullptr;
  std::int64_t buffer = 0;
  std::int64_t period = 0;
};

bool open_output(const alsa_library& a, pcm_output& out) {
  if (a.open(&out.pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
  snd_pcm_uframes_t buffer = 0;
  snd_pcm_uframes_t period = 0;
  if (set_hardware_params(a, out.pcm) && a.get_params(out.pcm, &buffer, &period) >= 0 &&
      buffer > 0) {
    out.buffer = static_cast<std::int64_t>(buffer);
    out.period = static_cast<std::int64_t>(period);
    const auto start = std::min<std::int64_t>(lead_in_samples, out.buffer);
    if (set_software_params(a, out.pcm, static_cast<snd_pcm_uframes_t>(start))) return true;
  }
  a.close(out.pcm);
  return false;
}

// The stream the sounding side opened; either side may feed it, one at a time.
struct live_stream {
  const alsa_library* a = nullptr;
  pcm_output out;
  tune_cursor cursor;
  steady_clock::time_point opened;
  std::int64_t paced = 0;  // zeros written, which a device without a clock is held to ours by
  int dry = -EPIPE;        // how the device said it ran dry: an underrun or a suspend
  std::vector<std::int16_t> samples;
};

std::mutex device_lock;  // taken before the state's lock, never after it

enum class feed_result { fed, ran_dry, failed };

// Writes what the stream wants now: its lead-in, every sample of a tune not yet written, or
// zeros to keep it from running dry. Called with device_lock
// held and the state's lock in `lk`, which it lets go around the library's calls. `caller`:
// the main flow, which leaves a stream that ran dry (and a stream not yet started) to the
// sounding side, since preparing and starting one waits on the server.
feed_result feed_locked(live_stream& st, std::unique_lock<std::mutex>& lk, bool caller) {
  shared_sound& s = sounder();
  const alsa_library& a = *st.a;
  const std::int64_t end = sample_of_tick(s.tune.length(), rate);
  // A device that opened late plays the tune whole a little late; one far behind joins it
  // where it stands.
  follow_tune(st.cursor, s.generation, end, samples_in(now_locked(s) - s.began),
              samples_in(max_late));
  const std::uint64_t generation = st.cursor.generation;
  lk.unlock();
  if (caller && a.state(st.out.pcm) != SND_PCM_STATE_RUNNING) {
    lk.lock();
    return feed_result::ran_dry;  // not started yet, or stopped: the sounding side's to mend
  }
  const snd_pcm_sframes_t avail = a.avail_update(st.out.pcm);
  const auto now = steady_clock::now();
  lk.lock();
  if (avail == -EPIPE || avail == -ESTRPIPE) {
    st.dry = static_cast<int>(avail);
    return feed_result::ran_dry;
  }
  if (avail < 0) return feed_result::failed;
  if (s.generation != generation) return feed_result::fed;  // the next round follows it
  const std::int64_t want = stream_wants(st.cursor, end, sounding_locked(s), st.out.buffer - avail,
                                         samples_in(now - st.opened) * 101 / 100 - st.paced,
                                         {idle_fill_samples, st.out.period});
  const std::int64_t count = std::min<std::int64_t>(want, avail);
  if (count <= 0) return feed_result::fed;
  st.samples.resize(static_cast<std::size_t>(count));
  render_cursor(st.cursor, s.tune, rate, st.samples);
  lk.unlock();
  const snd_pcm_sframes_t result = a.writei(st.out.pcm, st.samples.data(), st.samples.size());
  lk.lock();
  if (result == -EPIPE || result == -ESTRPIPE) {
    st.dry = static_cast<int>(result);
    return feed_result::ran_dry;
  }
  if (result == -EAGAIN) return feed_result::fed;
  if (result < 0) return feed_result::failed;
  const std::int64_t tune_part = tune_samples_in(st.cursor, end, result);
  st.paced += result - tune_part;
  advance_cursor(st.cursor, result, end);
  if (st.cursor.at >= end && !s.written && s.generation == generation) {
    s.written = true;
    s.changed.notify_all();
  }
  return feed_result::fed;
}

live_stream* live = nullptr;  // under device_lock and the state's lock

// The main flow's share: a tune just queued goes into the device at once, so no wake-up of
// the sounding side stands between the Esc and the tune. Never waits on the sounding side.
void feed_from_caller(std::unique_lock<std::mutex>& lk) {
  shared_sound& s = sounder();
  lk.unlock();
  std::unique_lock device(device_lock, std::try_to_lock);
  lk.lock();
  if (!device.owns_lock() || !live || s.stop || muted.load()) return;
  if (feed_locked(*live, lk, true) != feed_result::fed) s.changed.notify_all();
}

bool wanted_locked(const shared_sound& s, steady_clock::time_point now) {
  return now < s.hold_until || sounding_locked(s) || !s.written;
}

enum class stream_end { idle, stopped, failed };

// One stream, from the open to a few idle seconds after the last tune or Esc. It begins with
// a lead-in of silence, for a sound server to cut what it will of a new stream's start; a tune
// goes in whole as soon as it is known, behind what the stream holds. Between tunes the
// stream is kept from running dry with zeros; one that ran dry anyway starts again with a
// fresh lead-in.
stream_end play_stream(live_stream& st, std::unique_lock<std::mutex>& lk) {
  shared_sound& s = sounder();
  const alsa_library& a = *st.a;
  while (!s.stop && !muted.load()) {
    if (!wanted_locked(s, steady_clock::now())) return stream_end::idle;
    lk.unlock();
    feed_result fed = feed_result::fed;
    std::int64_t queued = 0;
    {
      std::lock_guard device(device_lock);
      lk.lock();
      fed = feed_locked(st, lk, false);
      if (fed == feed_result::ran_dry) {
        lk.unlock();
        const bool recovered = a.recover(st.out.pcm, st.dry, 1) >= 0;
        lk.lock();
        if (!recovered) return stream_end::failed;
        restart_cursor(st.cursor, lead_in_samples, samples_in(now_locked(s) - s.began),
                       sample_of_tick(s.tune.length(), rate), samples_in(max_late));
        st.opened = steady_clock::now();
        st.paced = 0;
        continue;
      }
      if (fed == feed_result::failed) return stream_end::failed;
      lk.unlock();
      const snd_pcm_sframes_t avail = a.avail_update(st.out.pcm);
      lk.lock();
      queued = avail >= 0 ? st.out.buffer - avail : 0;
    }
    // Back when the zeros run low, or at once for a new tune or a stop.
    const nanoseconds wait =
        std::clamp<nanoseconds>(time_of(queued - idle_fill_samples), min_wait, wait_limit);
    const std::uint64_t generation = s.generation;
    const std::size_t sounds = s.tune.sounds.size();
    s.changed.wait_for(lk, wait, [&] {
      return s.stop || muted.load() || s.generation != generation || s.tune.sounds.size() != sounds;
    });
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
    live_stream st;
    st.a = &a;
    const bool opened = open_output(a, st.out);
    lk.lock();
    if (!opened) break;
    st.opened = steady_clock::now();
    st.cursor = start_cursor(s.generation, sounding_locked(s), lead_in_samples,
                             sample_of_tick(s.tune.length(), rate));
    lk.unlock();
    {
      std::lock_guard device(device_lock);
      lk.lock();
      live = &st;
      s.device = device_state::open;
      s.changed.notify_all();
    }
    const stream_end ended = play_stream(st, lk);
    lk.unlock();
    {
      std::lock_guard device(device_lock);
      lk.lock();
      live = nullptr;
      lk.unlock();
      a.drop(st.out.pcm);
      a.close(st.out.pcm);
    }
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
