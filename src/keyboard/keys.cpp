#include "keyboard/keys.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "keyboard/entry_rules.hpp"
#include "keyboard/key_tables.hpp"
#include "screen/cp437.hpp"

namespace telk {
namespace {

constexpr unsigned char esc = 0x1B;
constexpr unsigned char bel = 0x07;  // ends an OSC string, as ST does
constexpr unsigned char parmrk_mark = 0xFF;
// A sequence body longer than this is garbage; it is dropped rather than waited on.
constexpr std::size_t max_sequence_body = 32;
// An answer's text is short ("12;rgb:ffff/ffff/ffff"); a longer one is garbage.
constexpr std::size_t max_answer_body = 64;

// The tables' rows and the names they are read by.
using key_tables::alt_bit, key_tables::ctrl_bit, key_tables::max_modifier, key_tables::meta_bit,
    key_tables::no_modifier, key_tables::shift_bit;
using key_tables::exact_form;
using key_tables::introducer;
using key_tables::introducers;
using key_tables::key_form;
using key_tables::key_forms;
using key_tables::pc_scan_codes;
using key_tables::st_forms;
using key_tables::tilde_final;
using key_tables::tilde_finals;

const tilde_final* find_tilde_final(char final_byte) {
  for (const tilde_final& row : tilde_finals) {
    if (row.final_byte == final_byte) return &row;
  }
  return nullptr;
}

const introducer* find_introducer(unsigned char byte) {
  for (const introducer& row : introducers) {
    if (static_cast<unsigned char>(row.byte) == byte) return &row;
  }
  return nullptr;
}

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
  if (const tilde_final* tilde = find_tilde_final(final_byte)) {
    if (first < 0) return dropped(consumed);
    // xterm's modifier goes only with '~'; the other finals carry their own.
    if (params.count == 2 && (tilde->implied != no_modifier || second < 0)) {
      return dropped(consumed);
    }
    form = find_form(lead, first, '~');
    modifier = params.count == 2 ? second : tilde->implied;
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
    if ((byte >= 0x40 && byte <= 0x7E) || find_tilde_final(static_cast<char>(byte)) != nullptr) {
      complete = true;
      return sequence_key(lead, input.substr(start, i - start), static_cast<char>(byte), i + 1,
                          alt);
    }
    if (byte < 0x20 || byte > 0x3F) return dropped(i);
  }
  return timed_out ? dropped(input.size()) : need_more();
}

// ESC, an introducer and what follows; nullopt where nothing of a sequence follows it.
std::optional<decoded_key> introduced(std::string_view input, const introducer& start,
                                      bool timed_out, bool alt, bool& complete) {
  complete = false;
  if (input.size() < 3) {
    if (timed_out) return std::nullopt;
    return need_more();
  }
  const auto third = static_cast<unsigned char>(input[2]);
  if (third < 0x20 || third > 0x7E) return std::nullopt;
  if (start.lead == "[" && third == '[') {
    if (input.size() < 4) return timed_out ? dropped(3) : need_more();
    const auto final_byte = static_cast<unsigned char>(input[3]);
    if (final_byte < 0x40 || final_byte > 0x7E) return dropped(3);
    complete = true;
    return sequence_key("[[", {}, static_cast<char>(final_byte), 4, alt);
  }
  return sequence(input, 2, start.lead, timed_out, alt, complete);
}

// ESC ], a number and text, ended by ST or BEL: a terminal's answer to a question (OSC 12's
// cursor colour). ESC ] with anything else after it is Alt-], a chord the PC lacks.
decoded_key answer_string(std::string_view input, bool timed_out) {
  if (input.size() < 3) return timed_out ? alt_key(']', 2) : need_more();
  if (input[2] < '0' || input[2] > '9') return alt_key(']', 2);
  for (std::size_t i = 3; i < input.size(); ++i) {
    if (i - 2 > max_answer_body) return dropped(i);
    const auto byte = static_cast<unsigned char>(input[i]);
    if (byte == bel) return {decode_kind::answer, i + 1, std::string(input.substr(2, i - 2))};
    if (byte == esc) {
      if (i + 1 == input.size()) return timed_out ? dropped(i) : need_more();
      if (input[i + 1] != '\\') return dropped(i);
      return {decode_kind::answer, i + 2, std::string(input.substr(2, i - 2))};
    }
    // A byte no answer holds ends it unfinished, and is decoded on its own.
    if (byte < 0x20 || byte > 0x7E) return dropped(i);
  }
  return timed_out ? dropped(input.size()) : need_more();
}

decoded_key escape(std::string_view input, bool utf8, bool timed_out) {
  if (input.size() < 2) return timed_out ? character(esc, 1) : need_more();
  const auto second = static_cast<unsigned char>(input[1]);
  bool complete = false;
  // Esc and a whole key sequence is that key with Alt (rxvt, PuTTY); anything else after it,
  // another Esc or a mark that may be a BREAK included, leaves the first Esc alone.
  if (second == esc) {
    if (input.size() < 3) return timed_out ? character(esc, 1) : need_more();
    const introducer* start = find_introducer(static_cast<unsigned char>(input[2]));
    if (start == nullptr) return character(esc, 1);
    const std::optional<decoded_key> chord =
        introduced(input.substr(1), *start, false, true, complete);
    if (chord && chord->kind == decode_kind::need_more)
      return timed_out ? character(esc, 1) : need_more();
    if (!chord || !complete) return character(esc, 1);
    return {chord->kind, chord->consumed + 1, chord->key};
  }
  if (second == parmrk_mark) return character(esc, 1);
  if (second == ']') return answer_string(input, timed_out);
  if (const introducer* start = find_introducer(second)) {
    const std::optional<decoded_key> decoded =
        introduced(input, *start, timed_out, false, complete);
    return decoded ? *decoded : alt_key(start->byte, 2);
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
