#include "editor/editor.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "screen/cp437.hpp"
#include "support/fake_terminal.hpp"
#include "support/screen_text.hpp"
#include "support/test_directory.hpp"
#include "support/typed_keys.hpp"

namespace telk {
namespace {

namespace fs = std::filesystem;
using testing::fake_terminal;
using testing::file_bytes;
using testing::row_attributes;
using testing::row_text;

using namespace testing::typed_keys;

// Where an entry stands on the screen, from the field table the screen is drawn from.
const setting_field& entry(std::string_view name) {
  return *field_named(name);
}

class Editor : public ::testing::Test {
 protected:
  void settings(std::string_view bytes) {
    std::ofstream(directory / "TELK_12.CFG", std::ios::binary) << bytes;
  }
  std::string saved() { return file_bytes(directory / "TELK_12.CFG"); }
  // Runs the whole program; each key arrives on its own.
  int run(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) terminal.type(key);
    return TELK_CFG(&terminal);
  }
  const cell_grid& screen_at_wait(std::size_t n) { return terminal.screens_at_wait.at(n); }
  // A case of a table starts as the first does: an empty directory and a fresh terminal.
  void fresh_case() {
    room.emplace("telk-editor");
    directory = room->path;
    terminal = fake_terminal(&time.clock);
  }

  testing::fake_time time;
  std::optional<testing::test_directory> room{std::in_place, "telk-editor"};
  fs::path directory = room->path;
  fake_terminal terminal{&time.clock};
};

// The screen as glyph text and attributes, the form of the golden file.
std::string dump(const cell_grid& grid) {
  std::string text;
  for (int row = 1; row <= screen_rows; ++row) {
    for (int column = 1; column <= screen_columns; ++column) {
      text += utf8_of(cp437_glyphs[grid.at(row, column).character]);
    }
    text += '\n';
  }
  for (int row = 1; row <= screen_rows; ++row) text += row_attributes(grid, row) + "\n";
  return text;
}

TEST_F(Editor, StartScreenMatchesTheGoldenPicture) {
  EXPECT_EQ(run({esc, "n"}), 0);
  const std::string golden_path = std::string(TELK_TEST_DATA) + "/start_screen.txt";
  const std::string picture = dump(screen_at_wait(0));
  if (std::getenv("TELK_UPDATE_GOLDEN") != nullptr) std::ofstream(golden_path) << picture;
  EXPECT_EQ(picture, file_bytes(golden_path));
}

TEST_F(Editor, StartScreenShowsTheDefaultsOfANewFile) {
  EXPECT_EQ(run({esc, "n"}), 0);
  EXPECT_EQ(saved(), "\"UNKNOWN\",\"UNKNOWN\",0,1,0\r\n");
  const cell_grid& start = screen_at_wait(0);
  const int sysop = entry("sysop_name").row, number = entry("data_file_number").row;
  const int sounds = entry("sounds").row;
  EXPECT_EQ(row_text(start, sysop, 15, 34), "SYSOP NAME:  UNKNOWN");
  // The number form's sign position comes first, so the digit stands in the entry column.
  const int digit = entry("data_file_number").entry_column;
  EXPECT_EQ(row_text(start, number, digit - 1, digit + 1), " 1 ");
  EXPECT_EQ(row_text(start, sounds, 15, 26), "SOUNDS:  OFF");
  EXPECT_EQ(row_attributes(start, sounds, 15, 15), "02");
  EXPECT_EQ(row_attributes(start, sounds, 24, 24), "01");
  EXPECT_EQ(start.at(sysop, 13), (screen_cell{16, 0x0F}));  // the pointer's triangle
  EXPECT_EQ(start.at(sysop, 9), (screen_cell{205, 0x0F}));
}

TEST_F(Editor, AWholeRunSavesTheEditsAndLeavesTheClosingBox) {
  settings("\"JOHN\",\"THE BOARD\",-2147483648,7,5\r\n");
  EXPECT_EQ(run({down, down, enter, "12", enter, down, enter, esc, "Y"}), 0);
  // SOUNDS 5 shows on and becomes 0 at the first toggle.
  EXPECT_EQ(saved(), "\"JOHN\",\"THE BOARD\",-2147483648,12,0\r\n");
  const cell_grid& end = console().screen;
  EXPECT_EQ(end.at(1, 1).character, 201);
  EXPECT_EQ(end.at(1, 80).character, 187);
  EXPECT_EQ(end.at(7, 1).character, 200);
  EXPECT_EQ(end.at(4, 80).character, 186);
  EXPECT_EQ(row_text(end, 3, 19, 63), "THE TELK GENERATOR V1.2 CONFIGURATION PROGRAM");
  EXPECT_EQ(row_attributes(end, 3, 1, 2), "0707");
  EXPECT_EQ(row_text(end, 9), std::string(80, ' '));
  EXPECT_EQ(console().row, 9);
  EXPECT_EQ(console().column, 1);
  EXPECT_TRUE(terminal.restored);
}

TEST_F(Editor, NamesAreUpperCasedAndTrimmed) {
  EXPECT_EQ(run({enter, "  john \xc3\xa9 doe\t", enter, down, enter, enter, esc, "y"}), 0);
  // Letters above 127 keep their case; a Tab typed blanks, which are trimmed; an empty name
  // is stored empty.
  EXPECT_EQ(saved(), "\"JOHN \x82 DOE\",\"\",0,1,0\r\n");
}

TEST_F(Editor, ANameCannotTakeAQuoteOrEndOfFileByte) {
  EXPECT_EQ(run({enter,
                 "A\"B\x1a"  // NOLINT(bugprone-suspicious-missing-comma): ends the hex escape
                 "C",
                 enter, esc, "Y"}),
            0);
  EXPECT_EQ(saved(), "\"ABC\",\"UNKNOWN\",0,1,0\r\n");
  EXPECT_EQ(terminal.bells(), 2u);
}

TEST_F(Editor, DataFileNumberAcceptsOneToForty) {
  const struct {
    std::string typed;
    int stored;
  } accepted[] = {{"7", 7},    {"  7  ", 7}, {"1 2", 12},  {"4 0", 40},  {"&H1F", 31},
                  {"1E1", 10}, {"12AB", 12}, {"40.5", 40}, {"39.5", 40}, {"7.4", 7}};
  for (const auto& c : accepted) {
    fresh_case();
    EXPECT_EQ(run({down, down, enter, c.typed, enter, esc, "Y"}), 0);
    EXPECT_EQ(saved(), "\"UNKNOWN\",\"UNKNOWN\",0," + std::to_string(c.stored) + ",0\r\n")
        << c.typed;
    EXPECT_EQ(terminal.bells(), 0u) << c.typed;
  }
}

TEST_F(Editor, DataFileNumberRefusesEverythingElseAndAsksAgain) {
  for (const std::string typed :
       {"0", "41", "-3", "ABC", "", "0.5", "40.6", "1E9", "7.5%", "99999", "1E400"}) {
    fresh_case();
    EXPECT_EQ(run({down, down, enter, typed, enter, "9", enter, esc, "Y"}), 0);
    EXPECT_EQ(saved(), "\"UNKNOWN\",\"UNKNOWN\",0,9,0\r\n") << typed;
    EXPECT_EQ(terminal.bells(), 1u) << typed;
  }
}

TEST_F(Editor, TheTypedNumberStaysAsTyped) {
  EXPECT_EQ(run({down, down, enter, "7.4", enter, esc, "N"}), 0);
  const cell_grid& after = screen_at_wait(5);
  const setting_field& number = entry("data_file_number");
  EXPECT_EQ(row_text(after, number.row, number.entry_column, number.entry_column + 3), "7.4 ");
}

TEST_F(Editor, ThePointerWrapsAround) {
  EXPECT_EQ(run({up, down, down, down, up, left, esc, "n"}), 0);
  // The places in the table of the entry marked at each wait: round from the first to the last.
  const std::size_t last = FIELD_ROWS.size() - 1;
  const std::size_t marked[] = {0, last, 0, 1, 2, 1, 1};
  for (std::size_t turn = 0; turn < std::size(marked); ++turn) {
    const cell_grid& screen = screen_at_wait(turn);
    for (std::size_t at = 0; at < FIELD_ROWS.size(); ++at) {
      EXPECT_EQ(screen.at(FIELD_ROWS[at]->row, 13).character == 16, at == marked[turn])
          << "turn " << turn << ", entry " << FIELD_ROWS[at]->name;
    }
  }
  EXPECT_EQ(terminal.bells(), 1u);  // the left arrow only beeps
}

TEST_F(Editor, NoAnswerSavesButYesAndNo) {
  settings("  JOHN , THE BOARD ,  3 , 7 , 1 \r\n");
  EXPECT_EQ(run({enter, "X", enter, esc, esc, enter, "q", "n"}), 0);
  EXPECT_EQ(saved(), "  JOHN , THE BOARD ,  3 , 7 , 1 \r\n");
  EXPECT_EQ(terminal.bells(), 3u);
}

TEST_F(Editor, YesNormalisesAHandEditedFile) {
  settings("  JOHN , THE BOARD ,  3 , 7 , 1 \r\n\"more\"\r\n");
  EXPECT_EQ(run({esc, "Y"}), 0);
  EXPECT_EQ(saved(), "\"JOHN\",\"THE BOARD\",3,7,1\r\n");
}

TEST_F(Editor, TheQuestionBoxIsDrawnOverTheMiddle) {
  EXPECT_EQ(run({esc, "x", "n"}), 0);
  const cell_grid& box = screen_at_wait(2);
  EXPECT_EQ(box.at(13, 30), (screen_cell{201, 0x4F}));
  EXPECT_EQ(box.at(15, 52), (screen_cell{188, 0x4F}));
  EXPECT_EQ(row_text(box, 14, 32, 50), "SAVE CHANGES (Y/N)?");
  EXPECT_EQ(row_attributes(box, 14, 31, 33), "4F4E4E");
  EXPECT_EQ(row_attributes(box, 14, 50, 52), "4E4F4F");
}

TEST_F(Editor, ALongNameRunsOnByTheFitRule) {
  const std::string name(55, 'L');
  settings("\"" + name + "\",\"B\",0,1,0\r\n");
  EXPECT_EQ(run({esc, "n"}), 0);
  const cell_grid& start = screen_at_wait(0);
  // 55 characters do not fit behind the label: they start on the next row, over its frame and
  // label; the BBS name's row is that next row.
  const int row = entry("sysop_name").row;
  ASSERT_EQ(entry("bbs_name").row, row + 1);
  EXPECT_EQ(row_text(start, row, 28, 80), std::string(49, ' ') + "~~  ");
  EXPECT_EQ(row_text(start, row + 1, 1, 14), name.substr(0, 14));
  EXPECT_EQ(row_text(start, row + 1, 15, 26), "BBS NAME:  B");  // drawn after it
  EXPECT_EQ(row_text(start, row + 1, 27, 55), name.substr(26));
}

// The screen's texts are written with the glyphs; what is not a whole glyph of the code page shows
// as a question mark, and a text that ends inside a character is never read past its end.
TEST(Cp437Text, GlyphsBecomeTheirBytes) {
  const struct {
    std::string utf8;
    std::string bytes;
  } cases[] = {
      {"╔═╗ ██►", "\xC9\xCD\xBB \xDB\xDB\x10"},
      {"A€B", "A?B"},
      {"\x80"
       "A",
       "?A"},
      {"A\xE2\x95", "A?"},
      {"\xE2", "?"},
      {"\xE2\x95"
       "A",
       "??A"},
  };
  for (const auto& c : cases) {
    // Exactly as long as the text, so a read past its end is caught by the address checks.
    const std::vector<char> text(c.utf8.begin(), c.utf8.end());
    EXPECT_EQ(cp437_text({text.data(), text.size()}), c.bytes) << ::testing::PrintToString(c.utf8);
  }
  // The rest of an e acute lies behind the end: it is not this text's.
  EXPECT_EQ(cp437_text(std::string_view("A\xC3\xA9", 2)), "A?");
}

}  // namespace
}  // namespace telk
