#pragma once
// The bytes an xterm sends for the keys the tests type, and key bytes shown for a reader.

#include <string>
#include <string_view>

namespace telk::testing::TYPED {

inline const std::string UP = "\x1b[A", DOWN = "\x1b[B", RIGHT = "\x1b[C", LEFT = "\x1b[D";
inline const std::string HOME = "\x1b[H", END = "\x1b[F", PGUP = "\x1b[5~";
inline const std::string INS = "\x1b[2~", DEL = "\x1b[3~";
inline const std::string F1 = "\x1bOP", F12 = "\x1b[24~", SHIFT_F1 = "\x1b[1;2P";
inline const std::string CTRL_LEFT = "\x1b[1;5D", CTRL_RIGHT = "\x1b[1;5C", CTRL_END = "\x1b[1;5F";
inline const std::string CTRL_UP = "\x1b[1;5A";
inline const std::string BACKSPACE = "\x7f", ESC = "\x1b", ENTER = "\r", TAB = "\t";
inline const std::string CTRL_C = "\x03", CTRL_G = "\x07", CTRL_L = "\x0c";

}  // namespace telk::testing::TYPED

namespace telk::testing {

// Key bytes as a reader can tell them apart: ESC named, other controls and high bytes as \xHH.
inline std::string printable_bytes(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0x1B) {
      out += "ESC ";
    } else if (byte < 0x20 || byte >= 0x7F) {
      static constexpr char HEX[] = "0123456789ABCDEF";
      out += "\\x";
      out += HEX[byte >> 4];
      out += HEX[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace telk::testing
