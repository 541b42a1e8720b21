#pragma once
// The sound library's functions that the player calls, found at run time so the program runs
// where the library is missing.

#include <alsa/asoundlib.h>

namespace telk::sound_parts {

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

// False where the library or one of its functions is missing. Never unloaded: its plugins may
// keep threads of their own.
bool load_alsa(alsa_library& a);

// alsa-lib prints its failures to stderr, over the screen, unless told not to.
void quiet_alsa(const alsa_library& a);

}  // namespace telk::sound_parts
