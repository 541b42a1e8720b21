#pragma once
// How each code page 437 byte is sent: as UTF-8, as the raw byte (BBS terminals) or as an ASCII
// look-alike. Pure tables, built once.

#include <array>
#include <cstdint>
#include <string_view>

namespace telk {

// UTF-8 glyphs; raw code page 437 bytes (BBS terminals); ASCII look-alikes.
enum class glyph_mode { utf8, cp437, ascii };

struct glyph_form {
  std::array<char, 4> bytes{};
  std::uint8_t size = 0;
  std::string_view text() const { return {bytes.data(), size}; }
};

struct glyph_forms {
  std::array<glyph_form, 256> glyph;
  // The lowest byte that shows the same bytes, so look-alikes compare equal.
  std::array<std::uint8_t, 256> same_as{};
};

// c1_controls_act: raw bytes 80-9F hex would act as C1 controls, so they go as look-alikes.
const glyph_forms& glyph_set(glyph_mode mode, bool c1_controls_act);

// The bytes a code page 437 byte is shown as: never a control byte, whatever the byte.
std::string_view glyph_text(glyph_mode mode, std::uint8_t byte, bool c1_controls_act = true);

}  // namespace telk
