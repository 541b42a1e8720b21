#pragma once
// Music strings turned into sounds: a pure reader with no clock and no output.

#include <string>
#include <string_view>
#include <vector>

namespace telk {

// The editor's tune, played on every Esc before the save question: tempo 240, sixty-fourth
// notes, legato, octave 4; 18 notes of 9 ticks.
inline constexpr std::string_view editor_tune = "T240L64MLO4EGEGEGCFCFCFGEGEGE";

enum class articulation_kind { normal, legato, staccato };

// The player's settings; one lives for the whole run and every call goes on from what the last
// one left.
struct MUSIC_STATE {
  int tempo = 120;  // 32 to 255
  int length = 4;   // default note length, 1 to 64
  int octave = 4;   // 0 to 6
  articulation_kind articulation = articulation_kind::normal;
  bool background = false;
};

// A tone is a note's sounding part, a rest a pause asked for (P, N0), a silence the gap that
// normal and staccato playing leave after a tone.
enum class sound_kind { note, rest, silence };

struct sound_event {
  int frequency;  // Hz; 0 for rests and silences
  int ticks;      // of 2048/1193180 s
  sound_kind kind;
  bool operator==(const sound_event&) const = default;
};

// On failure, `sounds` holds what the commands before the refused one gave.
struct music_parse {
  bool ok;
  std::vector<sound_event> sounds;
};

// Reads a music string from the state the previous call left; the state keeps the commands
// before a failure.
music_parse parse_music(std::string_view music, MUSIC_STATE& state);

// The text to put behind "X" so that the string plays `text_value` there. The notation is the
// value's length in decimal digits, a colon, then the value itself byte for byte:
// music_reference("CDE") is "3:CDE", so "X3:CDE" plays "CDE". The copy makes the reference
// self-contained, so reading a string never looks anywhere but the string.
std::string music_reference(const std::string& text_value);

// The pitch of semitone 1 (C) to 12 (B) in octave 0 to 6, in whole hertz.
int note_frequency(int semitone, int octave);

}  // namespace telk
