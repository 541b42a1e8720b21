#pragma once
// What an entry takes of a typed line, written once for the line entry, the key decoder and
// --set: the characters a key can type into it, a Tab's blanks, the length limit, and how a
// finished name is stored.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace telk {

// The longest text an entry holds.
inline constexpr std::size_t entry_longest = 255;

// Characters the PC's keyboard never delivers: 224 and 240 also prefix the separate cursor
// block's keys on extended keyboards, and 253 is the second byte of its report of 128 (0, 253).
constexpr bool keyboard_drops(std::uint8_t character) {
  return character == 224 || character == 240 || character == 253;
}

// The control characters an entry types as their glyphs; every other one is an editing key
// there or beeps.
constexpr bool typed_control(std::uint8_t character) {
  switch (character) {
    case 1:
    case 4:
    case 15:
    case 16:
    case 17:
    case 19:
    case 22:
    case 23:
    case 24:
    case 25:
    case 26:
      return true;
    default:
      return false;
  }
}

// A character whose key types it into an entry. 255 comes as an extended key (0, 255), which an
// entry beeps at.
constexpr bool typable(std::uint8_t character) {
  if (character < 0x20) return typed_control(character);
  return !keyboard_drops(character) && character != 255;
}

// A Tab types blanks up to the next multiple of 8 of the cursor's index: 1 to 8 of them.
constexpr std::size_t tab_blanks(std::size_t index) {
  return 8 - index % 8;
}

// What a name cannot carry: the settings line has no way to hold the quote or the end-of-file
// byte, so an entry for a name refuses their keys.
inline constexpr std::string_view not_in_names = "\"\x1A";

// A finished name entry: the small letters a to z made capitals, blanks trimmed at both ends.
std::string normalised_name(std::string line);

}  // namespace telk
