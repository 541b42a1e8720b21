#pragma once
// A tune as it sounds, as data: where each sound lies in ticks since the tune began, when a
// caller may go on, and the samples that stand for it. No clock and no device here; the
// caller passes the elapsed time in.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sound/tune.hpp"

namespace telk {

inline constexpr std::int64_t timer_hz = 1193180;
inline constexpr std::int64_t tick_divisor = 2048;
// Sounds collected but not yet begun; a reader with more waits for room.
inline constexpr std::size_t sound_queue = 38;

// The sounds of the tune now going, from its first, each beginning where the one before ended.
struct timeline {
  std::vector<sound_event> sounds;
  std::vector<std::int64_t> ends;  // tick at which each sound ends

  void add(const sound_event& sound);
  std::int64_t length() const { return ends.empty() ? 0 : ends.back(); }
  std::int64_t start_of(std::size_t i) const { return i == 0 ? 0 : ends[i - 1]; }
};

// The time from the tune's beginning to the start of tick `tick` (rounded up, so that waking
// at it never falls short).
std::chrono::nanoseconds tick_time(double tick);
// Ticks elapsed in `span`.
double ticks_in(std::chrono::nanoseconds span);

// True from the first sound's start until the last has ended.
bool tune_sounding(const timeline& tune, double elapsed);
// Sounds of every kind not begun at `elapsed`.
std::size_t waiting_sounds(const timeline& tune, double elapsed);
// The earliest tick from `elapsed` on at which fewer than sound_queue sounds wait.
double queue_room_at(const timeline& tune, double elapsed);
// The earliest tick from `elapsed` on at which a foreground call returns: at most one tone or
// rest still waits and the sound now playing has at most one tick left (the playing one does
// not count once it is in its last tick).
double foreground_return_at(const timeline& tune, double elapsed);

// The sample at which tick `tick` begins; every length is cut from these boundaries, so
// rounding never adds up along a tune.
std::int64_t sample_of_tick(std::int64_t tick, int rate);
// Square waves at the speaker's frequencies and zeros for silence, from sample `first` of the
// tune on; zeros past its end.
void render_samples(const timeline& tune, int rate, std::int64_t first,
                    std::span<std::int16_t> out);

// Where a stream stands in the tunes it carries: silence first for a new stream, for a
// sound server to cut what it will of its start; a new tune from its first sample, or from
// where the clock stands when the stream is far behind it; zeros past a tune's end.
struct tune_cursor {
  std::int64_t lead_in = 0;      // zeros still owed before anything of a tune
  std::int64_t at = 0;           // the next sample of the tune to write
  std::uint64_t generation = 0;  // the tune it follows
  bool fresh = false;            // a tune it has not yet placed
};

// A new stream; `sounding` when the tune of `generation` is already going.
tune_cursor start_cursor(std::uint64_t generation, bool sounding, std::int64_t lead_in,
                         std::int64_t tune_end);
// Before each write: follows a new tune, and places one not yet placed, `late` samples after
// it began by our clock (behind by more than `max_late`: where the clock stands).
void follow_tune(tune_cursor& cursor, std::uint64_t generation, std::int64_t tune_end,
                 std::int64_t late, std::int64_t max_late);
// The next samples: the zeros owed, then the tune from where the cursor stands.
void render_cursor(const tune_cursor& cursor, const timeline& tune, int rate,
                   std::span<std::int16_t> out);
// After `taken` samples of what render_cursor gave reached the device.
void advance_cursor(tune_cursor& cursor, std::int64_t taken, std::int64_t tune_end);
// After the device ran dry and was prepared again: a fresh lead-in, and the tune on from
// where it stood, or from where the clock stands (`clock_at` samples into the tune) when
// that is more than `max_late` ahead.
void restart_cursor(tune_cursor& cursor, std::int64_t lead_in, std::int64_t clock_at,
                    std::int64_t tune_end, std::int64_t max_late);
// Of `taken` samples that render_cursor gave, those that belong to the tune.
std::int64_t tune_samples_in(const tune_cursor& cursor, std::int64_t tune_end, std::int64_t taken);

struct stream_shape {
  std::int64_t idle_fill;  // zeros kept in the device between tunes
  std::int64_t period;     // the device's step
};
// How many samples to write now: the zeros owed and every sample of the tune not yet written,
// all at once; nothing more while the tune sounds by the clock (`sounding`); between tunes
// zeros to keep `idle_fill` of them `queued`, no more than `clock_room` (our clock's samples
// not yet matched by zeros) allows beyond that, so a device without a clock of its own, which
// takes everything at once, is held to ours.
std::int64_t stream_wants(const tune_cursor& cursor, std::int64_t tune_end, bool sounding,
                          std::int64_t queued, std::int64_t clock_room, const stream_shape& shape);

}  // namespace telk
