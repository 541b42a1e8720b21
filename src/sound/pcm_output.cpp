#include "sound/pcm_output.hpp"

#include <algorithm>

namespace telk::sound_parts {
namespace {

// The device's buffer holds the lead-in and the editor's whole tune.
constexpr unsigned buffer_time_us = 500000;
constexpr unsigned period_time_us = 10000;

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

}  // namespace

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

}  // namespace telk::sound_parts
