#include "screen/glyphs.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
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
  }
  // Sorted by the bytes shown, then by byte, the first of each run is its lowest byte; a
  // sort rather than comparing every pair, since this is built before the first frame.
  std::array<std::pair<std::uint64_t, std::uint8_t>, 256> order{};
  for (std::size_t b = 0; b < order.size(); ++b) {
    const glyph_form& g = set.glyph[b];
    std::uint64_t key = g.size;
    for (std::size_t k = 0; k < g.bytes.size(); ++k) {
      key |= std::uint64_t{static_cast<unsigned char>(g.bytes[k])} << (8 * (k + 1));
    }
    order[b] = {key, static_cast<std::uint8_t>(b)};
  }
  std::sort(order.begin(), order.end());
  for (std::size_t k = 0; k < order.size(); ++k) {
    const bool same = k > 0 && order[k].first == order[k - 1].first;
    set.same_as[order[k].second] = same ? set.same_as[order[k - 1].second] : order[k].second;
  }
  return set;
}

}  // namespace

// Each set built when first asked for: a run uses one, and building them all held up the
// first frame.
const glyph_forms& glyph_set(glyph_mode mode, bool c1_controls_act) {
  switch (mode) {
    case glyph_mode::utf8: {
      static const glyph_forms set = build_glyphs(glyph_mode::utf8, true);
      return set;
    }
    case glyph_mode::ascii: {
      static const glyph_forms set = build_glyphs(glyph_mode::ascii, true);
      return set;
    }
    case glyph_mode::cp437:
      break;
  }
  if (!c1_controls_act) {
    static const glyph_forms set = build_glyphs(glyph_mode::cp437, false);
    return set;
  }
  static const glyph_forms set = build_glyphs(glyph_mode::cp437, true);
  return set;
}

std::string_view glyph_text(glyph_mode mode, std::uint8_t byte, bool c1_controls_act) {
  return glyph_set(mode, c1_controls_act).glyph[byte].text();
}

}  // namespace telk
