#include "sound/sound.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "console/console.hpp"  // PLAY_TUNE and its report
#include "sound/sounder.hpp"
#include "sound/tune.hpp"
#include "support/fake_clock.hpp"
#include "support/run_program.hpp"
#include "support/test_directory.hpp"

namespace telk {
namespace {

using std::chrono::steady_clock;

constexpr int rate = 48000;

timeline timeline_of(std::string_view music) {
  MUSIC_STATE state;
  const music_parse parse = parse_music(music, state);
  EXPECT_TRUE(parse.ok) << music;
  timeline tune;
  for (const sound_event& sound : parse.sounds) tune.add(sound);
  return tune;
}

// The sample at which tick `tick` begins: tick * 2048 / 1193180 seconds, floored.
std::int64_t boundary(std::int64_t tick) {
  return tick * 2048 * rate / 1193180;
}

std::vector<std::int16_t> render_all(const timeline& tune) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(boundary(tune.length())));
  render_samples(tune, rate, 0, samples);
  return samples;
}

// From the rising zero crossings: whole periods over the samples they span.
double measured_frequency(const std::int16_t* samples, std::size_t count) {
  std::vector<std::size_t> rises;
  for (std::size_t i = 1; i < count; ++i) {
    if (samples[i - 1] < 0 && samples[i] > 0) rises.push_back(i);
  }
  if (rises.size() < 2) return 0;
  return static_cast<double>(rises.size() - 1) * rate /
         static_cast<double>(rises.back() - rises.front());
}

double pc_speaker(int frequency) {
  return 1193180.0 / (1193180 / frequency);  // NOLINT(bugprone-integer-division): whole ticks
}

// Runs of equal sign class (sounding or zero), as {sounding, length}.
std::vector<std::pair<bool, std::size_t>> runs(const std::vector<std::int16_t>& samples) {
  std::vector<std::pair<bool, std::size_t>> out;
  for (std::int16_t sample : samples) {
    const bool sounding = sample != 0;
    if (out.empty() || out.back().first != sounding) out.push_back({sounding, 0});
    ++out.back().second;
  }
  return out;
}

double milliseconds(std::chrono::nanoseconds span) {
  return static_cast<double>(span.count()) / 1e6;
}

TEST(Timeline, EditorTuneReturnsWithTenTicksToSound) {
  const timeline tune = timeline_of(editor_tune);
  EXPECT_EQ(tune.length(), 162);
  EXPECT_EQ(foreground_return_at(tune, 0), 152);
  EXPECT_NEAR(milliseconds(tick_time(162)), 278.06, 0.005);
  EXPECT_NEAR(milliseconds(tick_time(152)), 260.90, 0.005);
  EXPECT_NEAR(milliseconds(tick_time(9)), 15.45, 0.005);
  // A caller already past that point goes on at once.
  EXPECT_EQ(foreground_return_at(tune, 155.5), 155.5);
}

TEST(Timeline, ForegroundReturnPoints) {
  struct case_row {
    const char* music;
    double ticks;
  };
  const std::vector<case_row> row_count = {
      // A single note returns as soon as it has begun; its silence does not hold the caller.
      {"T120 L4 MN C", 0},
      {"T240 L64 ML E", 0},
      // Two notes: the first is in its last tick.
      {"T240 L64 ML EG", 8},
      {"T240 L64 ML EGE", 17},
      // Normal notes: tone 64 ticks, silence 9; returns in the first tone's last tick.
      {"T120 L16 MN CD", 63},
      {"T120 L16 MN CDE", 136},
      {"T120 L4 P4 P4", 299},
      {"T120", 0},
  };
  for (const case_row& row : row_count) {
    EXPECT_EQ(foreground_return_at(timeline_of(row.music), 0), row.ticks) << row.music;
  }
}

TEST(Timeline, SoundingAndWaiting) {
  const timeline tune = timeline_of(editor_tune);
  EXPECT_FALSE(tune_sounding(timeline{}, 0));
  EXPECT_TRUE(tune_sounding(tune, 0));
  EXPECT_TRUE(tune_sounding(tune, 161.9));
  EXPECT_FALSE(tune_sounding(tune, 162));
  EXPECT_EQ(waiting_sounds(tune, 0), 17u);
  EXPECT_EQ(waiting_sounds(tune, 8.9), 17u);
  EXPECT_EQ(waiting_sounds(tune, 9), 16u);
  EXPECT_EQ(waiting_sounds(tune, 200), 0u);
}

TEST(Timeline, QueueHoldsThirtyEightWaitingSounds) {
  timeline tune;
  for (int i = 0; i < 38; ++i) tune.add({1047, 9, sound_kind::note});
  EXPECT_EQ(queue_room_at(tune, 0), 0);  // 37 wait behind the first
  tune.add({1047, 9, sound_kind::note});
  EXPECT_EQ(waiting_sounds(tune, 0), 38u);
  EXPECT_EQ(queue_room_at(tune, 0), 9);
  EXPECT_EQ(queue_room_at(tune, 12), 12);
}

TEST(Render, SquareWavesAtTheSpeakersFrequencies) {
  for (int frequency : {65, 262, 440, 1047, 1319, 1760, 4186, 7902}) {
    timeline tune;
    tune.add({frequency, 2000, sound_kind::note});
    const auto samples = render_all(tune);
    const double measured = measured_frequency(samples.data(), samples.size());
    EXPECT_NEAR(measured, pc_speaker(frequency), pc_speaker(frequency) * 1e-5) << frequency;
    std::int64_t balance = 0;
    for (std::int16_t sample : samples) balance += sample > 0 ? 1 : -1;
    // Half high and half low, give or take the unfinished period.
    EXPECT_LE(std::abs(balance), rate / frequency + 2) << frequency;
  }
  // 1760 Hz on the speaker is 1762.45 Hz, told apart from the pitch itself.
  EXPECT_GT(pc_speaker(1760) - 1760, 2);
}

TEST(Render, LengthsCutFromTheTickBoundaries) {
  timeline tune;
  std::vector<std::int64_t> ticks = {0};
  for (int i = 0; i < 200; ++i) {
    tune.add({1319, 9, sound_kind::note});
    tune.add({0, 1 + i % 3, sound_kind::silence});
    ticks.push_back(ticks.back() + 9);
    ticks.push_back(ticks.back() + 1 + i % 3);
  }
  const auto found = runs(render_all(tune));
  ASSERT_EQ(found.size(), 400u);
  for (std::size_t k = 0; k < found.size(); ++k) {
    EXPECT_EQ(found[k].first, k % 2 == 0);
    EXPECT_EQ(static_cast<std::int64_t>(found[k].second),
              boundary(ticks[k + 1]) - boundary(ticks[k]))
        << k;
  }
  // Rendered in pieces, the same samples.
  const auto whole = render_all(tune);
  std::vector<std::int16_t> pieces(whole.size());
  for (std::size_t at = 0; at < pieces.size(); at += 731) {
    const std::size_t n = std::min<std::size_t>(731, pieces.size() - at);
    render_samples(tune, rate, static_cast<std::int64_t>(at), std::span(pieces).subspan(at, n));
  }
  EXPECT_EQ(pieces, whole);
  std::vector<std::int16_t> beyond(100, 1);
  render_samples(tune, rate, static_cast<std::int64_t>(whole.size()), beyond);
  EXPECT_EQ(beyond, std::vector<std::int16_t>(100, 0));
}

// A stream's way through its tunes, step by step: what each write carries.
TEST(Cursor, LeadInThenTheTuneWholeOrWhereTheClockStands) {
  timeline tune;
  tune.add({1000, 100, sound_kind::note});
  const timeline none;
  const std::int64_t end = boundary(100);
  struct step_row {
    std::uint64_t generation;
    std::int64_t late;  // samples since the tune began, by our clock
    std::int64_t write;
    bool recovered;
    std::int64_t zeros_first;  // of this write, before anything of the tune
    std::int64_t at_after;     // where the tune stands after it
  };
  struct case_row {
    const char* what;
    bool sounding_at_open;
    std::vector<step_row> steps;
  };
  const std::vector<case_row> cases = {
      {"silence, then a tune begins: whole, behind the lead-in",
       false,
       {{0, 0, 200, false, 200, 0},
        {0, 0, 100, false, 100, 0},
        {1, 30, 300, false, 0, 300},
        {1, 40, 1000, false, 0, 1300}}},
      {"opened while the tune goes, a little late: whole after the lead-in",
       true,
       {{0, 2000, 150, false, 100, 50}, {0, 2100, 100, false, 0, 150}}},
      {"far behind the clock: joins where the clock stands",
       true,
       {{0, 6000, 100, false, 100, 6000}, {0, 6100, 100, false, 0, 6100}}},
      {"ran dry mid-tune a little late: a fresh lead-in, then on from where it stood",
       false,
       {{1, 0, 100, false, 100, 0}, {1, 0, 200, false, 0, 200}, {1, 3000, 150, true, 100, 250}}},
      {"ran dry mid-tune far behind the clock: a fresh lead-in, then where the clock stands",
       false,
       {{1, 0, 100, false, 100, 0},
        {1, 0, 200, false, 0, 200},
        {1, 6000, 150, true, 100, 6050},
        {1, 100, 10, false, 0, 6060}}},
      {"a new tune while one goes: from its first sample",
       false,
       {{1, 0, 100, false, 100, 0}, {1, 0, 300, false, 0, 300}, {2, 0, 100, false, 0, 100}}},
  };
  for (const case_row& c : cases) {
    tune_cursor cursor = start_cursor(0, c.sounding_at_open, 100, c.sounding_at_open ? end : 0);
    std::vector<std::int16_t> whole(static_cast<std::size_t>(end));
    render_samples(tune, rate, 0, whole);
    for (std::size_t k = 0; k < c.steps.size(); ++k) {
      const step_row& step = c.steps[k];
      const std::int64_t tune_end = step.generation == 0 && !c.sounding_at_open ? 0 : end;
      follow_tune(cursor, step.generation, tune_end, step.late, 4800);
      if (step.recovered) restart_cursor(cursor, 100, step.late, tune_end, 4800);
      const std::int64_t from = cursor.at;
      std::vector<std::int16_t> out(static_cast<std::size_t>(step.write));
      render_cursor(cursor, tune_end > 0 ? tune : none, rate, out);
      const auto zeros = static_cast<std::size_t>(step.zeros_first);
      EXPECT_EQ(std::count(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(zeros), 0),
                step.zeros_first)
          << c.what << ", step " << k;
      // Right after the lead-in: the tune's sample `from`, or zeros past its end.
      if (zeros < out.size()) {
        EXPECT_EQ(out[zeros], from < tune_end ? whole[static_cast<std::size_t>(from)] : 0)
            << c.what << ", step " << k;
      }
      advance_cursor(cursor, step.write, tune_end);
      EXPECT_EQ(cursor.at, step.at_after) << c.what << ", step " << k;
    }
  }
}

class PlayTune : public ::testing::Test {
 protected:
  steady_clock::time_point at(double ticks) const { return start + tick_time(ticks); }
  testing::fake_time time;
  testing::fake_clock& clock = time.clock;
  const steady_clock::time_point start = clock.now();
};

TEST_F(PlayTune, EditorTuneReturnsAt152TicksAndTheBellWaitsForTheRest) {
  EXPECT_FALSE(SOUND_ACTIVE());
  PLAY_TUNE("MF X" + music_reference(std::string(editor_tune)));
  EXPECT_EQ(clock.sleeps(), std::vector{at(152)});
  EXPECT_TRUE(SOUND_ACTIVE());
  wait_sound_done();
  EXPECT_EQ(clock.now(), at(162));
  EXPECT_FALSE(SOUND_ACTIVE());
  wait_sound_done();
  EXPECT_EQ(clock.sleeps().size(), 2u);
}

TEST_F(PlayTune, BackgroundReturnsAtOnceAndACallWhileItSoundsContinuesIt) {
  PLAY_TUNE("MB T240 L64 ML O4 EGE");
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_TRUE(SOUND_ACTIVE());
  clock.set(at(10));
  // Its notes follow at tick 27; the fifth of six ends at 45.
  PLAY_TUNE("MF EGE");
  EXPECT_EQ(clock.sleeps(), std::vector{at(44)});
  wait_sound_done();
  EXPECT_EQ(clock.now(), at(54));
  // Once a tune has ended, the next begins its own time.
  clock.set(at(100));
  const auto begun = clock.now();
  PLAY_TUNE("EGE");
  EXPECT_EQ(clock.sleeps().back(), begun + tick_time(17));
}

TEST_F(PlayTune, ForegroundCallWithoutNotesWaitsForTheBackgroundTune) {
  PLAY_TUNE("MB T240 L64 ML O4 EGE");
  PLAY_TUNE("MF");
  EXPECT_EQ(clock.sleeps(), std::vector{at(17)});
}

TEST_F(PlayTune, ReadingKeepsPaceOnceThirtyEightSoundsWait) {
  PLAY_TUNE("MF T240 L64 ML O4 " + std::string(50, 'C'));
  std::vector<steady_clock::time_point> expected;
  for (int k = 1; k <= 11; ++k) expected.push_back(at(9 * k));
  expected.push_back(at(49 * 9 - 1));
  EXPECT_EQ(clock.sleeps(), expected);
}

TEST_F(PlayTune, ARefusedShortStringIsNotHeardButKeepsItsSettings) {
  EXPECT_FALSE(play_music("MF T200 L64 ML O4 C D E Q"));
  EXPECT_FALSE(SOUND_ACTIVE());
  EXPECT_TRUE(clock.sleeps().empty());
  // Tempo 200 stayed: notes of 10 ticks.
  EXPECT_TRUE(play_music("C D"));
  EXPECT_EQ(clock.sleeps(), std::vector{at(9)});
}

TEST_F(PlayTune, ARefusedLongStringHasStartedSounding) {
  EXPECT_FALSE(play_music("MB T240 L64 ML O4 " + std::string(40, 'C') + "Q"));
  EXPECT_TRUE(SOUND_ACTIVE());
  stop_sound();
  EXPECT_FALSE(SOUND_ACTIVE());
  stop_sound();
}

// --- Through alsa-lib, in a fresh process with an ALSA configuration of the test's own ---

// Three legato quarter notes at tempo 120: 300 ticks each, 1.54 s in all.
constexpr const char* long_tune = "T120 ML O4 L4 CEG";

int play_to_device(std::string_view music) {
  open_sound();
  if (!wait_sound_device()) return 3;
  PLAY_TUNE(music);
  wait_sound_done();
  wait_sound_written();
  stop_sound();
  return 0;
}

int play_without_device() {
  open_sound();
  if (wait_sound_device()) return 3;
  PLAY_TUNE("MB T32 L1 C");
  if (!SOUND_ACTIVE()) return 4;
  stop_sound();
  if (SOUND_ACTIVE()) return 5;
  PLAY_TUNE("MF T255 L64 ML C C");
  wait_sound_done();
  return SOUND_ACTIVE() ? 6 : 0;
}

// The editor's tune twice, a moment apart; each is heard whole on its own.
int play_twice() {
  open_sound();
  if (!wait_sound_device()) return 3;
  for (int k = 0; k < 2; ++k) {
    PLAY_TUNE("X" + music_reference(std::string(editor_tune)));
    wait_sound_done();
    wait_sound_written();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stop_sound();
  return 0;
}

// A tune that plays on in the background while the bell, asked for in its last half second,
// waits for it to end.
int bell_late_in_the_tune() {
  open_sound();
  if (!wait_sound_device()) return 3;
  const auto begun = steady_clock::now();
  PLAY_TUNE(std::string("MB ") + long_tune);
  std::this_thread::sleep_until(begun + std::chrono::milliseconds(1100));
  wait_sound_done();
  wait_sound_written();
  stop_sound();
  return 0;
}

// The runs a fresh process makes, by the name in TELK_SOUND_CHILD.
int child_body(std::string_view name) {
  if (name == "editor") return play_to_device(editor_tune);
  if (name == "twice") return play_twice();
  if (name == "bell") return bell_late_in_the_tune();
  if (name == "gaps") return play_to_device("T120 L16 MN O4 C E G");
  if (name == "none") return play_without_device();
  if (name == "refused") {
    PLAY_TUNE("MF T120 C,");
    return 7;  // the failure report should have ended the program
  }
  return 9;
}

// Only run inside the process that SoundDevice starts: a fresh program start, with nothing
// left over from the tests before it. Its output goes to TELK_SOUND_LOG alone.
TEST(SoundChild, DISABLED_Run) {
  const char* name = std::getenv("TELK_SOUND_CHILD");
  const char* log = std::getenv("TELK_SOUND_LOG");
  if (!name || !log) GTEST_SKIP();
  alarm(20);
  const int fd = open(log, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 1);
  dup2(fd, 2);
  _exit(child_body(name));
}

std::vector<std::int16_t> samples_of(const std::string& bytes) {
  std::vector<std::int16_t> samples(bytes.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

struct child_process {
  int status;
  std::string output;  // stdout and stderr together
};

class SoundDevice : public ::testing::Test {
 protected:
  void configure(const std::string& text) {
    config = dir + "/asound.conf";
    std::ofstream(config) << text << "\n";
  }

  child_process run(const char* name) {
    const std::string log = dir + "/output";
    telk::testing::run_options options;
    options.environment = {
        {"ALSA_CONFIG_PATH", config}, {"TELK_SOUND_CHILD", name}, {"TELK_SOUND_LOG", log}};
    options.output_file = options.error_file = "/dev/null";
    const telk::testing::run_result child =
        telk::testing::run_program({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                    "--gtest_filter=SoundChild.DISABLED_Run"},
                                   options);
    return {child.wait_status, telk::testing::file_bytes(log)};
  }

  // What the child sends to a device that writes a file; it must end at 0 and print nothing.
  // `device`: the test device's settings, which then plays by the clock; else the file plugin.
  std::vector<std::int16_t> samples_sent_by(const char* name, const std::string& device = "") {
    const std::string raw = dir + "/tune.raw";
    if (device.empty()) {
      configure("pcm.!default { type file slave.pcm { type null } file \"" + raw +
                "\" format \"raw\" }");
    } else {
      configure(std::string("pcm_type.telk_fault { lib \"") + TELK_FAULT_PCM +
                "\" }\npcm.!default { type telk_fault file \"" + raw + "\" " + device + " }");
    }
    const child_process child = run(name);
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
    EXPECT_EQ(child.output, "");
    return samples_of(telk::testing::file_bytes(raw));
  }

  telk::testing::test_directory room{"telk-sound"};
  const std::string dir = room.path.string();
  std::string config;
};

// The stream runs in silence before and after a tune: the `length` samples from the tune's
// first sound, after checking that there are that many and only zeros behind them.
std::vector<std::int16_t> tune_in_stream(const std::vector<std::int16_t>& stream,
                                         std::int64_t length) {
  const auto first = std::find_if(stream.begin(), stream.end(), [](std::int16_t x) { return x; });
  std::vector<std::int16_t> tune(first, stream.end());
  EXPECT_GE(static_cast<std::int64_t>(tune.size()), length);
  if (static_cast<std::int64_t>(tune.size()) <= length) return tune;
  EXPECT_TRUE(std::all_of(tune.begin() + length, tune.end(), [](std::int16_t x) { return !x; }))
      << "sound after the tune's end";
  tune.resize(static_cast<std::size_t>(length));
  return tune;
}

TEST_F(SoundDevice, EditorTuneRenderedThroughTheFilePlugin) {
  const auto samples = tune_in_stream(samples_sent_by("editor"), boundary(162));
  ASSERT_EQ(static_cast<std::int64_t>(samples.size()), boundary(162));
  const std::vector<int> pitches = {1319, 1568, 1319, 1568, 1319, 1568, 1047, 1397, 1047,
                                    1397, 1047, 1397, 1568, 1319, 1568, 1319, 1568, 1319};
  for (std::size_t note = 0; note < pitches.size(); ++note) {
    const auto from = boundary(9 * static_cast<std::int64_t>(note));
    const auto to = boundary(9 * static_cast<std::int64_t>(note + 1));
    const double measured =
        measured_frequency(samples.data() + from, static_cast<std::size_t>(to - from));
    // Nine ticks hold some twenty periods; the notes lie 6 % and more apart.
    EXPECT_NEAR(measured, pc_speaker(pitches[note]), pc_speaker(pitches[note]) * 0.005) << note;
    // A tone starts high at its own boundary.
    EXPECT_GT(samples[static_cast<std::size_t>(from)], 0) << note;
  }
}

TEST_F(SoundDevice, TonesAndSilencesKeepTheirSampleCounts) {
  const auto samples = tune_in_stream(samples_sent_by("gaps"), boundary(219));
  // Tones of 64 ticks, silences of 9.
  const std::vector<std::int64_t> ticks = {0, 64, 73, 137, 146, 210, 219};
  const auto found = runs(samples);
  ASSERT_EQ(found.size(), 6u);
  const std::vector<int> pitches = {1047, 1319, 1568};
  for (std::size_t k = 0; k < found.size(); ++k) {
    EXPECT_EQ(found[k].first, k % 2 == 0);
    EXPECT_EQ(static_cast<std::int64_t>(found[k].second),
              boundary(ticks[k + 1]) - boundary(ticks[k]));
    if (k % 2 == 0) {
      const auto from = static_cast<std::size_t>(boundary(ticks[k]));
      EXPECT_NEAR(measured_frequency(samples.data() + from, found[k].second),
                  pc_speaker(pitches[k / 2]), pc_speaker(pitches[k / 2]) * 0.002);
    }
  }
}

// The stream's tunes: each run of sound with the zeros around it dropped, as sample counts.
std::vector<std::size_t> sounding_runs(const std::vector<std::int16_t>& stream) {
  std::vector<std::size_t> lengths;
  // A square wave crosses from high to low and never rests at 0, so any zero is silence.
  for (const auto& [sounding, length] : runs(stream)) {
    if (sounding) lengths.push_back(length);
  }
  return lengths;
}

TEST_F(SoundDevice, AnUnderrunReportedByAWriteLeavesLaterTunesHeard) {
  // The stream's first write, its lead-in, is told that the device ran dry.
  const auto stream = samples_sent_by("twice", "fail_write 1");
  const auto whole = static_cast<std::size_t>(boundary(162));
  EXPECT_EQ(sounding_runs(stream), (std::vector<std::size_t>{whole, whole}));
}

TEST_F(SoundDevice, TheBellInTheTunesLastHalfSecondLeavesItsEndHeard) {
  // A device that holds less than the tune, 200 ms, so its end is written while the bell
  // waits; the tune's three notes follow one another without a break.
  const auto stream = samples_sent_by("bell", "buffer_max 9600");
  EXPECT_EQ(sounding_runs(stream),
            (std::vector<std::size_t>{static_cast<std::size_t>(boundary(900))}));
}

TEST_F(SoundDevice, RefusedStringEndsTheProgram) {
  const child_process child = run("refused");
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 1) << child.status;
}

TEST_F(SoundDevice, NoDeviceKeepsTheTimingAndPrintsNothing) {
  for (const char* text : {"pcm.!default { type hw card 7 }", "pcm.!default { type pulse }",
                           "pcm.!default { type nonesuch }", "this is { not a configuration"}) {
    configure(text);
    const child_process child = run("none");
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0)
        << text << ": " << child.status;
    EXPECT_EQ(child.output, "") << text;
  }
}

}  // namespace
}  // namespace telk
