// Every byte string is consumed, and every key has the form POLL_KEY gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "keyboard/keys.hpp"

namespace {

// Lists the second bytes accepted after a NUL in a two-byte key: 75 and 77 pass, 76 between them
// does not.
bool reported_scan(unsigned scan) {
  return scan == 3 || (scan >= 15 && scan <= 25) || (scan >= 30 && scan <= 38) ||
         (scan >= 44 && scan <= 50) || (scan >= 59 && scan <= 68) || (scan >= 71 && scan <= 73) ||
         scan == 75 || scan == 77 || (scan >= 79 && scan <= 140) || scan == 253 || scan == 255;
}

// The consumed count is checked before the kind, so dropped bytes and Ctrl-Break must also take at
// least one byte and no more than there are.
void check(const telk::decoded_key& decoded, std::size_t available) {
  if (decoded.kind == telk::decode_kind::need_more) std::abort();
  if (decoded.consumed == 0 || decoded.consumed > available) std::abort();
  if (decoded.kind != telk::decode_kind::key) return;
  const std::string& key = decoded.key;
  if (key == telk::keys::untypable) return;
  if (key.size() == 1) {
    // A lone NUL would look like a two-byte key missing its second half.
    if (key[0] == '\0') std::abort();
    return;
  }
  if (key.size() != 2 || key[0] != '\0') std::abort();
  // Where char is signed, 253 would arrive as a huge unsigned value without this cast and miss the
  // list.
  if (!reported_scan(static_cast<std::uint8_t>(key[1]))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The lowest bit of the first byte picks the mode; decoding starts at the second.
  const bool utf8 = (data[0] & 1) != 0;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  while (!input.empty()) {
    // Undecided without the timeout is fine; with it, the decoder must always decide.
    const telk::decoded_key waiting = telk::decode_key(input, utf8, false);
    if (waiting.kind != telk::decode_kind::need_more) {
      check(waiting, input.size());
    }
    const telk::decoded_key decided = telk::decode_key(input, utf8, true);
    check(decided, input.size());
    // check has already aborted on 0 or an overlong count, so the loop ends and remove_prefix
    // stays within the view.
    input.remove_prefix(decided.consumed);
  }
  return 0;
}
