// Prints the sounds of a music string, one a line: "frequency ticks kind" (note, rest or
// silence), read from the editor's own tune unless a string is given. The Python tests and
// tools take the tune from here, so they follow its one home.
#include <cstdio>
#include <string_view>

#include "sound/tune.hpp"

int main(int argc, char** argv) {
  const std::string_view music = argc > 1 ? std::string_view(argv[1]) : telk::editor_tune;
  telk::MUSIC_STATE state;
  const telk::music_parse parse = telk::parse_music(music, state);
  if (!parse.ok) {
    std::fprintf(stderr, "tune-notes: the music string is refused\n");
    return 1;
  }
  for (const telk::sound_event& sound : parse.sounds) {
    const char* kind = sound.kind == telk::sound_kind::note   ? "note"
                       : sound.kind == telk::sound_kind::rest ? "rest"
                                                              : "silence";
    std::printf("%d %d %s\n", sound.frequency, sound.ticks, kind);
  }
  return 0;
}
