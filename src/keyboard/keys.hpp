#pragma once
// Terminal input bytes to the PC's key values: one byte for an ordinary key, or byte 0 and a
// scan code for an extended key. Pure: it is handed the bytes waiting and whether the wait for more
// is over, and never reads or waits itself.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace telk {

namespace key_bytes {
// Every one-byte and every extended key value, so a key's value can be a constant view.
constexpr std::array<std::array<char, 2>, 256> values(bool extended) {
  std::array<std::array<char, 2>, 256> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i][extended ? 1 : 0] = static_cast<char>(i);
  return table;
}
inline constexpr auto ORDINARY = values(false);
inline constexpr auto EXTENDED = values(true);
}  // namespace key_bytes

// An ordinary key's value: its one byte.
constexpr std::string_view ordinary_key(std::uint8_t byte) {
  return {key_bytes::ORDINARY[byte].data(), 1};
}
// An extended key's value: byte 0, then the PC's scan code.
constexpr std::string_view extended_key(std::uint8_t scan) {
  return {key_bytes::EXTENDED[scan].data(), 2};
}
// The scan code of an extended key value; 0 for anything else.
constexpr std::uint8_t scan_code(std::string_view key) {
  return key.size() == 2 && key[0] == '\0' ? static_cast<std::uint8_t>(key[1]) : 0;
}

// The keys by name, as POLL_KEY returns them.
namespace KEY {
inline constexpr std::string_view BACKSPACE = ordinary_key(8);    // also Ctrl-H
inline constexpr std::string_view TAB = ordinary_key(9);          // also Ctrl-I
inline constexpr std::string_view CTRL_ENTER = ordinary_key(10);  // also Ctrl-J
inline constexpr std::string_view ENTER = ordinary_key(13);       // also Ctrl-M
inline constexpr std::string_view ESC = ordinary_key(27);
inline constexpr std::string_view CTRL_A = ordinary_key(1), CTRL_B = ordinary_key(2),
                                  CTRL_C = ordinary_key(3), CTRL_D = ordinary_key(4),
                                  CTRL_E = ordinary_key(5), CTRL_F = ordinary_key(6),
                                  CTRL_G = ordinary_key(7), CTRL_K = ordinary_key(11),
                                  CTRL_L = ordinary_key(12), CTRL_N = ordinary_key(14),
                                  CTRL_O = ordinary_key(15), CTRL_P = ordinary_key(16),
                                  CTRL_Q = ordinary_key(17), CTRL_R = ordinary_key(18),
                                  CTRL_S = ordinary_key(19), CTRL_T = ordinary_key(20),
                                  CTRL_U = ordinary_key(21), CTRL_V = ordinary_key(22),
                                  CTRL_W = ordinary_key(23), CTRL_X = ordinary_key(24),
                                  CTRL_Y = ordinary_key(25), CTRL_Z = ordinary_key(26),
                                  CTRL_BACKSLASH = ordinary_key(28),
                                  CTRL_RIGHT_BRACKET = ordinary_key(29),
                                  CTRL_CARET = ordinary_key(30), CTRL_MINUS = ordinary_key(31);

// Ctrl-Break as line entry sees it: the PC keyboard's own 0, 0.
inline constexpr std::string_view CTRL_BREAK = extended_key(0);
inline constexpr std::string_view CTRL_2 = extended_key(3);     // a typed NUL: Ctrl-@, Ctrl-Space
inline constexpr std::string_view BACK_TAB = extended_key(15);  // Shift-Tab
inline constexpr std::string_view HOME = extended_key(71), UP = extended_key(72),
                                  PGUP = extended_key(73), LEFT = extended_key(75),
                                  RIGHT = extended_key(77), END = extended_key(79),
                                  DOWN = extended_key(80), PGDN = extended_key(81),
                                  INS = extended_key(82), DEL = extended_key(83);
inline constexpr std::string_view CTRL_LEFT = extended_key(115), CTRL_RIGHT = extended_key(116),
                                  CTRL_END = extended_key(117), CTRL_PGDN = extended_key(118),
                                  CTRL_HOME = extended_key(119), CTRL_PGUP = extended_key(132),
                                  CTRL_UP = extended_key(141), CTRL_DOWN = extended_key(145),
                                  CTRL_INS = extended_key(146), CTRL_DEL = extended_key(147),
                                  CTRL_TAB = extended_key(148);
inline constexpr std::string_view ALT_HOME = extended_key(151), ALT_UP = extended_key(152),
                                  ALT_PGUP = extended_key(153), ALT_LEFT = extended_key(155),
                                  ALT_RIGHT = extended_key(157), ALT_END = extended_key(159),
                                  ALT_DOWN = extended_key(160), ALT_PGDN = extended_key(161),
                                  ALT_INS = extended_key(162), ALT_DEL = extended_key(163),
                                  ALT_TAB = extended_key(165);
inline constexpr std::string_view F1 = extended_key(59), F2 = extended_key(60),
                                  F3 = extended_key(61), F4 = extended_key(62),
                                  F5 = extended_key(63), F6 = extended_key(64),
                                  F7 = extended_key(65), F8 = extended_key(66),
                                  F9 = extended_key(67), F10 = extended_key(68),
                                  F11 = extended_key(133), F12 = extended_key(134);
inline constexpr std::string_view SHIFT_F1 = extended_key(84), SHIFT_F2 = extended_key(85),
                                  SHIFT_F3 = extended_key(86), SHIFT_F4 = extended_key(87),
                                  SHIFT_F5 = extended_key(88), SHIFT_F6 = extended_key(89),
                                  SHIFT_F7 = extended_key(90), SHIFT_F8 = extended_key(91),
                                  SHIFT_F9 = extended_key(92), SHIFT_F10 = extended_key(93),
                                  SHIFT_F11 = extended_key(135), SHIFT_F12 = extended_key(136);
inline constexpr std::string_view CTRL_F1 = extended_key(94), CTRL_F2 = extended_key(95),
                                  CTRL_F3 = extended_key(96), CTRL_F4 = extended_key(97),
                                  CTRL_F5 = extended_key(98), CTRL_F6 = extended_key(99),
                                  CTRL_F7 = extended_key(100), CTRL_F8 = extended_key(101),
                                  CTRL_F9 = extended_key(102), CTRL_F10 = extended_key(103),
                                  CTRL_F11 = extended_key(137), CTRL_F12 = extended_key(138);
inline constexpr std::string_view ALT_F1 = extended_key(104), ALT_F2 = extended_key(105),
                                  ALT_F3 = extended_key(106), ALT_F4 = extended_key(107),
                                  ALT_F5 = extended_key(108), ALT_F6 = extended_key(109),
                                  ALT_F7 = extended_key(110), ALT_F8 = extended_key(111),
                                  ALT_F9 = extended_key(112), ALT_F10 = extended_key(113),
                                  ALT_F11 = extended_key(139), ALT_F12 = extended_key(140);
// Alt with a letter gives the letter key's scan code.
inline constexpr std::string_view ALT_Q = extended_key(16), ALT_W = extended_key(17),
                                  ALT_E = extended_key(18), ALT_R = extended_key(19),
                                  ALT_T = extended_key(20), ALT_Y = extended_key(21),
                                  ALT_U = extended_key(22), ALT_I = extended_key(23),
                                  ALT_O = extended_key(24), ALT_P = extended_key(25),
                                  ALT_A = extended_key(30), ALT_S = extended_key(31),
                                  ALT_D = extended_key(32), ALT_F = extended_key(33),
                                  ALT_G = extended_key(34), ALT_H = extended_key(35),
                                  ALT_J = extended_key(36), ALT_K = extended_key(37),
                                  ALT_L = extended_key(38), ALT_Z = extended_key(44),
                                  ALT_X = extended_key(45), ALT_C = extended_key(46),
                                  ALT_V = extended_key(47), ALT_B = extended_key(48),
                                  ALT_N = extended_key(49), ALT_M = extended_key(50);
inline constexpr std::string_view ALT_1 = extended_key(120), ALT_2 = extended_key(121),
                                  ALT_3 = extended_key(122), ALT_4 = extended_key(123),
                                  ALT_5 = extended_key(124), ALT_6 = extended_key(125),
                                  ALT_7 = extended_key(126), ALT_8 = extended_key(127),
                                  ALT_9 = extended_key(128), ALT_0 = extended_key(129),
                                  ALT_MINUS = extended_key(130), ALT_EQUALS = extended_key(131);
// Two code page 437 characters the keyboard reports as extended keys.
inline constexpr std::string_view CHARACTER_128 = extended_key(253);
inline constexpr std::string_view CHARACTER_255 = extended_key(255);
// A typed character that code page 437 cannot hold (a euro sign, CJK): 0 and a scan code the
// PC never reports, so every reader takes it as a key without a meaning and beeps.
inline constexpr std::string_view UNTYPABLE = extended_key(1);
}  // namespace KEY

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
