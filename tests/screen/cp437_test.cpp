/*
 * Round trips code points through utf8_of and utf8_character, then gives the decoder malformed and
 * truncated bytes. The hand-written code points sit on both sides of each change in encoded
 * length, and what was encoded must decode to the same code point and length. For bad input only
 * the status and the length are checked.
 */
#include "screen/cp437.hpp"

#include <gtest/gtest.h>

#include <string>

namespace telk {
namespace {

TEST(Utf8, EncodesEachLength) {
  const struct {
    char32_t code_point;
    std::string bytes;
  } cases[] = {
      {U'A', "A"},
      {0x7F, "\x7f"},
      {0x80, "\xc2\x80"},
      {0xE9, "\xc3\xa9"},
      {0x7FF, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0x2550, "\xe2\x95\x90"},
      {0xFFFF, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x1F600, "\xf0\x9f\x98\x80"},
      {0x10FFFF, "\xf4\x8f\xbf\xbf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_of(c.code_point), c.bytes) << std::hex << static_cast<unsigned>(c.code_point);
    // The trailing x shows that decoding stops at the end of the character: for U+0080 the input
    // has three bytes and the length must still be 2.
    const utf8_bytes back = utf8_character(c.bytes + "x");
    EXPECT_EQ(back.status, utf8_status::ok);
    EXPECT_EQ(back.code_point, c.code_point);
    EXPECT_EQ(back.length, c.bytes.size());
  }
}

TEST(Utf8, EveryGlyphComesBackWhole) {
  for (const char32_t glyph : cp437_glyphs) {
    const std::string bytes = utf8_of(glyph);
    // Nothing follows the glyph here, so a character that ends exactly with its input must count
    // as ok, not cut.
    const utf8_bytes back = utf8_character(bytes);
    EXPECT_EQ(back.status, utf8_status::ok);
    EXPECT_EQ(back.code_point, glyph);
    EXPECT_EQ(back.length, bytes.size());
  }
}

TEST(Utf8, InvalidAndCutCharacters) {
  const struct {
    std::string bytes;
    utf8_status status;
    // Invalid input has length 1 however many bytes are involved, so the A after E2 95 is not
    // swallowed; cut input has the length of all the bytes present.
    std::size_t length;
  } cases[] = {
      {"\x80", utf8_status::invalid, 1},              // a stray continuation byte
      {"\xc0\x80", utf8_status::invalid, 1},          // overlong
      {"\xe0\x9f\xbf", utf8_status::invalid, 1},      // overlong
      {"\xed\xa0\x80", utf8_status::invalid, 1},      // a surrogate
      {"\xf4\x90\x80\x80", utf8_status::invalid, 1},  // past U+10FFFF
      {"\xf8\x88\x80\x80", utf8_status::invalid, 1},
      {"\xe2\x95"
       "A",
       utf8_status::invalid, 1},  // broken before its end
      {"\xc3", utf8_status::cut, 1},
      {"\xe2\x95", utf8_status::cut, 2},
      {"\xf0\x9f\x98", utf8_status::cut, 3},
  };
  for (const auto& c : cases) {
    const utf8_bytes got = utf8_character(c.bytes);
    EXPECT_EQ(got.status, c.status) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(got.length, c.length) << ::testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace telk
