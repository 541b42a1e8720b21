#include "sound/pcm_stream.hpp"

#include <algorithm>

namespace telk::sound_parts {

std::mutex device_lock;
live_stream* live = nullptr;

namespace {

// What the stream holds between tunes, in zeros: a tune that comes then is heard that much
// later; a wake-up later than that lets the stream run dry, which costs a fresh lead-in.
constexpr std::int64_t idle_fill_samples = rate / 40;
// A tune whose device opened later than this joins it where it stands; sooner, it plays
// whole, late. Longer than the editor's tune, since loading the sound library on a loaded
// machine can take a good part of it, and a whole tune late beats one without its start.
constexpr auto max_late = std::chrono::milliseconds(300);
// The sounding side's waits between looks at the stream.
constexpr auto min_wait = std::chrono::milliseconds(2);
constexpr auto wait_limit = std::chrono::milliseconds(10);

std::int64_t samples_in(nanoseconds span) {
  return span.count() * rate / 1'000'000'000;
}

nanoseconds time_of(std::int64_t samples) {
  return nanoseconds(samples * 1'000'000'000 / rate);
}

enum class feed_result { fed, ran_dry, failed };

// Writes what the stream wants now: its lead-in, every sample of a tune not yet written, or
// zeros to keep it from running dry. Called with device_lock held and the state's lock in
// `lk`, which it lets go around the library's calls. `caller`: the main flow, which leaves a
// stream that ran dry (and a stream not yet started) to the sounding side, since preparing and
// starting one waits on the server.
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

}  // namespace

void feed_from_caller(std::unique_lock<std::mutex>& lk) {
  shared_sound& s = sounder();
  lk.unlock();
  std::unique_lock device(device_lock, std::try_to_lock);
  lk.lock();
  if (!device.owns_lock() || !live || s.stop || muted.load()) return;
  if (feed_locked(*live, lk, true) != feed_result::fed) s.changed.notify_all();
}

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

}  // namespace telk::sound_parts
