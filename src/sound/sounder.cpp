/*
 * Turns a timeline of sounds into answers about elapsed ticks and into 16-bit samples, and tracks
 * how far an output stream has got through them. Both the tick questions and the rendering start
 * from a binary search over the running end times. A cursor begins in start_cursor, then goes
 * round follow_tune, stream_wants, render_cursor and advance_cursor. Rendering leaves the cursor
 * alone, so advance_cursor must be told how many samples were really taken.
 */
#include "sound/sounder.hpp"

#include <algorithm>

namespace telk {
namespace {

// Loud enough to hear, far from clipping once a mixer adds other streams.
constexpr std::int16_t amplitude = 6000;

// The first sound not ended at `elapsed`; sounds.size() when all are over.
std::size_t playing_at(const timeline& tune, double elapsed) {
  // Finds the first end strictly above `elapsed`, so a sound ending exactly then counts as over.
  const auto it =
      std::upper_bound(tune.ends.begin(), tune.ends.end(), elapsed,
                       [](double e, std::int64_t end) { return e < static_cast<double>(end); });
  return static_cast<std::size_t>(it - tune.ends.begin());
}

}  // namespace

// Ends are running totals: sounds of 10, 5 and 20 ticks give 10, 15 and 35. Ticks must not be
// negative, or the searches lose their ascending order.
void timeline::add(const sound_event& sound) {
  sounds.push_back(sound);
  ends.push_back(length() + sound.ticks);
}

std::chrono::nanoseconds tick_time(double tick) {
  // Rounded up by hand: std::ceil alone would make the program load the maths library.
  const double exact = tick * tick_divisor * 1e9 / timer_hz;
  auto whole = static_cast<std::int64_t>(exact);
  // The cast drops the fraction, so tick 1, at about 1716421.66 ns, becomes 1716422.
  if (static_cast<double>(whole) < exact) ++whole;
  return std::chrono::nanoseconds(whole);
}

double ticks_in(std::chrono::nanoseconds span) {
  return static_cast<double>(span.count()) * timer_hz / (tick_divisor * 1e9);
}

bool tune_sounding(const timeline& tune, double elapsed) {
  return !tune.sounds.empty() && elapsed >= 0 && elapsed < static_cast<double>(tune.length());
}

std::size_t waiting_sounds(const timeline& tune, double elapsed) {
  const std::size_t playing = playing_at(tune, elapsed);
  // Without this return the unsigned subtraction below would wrap once the tune is over.
  if (playing >= tune.sounds.size()) return 0;
  // The playing one has begun; so have all before it.
  return tune.sounds.size() - playing - 1;
}

// With 50 sounds, room comes when sound 12 begins, since 50 - 12 - 1 = 37 still wait.
double queue_room_at(const timeline& tune, double elapsed) {
  if (waiting_sounds(tune, elapsed) < sound_queue) return elapsed;
  // Room comes when the sound sound_queue places from the end begins.
  return static_cast<double>(tune.start_of(tune.sounds.size() - sound_queue));
}

double foreground_return_at(const timeline& tune, double elapsed) {
  const std::size_t size = tune.sounds.size();
  std::size_t notes_after = 0;  // tones and rests behind sound i
  for (std::size_t i = playing_at(tune, elapsed) + 1; i < size; ++i) {
    if (tune.sounds[i].kind != sound_kind::silence) ++notes_after;
  }
  // Steps forward until one tone or rest is left behind sound i. Three legato notes of 10 ticks,
  // asked at 0, give 19, the last tick of the second.
  for (std::size_t i = playing_at(tune, elapsed); i < size; ++i) {
    if (notes_after == 0) return std::max(elapsed, static_cast<double>(tune.start_of(i)));
    if (notes_after == 1) return std::max(elapsed, static_cast<double>(tune.ends[i] - 1));
    // At least two notes lie behind i here, so i + 1 is in range.
    if (tune.sounds[i + 1].kind != sound_kind::silence) --notes_after;
  }
  return elapsed;
}

// At rate 44100, ticks 1, 2 and 3 begin at samples 75, 151 and 227, where adding up 75s would
// reach only 225.
std::int64_t sample_of_tick(std::int64_t tick, int rate) {
  return tick * tick_divisor * rate / timer_hz;
}

void render_samples(const timeline& tune, int rate, std::int64_t first,
                    std::span<std::int16_t> out) {
  const auto end_sample = [&](std::size_t i) { return sample_of_tick(tune.ends[i], rate); };
  std::size_t i =
      static_cast<std::size_t>(std::upper_bound(tune.ends.begin(), tune.ends.end(), first,
                                                [&](std::int64_t n, std::int64_t end) {
                                                  return n < sample_of_tick(end, rate);
                                                }) -
                               tune.ends.begin());
  for (std::size_t k = 0; k < out.size(); ++k) {
    const std::int64_t n = first + static_cast<std::int64_t>(k);
    while (i < tune.sounds.size() && end_sample(i) <= n) ++i;
    if (i == tune.sounds.size() || tune.sounds[i].frequency <= 0) {
      out[k] = 0;
      continue;
    }
    // One period of the speaker is rate * divisor / timer_hz samples; this keeps it exact.
    const std::int64_t divisor = timer_hz / tune.sounds[i].frequency;
    const std::int64_t period = rate * divisor;
    const std::int64_t begin = i == 0 ? 0 : end_sample(i - 1);
    // Counted from the sound's own first sample, so each tone starts on its high half and a tune
    // rendered in pieces joins without a jump.
    const std::int64_t phase = ((n - begin) * timer_hz) % period;
    out[k] = 2 * phase < period ? amplitude : static_cast<std::int16_t>(-amplitude);
  }
}

tune_cursor start_cursor(std::uint64_t generation, bool sounding, std::int64_t lead_in,
                         std::int64_t tune_end) {
  return {lead_in, sounding ? 0 : tune_end, generation, sounding};
}

void follow_tune(tune_cursor& cursor, std::uint64_t generation, std::int64_t tune_end,
                 std::int64_t late, std::int64_t max_late) {
  if (cursor.generation != generation) {
    cursor.generation = generation;
    cursor.fresh = true;
    cursor.at = 0;
  }
  // While the tune has no samples `fresh` stays set, so placing waits for the first call that
  // finds some.
  if (cursor.fresh && cursor.at < tune_end) {
    cursor.at = late > max_late ? late : 0;
    cursor.fresh = false;
  }
}

void render_cursor(const tune_cursor& cursor, const timeline& tune, int rate,
                   std::span<std::int16_t> out) {
  const std::size_t zeros =
      static_cast<std::size_t>(std::clamp<std::int64_t>(cursor.lead_in, 0, std::ssize(out)));
  std::fill_n(out.begin(), zeros, std::int16_t{0});
  render_samples(tune, rate, cursor.at, out.subspan(zeros));
}

void advance_cursor(tune_cursor& cursor, std::int64_t taken, std::int64_t tune_end) {
  const std::int64_t lead = std::min(cursor.lead_in, taken);
  cursor.lead_in -= lead;
  // Stopping at tune_end keeps idle zeros from moving the cursor on, so sounds added later to the
  // same tune are not skipped.
  if (cursor.at < tune_end) cursor.at = std::min(tune_end, cursor.at + taken - lead);
}

void restart_cursor(tune_cursor& cursor, std::int64_t lead_in, std::int64_t clock_at,
                    std::int64_t tune_end, std::int64_t max_late) {
  cursor.lead_in = lead_in;
  // The position only ever moves forward, and a clock past the end leaves nothing more to write.
  if (cursor.at < tune_end && clock_at - cursor.at > max_late) {
    cursor.at = std::min(clock_at, tune_end);
  }
}

// Call before advance_cursor, as it needs the lead-in and position the samples were rendered from.
std::int64_t tune_samples_in(const tune_cursor& cursor, std::int64_t tune_end, std::int64_t taken) {
  const std::int64_t lead = std::min(cursor.lead_in, taken);
  return std::clamp<std::int64_t>(std::min(taken - lead, tune_end - cursor.at), 0, taken);
}

std::int64_t stream_wants(const tune_cursor& cursor, std::int64_t tune_end, bool sounding,
                          std::int64_t queued, std::int64_t clock_room, const stream_shape& shape) {
  if (cursor.at < tune_end) return cursor.lead_in + tune_end - cursor.at;
  if (sounding) return cursor.lead_in;
  // With idle_fill 1000 and period 200, 900 queued asks for 300, and 1000 queued asks for none.
  std::int64_t want = queued < shape.idle_fill ? shape.idle_fill + shape.period - queued : 0;
  // A negative clock_room eats into the allowance, which stops a device that always reports an
  // empty queue from taking zeros endlessly.
  want = std::min(want, clock_room + shape.idle_fill + shape.period);
  return std::max(want, cursor.lead_in);
}

}  // namespace telk
