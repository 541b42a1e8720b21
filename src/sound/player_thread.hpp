#pragma once
// The sounding side: a thread that sleeps until an Esc or a tune wants the device, then loads
// the library (once), opens the device, plays until a few idle seconds have passed and gives
// the device back, so neither the editor nor the sound server does anything while the
// operator thinks, and other programs may use the device meanwhile.

#include "sound/player_state.hpp"

namespace telk::sound_parts {

// With the state's lock held: the device is wanted for a while longer. The first call starts
// the sounding side; a device already open is kept.
void want_device_locked(shared_sound& s);

}  // namespace telk::sound_parts
