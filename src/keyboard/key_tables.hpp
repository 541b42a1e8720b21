#pragma once
// The decoder's tables: which escape sequence forms stand for which PC key, with the terminal
// each row comes from. A terminal's quirk is a row here, not code in the decoder.

#include <cstdint>
#include <string_view>

#include "keyboard/keys.hpp"

namespace telk::key_tables {

// The scan codes of one PC key, plain and with each modifier; 0 where the PC has none.
struct pc_scan_codes {
  std::uint8_t plain, shift, ctrl, alt;
};

constexpr pc_scan_codes pc_key(std::string_view plain, std::string_view shift,
                               std::string_view ctrl, std::string_view alt) {
  return {scan_code(plain), scan_code(shift), scan_code(ctrl), scan_code(alt)};
}
// Shift with a cursor key gives the plain key: on the PC's numeric pad it would give a digit, but
// terminals send Shift-arrows for the separate cursor block, where Shift changes nothing.
constexpr pc_scan_codes cursor_key(std::string_view plain, std::string_view ctrl,
                                   std::string_view alt) {
  return pc_key(plain, plain, ctrl, alt);
}
inline constexpr pc_scan_codes up = cursor_key(keys::up, keys::ctrl_up, keys::alt_up);
inline constexpr pc_scan_codes down = cursor_key(keys::down, keys::ctrl_down, keys::alt_down);
inline constexpr pc_scan_codes left = cursor_key(keys::left, keys::ctrl_left, keys::alt_left);
inline constexpr pc_scan_codes right = cursor_key(keys::right, keys::ctrl_right, keys::alt_right);
inline constexpr pc_scan_codes home = cursor_key(keys::home, keys::ctrl_home, keys::alt_home);
inline constexpr pc_scan_codes end = cursor_key(keys::end, keys::ctrl_end, keys::alt_end);
inline constexpr pc_scan_codes pgup = cursor_key(keys::pgup, keys::ctrl_pgup, keys::alt_pgup);
inline constexpr pc_scan_codes pgdn = cursor_key(keys::pgdn, keys::ctrl_pgdn, keys::alt_pgdn);
inline constexpr pc_scan_codes ins = cursor_key(keys::ins, keys::ctrl_ins, keys::alt_ins);
inline constexpr pc_scan_codes del = cursor_key(keys::del, keys::ctrl_del, keys::alt_del);
inline constexpr pc_scan_codes shift_tab =
    cursor_key(keys::shift_tab, keys::ctrl_tab, keys::alt_tab);
inline constexpr pc_scan_codes function_keys[] = {
    pc_key(keys::f1, keys::shift_f1, keys::ctrl_f1, keys::alt_f1),
    pc_key(keys::f2, keys::shift_f2, keys::ctrl_f2, keys::alt_f2),
    pc_key(keys::f3, keys::shift_f3, keys::ctrl_f3, keys::alt_f3),
    pc_key(keys::f4, keys::shift_f4, keys::ctrl_f4, keys::alt_f4),
    pc_key(keys::f5, keys::shift_f5, keys::ctrl_f5, keys::alt_f5),
    pc_key(keys::f6, keys::shift_f6, keys::ctrl_f6, keys::alt_f6),
    pc_key(keys::f7, keys::shift_f7, keys::ctrl_f7, keys::alt_f7),
    pc_key(keys::f8, keys::shift_f8, keys::ctrl_f8, keys::alt_f8),
    pc_key(keys::f9, keys::shift_f9, keys::ctrl_f9, keys::alt_f9),
    pc_key(keys::f10, keys::shift_f10, keys::ctrl_f10, keys::alt_f10),
    pc_key(keys::f11, keys::shift_f11, keys::ctrl_f11, keys::alt_f11),
    pc_key(keys::f12, keys::shift_f12, keys::ctrl_f12, keys::alt_f12),
};
constexpr pc_scan_codes function_key(int n) {
  return function_keys[n - 1];
}

// xterm's modifier parameter is 1 plus these bits.
inline constexpr int shift_bit = 1;
inline constexpr int alt_bit = 2;
inline constexpr int ctrl_bit = 4;
inline constexpr int meta_bit = 8;
inline constexpr int no_modifier = 1;
inline constexpr int max_modifier = 16;

// One escape sequence form. lead: "[" for CSI, "O" for SS3, "[[" for the Linux console's F-keys.
// number: the first parameter of the "CSI n ~" forms, 0 where the final byte names the key.
// implied: a modifier the form itself carries, in xterm's encoding.
struct key_form {
  std::string_view lead;
  int number;
  char final_byte;
  pc_scan_codes key;
  int implied = no_modifier;
};

inline constexpr key_form key_forms[] = {
    // Cursor keys, normal cursor mode: xterm/VTE/Windows Terminal, tmux/screen, rxvt, Linux
    // console, PuTTY. xterm adds its modifier as "1;m" (CSI 1;5D is Ctrl-Left).
    {"[", 0, 'A', up},
    {"[", 0, 'B', down},
    {"[", 0, 'C', right},
    {"[", 0, 'D', left},
    {"[", 0, 'H', home},             // xterm/VTE/Windows Terminal
    {"[", 0, 'F', end},              // xterm/VTE/Windows Terminal
    {"[", 0, 'P', function_key(1)},  // xterm/VTE with a modifier: CSI 1;2P is Shift-F1
    {"[", 0, 'Q', function_key(2)},
    {"[", 0, 'R', function_key(3)},
    {"[", 0, 'S', function_key(4)},
    {"[", 0, 'Z', shift_tab},  // Shift-Tab: xterm/VTE/Windows Terminal, tmux/screen, rxvt, PuTTY
    {"[", 0, 'a', up, 1 + shift_bit},  // rxvt Shift-arrows
    {"[", 0, 'b', down, 1 + shift_bit},
    {"[", 0, 'c', right, 1 + shift_bit},
    {"[", 0, 'd', left, 1 + shift_bit},

    // Application cursor mode (DECCKM), which the console turns off at start. In normal mode
    // PuTTY sends SS3 A to D for Ctrl-Up, Ctrl-Down, Ctrl-Right and Ctrl-Left, so that is what
    // they mean here.
    {"O", 0, 'A', up, 1 + ctrl_bit},
    {"O", 0, 'B', down, 1 + ctrl_bit},
    {"O", 0, 'C', right, 1 + ctrl_bit},
    {"O", 0, 'D', left, 1 + ctrl_bit},
    {"O", 0, 'H', home},
    {"O", 0, 'F', end},
    {"O", 0, 'P', function_key(1)},  // F1-F4: xterm/VTE/Windows Terminal, tmux/screen, PuTTY
    {"O", 0, 'Q', function_key(2)},
    {"O", 0, 'R', function_key(3)},
    {"O", 0, 'S', function_key(4)},
    {"O", 0, 'a', up, 1 + ctrl_bit},  // rxvt Ctrl-arrows: ESC Oa..Od
    {"O", 0, 'b', down, 1 + ctrl_bit},
    {"O", 0, 'c', right, 1 + ctrl_bit},
    {"O", 0, 'd', left, 1 + ctrl_bit},

    // Linux console F1-F5: CSI [A..[E.
    {"[[", 0, 'A', function_key(1)},
    {"[[", 0, 'B', function_key(2)},
    {"[[", 0, 'C', function_key(3)},
    {"[[", 0, 'D', function_key(4)},
    {"[[", 0, 'E', function_key(5)},

    // "CSI n ~" keys, with xterm's modifier as "n;m~", or with a final of tilde_finals below.
    {"[", 1, '~', home},  // tmux/screen, Linux console, PuTTY
    {"[", 2, '~', ins},
    {"[", 3, '~', del},
    {"[", 4, '~', end},  // tmux/screen, Linux console, PuTTY
    {"[", 5, '~', pgup},
    {"[", 6, '~', pgdn},
    {"[", 7, '~', home},              // rxvt
    {"[", 8, '~', end},               // rxvt
    {"[", 11, '~', function_key(1)},  // rxvt, PuTTY
    {"[", 12, '~', function_key(2)},  // rxvt, PuTTY
    {"[", 13, '~', function_key(3)},  // rxvt, PuTTY
    {"[", 14, '~', function_key(4)},  // rxvt, PuTTY
    {"[", 15, '~', function_key(5)},
    {"[", 17, '~', function_key(6)},
    {"[", 18, '~', function_key(7)},
    {"[", 19, '~', function_key(8)},
    {"[", 20, '~', function_key(9)},
    {"[", 21, '~', function_key(10)},
    // 23 and 24 are also rxvt's and the Linux console's Shift-F1/F2; xterm's F11/F12 win.
    {"[", 23, '~', function_key(11)},
    {"[", 24, '~', function_key(12)},
    {"[", 25, '~', function_key(3), 1 + shift_bit},  // rxvt, Linux console: Shift-F3..F10
    {"[", 26, '~', function_key(4), 1 + shift_bit},
    {"[", 28, '~', function_key(5), 1 + shift_bit},
    {"[", 29, '~', function_key(6), 1 + shift_bit},
    {"[", 31, '~', function_key(7), 1 + shift_bit},
    {"[", 32, '~', function_key(8), 1 + shift_bit},
    {"[", 33, '~', function_key(9), 1 + shift_bit},
    {"[", 34, '~', function_key(10), 1 + shift_bit},
};

// The final bytes of the "CSI n ~" forms, each with the modifier it carries: rxvt ends its Ctrl,
// Shift and Ctrl-Shift forms with '^', '$' and '@'. '$' counts as a final byte only here: the
// standard makes it an intermediate.
struct tilde_final {
  char final_byte;
  int implied;
};
inline constexpr tilde_final tilde_finals[] = {
    {'~', no_modifier},
    {'^', 1 + ctrl_bit},
    {'$', 1 + shift_bit},
    {'@', 1 + ctrl_bit + shift_bit},
};

// The bytes after ESC that start a sequence, with the lead they give the rows of key_forms.
// With nothing of a sequence after it, ESC and such a byte is that byte's Alt chord, as any other
// key after ESC is: ESC O is Alt-O, ESC [ a chord the PC lacks.
struct introducer {
  char byte;
  std::string_view lead;
};
inline constexpr introducer introducers[] = {{'[', "["}, {'O', "O"}};

// st in its normal keypad mode (its default) sends editing controls for a few keys; no other
// terminal sends these as input, so they are taken whatever TERM says (over SSH st often runs
// as TERM=xterm, and st's own TERM is missing from many remote terminfo databases).
struct exact_form {
  std::string_view body;
  char final_byte;
  pc_scan_codes key;
  int implied = no_modifier;
};
inline constexpr exact_form st_forms[] = {
    {"4", 'h', ins},                  // Ins
    {"4", 'l', ins, 1 + shift_bit},   // Shift-Ins
    {"", 'L', ins, 1 + ctrl_bit},     // Ctrl-Ins
    {"", 'P', del},                   // Del, keypad Del
    {"2", 'K', del, 1 + shift_bit},   // Shift-Del
    {"", 'M', del, 1 + ctrl_bit},     // Ctrl-Del
    {"", 'J', end, 1 + ctrl_bit},     // Ctrl-End
    {"", 'K', end, 1 + shift_bit},    // Shift-End
    {"2", 'J', home, 1 + shift_bit},  // Shift-Home
};

}  // namespace telk::key_tables
