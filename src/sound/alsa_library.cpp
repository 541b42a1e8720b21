/*
 * Fills a table of function pointers from the sound library, opened by name while the program
 * runs. load_alsa looks up one symbol for each field through bind, and its result tells whether
 * the table may be used. quiet_alsa calls through that table, so it needs a load_alsa that
 * returned true first.
 */
#include "sound/alsa_library.hpp"

#include <dlfcn.h>

namespace telk::sound_parts {
namespace {

void quiet(const char*, int, const char*, int, const char*, ...) {}

// The pointer type comes from the field passed in, but dlsym matches the name alone: a name paired
// with the wrong field still compiles and is then called with the wrong signature.
template <typename function_type>
bool bind(void* library, const char* name, function_type& function) {
  function = reinterpret_cast<function_type>(dlsym(library, name));
  return function != nullptr;
}

}  // namespace

bool load_alsa(alsa_library& a) {
  // RTLD_NOW makes unresolved symbols fail here rather than at a later call.
  void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!library) return false;
  // The chain stops at the first missing name: without snd_pcm_open, set_error_handler is set,
  // open is null and hw_malloc onward stay untouched.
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

void quiet_alsa(const alsa_library& a) {
  // The handler holds for the whole process, not for one device.
  a.set_error_handler(quiet);
}

}  // namespace telk::sound_parts
