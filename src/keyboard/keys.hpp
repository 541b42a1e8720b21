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
inline constexpr auto ordinary = values(false);
inline constexpr auto extended = values(true);
}  // namespace key_bytes

// An ordinary key's value: its one byte.
constexpr std::string_view ordinary_key(std::uint8_t byte) {
  return {key_bytes::ordinary[byte].data(), 1};
}
// An extended key's value: byte 0, then the PC's scan code.
constexpr std::string_view extended_key(std::uint8_t scan) {
  return {key_bytes::extended[scan].data(), 2};
}
// The scan code of an extended key value; 0 for anything else.
constexpr std::uint8_t scan_code(std::string_view key) {
  return key.size() == 2 && key[0] == '\0' ? static_cast<std::uint8_t>(key[1]) : 0;
}

// The keys by name, as POLL_KEY returns them.
namespace keys {
inline constexpr std::string_view backspace = ordinary_key(8);    // also Ctrl-H
inline constexpr std::string_view tab_key = ordinary_key(9);      // also Ctrl-I
inline constexpr std::string_view ctrl_enter = ordinary_key(10);  // also Ctrl-J
inline constexpr std::string_view enter = ordinary_key(13);       // also Ctrl-M
inline constexpr std::string_view esc = ordinary_key(27);
inline constexpr std::string_view ctrl_b = ordinary_key(2), ctrl_c = ordinary_key(3),
                                  ctrl_e = ordinary_key(5), ctrl_f = ordinary_key(6),
                                  ctrl_k = ordinary_key(11), ctrl_n = ordinary_key(14),
                                  ctrl_r = ordinary_key(18), ctrl_t = ordinary_key(20),
                                  ctrl_u = ordinary_key(21), ctrl_backslash = ordinary_key(28),
                                  ctrl_right_bracket = ordinary_key(29);

// Ctrl-Break as line entry sees it: the PC keyboard's own 0, 0.
inline constexpr std::string_view ctrl_break = extended_key(0);
inline constexpr std::string_view ctrl_2 = extended_key(3);      // a typed NUL: Ctrl-@, Ctrl-Space
inline constexpr std::string_view shift_tab = extended_key(15);  // Shift-Tab
inline constexpr std::string_view home = extended_key(71), up = extended_key(72),
                                  pgup = extended_key(73), left = extended_key(75),
                                  right = extended_key(77), end = extended_key(79),
                                  down = extended_key(80), pgdn = extended_key(81),
                                  ins = extended_key(82), del = extended_key(83);
inline constexpr std::string_view ctrl_left = extended_key(115), ctrl_right = extended_key(116),
                                  ctrl_end = extended_key(117), ctrl_pgdn = extended_key(118),
                                  ctrl_home = extended_key(119), ctrl_pgup = extended_key(132),
                                  ctrl_up = extended_key(141), ctrl_down = extended_key(145),
                                  ctrl_ins = extended_key(146), ctrl_del = extended_key(147),
                                  ctrl_tab = extended_key(148);
inline constexpr std::string_view alt_home = extended_key(151), alt_up = extended_key(152),
                                  alt_pgup = extended_key(153), alt_left = extended_key(155),
                                  alt_right = extended_key(157), alt_end = extended_key(159),
                                  alt_down = extended_key(160), alt_pgdn = extended_key(161),
                                  alt_ins = extended_key(162), alt_del = extended_key(163),
                                  alt_tab = extended_key(165);
inline constexpr std::string_view f1 = extended_key(59), f2 = extended_key(60),
                                  f3 = extended_key(61), f4 = extended_key(62),
                                  f5 = extended_key(63), f6 = extended_key(64),
                                  f7 = extended_key(65), f8 = extended_key(66),
                                  f9 = extended_key(67), f10 = extended_key(68),
                                  f11 = extended_key(133), f12 = extended_key(134);
inline constexpr std::string_view shift_f1 = extended_key(84), shift_f2 = extended_key(85),
                                  shift_f3 = extended_key(86), shift_f4 = extended_key(87),
                                  shift_f5 = extended_key(88), shift_f6 = extended_key(89),
                                  shift_f7 = extended_key(90), shift_f8 = extended_key(91),
                                  shift_f9 = extended_key(92), shift_f10 = extended_key(93),
                                  shift_f11 = extended_key(135), shift_f12 = extended_key(136);
inline constexpr std::string_view ctrl_f1 = extended_key(94), ctrl_f2 = extended_key(95),
                                  ctrl_f3 = extended_key(96), ctrl_f4 = extended_key(97),
                                  ctrl_f5 = extended_key(98), ctrl_f6 = extended_key(99),
                                  ctrl_f7 = extended_key(100), ctrl_f8 = extended_key(101),
                                  ctrl_f9 = extended_key(102), ctrl_f10 = extended_key(103),
                                  ctrl_f11 = extended_key(137), ctrl_f12 = extended_key(138);
inline constexpr std::string_view alt_f1 = extended_key(104), alt_f2 = extended_key(105),
                                  alt_f3 = extended_key(106), alt_f4 = extended_key(107),
                                  alt_f5 = extended_key(108), alt_f6 = extended_key(109),
                                  alt_f7 = extended_key(110), alt_f8 = extended_key(111),
                                  alt_f9 = extended_key(112), alt_f10 = extended_key(113),
                                  alt_f11 = extended_key(139), alt_f12 = extended_key(140);
// Alt with a letter gives the letter key's scan code.
inline constexpr std::string_view alt_q = extended_key(16), alt_w = extended_key(17),
                                  alt_e = extended_key(18), alt_r = extended_key(19),
                                  alt_t = extended_key(20), alt_y = extended_key(21),
                                  alt_u = extended_key(22), alt_i = extended_key(23),
                                  alt_o = extended_key(24), alt_p = extended_key(25),
                                  alt_a = extended_key(30), alt_s = extended_key(31),
                                  alt_d = extended_key(32), alt_f = extended_key(33),
                                  alt_g = extended_key(34), alt_h = extended_key(35),
                                  alt_j = extended_key(36), alt_k = extended_key(37),
                                  alt_l = extended_key(38), alt_z = extended_key(44),
                                  alt_x = extended_key(45), alt_c = extended_key(46),
                                  alt_v = extended_key(47), alt_b = extended_key(48),
                                  alt_n = extended_key(49), alt_m = extended_key(50);
inline constexpr std::string_view alt_1 = extended_key(120), alt_2 = extended_key(121),
                                  alt_3 = extended_key(122), alt_4 = extended_key(123),
                                  alt_5 = extended_key(124), alt_6 = extended_key(125),
                                  alt_7 = extended_key(126), alt_8 = extended_key(127),
                                  alt_9 = extended_key(128), alt_0 = extended_key(129),
                                  alt_minus = extended_key(130), alt_equals = extended_key(131);
// Two code page 437 characters the keyboard reports as extended keys.
inline constexpr std::string_view character_128 = extended_key(253);
inline constexpr std::string_view character_255 = extended_key(255);
// A typed character that code page 437 cannot hold (a euro sign, CJK): 0 and a scan code the
// PC never reports, so every reader takes it as a key without a meaning and beeps.
inline constexpr std::string_view untypable = extended_key(1);
}  // namespace keys

// answer: no key but the terminal's answer to a question the program asked (OSC 12 ; ?).
enum class decode_kind { key, dropped, ctrl_break, need_more, answer };

struct decoded_key {
  decode_kind kind;
  std::size_t consumed;  // bytes taken from the front of the input (0 only for need_more)
  // key: the key value exactly as POLL_KEY returns it. answer: its text between ESC ] and the
  // string's end ("12;rgb:0000/0000/aaaa").
  std::string key;
};

// Decodes the first key of the input.
// input: the bytes waiting, read with termios PARMRK set (a line BREAK arrives as 0xFF 0x00 0x00, a
// literal 0xFF byte as 0xFF 0xFF). utf8: the terminal sends UTF-8 (else bytes >= 0x80 are code page
// 437 bytes themselves). timed_out: no further byte will come soon, so a prefix must be decided
// now. With timed_out set, a non-empty input never gives need_more. A ctrl_break stands for
// Ctrl-Break; a typed NUL is Ctrl-2 (0, 3). Keys the PC does not report, and sequences not known,
// are dropped whole.
decoded_key decode_key(std::string_view input, bool utf8, bool timed_out);

}  // namespace telk
