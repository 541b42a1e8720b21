#include "keyboard/keys.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "screen/cp437.hpp"

namespace telk {
namespace {

constexpr unsigned char ESC = 0x1B;
constexpr unsigned char PARMRK_MARK = 0xFF;
// A sequence body longer than this is garbage; it is dropped rather than waited on.
constexpr std::size_t MAX_SEQUENCE_BODY = 32;

// The scan codes of one PC key, plain and with each modifier; 0 where the PC has none.
struct PC_KEY {
  std::uint8_t plain, shift, ctrl, alt;
};

constexpr PC_KEY pc_key(std::string_view plain, std::string_view shift, std::string_view ctrl,
                        std::string_view alt) {
  return {scan_code(plain), scan_code(shift), scan_code(ctrl), scan_code(alt)};
}
// Shift with a cursor key gives the plain key: on the PC's numeric pad it would give a digit, but
// terminals send Shift-arrows for the separate cursor block, where Shift changes nothing.
constexpr PC_KEY cursor_key(std::string_view plain, std::string_view ctrl, std::string_view alt) {
  return pc_key(plain, plain, ctrl, alt);
}
constexpr PC_KEY UP = cursor_key(KEY::UP, KEY::CTRL_UP, KEY::ALT_UP);
constexpr PC_KEY DOWN = cursor_key(KEY::DOWN, KEY::CTRL_DOWN, KEY::ALT_DOWN);
constexpr PC_KEY LEFT = cursor_key(KEY::LEFT, KEY::CTRL_LEFT, KEY::ALT_LEFT);
constexpr PC_KEY RIGHT = cursor_key(KEY::RIGHT, KEY::CTRL_RIGHT, KEY::ALT_RIGHT);
constexpr PC_KEY HOME = cursor_key(KEY::HOME, KEY::CTRL_HOME, KEY::ALT_HOME);
constexpr PC_KEY END = cursor_key(KEY::END, KEY::CTRL_END, KEY::ALT_END);
constexpr PC_KEY PGUP = cursor_key(KEY::PGUP, KEY::CTRL_PGUP, KEY::ALT_PGUP);
constexpr PC_KEY PGDN = cursor_key(KEY::PGDN, KEY::CTRL_PGDN, KEY::ALT_PGDN);
constexpr PC_KEY INS = cursor_key(KEY::INS, KEY::CTRL_INS, KEY::ALT_INS);
constexpr PC_KEY DEL = cursor_key(KEY::DEL, KEY::CTRL_DEL, KEY::ALT_DEL);
constexpr PC_KEY BACK_TAB = cursor_key(KEY::BACK_TAB, KEY::CTRL_TAB, KEY::ALT_TAB);
constexpr PC_KEY FUNCTION_KEYS[] = {
    pc_key(KEY::F1, KEY::SHIFT_F1, KEY::CTRL_F1, KEY::ALT_F1),
    pc_key(KEY::F2, KEY::SHIFT_F2, KEY::CTRL_F2, KEY::ALT_F2),
    pc_key(KEY::F3, KEY::SHIFT_F3, KEY::CTRL_F3, KEY::ALT_F3),
    pc_key(KEY::F4, KEY::SHIFT_F4, KEY::CTRL_F4, KEY::ALT_F4),
    pc_key(KEY::F5, KEY::SHIFT_F5, KEY::CTRL_F5, KEY::ALT_F5),
    pc_key(KEY::F6, KEY::SHIFT_F6, KEY::CTRL_F6, KEY::ALT_F6),
    pc_key(KEY::F7, KEY::SHIFT_F7, KEY::CTRL_F7, KEY::ALT_F7),
    pc_key(KEY::F8, KEY::SHIFT_F8, KEY::CTRL_F8, KEY::ALT_F8),
    pc_key(KEY::F9, KEY::SHIFT_F9, KEY::CTRL_F9, KEY::ALT_F9),
    pc_key(KEY::F10, KEY::SHIFT_F10, KEY::CTRL_F10, KEY::ALT_F10),
    pc_key(KEY::F11, KEY::SHIFT_F11, KEY::CTRL_F11, KEY::ALT_F11),
    pc_key(KEY::F12, KEY::SHIFT_F12, KEY::CTRL_F12, KEY::ALT_F12),
};
constexpr PC_KEY function_key(int n) {
  return FUNCTION_KEYS[n - 1];
}

// xterm's modifier parameter is 1 plus these bits.
constexpr int SHIFT_BIT = 1;
constexpr int ALT_BIT = 2;
constexpr int CTRL_BIT = 4;
constexpr int META_BIT = 8;
constexpr int NO_MODIFIER = 1;
constexpr int MAX_MODIFIER = 16;

// One escape sequence form. lead: "[" for CSI, "O" for SS3, "[[" for the Linux console's F-keys.
// number: the first parameter of the "CSI n ~" forms, 0 where the final byte names the key.
// implied: a modifier the form itself carries, in xterm's encoding.
struct KEY_FORM {
  std::string_view lead;
  int number;
  char final_byte;
  PC_KEY key;
  int implied = NO_MODIFIER;
};

constexpr KEY_FORM KEY_FORMS[] = {
    // Cursor keys, normal cursor mode: xterm/VTE/Windows Terminal, tmux/screen, rxvt, Linux
    // console, PuTTY. xterm adds its modifier as "1;m" (CSI 1;5D is Ctrl-Left).
    {"[", 0, 'A', UP},
    {"[", 0, 'B', DOWN},
    {"[", 0, 'C', RIGHT},
    {"[", 0, 'D', LEFT},
    {"[", 0, 'H', HOME},             // xterm/VTE/Windows Terminal
    {"[", 0, 'F', END},              // xterm/VTE/Windows Terminal
    {"[", 0, 'P', function_key(1)},  // xterm/VTE with a modifier: CSI 1;2P is Shift-F1
    {"[", 0, 'Q', function_key(2)},
    {"[", 0, 'R', function_key(3)},
    {"[", 0, 'S', function_key(4)},
    {"[", 0, 'Z', BACK_TAB},  // Shift-Tab: xterm/VTE/Windows Terminal, tmux/screen, rxvt, PuTTY
    {"[", 0, 'a', UP, 1 + SHIFT_BIT},  // rxvt Shift-arrows
    {"[", 0, 'b', DOWN, 1 + SHIFT_BIT},
    {"[", 0, 'c', RIGHT, 1 + SHIFT_BIT},
    {"[", 0, 'd', LEFT, 1 + SHIFT_BIT},

    // Application cursor mode (DECCKM), which the console turns off at start. In normal mode
    // PuTTY sends SS3 D/C for Ctrl-Left/Right, so that is what they mean here.
    {"O", 0, 'A', UP},
    {"O", 0, 'B', DOWN},
    {"O", 0, 'C', RIGHT, 1 + CTRL_BIT},
    {"O", 0, 'D', LEFT, 1 + CTRL_BIT},
    {"O", 0, 'H', HOME},
    {"O", 0, 'F', END},
    {"O", 0, 'P', function_key(1)},  // F1-F4: xterm/VTE/Windows Terminal, tmux/screen, PuTTY
    {"O", 0, 'Q', function_key(2)},
    {"O", 0, 'R', function_key(3)},
    {"O", 0, 'S', function_key(4)},
    {"O", 0, 'a', UP, 1 + CTRL_BIT},  // rxvt Ctrl-arrows: ESC Oa..Od
    {"O", 0, 'b', DOWN, 1 + CTRL_BIT},
    {"O", 0, 'c', RIGHT, 1 + CTRL_BIT},
    {"O", 0, 'd', LEFT, 1 + CTRL_BIT},

    // Linux console F1-F5: CSI [A..[E.
    {"[[", 0, 'A', function_key(1)},
    {"[[", 0, 'B', function_key(2)},
    {"[[", 0, 'C', function_key(3)},
    {"[[", 0, 'D', function_key(4)},
    {"[[", 0, 'E', function_key(5)},

    // "CSI n ~" keys, with xterm's modifier as "n;m~"; rxvt's '^', '$' and '@' finals stand for
    // '~' with Ctrl, Shift and Ctrl-Shift.
    {"[", 1, '~', HOME},  // tmux/screen, Linux console, PuTTY
    {"[", 2, '~', INS},
    {"[", 3, '~', DEL},
    {"[", 4, '~', END},  // tmux/screen, Linux console, PuTTY
    {"[", 5, '~', PGUP},
    {"[", 6, '~', PGDN},
    {"[", 7, '~', HOME},              // rxvt
    {"[", 8, '~', END},               // rxvt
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
    {"[", 25, '~', function_key(3), 1 + SHIFT_BIT},  // rxvt, Linux console: Shift-F3..F10
    {"[", 26, '~', function_key(4), 1 + SHIFT_BIT},
    {"[", 28, '~', function_key(5), 1 + SHIFT_BIT},
    {"[", 29, '~', function_key(6), 1 + SHIFT_BIT},
    {"[", 31, '~', function_key(7), 1 + SHIFT_BIT},
    {"[", 32, '~', function_key(8), 1 + SHIFT_BIT},
    {"[", 33, '~', function_key(9), 1 + SHIFT_BIT},
    {"[", 34, '~', function_key(10), 1 + SHIFT_BIT},
};

// st in its normal keypad mode (its default) sends editing controls for a few keys; no other
// terminal sends these as input, so they are taken whatever TERM says (over SSH st often runs
// as TERM=xterm, and st's own TERM is missing from many remote terminfo databases).
struct EXACT_FORM {
  std::string_view body;
  char final_byte;
  PC_KEY key;
  int implied = NO_MODIFIER;
};
constexpr EXACT_FORM ST_FORMS[] = {
    {"4", 'h', INS},                  // Ins
    {"4", 'l', INS, 1 + SHIFT_BIT},   // Shift-Ins
    {"", 'L', INS, 1 + CTRL_BIT},     // Ctrl-Ins
    {"", 'P', DEL},                   // Del, keypad Del
    {"2", 'K', DEL, 1 + SHIFT_BIT},   // Shift-Del
    {"", 'M', DEL, 1 + CTRL_BIT},     // Ctrl-Del
    {"", 'J', END, 1 + CTRL_BIT},     // Ctrl-End
    {"", 'K', END, 1 + SHIFT_BIT},    // Shift-End
    {"2", 'J', HOME, 1 + SHIFT_BIT},  // Shift-Home
};

// The extended keys the PC reports; every other scan code is taken and dropped.
constexpr bool reported(int code) {
  const auto from = [code](std::string_view first, std::string_view last) {
    return code >= scan_code(first) && code <= scan_code(last);
  };
  return from(KEY::CTRL_2, KEY::CTRL_2) || from(KEY::BACK_TAB, KEY::ALT_P) ||
         from(KEY::ALT_A, KEY::ALT_L) || from(KEY::ALT_Z, KEY::ALT_M) || from(KEY::F1, KEY::F10) ||
         from(KEY::HOME, KEY::PGUP) || from(KEY::LEFT, KEY::LEFT) || from(KEY::RIGHT, KEY::RIGHT) ||
         from(KEY::END, KEY::ALT_F12);
}

// Alt with the letters a to z.
constexpr std::string_view ALT_LETTERS[] = {
    KEY::ALT_A, KEY::ALT_B, KEY::ALT_C, KEY::ALT_D, KEY::ALT_E, KEY::ALT_F, KEY::ALT_G,
    KEY::ALT_H, KEY::ALT_I, KEY::ALT_J, KEY::ALT_K, KEY::ALT_L, KEY::ALT_M, KEY::ALT_N,
    KEY::ALT_O, KEY::ALT_P, KEY::ALT_Q, KEY::ALT_R, KEY::ALT_S, KEY::ALT_T, KEY::ALT_U,
    KEY::ALT_V, KEY::ALT_W, KEY::ALT_X, KEY::ALT_Y, KEY::ALT_Z};
// Alt with the top row's digits 0 to 9.
constexpr std::string_view ALT_DIGITS[] = {KEY::ALT_0, KEY::ALT_1, KEY::ALT_2, KEY::ALT_3,
                                           KEY::ALT_4, KEY::ALT_5, KEY::ALT_6, KEY::ALT_7,
                                           KEY::ALT_8, KEY::ALT_9};

DECODED need_more() {
  return {DECODE_KIND::NEED_MORE, 0, {}};
}
DECODED dropped(std::size_t consumed) {
  return {DECODE_KIND::DROPPED, consumed, {}};
}
DECODED key(std::string_view value, std::size_t consumed) {
  return {DECODE_KIND::KEY, consumed, std::string(value)};
}
DECODED character(std::uint8_t byte, std::size_t consumed) {
  return key(ordinary_key(byte), consumed);
}
DECODED extended(int code, std::size_t consumed) {
  if (!reported(code)) return dropped(consumed);
  return key(extended_key(static_cast<std::uint8_t>(code)), consumed);
}
DECODED extended(std::string_view value, std::size_t consumed) {
  return extended(scan_code(value), consumed);
}

// A code page 437 character as the PC's keyboard reports it.
DECODED code_page_key(std::uint8_t byte, std::size_t consumed) {
  switch (byte) {
    case 128:
      return key(KEY::CHARACTER_128, consumed);
    case 255:
      return key(KEY::CHARACTER_255, consumed);
    case 253:
    case 224:  // 224 and 240 also prefix the separate cursor block's keys on extended keyboards
    case 240:
      return dropped(consumed);
    default:
      return character(byte, consumed);
  }
}

DECODED ascii_key(std::uint8_t byte) {
  // A NUL typed is Ctrl-2 (Ctrl-@, Ctrl-Space); a line BREAK comes marked, so it cannot be one.
  if (byte == 0x00) return extended(KEY::CTRL_2, 1);
  // Terminals send 0x7F or 0x08 for Backspace.
  if (byte == 0x7F || byte == 0x08) return key(KEY::BACKSPACE, 1);
  // LF is Enter: keypad Enter in tmux and alacritty, and an Enter typed before the terminal was
  // taken (the line discipline turned its CR into LF). The PC's Ctrl-Enter is lost with it.
  if (byte == '\n') return key(KEY::ENTER, 1);
  return character(byte, 1);
}

// With PARMRK, 0xFF starts a mark: 0xFF 0xFF is the byte 0xFF, 0xFF 0x00 0x00 a BREAK, and
// 0xFF 0x00 X a byte X with a parity or framing error.
DECODED marked(std::string_view input, bool utf8, bool timed_out) {
  if (input.size() < 2) return timed_out ? dropped(1) : need_more();
  const auto second = static_cast<unsigned char>(input[1]);
  if (second == PARMRK_MARK) return utf8 ? dropped(2) : code_page_key(PARMRK_MARK, 2);
  if (second != 0x00) return dropped(1);  // not a mark at all: cannot come with PARMRK set
  if (input.size() < 3) return timed_out ? dropped(2) : need_more();
  if (input[2] == '\0') return {DECODE_KIND::BREAK, 3, {}};
  return dropped(3);
}

DECODED utf8_key(std::string_view input, bool timed_out) {
  const UTF8_CHARACTER typed = utf8_character(input);
  if (typed.status == UTF8_STATUS::INVALID) return dropped(1);
  if (typed.status == UTF8_STATUS::CUT) return timed_out ? dropped(typed.length) : need_more();
  const std::optional<std::uint8_t> byte = cp437_from_unicode(typed.code_point);
  // Typed, but with no code page 437 code: a key that is refused, not one that vanishes.
  if (!byte) return key(KEY::UNTYPABLE, typed.length);
  return code_page_key(*byte, typed.length);
}

// Alt with a printable key: letters by their key's scan code, the top row's digits, minus and
// equals; the PC has no code for Alt with any other sign.
DECODED alt_key(char c, std::size_t consumed) {
  const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower >= 'a' && lower <= 'z') {
    return extended(ALT_LETTERS[static_cast<std::size_t>(lower - 'a')], consumed);
  }
  if (c >= '0' && c <= '9')
    return extended(ALT_DIGITS[static_cast<std::size_t>(c - '0')], consumed);
  if (c == '-') return extended(KEY::ALT_MINUS, consumed);
  if (c == '=') return extended(KEY::ALT_EQUALS, consumed);
  return dropped(consumed);
}

// The scan code of a key with xterm's modifier; 0 where the PC has no such chord.
int with_modifier(const PC_KEY& key, int modifier) {
  const int bits = modifier - 1;
  const bool ctrl = (bits & CTRL_BIT) != 0;
  const bool alt = (bits & (ALT_BIT | META_BIT)) != 0;
  if (ctrl && alt) return 0;
  if (ctrl) return key.ctrl;  // Ctrl-Shift counts as Ctrl
  if (alt) return key.alt;
  if ((bits & SHIFT_BIT) != 0) return key.shift;
  return key.plain;
}

const KEY_FORM* find_form(std::string_view lead, int number, char final_byte) {
  for (const KEY_FORM& form : KEY_FORMS) {
    if (form.lead == lead && form.number == number && form.final_byte == final_byte) return &form;
  }
  return nullptr;
}

// The parameters of a sequence body: up to two numbers separated by ';', -1 where one is empty.
struct PARAMETERS {
  std::array<int, 2> values{-1, -1};
  std::size_t count = 0;
  bool valid = true;
};

PARAMETERS parse_parameters(std::string_view body) {
  PARAMETERS result;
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
DECODED form_key(const PC_KEY& key, int implied, int modifier, bool alt, std::size_t consumed) {
  const int bits = (modifier - 1) | (implied - 1) | (alt ? ALT_BIT : 0);
  const int code = with_modifier(key, 1 + bits);
  return code == 0 ? dropped(consumed) : extended(code, consumed);
}

// A complete sequence: ESC, the lead, a body of parameter bytes and a final byte. alt: an Esc
// came before it, which is how rxvt and PuTTY send Alt with a cursor or function key.
DECODED sequence_key(std::string_view lead, std::string_view body, char final_byte,
                     std::size_t consumed, bool alt) {
  if (lead == "O" && body.empty()) {
    // The PC has no Alt chord of the keypad's characters that it reports.
    if (const auto c = keypad_character(final_byte))
      return alt ? dropped(consumed) : character(*c, consumed);
  }
  if (lead == "[") {
    for (const EXACT_FORM& form : ST_FORMS) {
      if (form.body == body && form.final_byte == final_byte)
        return form_key(form.key, form.implied, NO_MODIFIER, alt, consumed);
    }
  }
  const PARAMETERS params = parse_parameters(body);
  if (!params.valid) return dropped(consumed);
  const int first = params.values[0];
  const int second = params.values[1];

  const KEY_FORM* form = nullptr;
  int modifier = NO_MODIFIER;
  int implied_by_final = NO_MODIFIER;
  if (final_byte == '^') implied_by_final = 1 + CTRL_BIT;              // rxvt Ctrl
  if (final_byte == '$') implied_by_final = 1 + SHIFT_BIT;             // rxvt Shift
  if (final_byte == '@') implied_by_final = 1 + CTRL_BIT + SHIFT_BIT;  // rxvt Ctrl-Shift
  if (final_byte == '~' || implied_by_final != NO_MODIFIER) {
    if (first < 0) return dropped(consumed);
    if (params.count == 2 && (implied_by_final != NO_MODIFIER || second < 0)) {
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
      modifier = first == 0 ? NO_MODIFIER : first;
    }
  }
  if (form == nullptr || modifier < 1 || modifier > MAX_MODIFIER) return dropped(consumed);
  return form_key(form->key, form->implied, modifier, alt, consumed);
}

// Scans a sequence from its body at `start` to its final byte. A byte that cannot belong to a
// sequence ends it unfinished: what came before is dropped and that byte is decoded on its own.
// `complete` tells a sequence that reached its final byte from one cut short or given up.
DECODED sequence(std::string_view input, std::size_t start, std::string_view lead, bool timed_out,
                 bool alt, bool& complete) {
  complete = false;
  for (std::size_t i = start; i < input.size(); ++i) {
    // Garbage that has grown too long is dropped without waiting for its end.
    if (i - start > MAX_SEQUENCE_BODY) return dropped(i);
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
std::optional<DECODED> introduced(std::string_view input, bool timed_out, bool alt,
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

DECODED escape(std::string_view input, bool utf8, bool timed_out) {
  if (input.size() < 2) return timed_out ? character(ESC, 1) : need_more();
  const auto second = static_cast<unsigned char>(input[1]);
  bool complete = false;
  // Esc and a whole key sequence is that key with Alt (rxvt, PuTTY); anything else after it,
  // another Esc or a mark that may be a BREAK included, leaves the first Esc alone.
  if (second == ESC) {
    if (input.size() < 3) return timed_out ? character(ESC, 1) : need_more();
    if (input[2] != '[' && input[2] != 'O') return character(ESC, 1);
    const std::optional<DECODED> chord = introduced(input.substr(1), false, true, complete);
    if (chord && chord->kind == DECODE_KIND::NEED_MORE)
      return timed_out ? character(ESC, 1) : need_more();
    if (!chord || !complete) return character(ESC, 1);
    return {chord->kind, chord->consumed + 1, chord->key};
  }
  if (second == PARMRK_MARK) return character(ESC, 1);
  if (second == '[' || second == 'O') {
    const std::optional<DECODED> decoded = introduced(input, timed_out, false, complete);
    return decoded ? *decoded : alt_key('O', 2);
  }
  // Esc with any other key is Alt with that key.
  const DECODED chord = decode_key(input.substr(1), utf8, timed_out);
  if (chord.kind == DECODE_KIND::NEED_MORE) return chord;
  const std::size_t consumed = 1 + chord.consumed;
  if (chord.kind == DECODE_KIND::KEY && chord.key.size() == 1 && second >= 0x20 && second < 0x7F) {
    return alt_key(chord.key[0], consumed);
  }
  return dropped(consumed);
}

}  // namespace

DECODED decode_key(std::string_view input, bool utf8, bool timed_out) {
  if (input.empty()) return need_more();
  const auto first = static_cast<unsigned char>(input[0]);
  if (first == PARMRK_MARK) return marked(input, utf8, timed_out);
  if (first == ESC) return escape(input, utf8, timed_out);
  if (first < 0x80) return ascii_key(first);
  if (!utf8) return code_page_key(first, 1);
  return utf8_key(input, timed_out);
}

}  // namespace telk
