#pragma once
// Code page 437: every byte's glyph as a Unicode code point, and back; and UTF-8, the form the
// terminal takes those code points in.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telk {

// The glyph of each byte, the control codes 0 to 31 and 127 included (0 shows as a blank).
extern const std::array<char32_t, 256> cp437_glyphs;

// The byte whose glyph is the code point, for typed text; nothing when code page 437 lacks it.
std::optional<std::uint8_t> cp437_from_unicode(char32_t code_point);

// The UTF-8 bytes of a code point.
std::string utf8_of(char32_t code_point);

enum class utf8_status { ok, invalid, cut };
struct utf8_bytes {
  utf8_status status;
  char32_t code_point;  // for ok
  // ok: the character's bytes. invalid: 1, the byte to skip. cut: all the bytes, which start a
  // character that they end too early to hold.
  std::size_t length;
};
// The character at the front of non-empty bytes. Overlong forms, surrogates and code points past
// U+10FFFF are invalid, as are stray continuation bytes.
utf8_bytes utf8_character(std::string_view bytes);

}  // namespace telk
