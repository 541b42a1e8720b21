/*
 * Checks the music string parser from text to sounds: pitches, tick counts, refusals and the
 * settings a string leaves behind. Most cases go through sounds_of or first_pitch, which parse
 * with a new state, so each string starts from the defaults the tables count on. Cases about
 * carried settings hold one MUSIC_STATE and hand it to parse_music several times, where the order
 * of the calls matters.
 */
#include "sound/tune.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telk {
namespace {

constexpr auto note = sound_kind::note;
constexpr auto rest = sound_kind::rest;
constexpr auto silence = sound_kind::silence;

music_parse parse_fresh(std::string_view music) {
  MUSIC_STATE state;
  return parse_music(music, state);
}

// EXPECT rather than ASSERT, because a gtest ASSERT can't be used in a function that returns a
// value. After a refusal the caller still gets the sounds parsed so far.
std::vector<sound_event> sounds_of(std::string_view music) {
  const music_parse parse = parse_fresh(music);
  EXPECT_TRUE(parse.ok) << music;
  return parse.sounds;
}

TEST(MusicString, EditorTuneIsEighteenLegatoNotesOfNineTicks) {
  // At T240 L64 a note is 96000 / (240 * 64) = 6 whole units. Legato sounds them all with no
  // silence behind, and at 300 ticks for 200 units that makes 9 ticks.
  const std::vector<int> pitches = {1319, 1568, 1319, 1568, 1319, 1568, 1047, 1397, 1047,
                                    1397, 1047, 1397, 1568, 1319, 1568, 1319, 1568, 1319};
  std::vector<sound_event> expected;
  for (int pitch : pitches) expected.push_back({pitch, 9, note});
  EXPECT_EQ(sounds_of(editor_tune), expected);
}

TEST(MusicString, LowerCaseAndBlanksReadAsCapitals) {
  MUSIC_STATE spaced;
  MUSIC_STATE packed;
  const music_parse a = parse_music("t240 l64\tml o4 e", spaced);
  const music_parse b = parse_music("T240L64MLO4E", packed);
  ASSERT_TRUE(a.ok);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(a.sounds, b.sounds);
  EXPECT_EQ(a.sounds, (std::vector<sound_event>{{1319, 9, note}}));
  EXPECT_EQ(spaced.tempo, 240);
  EXPECT_EQ(spaced.length, 64);
  EXPECT_EQ(spaced.articulation, articulation_kind::legato);
  // Blanks vanish between the digits of a number too.
  EXPECT_EQ(sounds_of("T2 4 0 L6 4 ML O4 E"), b.sounds);
}

TEST(MusicString, DurationsByArticulationDotsAndRests) {
  struct case_row {
    const char* music;
    std::vector<sound_event> sounds;
  };
  // Rows without T or L rely on the defaults of T120 and L4, so 96000 / (120 * 4) = 200 units or
  // 300 ticks. Half ticks are cut: 175 units are 262.5 ticks and give 262. P0 adds no sound at
  // all, while N0 rests for the current length.
  const std::vector<case_row> row_count = {
      // u = 200: a tone of 175 units and a silence of 25.
      {"L4C", {{1047, 262, note}, {0, 37, silence}}},
      {"MS L4C", {{1047, 225, note}, {0, 75, silence}}},
      {"ML L4C", {{1047, 300, note}}},
      // Dots: 300, 350 and 375 units.
      {"ML C.", {{1047, 450, note}}},
      {"ML C..", {{1047, 525, note}}},
      {"ML C...", {{1047, 562, note}}},
      {"ML C8", {{1047, 150, note}}},
      {"C0", {{1047, 262, note}, {0, 37, silence}}},
      {"P4", {{0, 300, rest}}},
      {"P4.", {{0, 450, rest}}},
      {"P0", {}},
      {"N0", {{0, 300, rest}}},
      {"L8 P0 N0", {{0, 150, rest}}},
      // A ";" behind a number or a note is dropped.
      {"T120;ML C;D#4;", {{1047, 300, note}, {1245, 300, note}}},
      // The fastest note, still a whole number of units: 96000 / (255 * 64) = 5.
      {"T255 L64 MS C", {{1047, 4, note}, {0, 1, silence}}},
  };
  for (const case_row& row : row_count) EXPECT_EQ(sounds_of(row.music), row.sounds) << row.music;
}

// The -1 stands for a string without sounds and can't match a frequency in the tables. A string
// that opens with a rest gives 0.
int first_pitch(std::string_view music) {
  const auto sounds = sounds_of(music);
  return sounds.empty() ? -1 : sounds.front().frequency;
}

TEST(MusicString, Pitches) {
  struct case_row {
    const char* music;
    int frequency;
  };
  // Note numbers count semitones from 1 at O0C: N34 lies 33 above it, two octaves and nine
  // semitones, which is O2A at 440.
  const std::vector<case_row> row_count = {
      {"O4A", 1760}, {"O2A", 440},  {"O0C", 65},   {"O6B", 7902}, {"O2C", 262}, {"E", 1319},
      {"F", 1397},   {"G", 1568},   {"N1", 65},    {"N84", 7902}, {"N34", 440}, {"C#", 1109},
      {"C+", 1109},  {"D-", 1109},  {"A-", 1661},  {"G#", 1661},  {"B-", 1865}, {"E-", 1245},
      {"F#", 1480},  {"O6C", 4186}, {"O5A", 3520}, {"O3C", 523},  {"O1B", 247},
  };
  for (const case_row& row : row_count)
    EXPECT_EQ(first_pitch(row.music), row.frequency) << row.music;
}

TEST(MusicString, OctaveStepsStopAtTheEnds) {
  MUSIC_STATE state;
  EXPECT_TRUE(parse_music("O0<<", state).ok);
  EXPECT_EQ(state.octave, 0);
  EXPECT_TRUE(parse_music("O6>", state).ok);
  EXPECT_EQ(state.octave, 6);
  // Runs on the state the call before left at octave 6, so one step down gives 5.
  EXPECT_TRUE(parse_music("<", state).ok);
  EXPECT_EQ(state.octave, 5);
  EXPECT_EQ(first_pitch("O3>A"), 1760);
}

TEST(MusicString, NoteNumbersLeaveTheOctave) {
  MUSIC_STATE state;
  const music_parse parse = parse_music("O3 N1 N84 A", state);
  ASSERT_TRUE(parse.ok);
  // Three notes make six sounds, since normal articulation puts a silence behind each. The notes
  // are therefore at 0, 2 and 4.
  ASSERT_EQ(parse.sounds.size(), 6u);
  EXPECT_EQ(parse.sounds[0].frequency, 65);
  EXPECT_EQ(parse.sounds[2].frequency, 7902);
  EXPECT_EQ(parse.sounds[4].frequency, 880);
  EXPECT_EQ(state.octave, 3);
}

TEST(MusicString, RefusedCommands) {
  for (const char* music :
       {"T31", "T256", "L0", "L65", "O7", "N85", "P65", "C65", "T", "T ", "LC", "MX", "M", "C-",
        "F-", "E#", "E+", "B#", "B+", "Q", "C,D", "T120,", "T-120", "O-1", "H", "X", "C#+",
        // Five digits only as the last thing in the string.
        "T00120C", "T000120", "C00004D",
        // A stray ";" where no number or note stands before it.
        ";", "ML;", "\x80"}) {
    EXPECT_FALSE(parse_fresh(music).ok) << music;
  }
  // The length is given because a plain C string would end before the NUL, and the test would then
  // see only a valid "C".
  EXPECT_FALSE(parse_fresh(std::string_view("C\0", 2)).ok);
  // Signs before a number, and five digits at the very end, are taken.
  EXPECT_EQ(first_pitch("O+2A"), 440);
  // Two minus signs cancel out, so this is octave 2, while the single one in "O-1" above is
  // refused.
  EXPECT_EQ(first_pitch("O--2A"), 440);
  MUSIC_STATE state;
  EXPECT_TRUE(parse_music("T00120", state).ok);
  EXPECT_EQ(state.tempo, 120);
  EXPECT_TRUE(parse_music("T00200  ", state).ok);
  EXPECT_EQ(state.tempo, 200);
}

TEST(MusicString, CommandsBeforeARefusalKeepTheirEffect) {
  MUSIC_STATE state;
  // T300 is out of range and stops the parse, so L16 is never reached and the length stays 8.
  const music_parse parse = parse_music("T200 L8 O3 MS MB C T300 L16", state);
  EXPECT_FALSE(parse.ok);
  EXPECT_EQ(state.tempo, 200);
  EXPECT_EQ(state.length, 8);
  EXPECT_EQ(state.octave, 3);
  EXPECT_EQ(state.articulation, articulation_kind::staccato);
  EXPECT_TRUE(state.background);
  ASSERT_EQ(parse.sounds.size(), 2u);
  EXPECT_EQ(parse.sounds[0].frequency, 523);
}

TEST(MusicString, StateCarriesFromCallToCall) {
  MUSIC_STATE state;
  ASSERT_TRUE(parse_music("T240 L64 ML O4", state).ok);
  EXPECT_EQ(parse_music("E", state).sounds, (std::vector<sound_event>{{1319, 9, note}}));
  ASSERT_TRUE(parse_music("MN MF", state).ok);
  EXPECT_EQ(state.articulation, articulation_kind::normal);
  EXPECT_FALSE(state.background);
}

TEST(MusicString, ReferencePlaysTheTextInPlace) {
  const std::string tune(editor_tune);
  EXPECT_EQ(sounds_of("X" + music_reference(tune)), sounds_of(tune));
  // Settings pass through a reference both ways: ML set outside holds for C and D inside, and
  // still for E after it.
  EXPECT_EQ(sounds_of("ML X" + music_reference("C D") + "E"), sounds_of("MLCDE"));
  // The referenced text's blanks and ";" count in its length and read as in any string.
  EXPECT_EQ(sounds_of("X" + music_reference(" C;") + "D"), sounds_of("CD"));
  EXPECT_EQ(sounds_of("X" + music_reference("X" + music_reference("C")) + "D"), sounds_of("CD"));
  EXPECT_EQ(music_reference("CDE"), "3:CDE");
  // In turn: a length longer than the text left, no colon, no length, neither of them, and a
  // command refused inside the referenced text.
  for (const std::string& music :
       std::vector<std::string>{"X3:CD", "X3CDE", "X:C", "Xa", "X" + music_reference("CQ")}) {
    EXPECT_FALSE(parse_fresh(music).ok) << music;
  }
}

}  // namespace
}  // namespace telk
