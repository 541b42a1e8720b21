// Sequences just past what a key can carry are dropped whole, never read as a key nearby.
#include <gtest/gtest.h>

#include <string>

#include "keyboard/keys.hpp"

namespace telk {
namespace {

TEST(SequenceLimits, OneParameterTooManyOrAModifierTooHighIsDropped) {
  for (const std::string unknown :
       {"\x1b[1;2;3A", "\x1b[1;2;3P", "\x1b[1;17A", "\x1b[1;17P", "\x1b[3;17~", "\x1b[21;17~"}) {
    SCOPED_TRACE(unknown.substr(1));
    const decoded_key first = decode_key(unknown + "x", false, false);
    EXPECT_EQ(first.kind, decode_kind::dropped);
    EXPECT_EQ(first.consumed, unknown.size());
    const decoded_key next =
        decode_key(std::string(unknown + "x").substr(first.consumed), false, false);
    EXPECT_EQ(next.key, "x");
  }
  // Their neighbours within the limits are keys.
  EXPECT_EQ(decode_key("\x1b[1;9P", false, false).key, keys::alt_f1);
  EXPECT_EQ(decode_key("\x1b[1;2P", false, false).key, keys::shift_f1);
  EXPECT_EQ(decode_key("\x1b[21;9~", false, false).key, keys::alt_f10);
}

}  // namespace
}  // namespace telk
