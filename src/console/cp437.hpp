#pragma once
// Code page 437: every byte's glyph as a Unicode code point, and back.

#include <array>
#include <cstdint>
#include <optional>

namespace telk {

// The glyph of each byte, the control codes 0 to 31 and 127 included (0 shows as a blank).
extern const std::array<char32_t, 256> CP437_GLYPHS;

// The byte whose glyph is the code point, for typed text; nothing when code page 437 lacks it.
std::optional<std::uint8_t> cp437_from_unicode(char32_t code_point);

}  // namespace telk
