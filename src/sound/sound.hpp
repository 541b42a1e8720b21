#pragma once
// The tune player: music strings sounded beside the main flow, timed by our own clock, heard
// through the sound device where there is one.

#include <chrono>
#include <string_view>

namespace telk {

// At program start: the player's start settings. Nothing of the sound library is loaded yet.
void open_sound();

// An Esc byte has come in, so a tune may follow: the sound library is loaded (the first time)
// and the device opened in the background, its stream going before the tune begins; the
// device is given back a few idle seconds later. Cheap enough to call for every Esc byte.
void prepare_sound();

// Set from the start of a tune's first sound until its last has ended.
bool SOUND_ACTIVE();

// Returns once SOUND_ACTIVE is clear; the bell waits here.
void wait_sound_done();

// Stops any sound at once and gives the device back; later tunes keep their timing in
// silence. Safe to call more than once and from an exit handler; not from a signal handler.
void stop_sound();

// For a signal handler: only marks the sound as stopped, and the sounding side drops and
// closes the device within a few milliseconds; the process's end closes it anyway.
void stop_sound_now();

// --- Seams for tests ---

// Plays a music string, going on from the settings the last call left. In foreground mode it
// returns when at most one tone or rest waits and the playing sound is in its last tick; in
// background mode once the string is queued. False for a refused string, whose sounds have by
// then gone where they would have gone; the console's PLAY_TUNE turns that into the report.
bool play_music(std::string_view music);

// The clock that times the tunes; the steady clock unless a test puts its own.
class sound_clock {
 public:
  virtual ~sound_clock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep_until(std::chrono::steady_clock::time_point when) = 0;
};
// nullptr restores the steady clock. A tune still sounding is forgotten, since its times
// belong to the old clock.
void use_sound_clock(sound_clock* clock);

// Asks for the device as an Esc would and waits until the attempt to open it has ended; true
// if a device is open.
bool wait_sound_device();
// Waits until the samples of the tune now going have all been handed to the device.
void wait_sound_written();

}  // namespace telk
