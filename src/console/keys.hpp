#pragma once
// Terminal input bytes to the PC's key values: one byte for an ordinary key, or byte 0 and a
// scan code for an extended key. Pure: it is handed the bytes waiting and whether the wait for more
// is over, and never reads or waits itself.

#include <cstddef>
#include <string>
#include <string_view>

namespace telk {

// How long a lone Esc (or an incomplete UTF-8 character) waits for the rest of a sequence: a
// relay or a split packet can part a key's bytes on any terminal. Slow serial lines wait longer.
inline constexpr int ESC_TIMEOUT_MS = 25;

// A typed character that code page 437 cannot hold (a euro sign, CJK): 0 and a scan code the
// PC never reports, so every reader takes it as a key without a meaning and beeps.
inline const std::string UNTYPABLE_KEY{"\0\x01", 2};

enum class DECODE_KIND { KEY, DROPPED, BREAK, NEED_MORE };

struct DECODED {
  DECODE_KIND kind;
  std::size_t consumed;  // bytes taken from the front of the input (0 only for NEED_MORE)
  std::string key;       // for KEY: the key value exactly as POLL_KEY returns it
};

// Decodes the first key of the input.
// input: the bytes waiting, read with termios PARMRK set (a line BREAK arrives as 0xFF 0x00 0x00, a
// literal 0xFF byte as 0xFF 0xFF). utf8: the terminal sends UTF-8 (else bytes >= 0x80 are code page
// 437 bytes themselves). timed_out: no further byte will come soon, so a prefix must be decided
// now. With timed_out set, a non-empty input never gives NEED_MORE. A BREAK stands for Ctrl-Break;
// a typed NUL is Ctrl-2 (0, 3). Keys the PC does not report, and sequences not known, are DROPPED
// whole.
DECODED decode_key(std::string_view input, bool utf8, bool timed_out);

}  // namespace telk
