#include "console/line_entry.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "support/fake_terminal.hpp"
#include "support/screen_text.hpp"
#include "support/typed_keys.hpp"

namespace telk {
namespace {

using testing::fake_terminal;
using testing::row_text;
using namespace testing::typed_keys;

class LineEntry : public ::testing::Test {
 protected:
  void SetUp() override { start_entry(); }
  // A clear screen and the cursor where the sysop name is typed, for each case of a table.
  void start_entry() {
    OPEN_CONSOLE(&terminal);
    SET_COLOR(1, 0);
    CLEAR_SCREEN();
    // Columns 28 to 80 hold 53 characters, so longer entries run on over the next rows: 255
    // characters end on row 15.
    MOVE_CURSOR(12, 28);
  }
  // Each key arrives on its own, as typed by hand.
  std::string type_keys(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) terminal.type(key);
    // The set of refused characters is empty unless a test fills it first, and it stays filled for
    // the later cases of that test.
    return READ_LINE(refused);
  }
  // Declared before the terminal, which is given the address of its clock: members are built in
  // this order and destroyed in reverse.
  testing::fake_time time;
  fake_terminal terminal{&time.clock};
  std::string refused;
};

// Typing overwrites until Ins is pressed, and the expected texts tell the modes apart. In "Ins
// then Left", the A lands on the X and gives AYZ; had insert mode lasted, it would be AXYZ. Tab
// fills with blanks up to the next multiple of 8, so from index 3 it adds five. Characters come
// back as single bytes: the two UTF-8 bytes c3 87 become 0x80.
TEST_F(LineEntry, KeysOfTheTable) {
  const struct {
    const char* name;
    std::vector<std::string> keys;
    std::string text;
  } cases[] = {
      {"Enter alone", {enter}, ""},
      {"overwrite at the start", {"X", "Y", "Z", home, "A", "B", enter}, "ABZ"},
      {"insert at the start", {"X", "Y", "Z", home, ins, "A", "B", enter}, "ABXYZ"},
      {"Ins then Left ends insert mode",
       {"X", "Y", "Z", home, right, ins, left, "A", enter},
       "AYZ"},
      {"Backspace at index 0", {"X", "Y", "Z", home, backspace, enter}, "YZ"},
      {"Backspace deletes before the cursor", {"X", "Y", "Z", left, backspace, enter}, "XZ"},
      {"Backspace on an empty text", {backspace, "A", enter}, "A"},
      {"Right at the end types a blank", {"A", "B", right, enter}, "AB "},
      {"Del under the cursor", {"A", "B", "C", home, del, enter}, "BC"},
      {"Del at the end", {"A", "B", del, enter}, "AB"},
      {"Tab at index 3", {"a", "b", "c", tab_key, "x", enter}, "abc     x"},
      {"Tab at index 0", {tab_key, "x", enter}, "        x"},
      {"Tab at index 8", {tab_key, tab_key, enter}, std::string(16, ' ')},
      {"Ctrl-Right to the next word", {"AB  CD", home, ctrl_right, "x", enter}, "AB  xD"},
      {"Ctrl-Right twice to the end",
       {"AB  CD", home, ctrl_right, ctrl_right, "x", enter},
       "AB  CDx"},
      {"Ctrl-Left to the word start", {"AB  CD", ctrl_left, "x", enter}, "AB  xD"},
      {"Ctrl-Left twice to 0", {"AB  CD", ctrl_left, ctrl_left, "x", enter}, "xB  CD"},
      {"Ctrl-B and Ctrl-F as the word keys",
       {"AB CD", "\x02", "\x02", "\x06", "x", enter},
       "AB xD"},
      {"Ctrl-End cuts to the end", {"HELLO", left, left, left, ctrl_end, enter}, "HE"},
      {"Esc clears", {"HELLO", esc, enter}, ""},
      {"Ctrl-U clears", {"HELLO", "\x15", "A", enter}, "A"},
      {"Enter inside the text returns all of it", {"HELLO", home, enter}, "HELLO"},
      {"Home and End", {"BC", home, ins, "A", end, "D", enter}, "ABCD"},
      {"Ctrl-A and Ctrl-Z are typed", {"\x01", "\x1a", enter}, "\x01\x1a"},
      {"128 is typed, 253 dropped", {"\xc3\x87", "\xc2\xb2", enter}, "\x80"},
      {"Ctrl-T changes nothing", {"A", "\x14", enter}, "A"},
      {"LF finishes the entry as Enter does", {"AB", home, "\n"}, "AB"},
  };
  for (const auto& c : cases) {
    start_entry();
    EXPECT_EQ(type_keys(c.keys), c.text) << c.name;
  }
}

// Insert mode lasts until a key that moves or finishes; editing keys, Tab and keys without a
// meaning leave it on, and Ins switches it off again. "ABC", Home, Ins, then the key and Z.
TEST_F(LineEntry, InsertModeEndsOnlyWithTheKeysThatMoveOrFinish) {
  const struct {
    const char* name;
    std::string key;
    std::string text;
  } cases[] = {
      {"Ins again", ins, "ZBC"},
      {"Backspace", backspace, "ZBC"},
      {"Del", del, "ZBC"},
      {"Tab", tab_key, "        ZABC"},
      {"F1, ignored", f1, "ZABC"},
      {"Up, which beeps", up, "ZABC"},
      {"Ctrl-T", "\x14", "ZABC"},
      {"Home", home, "ZBC"},
      {"Left at the start", left, "ZBC"},
      {"Ctrl-B at the start", "\x02", "ZBC"},
  };
  for (const auto& c : cases) {
    start_entry();
    EXPECT_EQ(type_keys({"ABC", home, ins, c.key, "Z", enter}), c.text) << c.name;
  }
}

// The key under test stands between A and B, so the result AB shows that it typed nothing, did not
// move the cursor and did not end the entry.
TEST_F(LineEntry, KeysWithoutMeaningBeepOrPassSilently) {
  const struct {
    const char* name;
    std::string key;
    std::size_t bells;
  } cases[] = {
      {"Up", up, 1},           {"PgUp", pgup, 1},
      {"Ctrl-G", ctrl_g, 1},   {"Ctrl-L", ctrl_l, 1},
      {"Alt-A", esc + "a", 1}, {"Shift-F1", shift_f1, 1},
      {"255", "\xc2\xa0", 1},  {"F1", f1, 0},
      {"F12", f12, 0},         {"Ctrl-Up, dropped", ctrl_up, 0},
  };
  for (const auto& c : cases) {
    start_entry();
    // The terminal counts bells across all rows of the table, so each row compares with the count
    // before it.
    const std::size_t before = terminal.bells();
    EXPECT_EQ(type_keys({"A", c.key, "B", enter}), "AB") << c.name;
    EXPECT_EQ(terminal.bells() - before, c.bells) << c.name;
  }
}

TEST_F(LineEntry, EnterEndsTheLineBelowTheCursor) {
  type_keys({"HELLO", home, enter});
  EXPECT_EQ(console().row, 13);
  EXPECT_EQ(console().column, 1);
  EXPECT_EQ(row_text(console().screen, 12, 28, 33), "HELLO ");
}

// Seven cells are read for five letters, so a stray character just behind the old text would show
// too.
TEST_F(LineEntry, EscBlanksTheCellsAndGoesBackToTheStart) {
  EXPECT_EQ(type_keys({"HELLO", esc, enter}), "");
  EXPECT_EQ(row_text(console().screen, 12, 28, 34), "       ");
  start_entry();
  EXPECT_EQ(type_keys({"HELLO", esc, "Q", enter}), "Q");
  EXPECT_EQ(row_text(console().screen, 12, 28, 34), "Q      ");
}

TEST_F(LineEntry, EchoesInTheCurrentColours) {
  SET_COLOR(1, 0);
  MOVE_CURSOR(12, 28);
  type_keys({"AB", enter});
  EXPECT_EQ(console().screen.at(12, 28), (screen_cell{'A', 0x01}));
  EXPECT_EQ(console().screen.at(12, 29), (screen_cell{'B', 0x01}));
}

// Right at the end types a blank, so at 255 characters it is refused like the y. The second count
// is 2 because the bells of the first entry are still in it.
TEST_F(LineEntry, TheLimitIs255Characters) {
  EXPECT_EQ(type_keys({std::string(255, 'x'), "y", enter}), std::string(255, 'x'));
  EXPECT_EQ(terminal.bells(), 1u);
  start_entry();
  EXPECT_EQ(type_keys({std::string(255, 'x'), right, enter}), std::string(255, 'x'));
  EXPECT_EQ(terminal.bells(), 2u);
}

TEST_F(LineEntry, APasteIsTypedInBatchesOfSixteen) {
  // 255 fit: 15 batches of 16 and one of 15.
  EXPECT_EQ(type_keys({std::string(255, 'p') + enter}), std::string(255, 'p'));
  EXPECT_EQ(terminal.bells(), 0u);
  // One more: the last batch would pass 255, so all 16 of it are refused with one beep.
  start_entry();
  // The Enter inside the paste is dropped with the refused batch; the separate one is needed to
  // end the entry. What stays is 15 batches of 16, which is 240.
  EXPECT_EQ(type_keys({std::string(256, 'q') + enter, enter}), std::string(240, 'q'));
  EXPECT_EQ(terminal.bells(), 1u);
}

// The rest of a paste goes with its refused batch, so the text is always a beginning of it.
TEST_F(LineEntry, APastePastTheLimitKeepsItsBeginning) {
  std::string paste;
  for (int i = 0; i < 300; ++i) paste += static_cast<char>('a' + i % 26);
  const struct {
    const char* name;
    std::vector<std::string> keys;
    std::string text;
    std::size_t bells;
  } cases[] = {
      {"300 characters", {paste, enter}, paste.substr(0, 240), 1},
      {"and Enter in the paste, which goes with it",
       {paste + enter, enter},
       paste.substr(0, 240),
       1},
      {"a batch refused as a Tab flushes it takes the rest along",
       {std::string(250, 'x'), "abcdefgh\tXY", enter},
       std::string(250, 'x'),
       1},
      {"so does one refused as an arrow flushes it",
       {std::string(250, 'x'), "abcdefgh\x1b[DXY", enter},
       std::string(250, 'x'),
       1},
      {"a quote in the dropped part is dropped silently",
       {paste.substr(0, 260) + "\"" + paste.substr(260), enter},
       paste.substr(0, 240),
       1},
      {"keys after the paste count again",
       {paste, backspace, "!", enter},
       paste.substr(0, 239) + "!",
       1},
      {"a second paste is refused on its own", {paste, paste, enter}, paste.substr(0, 240), 2},
      {"keys typed after a pause count, behind a key the keyboard drops too",
       {paste, ctrl_up + "!", enter},
       paste.substr(0, 240) + "!",
       1},
  };
  refused = "\"";
  for (const auto& c : cases) {
    SetUp();
    const std::size_t before = terminal.bells();
    EXPECT_EQ(type_keys(c.keys), c.text) << c.name;
    EXPECT_EQ(terminal.bells() - before, c.bells) << c.name;
  }
}

// The rest of a refused paste may come in a later read, right behind it: still dropped.
TEST_F(LineEntry, TheRestOfARefusedPasteInALaterReadIsDropped) {
  terminal.type(std::string(250, 'x'));
  terminal.type("abcdefgh\t");
  terminal.type_right_after("XY");
  terminal.type_right_after("\r");
  // The Enter that came right behind the paste was dropped with it, so this one ends the entry.
  terminal.type(enter);
  EXPECT_EQ(READ_LINE(), std::string(250, 'x'));
  EXPECT_EQ(terminal.bells(), 1u);
}

TEST_F(LineEntry, AVeryLongPasteIsTakenWhole) {
  // Taking each key must not move the bytes behind it: this paste would take hours.
  const std::string paste(4 << 20, 'z');
  // The paste's own Enter goes with the rest of it; the one typed after a pause ends the line.
  EXPECT_EQ(type_keys({paste + enter, enter}), std::string(240, 'z'));
  EXPECT_EQ(terminal.bells(), 1u);
}

TEST_F(LineEntry, ABatchIsDrawnOnceSoAPasteSendsFewFrames) {
  // Output written before the entry is left out by taking the difference.
  const std::size_t before = terminal.output.size();
  type_keys({std::string(40, 'n') + enter});
  // 40 characters in three batches: the bytes sent stay near one byte a character.
  EXPECT_LT(terminal.output.size() - before, 200u);
  EXPECT_EQ(row_text(console().screen, 12, 28, 67), std::string(40, 'n'));
}

// From column 53, 28 characters fill the row and the 29th lands in column 1 of row 16. Two
// Backspaces leave 27, with column 80 blank again.
TEST_F(LineEntry, TheEntryRunsOnPastColumnEighty) {
  MOVE_CURSOR(15, 53);
  terminal.type(std::string(29, 'w'));
  terminal.type(backspace);
  terminal.type(backspace);
  terminal.type(enter);
  EXPECT_EQ(READ_LINE(), std::string(27, 'w'));
  EXPECT_EQ(row_text(console().screen, 15, 53, 80), std::string(27, 'w') + " ");
  EXPECT_EQ(row_text(console().screen, 16, 1, 1), " ");
  // The second Backspace stepped back from column 1 of row 16 to column 80 of row 15, so the
  // line end goes to row 16.
  EXPECT_EQ(console().row, 16);
}

// Ctrl-Z is typed as a character when nothing is refused, as the key table shows; here the set
// makes it beep instead.
TEST_F(LineEntry, RefusedCharactersBeep) {
  refused = "\"\x1a";
  EXPECT_EQ(type_keys({"A", "\"", "\x1a", "B", enter}), "AB");
  EXPECT_EQ(terminal.bells(), 2u);
}

TEST_F(LineEntry, InsertModeShowsTheBlockCursor) {
  type_keys({"A", ins, "B", left, enter});
  EXPECT_NE(terminal.output.find("\x1b[2 q"), std::string::npos);
  // The search for the underline cursor starts at the block cursor, so an underline sent earlier
  // cannot pass for the one that follows when Left ends insert mode.
  const std::size_t block = terminal.output.find("\x1b[2 q");
  EXPECT_NE(terminal.output.find("\x1b[4 q", block), std::string::npos);
}

// Home puts the cursor on the H first, so the expected row shows that the break text goes behind
// the end of the entry and not at the cursor. Columns 28 to 40 are 13 cells: HELLO, the seven of
// *Break* and one blank.
TEST(LineEntryBreak, CtrlCWritesBreakBehindTheTextAndEnds) {
  EXPECT_EXIT(
      {
        fake_terminal keys;
        // The break ends the program; the child reports the row it left.
        keys.on_restore = [] {
          // The death test matches its pattern against the child's stderr, so the row is printed
          // there; the brackets make the trailing blank part of the match.
          std::fprintf(stderr, "[%s]", row_text(console().screen, 12, 28, 40).c_str());
        };
        OPEN_CONSOLE(&keys);
        MOVE_CURSOR(12, 28);
        keys.type("HELLO");
        keys.type(home);
        keys.type(ctrl_c + "ignored");
        READ_LINE();
      },
      ::testing::ExitedWithCode(0), "\\[HELLO\\*Break\\* \\]");
}

}  // namespace
}  // namespace telk
