#include "sound/player_thread.hpp"

#include <signal.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "sound/alsa_library.hpp"
#include "sound/pcm_output.hpp"
#include "sound/pcm_stream.hpp"

namespace telk::sound_parts {
namespace {

void sound_thread() {
  alsa_library a{};
  shared_sound& s = sounder();
  std::unique_lock lk(s.lock);
  // Stopped before this thread got to run (an early failure report): nothing is loaded or opened.
  const bool stopped = s.stop || muted.load();
  lk.unlock();
  const bool loaded = !stopped && load_alsa(a);
  if (loaded) quiet_alsa(a);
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

}  // namespace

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

}  // namespace telk::sound_parts
