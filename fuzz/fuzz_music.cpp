// Every music string is refused or gives sounds the player can make, from the start settings
// and from any settings an earlier string may have left; the settings stay within their ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sound/tune.hpp"

namespace {

using telk::music_parse;
using telk::MUSIC_STATE;
using telk::sound_kind;

// Octave 0 C and octave 6 B of the pitch table.
constexpr int lowest_pitch = 65;
constexpr int highest_pitch = 7902;

void require(bool holds) {
  if (!holds) std::abort();
}

void check_state(const MUSIC_STATE& state) {
  require(state.tempo >= 32 && state.tempo <= 255);
  require(state.length >= 1 && state.length <= 64);
  require(state.octave >= 0 && state.octave <= 6);
  require(state.articulation == telk::articulation_kind::normal ||
          state.articulation == telk::articulation_kind::legato ||
          state.articulation == telk::articulation_kind::staccato);
}

// Holds for what a refused string gave before its failure, too.
void check_sounds(const music_parse& parse) {
  for (const telk::sound_event& sound : parse.sounds) {
    require(sound.ticks > 0);
    if (sound.kind == sound_kind::note) {
      require(sound.frequency >= lowest_pitch && sound.frequency <= highest_pitch);
    } else {
      require(sound.frequency == 0);
    }
  }
}

bool same(const MUSIC_STATE& a, const MUSIC_STATE& b) {
  return a.tempo == b.tempo && a.length == b.length && a.octave == b.octave &&
         a.articulation == b.articulation && a.background == b.background;
}

bool same(const music_parse& a, const music_parse& b) {
  return a.ok == b.ok && a.sounds == b.sounds;
}

void check_from(std::string_view music, const MUSIC_STATE& start) {
  MUSIC_STATE state = start;
  const music_parse parse = telk::parse_music(music, state);
  check_sounds(parse);
  check_state(state);

  // Small letters read as capitals.
  std::string upper(music);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  MUSIC_STATE upper_state = start;
  require(same(telk::parse_music(upper, upper_state), parse) && same(upper_state, state));

  // The string behind "X" plays as the string itself: the editor plays its tune that way.
  MUSIC_STATE referenced_state = start;
  const music_parse referenced =
      telk::parse_music("X" + telk::music_reference(std::string(music)), referenced_state);
  require(same(referenced, parse) && same(referenced_state, state));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 2048) return 0;
  const std::string_view music(reinterpret_cast<const char*>(data), size);
  check_from(music, MUSIC_STATE{});

  // Settings that an earlier string may have left, taken from the string's last bytes.
  if (size >= 4) {
    MUSIC_STATE state;
    state.tempo = 32 + data[size - 1] % 224;
    state.length = 1 + data[size - 2] % 64;
    state.octave = data[size - 3] % 7;
    state.articulation = static_cast<telk::articulation_kind>(data[size - 4] % 3);
    state.background = (data[size - 4] & 0x80) != 0;
    check_from(music.substr(0, size - 4), state);
  }
  return 0;
}
