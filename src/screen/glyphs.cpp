/*
 * Builds, for each glyph mode, a table from every code page 437 byte to the bytes sent for it,
 * plus the lowest byte that is sent the same way. Callers get references and views into four
 * static tables built on the first call. The painter compares cells through `same_as`, so a change
 * between look-alikes costs no output.
 */
#include "screen/glyphs.hpp"

#include <cstddef>
#include <utility>

#include "screen/cp437.hpp"

namespace telk {
namespace {

// The nearest printable ASCII character to each byte's glyph.
constexpr std::string_view ascii_lookalikes =
    " oO*****#o#o+dd*"
    "><|!PS-|^v><L-^v"
    " !\"#$%&'()*+,-./"
    "0123456789:;<=>?"
    "@ABCDEFGHIJKLMNO"
    "PQRSTUVWXYZ[\\]^_"
    "`abcdefghijklmno"
    "pqrstuvwxyz{|}~^"
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--%%!<>"
    ".:#|++++++|+++++"
    "++++-++++++++=++"
    "+++++++++++#####"
    "aBGnEsutOOOd8oen"
    "=+><()/~o..vn2# ";
// The table is indexed by the byte itself, so one character too few or too many would shift every
// entry after it.
static_assert(ascii_lookalikes.size() == 256);

// Raw code page 437 has closer pictures than ASCII for a few of the control codes' glyphs.
constexpr std::pair<std::uint8_t, std::uint8_t> cp437_control_lookalikes[] = {
    {7, 0xF9}, {8, 0xDB}, {10, 0xDB}, {18, 0xB3}, {22, 0xDC}, {23, 0xB3}, {28, 0xC0}, {29, 0xC4},
};

glyph_form utf8_glyph(char32_t code_point) {
  glyph_form g;
  for (const char c : utf8_of(code_point)) g.bytes[g.size++] = c;
  return g;
}

glyph_form single(std::uint8_t byte) {
  glyph_form g;
  g.bytes[0] = static_cast<char>(byte);
  g.size = 1;
  return g;
}

glyph_forms build_glyphs(glyph_mode mode, bool c1_controls_act) {
  glyph_forms set;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    glyph_form& g = set.glyph[byte];
    switch (mode) {
      case glyph_mode::utf8:
        g = utf8_glyph(cp437_glyphs[byte]);
        break;
      case glyph_mode::cp437:
        // A terminal acts on C0 and DEL even in code page 437; 128 to 255 are glyphs there.
        g = single(byte >= 32 && byte != 127 ? byte
                                             : static_cast<std::uint8_t>(ascii_lookalikes[byte]));
        // Must follow the ASCII fallback, which it overrides: byte 7 is first given '*', then F9
        // hex.
        for (const auto& [code, lookalike] : cp437_control_lookalikes) {
          if (code == byte) g = single(lookalike);
        }
        // 80-9F hex are C1 controls to a terminal that takes 8-bit controls.
        if (c1_controls_act && byte >= 0x80 && byte <= 0x9F)
          g = single(static_cast<std::uint8_t>(ascii_lookalikes[byte]));
        break;
      case glyph_mode::ascii:
        g = single(static_cast<std::uint8_t>(ascii_lookalikes[byte]));
        break;
    }
    set.same_as[byte] = byte;
    // Bytes below `b` already have their final glyphs, and the first match is the lowest. In ASCII
    // mode 8 and 10 both give '#', so `same_as[10]` is 8.
    for (int earlier = 0; earlier < b; ++earlier) {
      if (set.glyph[static_cast<std::size_t>(earlier)].text() == g.text()) {
        set.same_as[byte] = static_cast<std::uint8_t>(earlier);
        break;
      }
    }
  }
  return set;
}

}  // namespace

const glyph_forms& glyph_set(glyph_mode mode, bool c1_controls_act) {
  // The first three follow the order of `glyph_mode`, whose value is the index; the fourth is raw
  // code page 437 with 80-9F hex kept as glyphs.
  static const std::array<glyph_forms, 4> sets = {
      build_glyphs(glyph_mode::utf8, true), build_glyphs(glyph_mode::cp437, true),
      build_glyphs(glyph_mode::ascii, true), build_glyphs(glyph_mode::cp437, false)};
  if (mode == glyph_mode::cp437 && !c1_controls_act) return sets[3];
  return sets[static_cast<std::size_t>(mode)];
}

std::string_view glyph_text(glyph_mode mode, std::uint8_t byte, bool c1_controls_act) {
  return glyph_set(mode, c1_controls_act).glyph[byte].text();
}

}  // namespace telk
