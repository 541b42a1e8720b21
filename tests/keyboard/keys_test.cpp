#include "keyboard/keys.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "support/typed_keys.hpp"

namespace telk {
namespace {

std::string ch(int byte) {
  return std::string(1, static_cast<char>(byte));
}

const std::string esc = "\x1b";
const std::string csi = "\x1b[";
const std::string ss3 = "\x1bO";
constexpr std::string_view drop;  // expected value of a key that is taken and dropped

struct key_row {
  std::string bytes;
  std::string_view key;  // drop when the bytes are consumed and dropped
};

// Each row must decode whole, without waiting, and every shorter start of it must wait for more.
void check_rows(std::initializer_list<key_row> row_count, bool utf8 = false) {
  for (const key_row& row : row_count) {
    SCOPED_TRACE(testing::printable_bytes(row.bytes));
    const decoded_key got = decode_key(row.bytes, utf8, false);
    EXPECT_EQ(got.kind, row.key.empty() ? decode_kind::dropped : decode_kind::key);
    EXPECT_EQ(got.consumed, row.bytes.size());
    EXPECT_EQ(testing::printable_bytes(got.key), testing::printable_bytes(row.key));
    if (row.key.empty() && row.bytes.size() == 1) continue;
    for (std::size_t n = 1; n < row.bytes.size(); ++n) {
      EXPECT_EQ(decode_key(row.bytes.substr(0, n), utf8, false).kind, decode_kind::need_more)
          << "prefix of " << n;
    }
  }
}

// Decodes all of the input as the console would, after the wait for more has run out.
std::vector<decoded_key> decode_all(std::string_view input, bool utf8 = false) {
  std::vector<decoded_key> out;
  while (!input.empty()) {
    decoded_key d = decode_key(input, utf8, true);
    if (d.consumed == 0 || d.consumed > input.size()) {
      ADD_FAILURE() << "no progress";
      break;
    }
    input.remove_prefix(d.consumed);
    out.push_back(std::move(d));
  }
  return out;
}

TEST(Keys, XtermVteWindowsTerminalNormalMode) {
  check_rows({
      {csi + "A", keys::up},
      {csi + "B", keys::down},
      {csi + "C", keys::right},
      {csi + "D", keys::left},
      {csi + "H", keys::home},
      {csi + "F", keys::end},
      {csi + "2~", keys::ins},
      {csi + "3~", keys::del},
      {csi + "5~", keys::pgup},
      {csi + "6~", keys::pgdn},
      {ss3 + "P", keys::f1},
      {ss3 + "Q", keys::f2},
      {ss3 + "R", keys::f3},
      {ss3 + "S", keys::f4},
      {csi + "15~", keys::f5},
      {csi + "17~", keys::f6},
      {csi + "18~", keys::f7},
      {csi + "19~", keys::f8},
      {csi + "20~", keys::f9},
      {csi + "21~", keys::f10},
      {csi + "23~", keys::f11},
      {csi + "24~", keys::f12},
      {csi + "Z", keys::shift_tab},
      {"\x7f", keys::backspace},
      {"\x08", keys::backspace},
      // xterm's modifier parameter
      {csi + "1;5D", keys::ctrl_left},
      {csi + "1;5C", keys::ctrl_right},
      {csi + "1;5F", keys::ctrl_end},
      {csi + "1;5H", keys::ctrl_home},
      {csi + "5;5~", keys::ctrl_pgup},
      {csi + "6;5~", keys::ctrl_pgdn},
      {csi + "1;6D", keys::ctrl_left},  // Ctrl-Shift counts as Ctrl
      {csi + "1;2A", keys::up},         // Shift-Up is Up
      {csi + "0A", keys::up},           // 0 is the default parameter, as none at all
      {csi + "0B", keys::down},
      {csi + "1;2H", keys::home},
      {csi + "3;2~", keys::del},
      {csi + "1;2P", keys::shift_f1},
      {csi + "1;5P", keys::ctrl_f1},
      {csi + "1;3P", keys::alt_f1},
      {csi + "1;9P", keys::alt_f1},  // Meta as Alt
      {csi + "21;2~", keys::shift_f10},
      {csi + "21;5~", keys::ctrl_f10},
      {csi + "21;3~", keys::alt_f10},
      {csi + "23;2~", keys::shift_f11},
      {csi + "24;2~", keys::shift_f12},
      {csi + "23;5~", keys::ctrl_f11},
      {csi + "24;5~", keys::ctrl_f12},
      {csi + "23;3~", keys::alt_f11},
      {csi + "24;3~", keys::alt_f12},
      // chords the PC does not report
      {csi + "1;5A", drop},
      {csi + "1;5B", drop},
      {csi + "1;3C", drop},
      {csi + "1;3H", drop},
      {csi + "2;5~", drop},
      {csi + "3;5~", drop},
      {csi + "1;7D", drop},
      {csi + "1;7P", drop},
  });
}

TEST(Keys, XtermApplicationMode) {
  check_rows({
      {ss3 + "H", keys::home},
      {ss3 + "F", keys::end},
      {ss3 + "5D", keys::ctrl_left},
      {ss3 + "1;5C", keys::ctrl_right},
      {ss3 + "2P", keys::shift_f1},
      {ss3 + "5A", drop},
      // the keypad left in application mode
      {ss3 + "M", keys::enter},
      {ss3 + "p", "0"},
      {ss3 + "y", "9"},
      {ss3 + "k", "+"},
      {ss3 + "m", "-"},
      {ss3 + "n", "."},
      {ss3 + "X", "="},
  });
}

TEST(Keys, TmuxAndScreen) {
  check_rows({
      {csi + "1~", keys::home},
      {csi + "4~", keys::end},
      {csi + "1;5F", keys::ctrl_end},
      {csi + "1;5H", keys::ctrl_home},
      {csi + "1;5~", keys::ctrl_home},
      {csi + "4;5~", keys::ctrl_end},
      {ss3 + "P", keys::f1},
      {csi + "5;5~", keys::ctrl_pgup},
  });
}

TEST(Keys, Rxvt) {
  check_rows({
      {csi + "7~", keys::home},
      {csi + "8~", keys::end},
      {ss3 + "d", keys::ctrl_left},
      {ss3 + "c", keys::ctrl_right},
      {ss3 + "a", drop},
      {ss3 + "b", drop},
      {csi + "8^", keys::ctrl_end},
      {csi + "7^", keys::ctrl_home},
      {csi + "5^", keys::ctrl_pgup},
      {csi + "6^", keys::ctrl_pgdn},
      {csi + "2^", drop},
      {csi + "3^", drop},
      {csi + "11~", keys::f1},
      {csi + "12~", keys::f2},
      {csi + "13~", keys::f3},
      {csi + "14~", keys::f4},
      {csi + "11^", keys::ctrl_f1},
      {csi + "24^", keys::ctrl_f12},
      {csi + "13@", keys::ctrl_f3},
      {csi + "7$", keys::home},
      {csi + "8$", keys::end},
      {csi + "2$", keys::ins},
      {csi + "3$", keys::del},
      {csi + "23$", keys::shift_f11},
      {csi + "24$", keys::shift_f12},
      {csi + "a", keys::up},
      {csi + "d", keys::left},
      {csi + "25~", keys::shift_f3},
      {csi + "34~", keys::shift_f10},
      {csi + "23~", keys::f11},
      {csi + "Z", keys::shift_tab},
      {csi + "5;5^", drop},
  });
}

TEST(Keys, LinuxConsole) {
  check_rows({
      {csi + "[A", keys::f1},
      {csi + "[B", keys::f2},
      {csi + "[C", keys::f3},
      {csi + "[D", keys::f4},
      {csi + "[E", keys::f5},
      {csi + "[F", drop},
      {csi + "17~", keys::f6},
      {csi + "1~", keys::home},
      {csi + "4~", keys::end},
      {csi + "A", keys::up},
      {csi + "26~", keys::shift_f4},
  });
}

TEST(Keys, Putty) {
  check_rows({
      {csi + "11~", keys::f1},
      {csi + "14~", keys::f4},
      {csi + "1~", keys::home},
      {csi + "4~", keys::end},
      {csi + "D", keys::left},
      // Ctrl with the arrows with cursor keys in normal mode, as the console leaves them
      {ss3 + "D", keys::ctrl_left},
      {ss3 + "C", keys::ctrl_right},
      {ss3 + "A", drop},  // Ctrl-Up
      {ss3 + "B", drop},  // Ctrl-Down
  });
}

TEST(Keys, OrdinaryKeysAndControlBytes) {
  check_rows({
      {"a", "a"},
      {"Z", "Z"},
      {"~", "~"},
      {" ", " "},
      {"\r", keys::enter},
      {"\n", keys::enter},  // keypad Enter in tmux and alacritty, an Enter typed ahead
      {"\t", keys::tab_key},
      {"\x03", keys::ctrl_c},
      {"\x01", ordinary_key(1)},
      {"\x1a", ordinary_key(26)},
      {"\x1c", keys::ctrl_backslash},
      {"\x1d", keys::ctrl_right_bracket},
      {"\x1e", ordinary_key(30)},
      {"\x1f", ordinary_key(31)},
      {ch(0), keys::ctrl_2},
  });
}

TEST(Keys, LoneEscWaitsForTheRestThenStandsAlone) {
  decoded_key waiting = decode_key(esc, false, false);
  EXPECT_EQ(waiting.kind, decode_kind::need_more);
  EXPECT_EQ(waiting.consumed, 0u);

  decoded_key alone = decode_key(esc, false, true);
  EXPECT_EQ(alone.kind, decode_kind::key);
  EXPECT_EQ(alone.consumed, 1u);
  EXPECT_EQ(alone.key, keys::esc);

  // A second Esc may start Alt with a cursor key; anything but a sequence after it decides
  // the first at once.
  EXPECT_EQ(decode_key(esc + esc, false, false).kind, decode_kind::need_more);
  for (const std::string& after : {esc + esc, esc + esc + esc, esc + esc + "x"}) {
    decoded_key first = decode_key(after, false, after.size() == 2);
    EXPECT_EQ(first.kind, decode_kind::key);
    EXPECT_EQ(first.consumed, 1u);
    EXPECT_EQ(first.key, keys::esc);
  }

  const std::vector<decoded_key> keys = decode_all(esc + "\r" + csi + "A" + esc);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].kind, decode_kind::dropped);  // Alt-Enter
  EXPECT_EQ(keys[1].key, keys::up);
  EXPECT_EQ(keys[2].key, keys::esc);
}

TEST(Keys, AltChords) {
  check_rows({
      {esc + "a", keys::alt_a},
      {esc + "A", keys::alt_a},
      {esc + "q", keys::alt_q},
      {esc + "p", keys::alt_p},
      {esc + "l", keys::alt_l},
      {esc + "z", keys::alt_z},
      {esc + "m", keys::alt_m},
      {esc + "y", keys::alt_y},
      {esc + "1", keys::alt_1},
      {esc + "9", keys::alt_9},
      {esc + "0", keys::alt_0},
      {esc + "-", keys::alt_minus},
      {esc + "=", keys::alt_equals},
      // the PC has no code for these
      {esc + "!", drop},
      {esc + " ", drop},
      {esc + "\r", drop},
      {esc + "\x7f", drop},
      {esc + ch(0), drop},
      {esc + ch(0x82), drop},
  });
  // Alt-O and Alt-[ start sequences, so only the end of the wait tells them.
  EXPECT_EQ(decode_key(ss3, false, false).kind, decode_kind::need_more);
  EXPECT_EQ(decode_key(ss3, false, true).key, keys::alt_o);
  EXPECT_EQ(decode_key(ss3, false, true).consumed, 2u);
  EXPECT_EQ(decode_key(csi, false, false).kind, decode_kind::need_more);
  EXPECT_EQ(decode_key(csi, false, true).kind, decode_kind::dropped);
  EXPECT_EQ(decode_key(csi, false, true).consumed, 2u);
  // ESC O with a byte no sequence holds is Alt-O, and that byte is a key of its own.
  const std::vector<decoded_key> keys = decode_all(ss3 + "\r");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].key, keys::alt_o);
  EXPECT_EQ(keys[1].key, keys::enter);
}

// rxvt and PuTTY send Alt with a cursor or function key as Esc and the key's sequence: one key,
// as the same chord in xterm's form, never an Esc and then the key.
TEST(Keys, EscBeforeAWholeSequenceIsAlt) {
  check_rows({
      {esc + csi + "D", drop},  // Alt-Left, as CSI 1;3D
      {esc + csi + "A", drop},
      {esc + csi + "2~", drop},  // Alt-Ins
      {esc + csi + "3~", drop},  // Alt-Del
      {esc + csi + "11~", keys::alt_f1},
      {esc + csi + "24~", keys::alt_f12},
      {esc + ss3 + "P", keys::alt_f1},
      {esc + csi + "[A", keys::alt_f1},
      {esc + ss3 + "d", drop},  // Ctrl-Alt-Left
      {esc + csi + "1;5D", drop},
      {esc + csi + "200~", drop},  // unknown: still one key, dropped whole
      {esc + ss3 + "M", drop},     // Alt with keypad Enter
      {esc + csi + "P", drop},     // st's Alt-Del
  });
  EXPECT_EQ(decode_key(csi + "1;3D", false, false).kind, decode_kind::dropped);
  // Cut short, the Esc is an Esc and the rest goes as it would alone.
  for (const std::string& rest : {csi, csi + "1;", ss3}) {
    SCOPED_TRACE(testing::printable_bytes(rest));
    const std::vector<decoded_key> keys = decode_all(esc + rest);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys[0].key, keys::esc);
    EXPECT_EQ(keys[0].consumed, 1u);
  }
  // Esc, then Alt-O with Enter after it.
  const std::vector<decoded_key> keys = decode_all(esc + ss3 + "\r");
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].key, keys::esc);
  EXPECT_EQ(keys[1].key, keys::alt_o);
  EXPECT_EQ(keys[2].key, keys::enter);
}

// st's default keypad mode sends editing controls for Ins, Del and Ctrl-End.
TEST(Keys, StNormalKeypadMode) {
  check_rows({
      {csi + "4h", keys::ins},
      {csi + "4l", keys::ins},
      {csi + "P", keys::del},
      {csi + "2K", keys::del},
      {csi + "J", keys::ctrl_end},
      {csi + "K", keys::end},
      {csi + "2J", keys::home},
      {csi + "L", drop},  // Ctrl-Ins
      {csi + "M", drop},  // Ctrl-Del
      {csi + "1;2P", keys::shift_f1},
      {csi + "5J", drop},
  });
}

TEST(Keys, Utf8ToCodePage) {
  check_rows(
      {
          {"\xc3\xa9", ch(0x82)},             // e acute
          {"\xe2\x96\x88", ch(219)},          // full block
          {"\xce\xb2", ch(0xE1)},             // beta, the sharp s look-alike
          {"\xc3\x87", keys::character_128},  // C cedilla, code 128
          {"\xc2\xa0", keys::character_255},  // no-break space, code 255
          {"\xc2\xb2", drop},                 // superscript two, code 253
          {"\xce\xb1", drop},                 // alpha, code 224
          {"\xe2\x89\xa1", drop},             // identical to, code 240
          // no code page 437 code: a key to refuse, not one that vanishes
          {"\xe2\x82\xac", keys::untypable},      // euro sign
          {"\xe6\x97\xa5", keys::untypable},      // CJK
          {"\xf0\x9f\x98\x80", keys::untypable},  // emoji
          {esc + "\xc3\xa9", drop},               // Alt with a non-ASCII letter
      },
      true);
}

TEST(Keys, InvalidUtf8IsDroppedByteByByte) {
  const struct {
    std::string bytes;
    std::size_t first_consumed;
  } cases[] = {
      {"\x80", 1},
      {"\xbf", 1},
      {"\xc0\x80", 1},
      {"\xc1\xbf", 1},
      {"\xe0\x80\x80", 1},
      {"\xed\xa0\x80", 1},
      {"\xf4\x90\x80\x80", 1},
      {"\xf5\x80", 1},
      {"\xc3"
       "a",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::printable_bytes(c.bytes));
    const decoded_key d = decode_key(c.bytes, true, false);
    EXPECT_EQ(d.kind, decode_kind::dropped);
    EXPECT_EQ(d.consumed, c.first_consumed);
  }
  // The byte that broke the character is decoded on its own.
  const std::vector<decoded_key> keys = decode_all(
      "\xc3"
      "a",
      true);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[1].key, "a");
  // An unfinished character waits, and is dropped once the wait runs out.
  EXPECT_EQ(decode_key("\xe2\x96", true, false).kind, decode_kind::need_more);
  const decoded_key late = decode_key("\xe2\x96", true, true);
  EXPECT_EQ(late.kind, decode_kind::dropped);
  EXPECT_EQ(late.consumed, 2u);
}

TEST(Keys, CodePageBytesWithoutUtf8) {
  check_rows({
      {ch(0x82), ch(0x82)},
      {ch(0xDB), ch(0xDB)},
      {ch(0x80), keys::character_128},
      {ch(0xFD), drop},
      {ch(0xE0), drop},
      {ch(0xF0), drop},
      {"\xff\xff", keys::character_255},  // a literal 255, doubled by the terminal's marking
  });
  // In UTF-8 a byte 0xFF is never valid.
  const decoded_key d = decode_key("\xff\xff", true, false);
  EXPECT_EQ(d.kind, decode_kind::dropped);
  EXPECT_EQ(d.consumed, 2u);
}

TEST(Keys, BreakIsToldFromTypedNul) {
  for (const bool utf8 : {false, true}) {
    const decoded_key brk = decode_key(std::string("\xff\0\0", 3), utf8, false);
    EXPECT_EQ(brk.kind, decode_kind::ctrl_break);
    EXPECT_EQ(brk.consumed, 3u);

    const decoded_key nul = decode_key(std::string(1, '\0'), utf8, false);
    EXPECT_EQ(nul.kind, decode_kind::key);
    EXPECT_EQ(nul.key, keys::ctrl_2);

    // A byte marked with a parity or framing error is dropped with its mark.
    const decoded_key bad = decode_key(std::string("\xff\0A", 3), utf8, false);
    EXPECT_EQ(bad.kind, decode_kind::dropped);
    EXPECT_EQ(bad.consumed, 3u);

    // An unfinished mark waits, then goes.
    EXPECT_EQ(decode_key("\xff", utf8, false).kind, decode_kind::need_more);
    EXPECT_EQ(decode_key(std::string("\xff\0", 2), utf8, false).kind, decode_kind::need_more);
    EXPECT_EQ(decode_key("\xff", utf8, true).kind, decode_kind::dropped);
    EXPECT_EQ(decode_key(std::string("\xff\0", 2), utf8, true).consumed, 2u);
  }
  // A break inside a sequence or after an Esc is never swallowed by it.
  for (const std::string& before : {esc, csi + "1;", ss3, esc + "[[", esc + "]12;rgb"}) {
    SCOPED_TRACE(testing::printable_bytes(before));
    const std::vector<decoded_key> keys = decode_all(before + std::string("\xff\0\0", 3));
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.back().kind, decode_kind::ctrl_break);
  }
}

TEST(Keys, UnknownSequencesAreDroppedWhole) {
  for (const std::string& unknown : {
           csi + "200~",      // bracketed paste start
           csi + "?1;2c",     // a device attributes answer
           csi + "<0;10;5M",  // SGR mouse report
           csi + "1;2;3~",    // too many parameters
           csi + "99~",       // no such key
           csi + "1:5A",      // sub-parameters
           csi + "27;5;13~",  // modifyOtherKeys
           csi + "I",         // focus in
           csi + "1;99A",     // no such modifier
           csi + " q",        // intermediate byte
           ss3 + "z",
           ss3 + "1;5z",
       }) {
    SCOPED_TRACE(testing::printable_bytes(unknown));
    const std::vector<decoded_key> keys = decode_all(unknown + "x");
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].kind, decode_kind::dropped);
    EXPECT_EQ(keys[0].consumed, unknown.size());
    EXPECT_EQ(keys[1].key, "x");
  }
  // A sequence cut short by a key that cannot belong to it gives up what came before.
  const std::vector<decoded_key> keys = decode_all(csi + "1;5\r");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].kind, decode_kind::dropped);
  EXPECT_EQ(keys[1].key, keys::enter);
  // An unfinished sequence waits, then goes whole.
  EXPECT_EQ(decode_key(csi + "1;5", false, false).kind, decode_kind::need_more);
  const decoded_key late = decode_key(csi + "1;5", false, true);
  EXPECT_EQ(late.kind, decode_kind::dropped);
  EXPECT_EQ(late.consumed, 5u);
}

// What a terminal answers to OSC 12's question, ended by ST or BEL: no key, and all of it taken.
TEST(Keys, TerminalAnswersAreTakenWholeAsNoKey) {
  for (const std::string& answer : std::vector<std::string>{
           esc + "]12;rgb:0000/0000/0000" + esc + "\\", esc + "]12;rgb:cccc/cccc/cccc\x07"}) {
    SCOPED_TRACE(testing::printable_bytes(answer));
    const decoded_key d = decode_key(answer + "x", true, false);
    EXPECT_EQ(d.kind, decode_kind::answer);
    EXPECT_EQ(d.consumed, answer.size());
    EXPECT_EQ(d.key, "12;rgb:" + answer.substr(9, 14));
    for (std::size_t n = 1; n < answer.size(); ++n) {
      EXPECT_EQ(decode_key(answer.substr(0, n), true, false).kind, decode_kind::need_more)
          << "prefix of " << n;
    }
  }
  // Alt-] alone, or with anything but a number after it, is a chord the PC lacks; what follows
  // is a key of its own.
  EXPECT_EQ(decode_key(esc + "]", false, true).kind, decode_kind::dropped);
  for (const std::string& typed : {esc + "]x", esc + "]\r"}) {
    SCOPED_TRACE(testing::printable_bytes(typed));
    const std::vector<decoded_key> keys = decode_all(typed);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].kind, decode_kind::dropped);
    EXPECT_EQ(keys[0].consumed, 2u);
    EXPECT_EQ(keys[1].key, typed.substr(2) == "x" ? std::string("x") : std::string(keys::enter));
  }
  // Cut short by a key, or by an Esc that no backslash follows, the answer gives up what came
  // before and the key goes as it would alone.
  for (const std::string& cut : {esc + "]12;rgb\r", esc + "]12;rgb" + esc + "x"}) {
    SCOPED_TRACE(testing::printable_bytes(cut));
    const std::vector<decoded_key> keys = decode_all(cut);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].kind, decode_kind::dropped);
    EXPECT_EQ(keys[0].consumed, 8u);
    EXPECT_EQ(keys[1].kind, decode_kind::key);
  }
  // One that never ends is given up without waiting for its end.
  const std::string endless = esc + "]12;" + std::string(200, 'a');
  const decoded_key d = decode_key(endless, false, false);
  EXPECT_EQ(d.kind, decode_kind::dropped);
  EXPECT_LT(d.consumed, endless.size());
}

TEST(Keys, OverlongSequenceCannotStallTheDecoder) {
  const std::string garbage = csi + std::string(200, ';');
  const decoded_key d = decode_key(garbage, false, false);
  EXPECT_EQ(d.kind, decode_kind::dropped);
  EXPECT_GT(d.consumed, 2u);
  EXPECT_LT(d.consumed, garbage.size());
}

bool valid_key_value(const std::string& key) {
  if (key == keys::untypable) return true;
  if (key.size() == 1) {
    const auto byte = static_cast<unsigned char>(key[0]);
    return byte != 0 && byte != 0x7F && byte != 128 && byte != 224 && byte != 240 && byte != 253 &&
           byte != 255;
  }
  if (key.size() != 2 || key[0] != '\0') return false;
  const int code = static_cast<unsigned char>(key[1]);
  return code == 3 || (code >= 15 && code <= 25) || (code >= 30 && code <= 38) ||
         (code >= 44 && code <= 50) || (code >= 59 && code <= 68) || (code >= 71 && code <= 73) ||
         code == 75 || code == 77 || (code >= 79 && code <= 140) || code == 253 || code == 255;
}

// Random input, rich in the bytes that start and continue sequences.
TEST(Keys, RandomInputIsAlwaysConsumed) {
  static constexpr unsigned char pieces[] = {
      0x1B, 0x1B, '[', '[',  'O',  'O',  '1',  '2',  '5',  ';',  ';',  '~',  '^',  '$', '@',  'A',
      'D',  'a',  'p', 0xFF, 0x00, 0xC3, 0xA9, 0xE2, 0x96, 0x88, 0xF0, 0x7F, '\r', ']', '\\', 0x07};
  std::mt19937 random(12345);
  std::uniform_int_distribution<std::size_t> length(1, 24);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) + 7);
  std::uniform_int_distribution<int> any_byte(0, 255);
  for (int round = 0; round < 20000; ++round) {
    std::string input;
    const std::size_t n = length(random);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t p = piece(random);
      input += static_cast<char>(p < std::size(pieces) ? pieces[p] : any_byte(random));
    }
    for (const bool utf8 : {false, true}) {
      std::string_view rest = input;
      while (!rest.empty()) {
        SCOPED_TRACE(testing::printable_bytes(std::string(rest)));
        const decoded_key waiting = decode_key(rest, utf8, false);
        const decoded_key now = decode_key(rest, utf8, true);
        ASSERT_NE(now.kind, decode_kind::need_more);
        ASSERT_GE(now.consumed, 1u);
        ASSERT_LE(now.consumed, rest.size());
        if (now.kind == decode_kind::key) {
          ASSERT_TRUE(valid_key_value(now.key)) << testing::printable_bytes(now.key);
        } else if (now.kind == decode_kind::answer) {
          ASSERT_EQ(rest.substr(0, 2), "\x1b]");
        } else {
          ASSERT_TRUE(now.key.empty());
        }
        if (waiting.kind == decode_kind::need_more) {
          ASSERT_EQ(waiting.consumed, 0u);
        } else {
          // The end of the wait only decides what is unfinished, and later bytes change nothing.
          ASSERT_EQ(waiting.kind, now.kind);
          ASSERT_EQ(waiting.consumed, now.consumed);
          ASSERT_EQ(waiting.key, now.key);
          const decoded_key longer = decode_key(std::string(rest) + "\x1b[A", utf8, false);
          ASSERT_EQ(longer.kind, waiting.kind);
          ASSERT_EQ(longer.consumed, waiting.consumed);
          ASSERT_EQ(longer.key, waiting.key);
        }
        rest.remove_prefix(now.consumed);
      }
    }
  }
}

}  // namespace
}  // namespace telk
