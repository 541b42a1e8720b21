#pragma once
// Feeding the open stream: the lead-in, the tune's samples as soon as they are known, and
// zeros between tunes.

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

#include "sound/pcm_output.hpp"
#include "sound/player_state.hpp"

namespace telk::sound_parts {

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

extern std::mutex device_lock;  // taken before the state's lock, never after it
extern live_stream* live;       // under device_lock and the state's lock

// The main flow's share, with the state's lock held in `lk`: a tune just queued goes into the
// device at once, so no wake-up of the sounding side stands between the Esc and the tune.
// Never waits on the sounding side.
void feed_from_caller(std::unique_lock<std::mutex>& lk);

enum class stream_end { idle, stopped, failed };

// One stream, from the open to a few idle seconds after the last tune or Esc. It begins with
// a lead-in of silence, for a sound server to cut what it will of a new stream's start; a tune
// goes in whole as soon as it is known, behind what the stream holds. Between tunes the
// stream is kept from running dry with zeros; one that ran dry anyway starts again with a
// fresh lead-in. Called with the state's lock held in `lk`.
stream_end play_stream(live_stream& st, std::unique_lock<std::mutex>& lk);

}  // namespace telk::sound_parts
