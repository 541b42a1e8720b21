// The tune player's life over the run, driven from here alone: its start settings with the
// first frame, its device held around each Esc, the tunes, the bell after a tune, and its end,
// for good, on every way out. A signal's end and exit() silence it through the terminal side's
// hook.

#include "console/failure.hpp"
#include "console/run_state.hpp"
#include "sound/sound.hpp"
#include "terminal/terminal.hpp"

namespace telk::console_parts {

void sound_with_console() {
  // Async-signal-safe, as the hook must be; the sounding side closes the device itself.
  set_ending_hook(stop_sound_now);
}

void sound_with_first_frame() {
  if (run.sound != sound_stage::not_started) return;
  run.sound = sound_stage::started;
  open_sound();
}

void sound_on_esc_byte() {
  prepare_sound();
}

void sound_before_bell() {
  wait_sound_done();
}

void sound_end() {
  if (run.sound != sound_stage::stopped) stop_sound();
  run.sound = sound_stage::stopped;  // no frame may start it again
}

}  // namespace telk::console_parts

namespace telk {

void PLAY_TUNE(std::string_view music) {
  if (!play_music(music)) fatal_error(illegal_function_call, play_tune_address);
}

}  // namespace telk
