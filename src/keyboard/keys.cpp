#include "keyboard/keys.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "keyboard/entry_rules.hpp"
#include "screen/cp437.hpp"

namespace telk {
namespace {

constexpr unsigned char esc = 0x1B;
constexpr unsigned char parmrk_mark = 0xFF;
// A sequence body longer than this is garbage; it is dropped rather than waited on.
constexpr std::size_t max_sequence_body = 32;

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
constexpr pc_scan_codes up = cursor_key(keys::up, keys::ctrl_up, keys::alt_up);
constexpr pc_scan_codes down = cursor_key(keys::down, keys::ctrl_down, keys::alt_down);
constexpr pc_scan_codes left = cursor_key(keys::left, keys::ctrl_left, keys::alt_left);
constexpr pc_scan_codes right = cursor_key(keys::right, keys::ctrl_right, keys::alt_right);
constexpr pc_scan_codes home = cursor_key(keys::home, keys::ctrl_home, keys::alt_home);
constexpr pc_scan_codes end = cursor_key(keys::end, keys::ctrl_end, keys::alt_end);
constexpr pc_scan_codes pgup = cursor_key(keys::pgup, keys::ctrl_pgup, keys::alt_pgup);
constexpr pc_scan_codes pgdn = cursor_key(keys::pgdn, keys::ctrl_pgdn, keys::alt_pgdn);
constexpr pc_scan_codes ins = cursor_key(keys::ins, keys::ctrl_ins, keys::alt_ins);
constexpr pc_scan_codes del = cursor_key(keys::del, keys::ctrl_del, keys::alt_del);
constexpr pc_scan_codes shift_tab = cursor_key(keys::shift_tab, keys::ctrl_tab, keys::alt_tab);
constexpr pc_scan_codes function_keys[] = {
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
constexpr int shift_bit = 1;
constexpr int alt_bit = 2;
constexpr int ctrl_bit = 4;
constexpr int meta_bit = 8;
constexpr int no_modifier = 1;
constexpr int max_modifier = 16;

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

constexpr key_form key_forms[] = {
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
    // PuTTY sends SS3 D/C for Ctrl-Left/Right, so that is what they mean here.
    {"O", 0, 'A', up},
    {"O", 0, 'B', down},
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

    // "CSI n ~" keys, with xterm's modifier as "n;m~"; rxvt's '^', '$' and '@' finals stand for
    // '~' with Ctrl, Shift and Ctrl-Shift.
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

// st in its normal keypad mode (its default) sends editing controls for a few keys; no other
// terminal sends these as input, so they are taken whatever TERM says (over SSH st often runs
// as TERM=xterm, and st's own TERM is missing from many remote terminfo databases).
struct exact_form {
  std::string_view body;
  char final_byte;
  pc_scan_codes key;
  int implied = no_modifier;
};
constexpr exact_form st_forms[] = {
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

// The extended keys the PC reports; every other scan code is taken and dropped.
constexpr bool reported(int code) {
  const auto from = [code](std::string_view first, std::string_view last) {
    return code >= scan_code(first) && code <= scan_code(last);
  };
  return from(keys::ctrl_2, keys::ctrl_2) || from(keys::shift_tab, keys::alt_p) ||
         from(keys::alt_a, keys::alt_l) || from(keys::alt_z, keys::alt_m) ||
         from(keys::f1, keys::f10) || from(keys::home, keys::pgup) ||
         from(keys::left, keys::left) || from(keys::right, keys::right) ||
         from(keys::end, keys::alt_f12);
}

// Alt with the letters a to z.
constexpr std::string_view alt_letters[] = {
    keys::alt_a, keys::alt_b, keys::alt_c, keys::alt_d, keys::alt_e, keys::alt_f, keys::alt_g,
    keys::alt_h, keys::alt_i, keys::alt_j, keys::alt_k, keys::alt_l, keys::alt_m, keys::alt_n,
    keys::alt_o, keys::alt_p, keys::alt_q, keys::alt_r, keys::alt_s, keys::alt_t, keys::alt_u,
    keys::alt_v, keys::alt_w, keys::alt_x, keys::alt_y, keys::alt_z};
// Alt with the top row's digits 0 to 9.
constexpr std::string_view alt_digits[] = {keys::alt_0, keys::alt_1, keys::alt_2, keys::alt_3,
                                           keys::alt_4, keys::alt_5, keys::alt_6, keys::alt_7,
                                           keys::alt_8, keys::alt_9};

decoded_key need_more() {
  return {decode_kind::need_more, 0, {}};
}
decoded_key dropped(std::size_t consumed) {
  return {decode_kind::dropped, consumed, {}};
}
decoded_key key(std::string_view value, std::size_t consumed) {
  return {decode_kind::key, consumed, std::string(value)};
}
decoded_key character(std::uint8_t byte, std::size_t consumed) {
  return key(ordinary_key(byte), consumed);
}
decoded_key extended(int code, std::size_t consumed) {
  if (!reported(code)) return dropped(consumed);
  return key(extended_key(static_cast<std::uint8_t>(code)), consumed);
}
decoded_key extended(std::string_view value, std::size_t consumed) {
  return extended(scan_code(value), consumed);
}

// A code page 437 character as the PC's keyboard reports it.
decoded_key code_page_key(std::uint8_t byte, std::size_t consumed) {
  if (keyboard_drops(byte)) return dropped(consumed);
  if (byte == 128) return key(keys::character_128, consumed);
  if (byte == 255) return key(keys::character_255, consumed);
  return character(byte, consumed);
}

decoded_key ascii_key(std::uint8_t byte) {
  // A NUL typed is Ctrl-2 (Ctrl-@, Ctrl-Space); a line BREAK comes marked, so it cannot be one.
  if (byte == 0x00) return extended(keys::ctrl_2, 1);
  // Terminals send 0x7F or 0x08 for Backspace.
  if (byte == 0x7F || byte == 0x08) return key(keys::backspace, 1);
  // LF is Enter: keypad Enter in tmux and alacritty, and an Enter typed before the terminal was
  // taken (the line discipline turned its CR into LF). The PC's Ctrl-Enter is lost with it.
  if (byte == '\n') return key(keys::enter, 1);
  return character(byte, 1);
}

// With PARMRK, 0xFF starts a mark: 0xFF 0xFF is the byte 0xFF, 0xFF 0x00 0x00 a BREAK, and
// 0xFF 0x00 X a byte X with a parity or framing error.
decoded_key marked(std::string_view input, bool utf8, bool timed_out) {
  if (input.size() < 2) return timed_out ? dropped(1) : need_more();
  const auto second = static_cast<unsigned char>(input[1]);
  if (second == parmrk_mark) return utf8 ? dropped(2) : code_page_key(parmrk_mark, 2);
  if (second != 0x00) return dropped(1);  // not a mark at all: cannot come with PARMRK set
  if (input.size() < 3) return timed_out ? dropped(2) : need_more();
  if (input[2] == '\0') return {decode_kind::ctrl_break, 3, {}};
  return dropped(3);
}

decoded_key utf8_key(std::string_view input, bool timed_out) {
  const utf8_bytes typed = utf8_character(input);
  if (typed.status == utf8_status::invalid) return dropped(1);
  if (typed.status == utf8_status::cut) return timed_out ? dropped(typed.length) : need_more();
  const std::optional<std::uint8_t> byte = cp437_from_unicode(typed.code_point);
  // Typed, but with no code page 437 code: a key that is refused, not one that vanishes.
  if (!byte) return key(keys::untypable, typed.length);
  return code_page_key(*byte, typed.length);
}

// Alt with a printable key: letters by their key's scan code, the top row's digits, minus and
// equals; the PC has no code for Alt with any other sign.
decoded_key alt_key(char c, std::size_t consumed) {
  const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower >= 'a' && lower <= 'z') {
    return extended(alt_letters[static_cast<std::size_t>(lower - 'a')], consumed);
  }
  if (c >= '0' && c <= '9')
    return extended(alt_digits[static_cast<std::size_t>(c - '0')], consumed);
  if (c == '-') return extended(keys::alt_minus, consumed);
  if (c == '=') return extended(keys::alt_equals, consumed);
  return dropped(consumed);
}

// The scan code of a key with xterm's modifier; 0 where the PC has no such chord.
int with_modifier(const pc_scan_codes& key, int modifier) {
  const int bits = modifier - 1;
  const bool ctrl = (bits & ctrl_bit) != 0;
  const bool alt = (bits & (alt_bit | meta_bit)) != 0;
  if (ctrl && alt) return 0;
  if (ctrl) return key.ctrl;  // Ctrl-Shift counts as Ctrl
  if (alt) return key.alt;
  if ((bits & shift_bit) != 0) return key.shift;
  return key.plain;
}

const key_form* find_form(std::string_view lead, int number, char final_byte) {
  for (const key_form& form : key_forms) {
    if (form.lead == lead && form.number == number && form.final_byte == final_byte) return &form;
  }
  return nullptr;
}

// The parameters of a sequence body: up to two numbers separated by ';', -1 where one is empty.
struct csi_parameters {
  std::array<int, 2> values{-1, -1};
  std::size_t count = 0;
  bool valid = true;
};

csi_parameters parse_parameters(std::string_view body) {
  csi_parameters result;
  if (body.empty()) return result;
  result.count = 1;
  for (const char c : body) {
    if (c == ';') {
      if (result.count == result.values.size()) return {{}, 0, false};
      ++result.count;
    } else if (c >= '0' && c <= '9') {
      int& value = result.values[result.count - 1];
      // Large numbers name no key; cap them so they cannot overflow.
      value = value < 0 ? c - '0' : value > 999 ? 1000 : value * 10 + (c - '0');
    } else {
      return {{}, 0, false};  // private markers, sub-parameters and intermediates: no key of ours
    }
  }
  return result;
}

// The VT100 keypad in application mode (left on by an earlier program): SS3 M is Enter, SS3 j to
// y are * + , - . / and the digits, each its final byte minus 0x40; xterm sends SS3 X for '='.
std::optional<std::uint8_t> keypad_character(char final_byte) {
  if (final_byte == 'M' || (final_byte >= 'j' && final_byte <= 'y'))
    return static_cast<std::uint8_t>(final_byte - 0x40);
  if (final_byte == 'X') return static_cast<std::uint8_t>('=');
  return std::nullopt;
}

// The key of a form with the modifier sent and any Alt that an Esc before it gave.
decoded_key form_key(const pc_scan_codes& key, int implied, int modifier, bool alt,
                     std::size_t consumed) {
  const int bits = (modifier - 1) | (implied - 1) | (alt ? alt_bit : 0);
  const int code = with_modifier(key, 1 + bits);
  return code == 0 ? dropped(consumed) : extended(code, consumed);
}

// A complete sequence: ESC, the lead, a body of parameter bytes and a final byte. alt: an Esc
// came before it, which is how rxvt and PuTTY send Alt with a cursor or function key.
decoded_key sequence_key(std::string_view lead, std::string_view body, char final_byte,
                         std::size_t consumed, bool alt) {
  if (lead == "O" && body.empty()) {
    // The PC has no Alt chord of the keypad's characters that it reports.
    if (const auto c = keypad_character(final_byte))
      return alt ? dropped(consumed) : character(*c, consumed);
  }
  if (lead == "[") {
    for (const exact_form& form : st_forms) {
      if (form.body == body && form.final_byte == final_byte)
        return form_key(form.key, form.implied, no_modifier, alt, consumed);
    }
  }
  const csi_parameters params = parse_parameters(body);
  if (!params.valid) return dropped(consumed);
  const int first = params.values[0];
  const int second = params.values[1];

  const key_form* form = nullptr;
  int modifier = no_modifier;
  int implied_by_final = no_modifier;
  if (final_byte == '^') implied_by_final = 1 + ctrl_bit;              // rxvt Ctrl
  if (final_byte == '$') implied_by_final = 1 + shift_bit;             // rxvt Shift
  if (final_byte == '@') implied_by_final = 1 + ctrl_bit + shift_bit;  // rxvt Ctrl-Shift
  if (final_byte == '~' || implied_by_final != no_modifier) {
    if (first < 0) return dropped(consumed);
    if (params.count == 2 && (implied_by_final != no_modifier || second < 0)) {
      return dropped(consumed);
    }
    form = find_form(lead, first, '~');
    modifier = params.count == 2 ? second : implied_by_final;
  } else {
    form = find_form(lead, 0, final_byte);
    // "1;m" is xterm's form; a lone "m" (CSI 5D, SS3 5D) is the older one.
    if (params.count == 2) {
      if (first > 1 || second < 0) return dropped(consumed);
      modifier = second;
    } else if (params.count == 1 && first >= 0) {
      modifier = first == 0 ? no_modifier : first;
    }
  }
  if (form == nullptr || modifier < 1 || modifier > max_modifier) return dropped(consumed);
  return form_key(form->key, form->implied, modifier, alt, consumed);
}

// Scans a sequence from its body at `start` to its final byte. A byte that cannot belong to a
// sequence ends it unfinished: what came before is dropped and that byte is decoded on its own.
// `complete` tells a sequence that reached its final byte from one cut short or given up.
decoded_key sequence(std::string_view input, std::size_t start, std::string_view lead,
                     bool timed_out, bool alt, bool& complete) {
  complete = false;
  for (std::size_t i = start; i < input.size(); ++i) {
    // Garbage that has grown too long is dropped without waiting for its end.
    if (i - start > max_sequence_body) return dropped(i);
    const auto byte = static_cast<unsigned char>(input[i]);
    // rxvt ends its Shift forms with '$', which the standard counts as an intermediate byte.
    if ((byte >= 0x40 && byte <= 0x7E) || byte == '$') {
      complete = true;
      return sequence_key(lead, input.substr(start, i - start), static_cast<char>(byte), i + 1,
                          alt);
    }
    if (byte < 0x20 || byte > 0x3F) return dropped(i);
  }
  return timed_out ? dropped(input.size()) : need_more();
}

// ESC [ or ESC O and what follows; nullopt where ESC O turns out to be Alt-O.
std::optional<decoded_key> introduced(std::string_view input, bool timed_out, bool alt,
                                      bool& complete) {
  complete = false;
  if (input[1] == '[') {
    if (input.size() < 3) return timed_out ? dropped(2) : need_more();
    if (input[2] != '[') return sequence(input, 2, "[", timed_out, alt, complete);
    if (input.size() < 4) return timed_out ? dropped(3) : need_more();
    const auto final_byte = static_cast<unsigned char>(input[3]);
    if (final_byte < 0x40 || final_byte > 0x7E) return dropped(3);
    complete = true;
    return sequence_key("[[", {}, static_cast<char>(final_byte), 4, alt);
  }
  // SS3 with nothing that can follow it is Alt-O.
  if (input.size() < 3) {
    if (timed_out) return std::nullopt;
    return need_more();
  }
  const auto third = static_cast<unsigned char>(input[2]);
  if (third < 0x20 || third > 0x7E) return std::nullopt;
  return sequence(input, 2, "O", timed_out, alt, complete);
}

decoded_key escape(std::string_view input, bool utf8, bool timed_out) {
  if (input.size() < 2) return timed_out ? character(esc, 1) : need_more();
  const auto second = static_cast<unsigned char>(input[1]);
  bool complete = false;
  // Esc and a whole key sequence is that key with Alt (rxvt, PuTTY); anything else after it,
  // another Esc or a mark that may be a BREAK included, leaves the first Esc alone.
  if (second == esc) {
    if (input.size() < 3) return timed_out ? character(esc, 1) : need_more();
    if (input[2] != '[' && input[2] != 'O') return character(esc, 1);
    const std::optional<decoded_key> chord = introduced(input.substr(1), false, true, complete);
    if (chord && chord->kind == decode_kind::need_more)
      return timed_out ? character(esc, 1) : need_more();
    if (!chord || !complete) return character(esc, 1);
    return {chord->kind, chord->consumed + 1, chord->key};
  }
  if (second == parmrk_mark) return character(esc, 1);
  if (second == '[' || second == 'O') {
    const std::optional<decoded_key> decoded = introduced(input, timed_out, false, complete);
    return decoded ? *decoded : alt_key('O', 2);
  }
  // Esc with any other key is Alt with that key.
  const decoded_key chord = decode_key(input.substr(1), utf8, timed_out);
  if (chord.kind == decode_kind::need_more) return chord;
  const std::size_t consumed = 1 + chord.consumed;
  if (chord.kind == decode_kind::key && chord.key.size() == 1 && second >= 0x20 && second < 0x7F) {
    return alt_key(chord.key[0], consumed);
  }
  return dropped(consumed);
}

}  // namespace

decoded_key decode_key(std::string_view input, bool utf8, bool timed_out) {
  if (input.empty()) return need_more();
  const auto first = static_cast<unsigned char>(input[0]);
  if (first == parmrk_mark) return marked(input, utf8, timed_out);
  if (first == esc) return escape(input, utf8, timed_out);
  if (first < 0x80) return ascii_key(first);
  if (!utf8) return code_page_key(first, 1);
  return utf8_key(input, timed_out);
}

}  // namespace telk
