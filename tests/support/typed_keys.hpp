#pragma once
// The bytes an xterm sends for the keys the tests type, and key bytes shown for a reader.

#include <string>
#include <string_view>

namespace telk::testing::typed_keys {

inline const std::string up = "\x1b[A", down = "\x1b[B", right = "\x1b[C", left = "\x1b[D";
inline const std::string home = "\x1b[H", end = "\x1b[F", pgup = "\x1b[5~";
inline const std::string ins = "\x1b[2~", del = "\x1b[3~";
inline const std::string f1 = "\x1bOP", f12 = "\x1b[24~", shift_f1 = "\x1b[1;2P";
inline const std::string ctrl_left = "\x1b[1;5D", ctrl_right = "\x1b[1;5C", ctrl_end = "\x1b[1;5F";
inline const std::string ctrl_up = "\x1b[1;5A";
inline const std::string backspace = "\x7f", esc = "\x1b", enter = "\r", tab_key = "\t";
inline const std::string ctrl_c = "\x03", ctrl_g = "\x07", ctrl_l = "\x0c";

}  // namespace telk::testing::typed_keys

namespace telk::testing {

// Key bytes as a reader can tell them apart: ESC named, other controls and high bytes as \xHH.
inline std::string printable_bytes(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0x1B) {
      out += "ESC ";
    } else if (byte < 0x20 || byte >= 0x7F) {
      static constexpr char hex[] = "0123456789ABCDEF";
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace telk::testing
