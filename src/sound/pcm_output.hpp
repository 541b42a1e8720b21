#pragma once
// Opening the sound device for the player's stream: one channel of 16-bit samples.

#include <cstdint>

#include "sound/alsa_library.hpp"

namespace telk::sound_parts {

constexpr int rate = 48000;
// Silence that opens every stream: a sound server on a loaded machine cuts the first
// milliseconds of a new stream (up to some 30 ms seen, never 50).
constexpr std::int64_t lead_in_samples = rate / 20;

struct pcm_output {
  snd_pcm_t* pcm = nullptr;
  std::int64_t buffer = 0;
  std::int64_t period = 0;
};

// Opens the default device without blocking, its stream starting once the lead-in is in;
// false, with nothing left open, where it cannot be opened or set up.
bool open_output(const alsa_library& a, pcm_output& out);

}  // namespace telk::sound_parts
