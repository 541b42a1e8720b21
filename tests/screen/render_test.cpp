#include "screen/render.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "screen/cp437.hpp"
#include "screen/grid.hpp"
#include "support/screen_model.hpp"
#include "support/strict_rules.hpp"

namespace telk {
namespace {

// ANSI colour number to PC colour number.
constexpr std::array<int, 8> CGA_OF_ANSI = {0, 4, 2, 6, 1, 5, 3, 7};

std::string expected_glyph(const TERMINAL_CAPS& caps, std::uint8_t byte) {
  if (caps.glyphs == GLYPH_MODE::UTF8) return utf8_of(CP437_GLYPHS[byte]);
  return std::string(glyph_text(caps.glyphs, byte, caps.c1_controls_act));
}

// The shared strict terminal model, read in the grid's terms: rows and columns from 1, PC
// colour numbers, a glyph as the bytes that were sent for it.
class STRICT_TERMINAL {
 public:
  struct SPOT {
    std::string glyph;  // "?" left over from before the program
    int fg, bg;         // -2 left over, -1 the terminal's default
    bool blink;
  };

  // wide_non_ascii: a terminal that disagrees about glyph widths; margin_beyond: past column 80
  // the cursor sits at 81 rather than 80.
  explicit STRICT_TERMINAL(const TERMINAL_CAPS& caps, bool wide_non_ascii = false,
                           bool margin_beyond = false)
      : glyphs_(caps.glyphs), model_(rules_of(caps, wide_non_ascii, margin_beyond)) {}

  void feed(std::string_view bytes) { model_.feed(bytes); }
  const std::vector<std::string>& errors() const { return model_.errors(); }
  void clear_errors() { model_.clear_errors(); }
  int row() const { return model_.cursor_row() + 1; }
  int column() const { return model_.cursor_column() + 1; }
  int visible() const { return model_.cursor_visibility(); }

  SPOT at(int r, int c) const {
    const bench::CELL& cell = model_.cell(r - 1, c - 1);
    return {text_of(cell.glyph), pc_colour(cell.fg), pc_colour(cell.bg), cell.blink};
  }

  // The first differences between the screen and the grid, empty when they look the same.
  std::string differences(const GRID& grid, const TERMINAL_CAPS& caps) const {
    std::string report;
    int count = 0;
    for (int r = 1; r <= 25; ++r) {
      for (int c = 1; c <= 80; ++c) {
        const CELL& cell = grid.at(r, c);
        const SPOT spot = at(r, c);
        const std::string want = expected_glyph(caps, cell.character);
        const bool same = spot.glyph == want && spot.bg == ((cell.attribute >> 4) & 7) &&
                          spot.blink == ((cell.attribute & 0x80) != 0) &&
                          (want == " " || spot.fg == (cell.attribute & 15));
        if (!same && count++ < 5) {
          report += "(" + std::to_string(r) + "," + std::to_string(c) + ") char " +
                    std::to_string(cell.character) + " attr " + std::to_string(cell.attribute) +
                    " shows '" + spot.glyph + "' fg " + std::to_string(spot.fg) + " bg " +
                    std::to_string(spot.bg) + (spot.blink ? " blink" : "") + "; ";
        }
      }
    }
    return report;
  }

 private:
  static bench::MODEL_RULES rules_of(const TERMINAL_CAPS& caps, bool wide, bool beyond) {
    bench::MODEL_RULES rules = testing::strict_rules(caps);
    rules.bells = false;  // the painter never rings
    rules.wide_non_ascii = wide;
    rules.margin_beyond = beyond;
    return rules;
  }
  // The model keeps ANSI colour numbers; the grid has the PC's.
  static int pc_colour(int ansi) {
    if (ansi < 0) return ansi;
    return ansi < 8 ? CGA_OF_ANSI[static_cast<std::size_t>(ansi)]
                    : 8 + CGA_OF_ANSI[static_cast<std::size_t>(ansi - 8)];
  }
  std::string text_of(char32_t glyph) const {
    if (glyph == 0) return "";  // the right half of a wide glyph
    if (glyphs_ != GLYPH_MODE::UTF8) return std::string(1, static_cast<char>(glyph));
    std::string bytes;
    const auto c = static_cast<std::uint32_t>(glyph);
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else if (c < 0x800) {
      bytes += static_cast<char>(0xC0 | c >> 6);
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      bytes += static_cast<char>(0xE0 | c >> 12);
      bytes += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      bytes += static_cast<char>(0xF0 | c >> 18);
      bytes += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      bytes += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    }
    return bytes;
  }

  GLYPH_MODE glyphs_;
  bench::SCREEN_MODEL model_;
};

// Renders a frame, feeds it to the terminal and checks that it shows the frame.
std::string show(SHOWN& shown, STRICT_TERMINAL& term, const FRAME& frame,
                 const TERMINAL_CAPS& caps) {
  const std::string bytes = render_frame(shown, frame, caps);
  term.feed(bytes);
  EXPECT_TRUE(term.errors().empty()) << term.errors().front();
  EXPECT_EQ(term.differences(*frame.cells, caps), "");
  EXPECT_EQ(term.visible(), frame.cursor_visible ? 1 : 0);
  if (frame.cursor_visible) {
    EXPECT_EQ(term.row(), frame.cursor_row);
    EXPECT_EQ(term.column(), frame.cursor_column);
  }
  term.clear_errors();
  return bytes;
}

void write(CONSOLE_STATE& s, int fg, int row, int column, std::string_view text) {
  grid_set_color(s, fg, 0);
  grid_move_cursor(s, row, column);
  for (char c : text) grid_put_glyph(s, static_cast<std::uint8_t>(c));
}

// The editor's start screen: frames, a block-letter logo, the banner and the entries.
GRID typical_screen() {
  CONSOLE_STATE s;
  grid_clear(s);
  const std::string block = "\xDB", bar = "  " + std::string(76, '\xDB') + "  ";
  write(s, 8, 1, 1, std::string(80, ' '));
  for (int row = 2; row <= 23; ++row) {
    if (row == 2 || row == 10 || row == 18 || row == 23) {
      write(s, 8, row, 1, bar);
    } else {
      write(s, 8, row, 1, "  \xDB\xDB");
      write(s, 8, row, 77, "\xDB\xDB  ");
    }
  }
  write(s, 8, 24, 1, std::string(80, ' '));
  write(s, 4, 3, 5, std::string(72, ' '));
  const char* logo[6] = {
      "  \xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xBF \xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xBF \xDB\xDB\xBF",
      "  \xC0\xC4\xC4\xDB\xDB\xDA\xC4\xC4\xD9 \xDB\xDB\xDA\xC4\xC4\xC4\xC4\xC4\xD9 \xDB\xDB\xB3",
      "     \xDB\xDB\xB3    \xDB\xDB\xDB\xDB\xDB\xDB\xBF   \xDB\xDB\xB3",
      "     \xDB\xDB\xB3    \xDB\xDB\xDA\xC4\xC4\xC4\xD9   \xDB\xDB\xB3",
      "     \xDB\xDB\xB3    \xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xBF "
      "\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xBF",
      "     \xC0\xC4\xD9    \xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9 "
      "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9"};
  for (int i = 0; i < 6; ++i) {
    std::string line = logo[i];
    // Repeat the three letters' pattern across the panel, as the real logo fills it.
    line = line + line.substr(2) + line.substr(2);
    line.resize(72, ' ');
    write(s, 4, 4 + i, 5, line);
  }
  write(s, 4, 19, 5, "              THE TELK GENERATOR V1.2 CONFIGURATION PROGRAM             ");
  write(s, 4, 20, 5, std::string(26, ' ') + "FOR YOUR BULLETIN BOARD" + std::string(23, ' '));
  write(s, 4, 21, 5, std::string(72, ' '));
  write(s, 4, 22, 5, std::string(72, ' '));
  write(s, 2, 12, 15, "SYSOP NAME:  ");
  write(s, 1, 12, 28, "SYSOP");
  write(s, 2, 13, 15, "BBS NAME:  ");
  write(s, 1, 13, 26, "BBS");
  write(s, 2, 15, 15, "VIZIRIDU DATA FILE NUMBER (1 TO 40): ");
  write(s, 1, 15, 52, " 1 ");
  write(s, 2, 16, 15, "SOUNDS:  ");
  write(s, 1, 16, 24, "OFF");
  write(s, 15, 12, 9, "\xCD\xCD\xCD\xCD\x10");
  return s.screen;
}

std::vector<TERMINAL_CAPS> all_caps() {
  std::vector<TERMINAL_CAPS> list;
  for (GLYPH_MODE mode : {GLYPH_MODE::UTF8, GLYPH_MODE::CP437, GLYPH_MODE::ASCII}) {
    for (int bits = 0; bits < 8; ++bits) {
      TERMINAL_CAPS caps;
      caps.glyphs = mode;
      caps.truecolor = (bits & 1) != 0;
      caps.repeat = (bits & 2) != 0;
      caps.erase_chars = (bits & 4) != 0;
      caps.linux_console = bits == 5;
      list.push_back(caps);
    }
    for (const bool rest : {false, true}) {
      TERMINAL_CAPS caps;
      caps.glyphs = mode;
      caps.back_colour_erase = false;
      caps.repeat = caps.erase_chars = caps.truecolor = rest;
      list.push_back(caps);
    }
  }
  // A BBS terminal, which shows 80-9F hex as glyphs.
  TERMINAL_CAPS bbs;
  bbs.glyphs = GLYPH_MODE::CP437;
  bbs.c1_controls_act = false;
  list.push_back(bbs);
  return list;
}

// Screens made of runs, like a text UI, with every kind of byte in them.
struct RANDOM_SCREENS {
  std::mt19937 rng;
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

  std::uint8_t character() {
    static constexpr std::uint8_t common[] = {' ',  ' ', ' ', 0xDB, 0xCD, 0xBA,
                                              0x10, 'A', 'z', 0xFF, 0};
    switch (pick(4)) {
      case 0:
        return static_cast<std::uint8_t>(pick(256));
      case 1:
        return static_cast<std::uint8_t>(pick(32));  // control codes, ESC among them
      default:
        return common[pick(sizeof common)];
    }
  }
  std::uint8_t attribute() {
    static constexpr std::uint8_t common[] = {0x07, 0x08, 0x04, 0x02, 0x01,
                                              0x0F, 0x4F, 0x4E, 0x8F, 0x47};
    return pick(4) == 0 ? static_cast<std::uint8_t>(pick(256)) : common[pick(sizeof common)];
  }
  void runs(GRID& grid, int count) {
    for (int i = 0; i < count; ++i) {
      const int row = 1 + pick(25), column = 1 + pick(80);
      const int length = 1 + pick(pick(3) == 0 ? 80 : 8);
      const CELL cell{character(), attribute()};
      const bool same = pick(2) == 0;
      for (int c = column; c <= 80 && c < column + length; ++c) {
        grid.at(row, c) = same ? cell : CELL{character(), cell.attribute};
      }
    }
  }
  GRID screen() {
    GRID grid;
    grid.cells.fill(CELL{' ', attribute()});
    if (pick(5) == 0) {
      for (CELL& cell : grid.cells) cell = {character(), attribute()};
    } else {
      runs(grid, 20 + pick(100));
    }
    return grid;
  }
  void cursor(FRAME& frame) {
    frame.cursor_visible = pick(2) == 0;
    frame.cursor_row = 1 + pick(25);
    frame.cursor_column = 1 + pick(80);
    frame.cursor_shape = pick(3) == 0 ? CURSOR_SHAPE::HALF_BLOCK : CURSOR_SHAPE::UNDERLINE;
  }
};

TEST(Render, RandomFrameSequencesShowExactlyTheGrid) {
  RANDOM_SCREENS random{std::mt19937(12345)};
  for (const TERMINAL_CAPS& caps : all_caps()) {
    for (int sequence = 0; sequence < 12; ++sequence) {
      STRICT_TERMINAL term(caps, false, sequence % 2 == 1);
      SHOWN shown;
      GRID grid = random.screen();
      for (int step = 0; step < 12; ++step) {
        FRAME frame;
        frame.cells = &grid;
        random.cursor(frame);
        show(shown, term, frame, caps);
        if (HasFailure()) return;
        const int change = random.pick(10);
        if (change == 0) {
          grid = random.screen();
        } else if (change == 1) {
          grid.cells.fill(CELL{' ', random.attribute()});
          random.runs(grid, random.pick(10));
          frame.clear_terminal = true;
        } else if (change == 2) {
          shown = SHOWN{};  // as after a resize or a stop and continue
        } else {
          random.runs(grid, 1 + random.pick(6));
        }
        if (change == 1) {
          random.cursor(frame);
          show(shown, term, frame, caps);
        }
      }
    }
  }
}

TEST(Render, EveryByteShowsAsAGlyphNeverAsAControl) {
  for (GLYPH_MODE mode : {GLYPH_MODE::UTF8, GLYPH_MODE::CP437, GLYPH_MODE::ASCII}) {
    for (int b = 0; b < 256; ++b) {
      const auto byte = static_cast<std::uint8_t>(b);
      const std::string_view text = glyph_text(mode, byte);
      ASSERT_FALSE(text.empty());
      for (char c : text) {
        const auto u = static_cast<std::uint8_t>(c);
        EXPECT_TRUE(u >= 0x20 && u != 0x7F) << "mode " << int(mode) << " byte " << b;
        EXPECT_TRUE(mode != GLYPH_MODE::ASCII || u < 0x7F) << b;
      }
      std::string want;  // empty where only a look-alike is asked for
      if (mode == GLYPH_MODE::UTF8) {
        const char32_t cp = CP437_GLYPHS[byte];
        EXPECT_TRUE(cp >= 0x20 && (cp < 0x7F || cp > 0x9F)) << b;
        want = utf8_of(cp);
      } else if ((b >= 32 && b < 127) || (mode == GLYPH_MODE::CP437 && b >= 0xA0)) {
        want = std::string(1, static_cast<char>(b));
      }
      // Raw, 80-9F hex would be C1 controls: look-alikes, but for BBS terminals.
      if (mode == GLYPH_MODE::CP437 && b >= 0x80 && b < 0xA0) {
        EXPECT_LT(static_cast<std::uint8_t>(text[0]), 0x80) << b;
        EXPECT_EQ(glyph_text(mode, byte, false), std::string(1, static_cast<char>(b)));
      }
      if (!want.empty()) {
        EXPECT_EQ(text, want) << "mode " << int(mode) << " byte " << b;
      }
    }
  }
  struct LOOKALIKE {
    std::uint8_t byte;
    char ascii;
  };
  const LOOKALIKE lookalikes[] = {{0xCD, '='}, {0xBA, '|'}, {0xC4, '-'}, {0xB3, '|'}, {0xC9, '+'},
                                  {0xDA, '+'}, {0xDB, '#'}, {0xB0, '.'}, {0xB1, ':'}, {0x10, '>'},
                                  {0x11, '<'}, {0x18, '^'}, {0x19, 'v'}, {0x82, 'e'}, {0x80, 'C'},
                                  {0xA4, 'n'}, {0x00, ' '}, {0xFF, ' '}, {0x1B, '<'}};
  for (const auto& [byte, ascii] : lookalikes) {
    EXPECT_EQ(glyph_text(GLYPH_MODE::ASCII, byte), std::string(1, ascii)) << int(byte);
  }
}

TEST(Render, HostileBytesInTheDataCannotActOnTheTerminal) {
  // Every byte a terminal could act on, ESC sequences spelled out among them.
  GRID grid;
  const std::string hostile =
      "\x1b]0;owned\x07\x1b[2J\x1b[31m\x9b"
      "31m\x90\x9d\x9c\r\n\b\x7f";
  std::size_t k = 0;
  for (CELL& cell : grid.cells) {
    const int i = static_cast<int>(&cell - grid.cells.data());
    cell.character = i % 3 == 0 ? static_cast<std::uint8_t>(hostile[k++ % hostile.size()])
                                : static_cast<std::uint8_t>(i % 160);
    cell.attribute = static_cast<std::uint8_t>(i * 37);
  }
  for (const TERMINAL_CAPS& caps : all_caps()) {
    STRICT_TERMINAL term(caps);
    SHOWN shown;
    FRAME frame;
    frame.cells = &grid;
    // The terminal reports an unknown sequence, a control byte or a C1 character as an error.
    show(shown, term, frame, caps);
  }
}

TEST(Render, A24RowWindowIsNeverSentRow25) {
  for (const TERMINAL_CAPS& caps : all_caps()) {
    GRID grid = typical_screen();
    grid.at(25, 1) = CELL{'Z', 0x4F};
    STRICT_TERMINAL term(caps);
    SHOWN shown;
    FRAME frame;
    frame.cells = &grid;
    frame.rows = 24;
    frame.cursor_visible = true;
    frame.cursor_row = 25;
    const std::string bytes = render_frame(shown, frame, caps);
    term.feed(bytes);
    EXPECT_NE(term.at(25, 1).glyph, "Z");
    EXPECT_EQ(bytes.find("\x1b[25;"), std::string::npos);
    EXPECT_EQ(bytes.find("\x1b[25H"), std::string::npos);
    EXPECT_EQ(term.row(), 24);
    for (int r = 1; r <= 24; ++r) {
      for (int c = 1; c <= 80; ++c) {
        ASSERT_EQ(term.at(r, c).glyph, expected_glyph(caps, grid.at(r, c).character));
        ASSERT_EQ(term.at(r, c).bg, (grid.at(r, c).attribute >> 4) & 7);
      }
    }
  }
}

TEST(Render, FirstFrameOfABlankScreenIsOneClear) {
  GRID blank;
  SHOWN shown;
  FRAME frame;
  frame.cells = &blank;
  EXPECT_EQ(render_frame(shown, frame, {}), "\x1b[?25l\x1b[0;37;40m\x1b[H\x1b[2J");
  EXPECT_EQ(render_frame(shown, frame, {}), "");
}

TEST(Render, TypicalStepsCostFewBytes) {
  const TERMINAL_CAPS caps;
  STRICT_TERMINAL term(caps);
  SHOWN shown;
  GRID grid = typical_screen();
  FRAME frame;
  frame.cells = &grid;
  const std::string first = show(shown, term, frame, caps);
  EXPECT_LT(first.size(), 4000u);

  // The pointer moves down: five blanks on row 12, "════►" on row 13.
  for (int c = 9; c <= 13; ++c) grid.at(12, c) = {' ', 0x0F};
  for (int c = 9; c <= 12; ++c) grid.at(13, c) = {0xCD, 0x0F};
  grid.at(13, 13) = {0x10, 0x0F};
  EXPECT_EQ(show(shown, term, frame, caps),
            "\x1b[12;9H\x1b[5X\x1b[B\x1b[97m"
            "\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x96\xBA");

  // Line entry: the cursor shows at the value, then characters are typed.
  frame.cursor_visible = true;
  frame.cursor_row = 12;
  frame.cursor_column = 28;
  for (int c = 28; c <= 76; ++c) grid.at(12, c) = {' ', 0x01};
  EXPECT_EQ(show(shown, term, frame, caps), "\x1b[12;28H\x1b[5X\x1b[4 q\x1b[?25h");
  grid.at(12, 28) = {'J', 0x01};
  frame.cursor_column = 29;
  EXPECT_EQ(show(shown, term, frame, caps), "\x1b[34mJ");
  grid.at(12, 29) = {'o', 0x01};
  frame.cursor_column = 30;
  EXPECT_EQ(show(shown, term, frame, caps), "o");
  // Backspace: the cell blanks and the cursor steps back.
  grid.at(12, 29) = {' ', 0x01};
  frame.cursor_column = 29;
  EXPECT_EQ(show(shown, term, frame, caps), "\b \b");
}

TEST(Render, RunsAfterAWideLookingGlyphStartAtTheirOwnColumn) {
  // A terminal that takes each non-ASCII glyph for two columns wide.
  const TERMINAL_CAPS caps;
  STRICT_TERMINAL term(caps, true);
  SHOWN shown;
  GRID grid;
  FRAME frame;
  frame.cells = &grid;
  show(shown, term, frame, caps);
  grid.at(3, 10) = {0xCD, 0x07};
  grid.at(3, 14) = {'x', 0x07};
  grid.at(3, 20) = {0xDB, 0x07};
  grid.at(3, 21) = {0xDB, 0x07};
  grid.at(3, 30) = {'y', 0x07};
  grid.at(4, 5) = {0x82, 0x07};
  grid.at(4, 7) = {'z', 0x07};
  grid.at(5, 40) = {0xCD, 0x07};
  frame.cursor_visible = true;
  frame.cursor_row = 5;
  frame.cursor_column = 41;
  term.feed(render_frame(shown, frame, caps));
  EXPECT_TRUE(term.errors().empty());
  EXPECT_EQ(term.at(3, 14).glyph, "x");
  EXPECT_EQ(term.at(3, 20).glyph, "\xE2\x96\x88");
  EXPECT_EQ(term.at(3, 30).glyph, "y");
  EXPECT_EQ(term.at(4, 7).glyph, "z");
  EXPECT_EQ(term.row(), 5);
  EXPECT_EQ(term.column(), 41);
}

TEST(Render, ARowOfIdenticalCharacters) {
  auto times = [](std::string_view glyph, int n) {
    std::string row;
    for (int i = 0; i < n; ++i) row += glyph;
    return row;
  };
  const std::string move = "\x1b[5H\x1b[90m";
  struct CASE {
    GLYPH_MODE mode;
    bool repeat;
    std::uint8_t character;
    std::string bytes;
  };
  const CASE cases[] = {
      {GLYPH_MODE::ASCII, true, 0xDB, move + "#\x1b[79b"},
      {GLYPH_MODE::UTF8, true, '=', move + "=\x1b[79b"},
      {GLYPH_MODE::UTF8, false, '=', move + times("=", 80)},
      // Full blocks are not ASCII, and a terminal may not repeat them.
      {GLYPH_MODE::UTF8, true, 0xDB, move + times("\xE2\x96\x88", 80)},
      {GLYPH_MODE::UTF8, false, 0xDB, move + times("\xE2\x96\x88", 80)},
      {GLYPH_MODE::CP437, true, 0xDB, move + times("\xDB", 80)},
  };
  for (const CASE& c : cases) {
    TERMINAL_CAPS caps;
    caps.glyphs = c.mode;
    caps.repeat = c.repeat;
    GRID blank, row;
    for (int column = 1; column <= 80; ++column) row.at(5, column) = {c.character, 0x08};
    STRICT_TERMINAL term(caps);
    SHOWN shown;
    FRAME frame;
    frame.cells = &blank;
    show(shown, term, frame, caps);
    frame.cells = &row;
    EXPECT_EQ(show(shown, term, frame, caps), c.bytes) << int(c.character) << " " << c.repeat;
  }
}

TEST(Render, ColourChangesSendOnlyWhatChanged) {
  struct CASE {
    std::uint8_t from, to;
    bool truecolor;
    std::string sgr;
  };
  const CASE cases[] = {
      {0x07, 0x0F, false, "\x1b[97m"},       // bright white: 90-97, never bold
      {0x07, 0x01, false, "\x1b[34m"},       // PC blue is ANSI 4
      {0x07, 0x04, false, "\x1b[31m"},       // PC red is ANSI 1
      {0x07, 0x06, false, "\x1b[33m"},       // brown
      {0x07, 0x0B, false, "\x1b[96m"},       // light cyan
      {0x07, 0x4F, false, "\x1b[97;41m"},    // both colours
      {0x0F, 0x4F, false, "\x1b[41m"},       // background only
      {0x07, 0x87, false, "\x1b[5m"},        // blink only
      {0x8F, 0x0F, false, "\x1b[25m"},       // blink off only
      {0x8F, 0x14, false, "\x1b[0;31;44m"},  // a reset is shorter than 31;44;25
      {0x07, 0x06, true, "\x1b[38;2;170;85;0m"},
      {0x07, 0x18, true, "\x1b[38;2;85;85;85;48;2;0;0;170m"},
  };
  for (const CASE& c : cases) {
    TERMINAL_CAPS caps;
    caps.truecolor = c.truecolor;
    GRID before, after;
    before.at(1, 1) = {'a', c.from};
    after.at(1, 1) = {'b', c.to};
    SHOWN shown;
    FRAME frame;
    frame.cells = &before;
    render_frame(shown, frame, caps);
    shown.cursor_row = 1;
    shown.cursor_column = 1;
    frame.cells = &after;
    EXPECT_EQ(render_frame(shown, frame, caps), c.sgr + "b") << int(c.from) << " to " << int(c.to);
  }
}

TEST(Render, CursorVisibilityAndShapeChangeOnlyWhenNeeded) {
  struct STEP {
    bool visible;
    CURSOR_SHAPE shape;
    std::string bytes;
  };
  const auto U = CURSOR_SHAPE::UNDERLINE, H = CURSOR_SHAPE::HALF_BLOCK;
  struct CASE {
    bool linux_console;
    std::vector<STEP> steps;
    std::string restore;
  };
  const CASE cases[] = {
      {false,
       {{false, U, "\x1b[?25l\x1b[0;37;40m\x1b[H\x1b[2J"},
        {false, H, ""},
        {true, U, "\x1b[4 q\x1b[?25h"},
        {true, U, ""},
        {true, H, "\x1b[2 q"},
        {false, H, "\x1b[?25l"},
        {true, H, "\x1b[?25h"}},
       "\x1b[0m\x1b[?25h\x1b[0 q"},
      {true,
       {{true, H, "\x1b[0;37;40m\x1b[H\x1b[2J\x1b[?4c\x1b[?25h"}, {true, U, "\x1b[?2c"}},
       "\x1b[0m\x1b[?25h\x1b[?0c"},
      {false, {{false, U, "\x1b[?25l\x1b[0;37;40m\x1b[H\x1b[2J"}}, "\x1b[0m\x1b[?25h"},
  };
  for (const CASE& c : cases) {
    TERMINAL_CAPS caps;
    caps.linux_console = c.linux_console;
    GRID grid;
    SHOWN shown;
    for (const STEP& step : c.steps) {
      FRAME frame;
      frame.cells = &grid;
      frame.cursor_visible = step.visible;
      frame.cursor_shape = step.shape;
      EXPECT_EQ(render_frame(shown, frame, caps), step.bytes);
    }
    EXPECT_EQ(render_restore(shown, caps), c.restore);
  }
}

}  // namespace
}  // namespace telk

namespace telk {
namespace {

// The cursor takes the colour of the text in its cell, as the PC's did; it is set only while
// shown and only when that colour changes, and the restore resets it.
TEST(Render, CursorColourFollowsTheTextUnderIt) {
  for (const CURSOR_COLOUR how : {CURSOR_COLOUR::DIRECT, CURSOR_COLOUR::ALSO_THROUGH_SCREEN}) {
    const bool screen = how == CURSOR_COLOUR::ALSO_THROUGH_SCREEN;
    const auto osc = [screen](const std::string& command) {
      return command + "\x1b\\" + (screen ? "\x1bP" + command + "\x07\x1b\\" : "");
    };
    TERMINAL_CAPS caps;
    caps.cursor_colour = how;
    GRID grid;
    SHOWN shown;
    FRAME frame;
    frame.cells = &grid;
    render_frame(shown, frame, caps);  // hidden: no colour
    EXPECT_EQ(render_restore(shown, caps), "\x1b[0m\x1b[?25h");
    frame.cursor_visible = true;
    frame.cursor_row = 12;
    frame.cursor_column = 28;
    grid.at(12, 28) = CELL{'A', 0x01};
    grid.at(12, 29) = CELL{' ', 0x01};
    grid.at(12, 30) = CELL{' ', 0x4E};
    std::string bytes = render_frame(shown, frame, caps);
    EXPECT_NE(bytes.find(osc("\x1b]12;#0000aa")), std::string::npos) << bytes;
    frame.cursor_column = 29;  // same colour: nothing more
    bytes = render_frame(shown, frame, caps);
    EXPECT_EQ(bytes.find("\x1b]"), std::string::npos) << bytes;
    frame.cursor_column = 30;  // yellow on red
    bytes = render_frame(shown, frame, caps);
    EXPECT_NE(bytes.find(osc("\x1b]12;#ffff55")), std::string::npos) << bytes;
    EXPECT_EQ(render_restore(shown, caps), "\x1b[0m\x1b[?25h\x1b[0 q" + osc("\x1b]112"));
  }
  // Where the terminal has no such command, nothing is sent.
  TERMINAL_CAPS caps;
  GRID grid;
  SHOWN shown;
  FRAME frame;
  frame.cells = &grid;
  frame.cursor_visible = true;
  EXPECT_EQ(render_frame(shown, frame, caps).find("\x1b]"), std::string::npos);
  EXPECT_EQ(render_restore(shown, caps).find("\x1b]"), std::string::npos);
}

}  // namespace
}  // namespace telk
