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

const std::string ESC = "\x1b";
const std::string CSI = "\x1b[";
const std::string SS3 = "\x1bO";
constexpr std::string_view DROP;  // expected value of a key that is taken and dropped

struct KEY_ROW {
  std::string bytes;
  std::string_view key;  // DROP when the bytes are consumed and dropped
};

// Each row must decode whole, without waiting, and every shorter start of it must wait for more.
void check_rows(std::initializer_list<KEY_ROW> rows, bool utf8 = false) {
  for (const KEY_ROW& row : rows) {
    SCOPED_TRACE(testing::printable_bytes(row.bytes));
    const DECODED got = decode_key(row.bytes, utf8, false);
    EXPECT_EQ(got.kind, row.key.empty() ? DECODE_KIND::DROPPED : DECODE_KIND::KEY);
    EXPECT_EQ(got.consumed, row.bytes.size());
    EXPECT_EQ(testing::printable_bytes(got.key), testing::printable_bytes(row.key));
    if (row.key.empty() && row.bytes.size() == 1) continue;
    for (std::size_t n = 1; n < row.bytes.size(); ++n) {
      EXPECT_EQ(decode_key(row.bytes.substr(0, n), utf8, false).kind, DECODE_KIND::NEED_MORE)
          << "prefix of " << n;
    }
  }
}

// Decodes all of the input as the console would, after the wait for more has run out.
std::vector<DECODED> decode_all(std::string_view input, bool utf8 = false) {
  std::vector<DECODED> out;
  while (!input.empty()) {
    DECODED d = decode_key(input, utf8, true);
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
      {CSI + "A", KEY::UP},
      {CSI + "B", KEY::DOWN},
      {CSI + "C", KEY::RIGHT},
      {CSI + "D", KEY::LEFT},
      {CSI + "H", KEY::HOME},
      {CSI + "F", KEY::END},
      {CSI + "2~", KEY::INS},
      {CSI + "3~", KEY::DEL},
      {CSI + "5~", KEY::PGUP},
      {CSI + "6~", KEY::PGDN},
      {SS3 + "P", KEY::F1},
      {SS3 + "Q", KEY::F2},
      {SS3 + "R", KEY::F3},
      {SS3 + "S", KEY::F4},
      {CSI + "15~", KEY::F5},
      {CSI + "17~", KEY::F6},
      {CSI + "18~", KEY::F7},
      {CSI + "19~", KEY::F8},
      {CSI + "20~", KEY::F9},
      {CSI + "21~", KEY::F10},
      {CSI + "23~", KEY::F11},
      {CSI + "24~", KEY::F12},
      {CSI + "Z", KEY::BACK_TAB},
      {"\x7f", KEY::BACKSPACE},
      {"\x08", KEY::BACKSPACE},
      // xterm's modifier parameter
      {CSI + "1;5D", KEY::CTRL_LEFT},
      {CSI + "1;5C", KEY::CTRL_RIGHT},
      {CSI + "1;5F", KEY::CTRL_END},
      {CSI + "1;5H", KEY::CTRL_HOME},
      {CSI + "5;5~", KEY::CTRL_PGUP},
      {CSI + "6;5~", KEY::CTRL_PGDN},
      {CSI + "1;6D", KEY::CTRL_LEFT},  // Ctrl-Shift counts as Ctrl
      {CSI + "1;2A", KEY::UP},         // Shift-Up is Up
      {CSI + "1;2H", KEY::HOME},
      {CSI + "3;2~", KEY::DEL},
      {CSI + "1;2P", KEY::SHIFT_F1},
      {CSI + "1;5P", KEY::CTRL_F1},
      {CSI + "1;3P", KEY::ALT_F1},
      {CSI + "1;9P", KEY::ALT_F1},  // Meta as Alt
      {CSI + "21;2~", KEY::SHIFT_F10},
      {CSI + "21;5~", KEY::CTRL_F10},
      {CSI + "21;3~", KEY::ALT_F10},
      {CSI + "23;2~", KEY::SHIFT_F11},
      {CSI + "24;2~", KEY::SHIFT_F12},
      {CSI + "23;5~", KEY::CTRL_F11},
      {CSI + "24;5~", KEY::CTRL_F12},
      {CSI + "23;3~", KEY::ALT_F11},
      {CSI + "24;3~", KEY::ALT_F12},
      // chords the PC does not report
      {CSI + "1;5A", DROP},
      {CSI + "1;5B", DROP},
      {CSI + "1;3C", DROP},
      {CSI + "1;3H", DROP},
      {CSI + "2;5~", DROP},
      {CSI + "3;5~", DROP},
      {CSI + "1;7D", DROP},
      {CSI + "1;7P", DROP},
  });
}

TEST(Keys, XtermApplicationMode) {
  check_rows({
      {SS3 + "A", KEY::UP},
      {SS3 + "B", KEY::DOWN},
      {SS3 + "H", KEY::HOME},
      {SS3 + "F", KEY::END},
      {SS3 + "5D", KEY::CTRL_LEFT},
      {SS3 + "1;5C", KEY::CTRL_RIGHT},
      {SS3 + "2P", KEY::SHIFT_F1},
      {SS3 + "5A", DROP},
      // the keypad left in application mode
      {SS3 + "M", KEY::ENTER},
      {SS3 + "p", "0"},
      {SS3 + "y", "9"},
      {SS3 + "k", "+"},
      {SS3 + "m", "-"},
      {SS3 + "n", "."},
      {SS3 + "X", "="},
  });
}

TEST(Keys, TmuxAndScreen) {
  check_rows({
      {CSI + "1~", KEY::HOME},
      {CSI + "4~", KEY::END},
      {CSI + "1;5F", KEY::CTRL_END},
      {CSI + "1;5H", KEY::CTRL_HOME},
      {CSI + "1;5~", KEY::CTRL_HOME},
      {CSI + "4;5~", KEY::CTRL_END},
      {SS3 + "A", KEY::UP},
      {SS3 + "P", KEY::F1},
      {CSI + "5;5~", KEY::CTRL_PGUP},
  });
}

TEST(Keys, Rxvt) {
  check_rows({
      {CSI + "7~", KEY::HOME},
      {CSI + "8~", KEY::END},
      {SS3 + "d", KEY::CTRL_LEFT},
      {SS3 + "c", KEY::CTRL_RIGHT},
      {SS3 + "a", DROP},
      {SS3 + "b", DROP},
      {CSI + "8^", KEY::CTRL_END},
      {CSI + "7^", KEY::CTRL_HOME},
      {CSI + "5^", KEY::CTRL_PGUP},
      {CSI + "6^", KEY::CTRL_PGDN},
      {CSI + "2^", DROP},
      {CSI + "3^", DROP},
      {CSI + "11~", KEY::F1},
      {CSI + "12~", KEY::F2},
      {CSI + "13~", KEY::F3},
      {CSI + "14~", KEY::F4},
      {CSI + "11^", KEY::CTRL_F1},
      {CSI + "24^", KEY::CTRL_F12},
      {CSI + "13@", KEY::CTRL_F3},
      {CSI + "7$", KEY::HOME},
      {CSI + "8$", KEY::END},
      {CSI + "2$", KEY::INS},
      {CSI + "3$", KEY::DEL},
      {CSI + "23$", KEY::SHIFT_F11},
      {CSI + "24$", KEY::SHIFT_F12},
      {CSI + "a", KEY::UP},
      {CSI + "d", KEY::LEFT},
      {CSI + "25~", KEY::SHIFT_F3},
      {CSI + "34~", KEY::SHIFT_F10},
      {CSI + "23~", KEY::F11},
      {CSI + "Z", KEY::BACK_TAB},
      {CSI + "5;5^", DROP},
  });
}

TEST(Keys, LinuxConsole) {
  check_rows({
      {CSI + "[A", KEY::F1},
      {CSI + "[B", KEY::F2},
      {CSI + "[C", KEY::F3},
      {CSI + "[D", KEY::F4},
      {CSI + "[E", KEY::F5},
      {CSI + "[F", DROP},
      {CSI + "17~", KEY::F6},
      {CSI + "1~", KEY::HOME},
      {CSI + "4~", KEY::END},
      {CSI + "A", KEY::UP},
      {CSI + "26~", KEY::SHIFT_F4},
  });
}

TEST(Keys, Putty) {
  check_rows({
      {CSI + "11~", KEY::F1},
      {CSI + "14~", KEY::F4},
      {CSI + "1~", KEY::HOME},
      {CSI + "4~", KEY::END},
      {CSI + "D", KEY::LEFT},
      // Ctrl-Left/Right with cursor keys in normal mode, as the console leaves them
      {SS3 + "D", KEY::CTRL_LEFT},
      {SS3 + "C", KEY::CTRL_RIGHT},
  });
}

TEST(Keys, OrdinaryKeysAndControlBytes) {
  check_rows({
      {"a", "a"},
      {"Z", "Z"},
      {"~", "~"},
      {" ", " "},
      {"\r", KEY::ENTER},
      {"\n", KEY::ENTER},  // keypad Enter in tmux and alacritty, an Enter typed ahead
      {"\t", KEY::TAB},
      {"\x03", KEY::CTRL_C},
      {"\x01", KEY::CTRL_A},
      {"\x1a", KEY::CTRL_Z},
      {"\x1c", KEY::CTRL_BACKSLASH},
      {"\x1d", KEY::CTRL_RIGHT_BRACKET},
      {"\x1e", KEY::CTRL_CARET},
      {"\x1f", KEY::CTRL_MINUS},
      {ch(0), KEY::CTRL_2},
  });
}

TEST(Keys, LoneEscWaitsForTheRestThenStandsAlone) {
  DECODED waiting = decode_key(ESC, false, false);
  EXPECT_EQ(waiting.kind, DECODE_KIND::NEED_MORE);
  EXPECT_EQ(waiting.consumed, 0u);

  DECODED alone = decode_key(ESC, false, true);
  EXPECT_EQ(alone.kind, DECODE_KIND::KEY);
  EXPECT_EQ(alone.consumed, 1u);
  EXPECT_EQ(alone.key, KEY::ESC);

  // A second Esc may start Alt with a cursor key; anything but a sequence after it decides
  // the first at once.
  EXPECT_EQ(decode_key(ESC + ESC, false, false).kind, DECODE_KIND::NEED_MORE);
  for (const std::string& after : {ESC + ESC, ESC + ESC + ESC, ESC + ESC + "x"}) {
    DECODED first = decode_key(after, false, after.size() == 2);
    EXPECT_EQ(first.kind, DECODE_KIND::KEY);
    EXPECT_EQ(first.consumed, 1u);
    EXPECT_EQ(first.key, KEY::ESC);
  }

  const std::vector<DECODED> keys = decode_all(ESC + "\r" + CSI + "A" + ESC);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].kind, DECODE_KIND::DROPPED);  // Alt-Enter
  EXPECT_EQ(keys[1].key, KEY::UP);
  EXPECT_EQ(keys[2].key, KEY::ESC);
}

TEST(Keys, AltChords) {
  check_rows({
      {ESC + "a", KEY::ALT_A},
      {ESC + "A", KEY::ALT_A},
      {ESC + "q", KEY::ALT_Q},
      {ESC + "p", KEY::ALT_P},
      {ESC + "l", KEY::ALT_L},
      {ESC + "z", KEY::ALT_Z},
      {ESC + "m", KEY::ALT_M},
      {ESC + "y", KEY::ALT_Y},
      {ESC + "1", KEY::ALT_1},
      {ESC + "9", KEY::ALT_9},
      {ESC + "0", KEY::ALT_0},
      {ESC + "-", KEY::ALT_MINUS},
      {ESC + "=", KEY::ALT_EQUALS},
      // the PC has no code for these
      {ESC + "!", DROP},
      {ESC + " ", DROP},
      {ESC + "\r", DROP},
      {ESC + "\x7f", DROP},
      {ESC + ch(0), DROP},
      {ESC + ch(0x82), DROP},
  });
  // Alt-O and Alt-[ start sequences, so only the end of the wait tells them.
  EXPECT_EQ(decode_key(SS3, false, false).kind, DECODE_KIND::NEED_MORE);
  EXPECT_EQ(decode_key(SS3, false, true).key, KEY::ALT_O);
  EXPECT_EQ(decode_key(SS3, false, true).consumed, 2u);
  EXPECT_EQ(decode_key(CSI, false, false).kind, DECODE_KIND::NEED_MORE);
  EXPECT_EQ(decode_key(CSI, false, true).kind, DECODE_KIND::DROPPED);
  EXPECT_EQ(decode_key(CSI, false, true).consumed, 2u);
  // ESC O with a byte no sequence holds is Alt-O, and that byte is a key of its own.
  const std::vector<DECODED> keys = decode_all(SS3 + "\r");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].key, KEY::ALT_O);
  EXPECT_EQ(keys[1].key, KEY::ENTER);
}

// rxvt and PuTTY send Alt with a cursor or function key as Esc and the key's sequence: one key,
// as the same chord in xterm's form, never an Esc and then the key.
TEST(Keys, EscBeforeAWholeSequenceIsAlt) {
  check_rows({
      {ESC + CSI + "D", DROP},  // Alt-Left, as CSI 1;3D
      {ESC + CSI + "A", DROP},
      {ESC + CSI + "2~", DROP},  // Alt-Ins
      {ESC + CSI + "3~", DROP},  // Alt-Del
      {ESC + CSI + "11~", KEY::ALT_F1},
      {ESC + CSI + "24~", KEY::ALT_F12},
      {ESC + SS3 + "P", KEY::ALT_F1},
      {ESC + CSI + "[A", KEY::ALT_F1},
      {ESC + SS3 + "d", DROP},  // Ctrl-Alt-Left
      {ESC + CSI + "1;5D", DROP},
      {ESC + CSI + "200~", DROP},  // unknown: still one key, dropped whole
      {ESC + SS3 + "M", DROP},     // Alt with keypad Enter
      {ESC + CSI + "P", DROP},     // st's Alt-Del
  });
  EXPECT_EQ(decode_key(CSI + "1;3D", false, false).kind, DECODE_KIND::DROPPED);
  // Cut short, the Esc is an Esc and the rest goes as it would alone.
  for (const std::string& rest : {CSI, CSI + "1;", SS3}) {
    SCOPED_TRACE(testing::printable_bytes(rest));
    const std::vector<DECODED> keys = decode_all(ESC + rest);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys[0].key, KEY::ESC);
    EXPECT_EQ(keys[0].consumed, 1u);
  }
  // Esc, then Alt-O with Enter after it.
  const std::vector<DECODED> keys = decode_all(ESC + SS3 + "\r");
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].key, KEY::ESC);
  EXPECT_EQ(keys[1].key, KEY::ALT_O);
  EXPECT_EQ(keys[2].key, KEY::ENTER);
}

// st's default keypad mode sends editing controls for Ins, Del and Ctrl-End.
TEST(Keys, StNormalKeypadMode) {
  check_rows({
      {CSI + "4h", KEY::INS},
      {CSI + "4l", KEY::INS},
      {CSI + "P", KEY::DEL},
      {CSI + "2K", KEY::DEL},
      {CSI + "J", KEY::CTRL_END},
      {CSI + "K", KEY::END},
      {CSI + "2J", KEY::HOME},
      {CSI + "L", DROP},  // Ctrl-Ins
      {CSI + "M", DROP},  // Ctrl-Del
      {CSI + "1;2P", KEY::SHIFT_F1},
      {CSI + "5J", DROP},
  });
}

TEST(Keys, Utf8ToCodePage) {
  check_rows(
      {
          {"\xc3\xa9", ch(0x82)},            // e acute
          {"\xe2\x96\x88", ch(219)},         // full block
          {"\xce\xb2", ch(0xE1)},            // beta, the sharp s look-alike
          {"\xc3\x87", KEY::CHARACTER_128},  // C cedilla, code 128
          {"\xc2\xa0", KEY::CHARACTER_255},  // no-break space, code 255
          {"\xc2\xb2", DROP},                // superscript two, code 253
          {"\xce\xb1", DROP},                // alpha, code 224
          {"\xe2\x89\xa1", DROP},            // identical to, code 240
          // no code page 437 code: a key to refuse, not one that vanishes
          {"\xe2\x82\xac", KEY::UNTYPABLE},      // euro sign
          {"\xe6\x97\xa5", KEY::UNTYPABLE},      // CJK
          {"\xf0\x9f\x98\x80", KEY::UNTYPABLE},  // emoji
          {ESC + "\xc3\xa9", DROP},              // Alt with a non-ASCII letter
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
    const DECODED d = decode_key(c.bytes, true, false);
    EXPECT_EQ(d.kind, DECODE_KIND::DROPPED);
    EXPECT_EQ(d.consumed, c.first_consumed);
  }
  // The byte that broke the character is decoded on its own.
  const std::vector<DECODED> keys = decode_all(
      "\xc3"
      "a",
      true);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[1].key, "a");
  // An unfinished character waits, and is dropped once the wait runs out.
  EXPECT_EQ(decode_key("\xe2\x96", true, false).kind, DECODE_KIND::NEED_MORE);
  const DECODED late = decode_key("\xe2\x96", true, true);
  EXPECT_EQ(late.kind, DECODE_KIND::DROPPED);
  EXPECT_EQ(late.consumed, 2u);
}

TEST(Keys, CodePageBytesWithoutUtf8) {
  check_rows({
      {ch(0x82), ch(0x82)},
      {ch(0xDB), ch(0xDB)},
      {ch(0x80), KEY::CHARACTER_128},
      {ch(0xFD), DROP},
      {ch(0xE0), DROP},
      {ch(0xF0), DROP},
      {"\xff\xff", KEY::CHARACTER_255},  // a literal 255, doubled by the terminal's marking
  });
  // In UTF-8 a byte 0xFF is never valid.
  const DECODED d = decode_key("\xff\xff", true, false);
  EXPECT_EQ(d.kind, DECODE_KIND::DROPPED);
  EXPECT_EQ(d.consumed, 2u);
}

TEST(Keys, BreakIsToldFromTypedNul) {
  for (const bool utf8 : {false, true}) {
    const DECODED brk = decode_key(std::string("\xff\0\0", 3), utf8, false);
    EXPECT_EQ(brk.kind, DECODE_KIND::BREAK);
    EXPECT_EQ(brk.consumed, 3u);

    const DECODED nul = decode_key(std::string(1, '\0'), utf8, false);
    EXPECT_EQ(nul.kind, DECODE_KIND::KEY);
    EXPECT_EQ(nul.key, KEY::CTRL_2);

    // A byte marked with a parity or framing error is dropped with its mark.
    const DECODED bad = decode_key(std::string("\xff\0A", 3), utf8, false);
    EXPECT_EQ(bad.kind, DECODE_KIND::DROPPED);
    EXPECT_EQ(bad.consumed, 3u);

    // An unfinished mark waits, then goes.
    EXPECT_EQ(decode_key("\xff", utf8, false).kind, DECODE_KIND::NEED_MORE);
    EXPECT_EQ(decode_key(std::string("\xff\0", 2), utf8, false).kind, DECODE_KIND::NEED_MORE);
    EXPECT_EQ(decode_key("\xff", utf8, true).kind, DECODE_KIND::DROPPED);
    EXPECT_EQ(decode_key(std::string("\xff\0", 2), utf8, true).consumed, 2u);
  }
  // A break inside a sequence or after an Esc is never swallowed by it.
  for (const std::string& before : {ESC, CSI + "1;", SS3, ESC + "[["}) {
    SCOPED_TRACE(testing::printable_bytes(before));
    const std::vector<DECODED> keys = decode_all(before + std::string("\xff\0\0", 3));
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.back().kind, DECODE_KIND::BREAK);
  }
}

TEST(Keys, UnknownSequencesAreDroppedWhole) {
  for (const std::string& unknown : {
           CSI + "200~",      // bracketed paste start
           CSI + "?1;2c",     // a device attributes answer
           CSI + "<0;10;5M",  // SGR mouse report
           CSI + "1;2;3~",    // too many parameters
           CSI + "99~",       // no such key
           CSI + "1:5A",      // sub-parameters
           CSI + "27;5;13~",  // modifyOtherKeys
           CSI + "I",         // focus in
           CSI + "1;99A",     // no such modifier
           CSI + " q",        // intermediate byte
           SS3 + "z",
           SS3 + "1;5z",
       }) {
    SCOPED_TRACE(testing::printable_bytes(unknown));
    const std::vector<DECODED> keys = decode_all(unknown + "x");
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].kind, DECODE_KIND::DROPPED);
    EXPECT_EQ(keys[0].consumed, unknown.size());
    EXPECT_EQ(keys[1].key, "x");
  }
  // A sequence cut short by a key that cannot belong to it gives up what came before.
  const std::vector<DECODED> keys = decode_all(CSI + "1;5\r");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].kind, DECODE_KIND::DROPPED);
  EXPECT_EQ(keys[1].key, KEY::ENTER);
  // An unfinished sequence waits, then goes whole.
  EXPECT_EQ(decode_key(CSI + "1;5", false, false).kind, DECODE_KIND::NEED_MORE);
  const DECODED late = decode_key(CSI + "1;5", false, true);
  EXPECT_EQ(late.kind, DECODE_KIND::DROPPED);
  EXPECT_EQ(late.consumed, 5u);
}

TEST(Keys, OverlongSequenceCannotStallTheDecoder) {
  const std::string garbage = CSI + std::string(200, ';');
  const DECODED d = decode_key(garbage, false, false);
  EXPECT_EQ(d.kind, DECODE_KIND::DROPPED);
  EXPECT_GT(d.consumed, 2u);
  EXPECT_LT(d.consumed, garbage.size());
}

bool valid_key_value(const std::string& key) {
  if (key == KEY::UNTYPABLE) return true;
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
  static constexpr unsigned char PIECES[] = {
      0x1B, 0x1B, '[', '[', 'O',  'O',  '1',  '2',  '5',  ';',  ';',  '~',  '^',  '$', '@',
      'A',  'D',  'a', 'p', 0xFF, 0x00, 0xC3, 0xA9, 0xE2, 0x96, 0x88, 0xF0, 0x7F, '\r'};
  std::mt19937 random(12345);
  std::uniform_int_distribution<std::size_t> length(1, 24);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(PIECES) + 7);
  std::uniform_int_distribution<int> any_byte(0, 255);
  for (int round = 0; round < 20000; ++round) {
    std::string input;
    const std::size_t n = length(random);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t p = piece(random);
      input += static_cast<char>(p < std::size(PIECES) ? PIECES[p] : any_byte(random));
    }
    for (const bool utf8 : {false, true}) {
      std::string_view rest = input;
      while (!rest.empty()) {
        SCOPED_TRACE(testing::printable_bytes(std::string(rest)));
        const DECODED waiting = decode_key(rest, utf8, false);
        const DECODED now = decode_key(rest, utf8, true);
        ASSERT_NE(now.kind, DECODE_KIND::NEED_MORE);
        ASSERT_GE(now.consumed, 1u);
        ASSERT_LE(now.consumed, rest.size());
        if (now.kind == DECODE_KIND::KEY) {
          ASSERT_TRUE(valid_key_value(now.key)) << testing::printable_bytes(now.key);
        } else {
          ASSERT_TRUE(now.key.empty());
        }
        if (waiting.kind == DECODE_KIND::NEED_MORE) {
          ASSERT_EQ(waiting.consumed, 0u);
        } else {
          // The end of the wait only decides what is unfinished, and later bytes change nothing.
          ASSERT_EQ(waiting.kind, now.kind);
          ASSERT_EQ(waiting.consumed, now.consumed);
          ASSERT_EQ(waiting.key, now.key);
          const DECODED longer = decode_key(std::string(rest) + "\x1b[A", utf8, false);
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
