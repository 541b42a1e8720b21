#include "sound/tune.hpp"

#include <array>
#include <cstddef>
#include <optional>

namespace telk {
namespace {

// Octave 6 in whole hertz, C (1) to B (12): round(7040 * 2^((s - 10) / 12)).
constexpr std::array<int, 13> PITCH_TABLE = {0,    4186, 4435, 4699, 4978, 5274, 5588,
                                             5920, 6272, 6645, 7040, 7459, 7902};
// The semitones of the letters A to G.
constexpr std::array<int, 7> letter_semitones = {10, 12, 1, 3, 5, 6, 8};
constexpr int end = -1;

// Walks a music string; blanks and tabs vanish and letters are read as capitals.
class music_reader {
 public:
  explicit music_reader(std::string_view text) : text_(text) {}

  int peek() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
    if (at_ == text_.size()) return end;
    const auto c = static_cast<unsigned char>(text_[at_]);
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
  }
  bool at_end() { return peek() == end; }
  void advance() {
    if (at_ < text_.size()) ++at_;
  }
  bool skip(int c) {
    if (peek() != c) return false;
    advance();
    return true;
  }
  // Raw bytes straight behind the current position, blanks included.
  std::optional<std::string_view> take_raw(std::size_t n) {
    if (text_.size() - at_ < n) return std::nullopt;
    const auto taken = text_.substr(at_, n);
    at_ += n;
    return taken;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// Digits right behind a command, at most five and the fifth only as the string's last
// character; a ";" behind them is dropped.
std::optional<int> read_digits(music_reader& in) {
  int value = 0;
  int digits = 0;
  while (is_digit(in.peek())) {
    value = value * 10 + (in.peek() - '0');
    in.advance();
    if (++digits == 5 && !in.at_end()) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  in.skip(';');
  return value;
}

// A required number: signs, each "-" negating, then the digits; nothing if out of range.
std::optional<int> read_number(music_reader& in, int low, int high) {
  bool negative = false;
  for (int c = in.peek(); c == '+' || c == '-'; c = in.peek()) {
    negative = negative != (c == '-');
    in.advance();
  }
  auto value = read_digits(in);
  if (!value) return std::nullopt;
  const int signed_value = negative ? -*value : *value;
  if (signed_value < low || signed_value > high) return std::nullopt;
  return signed_value;
}

int count_dots(music_reader& in) {
  int dots = 0;
  while (in.skip('.')) ++dots;
  return dots;
}

// Units of 1.5 ticks; each dot adds half of what the one before it added.
int units_of(int tempo, int length, int dots) {
  int units = 96000 / (tempo * length);
  for (int added = units; dots > 0; --dots) {
    added /= 2;
    units += added;
  }
  return units;
}

int ticks_of(int units) {
  return units + units / 2;
}

void add_rest(std::vector<sound_event>& out, int units) {
  out.push_back({0, ticks_of(units), sound_kind::rest});
}

void add_note(std::vector<sound_event>& out, const MUSIC_STATE& state, int frequency, int units) {
  int sounding_units = units;
  if (state.articulation == articulation_kind::normal) sounding_units = units * 7 / 8;
  if (state.articulation == articulation_kind::staccato) sounding_units = units * 3 / 4;
  const int gap = state.articulation == articulation_kind::normal     ? units / 8
                  : state.articulation == articulation_kind::staccato ? units / 4
                                                                      : 0;
  // Even the shortest note is heard.
  out.push_back({frequency, ticks_of(sounding_units == 0 ? 1 : sounding_units), sound_kind::note});
  if (gap > 0) out.push_back({0, ticks_of(gap), sound_kind::silence});
}

bool read_music(std::string_view music, MUSIC_STATE& state, std::vector<sound_event>& out);

// A note letter with its sharp or flat, length and dots.
bool read_note(music_reader& in, int letter, MUSIC_STATE& state, std::vector<sound_event>& out) {
  int semitone = letter_semitones[static_cast<std::size_t>(letter - 'A')];
  const int sign = in.peek();
  if (sign == '#' || sign == '+' || sign == '-') {
    in.advance();
    semitone += sign == '-' ? -1 : 1;
    // No step across the octave: C flat, E and B sharp, F flat.
    if (semitone < 1 || semitone > 12 || (letter == 'E' && sign != '-') ||
        (letter == 'F' && sign == '-'))
      return false;
  }
  int length = state.length;
  int dots = 0;
  if (!in.skip(';')) {
    if (is_digit(in.peek())) {
      const auto own = read_digits(in);
      if (!own || *own > 64) return false;
      if (*own > 0) length = *own;
    }
    dots = count_dots(in);
  }
  const int units = units_of(state.tempo, length, dots);
  add_note(out, state, note_frequency(semitone, state.octave), units);
  return true;
}

// "X" with a reference of the form digits, ":", then that many bytes.
bool read_reference(music_reader& in, MUSIC_STATE& state, std::vector<sound_event>& out) {
  std::size_t length = 0;
  int digits = 0;
  while (is_digit(in.peek())) {
    if (++digits > 9) return false;
    length = length * 10 + static_cast<std::size_t>(in.peek() - '0');
    in.advance();
  }
  if (digits == 0 || !in.skip(':')) return false;
  const auto text = in.take_raw(length);
  return text && read_music(*text, state, out);
}

// L, T and O: the setting takes the number only when it is in range.
bool read_setting(music_reader& in, int low, int high, int& setting) {
  const auto value = read_number(in, low, high);
  if (value) setting = *value;
  return value.has_value();
}

// N: a note by its number, 1 to 84 over the seven octaves, or 0 for a rest.
bool read_numbered_note(music_reader& in, const MUSIC_STATE& state, std::vector<sound_event>& out) {
  const auto n = read_number(in, 0, 84);
  if (!n) return false;
  const int units = units_of(state.tempo, state.length, count_dots(in));
  if (*n == 0) {
    add_rest(out, units);
  } else {
    add_note(out, state, note_frequency((*n - 1) % 12 + 1, (*n - 1) / 12), units);
  }
  return true;
}

bool read_pause(music_reader& in, const MUSIC_STATE& state, std::vector<sound_event>& out) {
  const auto length = read_number(in, 0, 64);
  if (!length) return false;
  const int dots = count_dots(in);
  if (*length > 0) add_rest(out, units_of(state.tempo, *length, dots));
  return true;
}

// M and its letter: how notes are held, or whether the tune plays in the background.
bool read_mode(music_reader& in, MUSIC_STATE& state) {
  const int mode = in.peek();
  in.advance();
  switch (mode) {
    case 'L':
      state.articulation = articulation_kind::legato;
      return true;
    case 'N':
      state.articulation = articulation_kind::normal;
      return true;
    case 'S':
      state.articulation = articulation_kind::staccato;
      return true;
    case 'F':
      state.background = false;
      return true;
    case 'B':
      state.background = true;
      return true;
    default:
      return false;
  }
}

bool read_command(music_reader& in, MUSIC_STATE& state, std::vector<sound_event>& out) {
  const int command = in.peek();
  in.advance();
  switch (command) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'E':
    case 'F':
    case 'G':
      return read_note(in, command, state, out);
    case 'L':
      return read_setting(in, 1, 64, state.length);
    case 'T':
      return read_setting(in, 32, 255, state.tempo);
    case 'O':
      return read_setting(in, 0, 6, state.octave);
    case '<':
      if (state.octave > 0) --state.octave;
      return true;
    case '>':
      if (state.octave < 6) ++state.octave;
      return true;
    case 'N':
      return read_numbered_note(in, state, out);
    case 'P':
      return read_pause(in, state, out);
    case 'M':
      return read_mode(in, state);
    case 'X':
      return read_reference(in, state, out);
    default:
      return false;
  }
}

bool read_music(std::string_view music, MUSIC_STATE& state, std::vector<sound_event>& out) {
  music_reader in(music);
  while (!in.at_end()) {
    if (!read_command(in, state, out)) return false;
  }
  return true;
}

}  // namespace

int note_frequency(int semitone, int octave) {
  const int shift = 6 - octave;
  const int pitch = PITCH_TABLE[static_cast<std::size_t>(semitone)];
  if (shift == 0) return pitch;
  // Halved `shift` times, rounded half up once: the last bit shifted out decides.
  return (pitch >> shift) + ((pitch >> (shift - 1)) & 1);
}

music_parse parse_music(std::string_view music, MUSIC_STATE& state) {
  music_parse parse{true, {}};
  parse.ok = read_music(music, state, parse.sounds);
  return parse;
}

std::string music_reference(const std::string& text_value) {
  return std::to_string(text_value.size()) + ":" + text_value;
}

}  // namespace telk
