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
constexpr std::array<int, 8> cga_of_ansi = {0, 4, 2, 6, 1, 5, 3, 7};

std::string expected_glyph(const terminal_caps& caps, std::uint8_t byte) {
  // In UTF-8 mode the expected text comes from the glyph table, not from glyph_text. In the other
  // modes glyph_text itself is the reference, and EveryByteShowsAsAGlyphNeverAsAControl checks it
  // separately.
  if (caps.glyphs == glyph_mode::utf8) return utf8_of(cp437_glyphs[byte]);
  return std::string(glyph_text(caps.glyphs, byte, caps.c1_controls_act));
}

// The shared strict terminal model, read in the grid's terms: rows and columns from 1, PC
// colour numbers, a glyph as the bytes that were sent for it.
class strict_terminal {
 public:
  struct spot_check {
    std::string glyph;  // "?" left over from before the program
    int fg, bg;         // -2 left over, -1 the terminal's default
    bool blink;
  };

  // wide_non_ascii: a terminal that disagrees about glyph widths; margin_beyond: past column 80
  // the cursor sits at 81 rather than 80.
  explicit strict_terminal(const terminal_caps& caps, bool wide_non_ascii = false,
                           bool margin_beyond = false)
      : glyphs_(caps.glyphs), model_(rules_of(caps, wide_non_ascii, margin_beyond)) {}

  void feed(std::string_view bytes) { model_.feed(bytes); }
  const std::vector<std::string>& errors() const { return model_.errors(); }
  void clear_errors() { model_.clear_errors(); }
  // The model counts rows and columns from 0 and the grid from 1, hence the one added here and
  // taken off again in at.
  int row() const { return model_.cursor_row() + 1; }
  int column() const { return model_.cursor_column() + 1; }
  int visible() const { return model_.cursor_visibility(); }

  spot_check at(int r, int c) const {
    const bench::screen_cell& cell = model_.cell(r - 1, c - 1);
    return {text_of(cell.glyph), pc_colour(cell.fg), pc_colour(cell.bg), cell.blink};
  }

  // The first differences between the screen and the grid, empty when they look the same.
  std::string differences(const cell_grid& grid, const terminal_caps& caps) const {
    std::string report;
    int count = 0;
    for (int r = 1; r <= 25; ++r) {
      for (int c = 1; c <= 80; ++c) {
        const screen_cell& cell = grid.at(r, c);
        const spot_check spot = at(r, c);
        const std::string want = expected_glyph(caps, cell.character);
        // The attribute holds blink in bit 7, the background in bits 4 to 6 and the foreground in
        // bits 0 to 3, so 0x8F is blinking 15 on 0. The foreground is ignored where the glyph is a
        // space, since it cannot be seen there; this leaves the renderer free to send blanks
        // without changing colour first.
        const bool same = spot.glyph == want && spot.bg == ((cell.attribute >> 4) & 7) &&
                          spot.blink == ((cell.attribute & 0x80) != 0) &&
                          (want == " " || spot.fg == (cell.attribute & 15));
        // The count rises for each difference but only the first five are described, so one bad
        // frame cannot produce up to 2000 entries.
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
  static bench::model_rules rules_of(const terminal_caps& caps, bool wide, bool beyond) {
    bench::model_rules rules = testing::strict_rules(caps);
    rules.bells = false;  // the painter never rings
    rules.wide_non_ascii = wide;
    rules.margin_beyond = beyond;
    return rules;
  }
  // The model keeps ANSI colour numbers; the grid has the PC's.
  static int pc_colour(int ansi) {
    // Negative values mark a default or left-over colour and pass through unchanged. The bright
    // half is mapped like the dark half and moved up by 8: ANSI 9 becomes 8 + 4 = 12.
    if (ansi < 0) return ansi;
    return ansi < 8 ? cga_of_ansi[static_cast<std::size_t>(ansi)]
                    : 8 + cga_of_ansi[static_cast<std::size_t>(ansi - 8)];
  }
  std::string text_of(char32_t glyph) const {
    if (glyph == 0) return "";  // the right half of a wide glyph
    // Outside UTF-8 mode the model's glyph is the single byte that was sent. In UTF-8 mode the
    // character is encoded here without utf8_of, which makes the expected text, so the comparison
    // does not test that function against itself.
    if (glyphs_ != glyph_mode::utf8) return std::string(1, static_cast<char>(glyph));
    std::string bytes;
    const auto c = static_cast<std::uint32_t>(glyph);
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else if (c < 0x800) {
      bytes += static_cast<char>(0xC0 | c >> 6);
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Shifts bind tighter than & and |, so these lines need no more parentheses. U+2550 gives E0
      // | 2 = E2, then 80 | 15 = 95 and 80 | 10 = 90, all in hex.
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

  glyph_mode glyphs_;
  bench::screen_model model_;
};

// Renders a frame, feeds it to the terminal and checks that it shows the frame.
std::string show(shown_screen& shown, strict_terminal& term, const screen_frame& frame,
                 const terminal_caps& caps) {
  const std::string bytes = render_frame(shown, frame, caps);
  term.feed(bytes);
  EXPECT_TRUE(term.errors().empty()) << term.errors().front();
  // Under an underline cursor the terminal may colour as it likes, the cell gets a light grey
  // background (black where it has that one).
  cell_grid shows = *frame.cells;
  if (caps.mark_cursor_cell && frame.cursor_shown &&
      frame.cursor_shape == cursor_shape_mode::underline) {
    std::uint8_t& attribute = shows.at(frame.cursor_row, frame.cursor_column).attribute;
    attribute =
        static_cast<std::uint8_t>((attribute & 0x8F) | ((attribute & 0x70) == 0x70 ? 0 : 0x70));
  }
  EXPECT_EQ(term.differences(shows, caps), "");
  EXPECT_EQ(term.visible(), frame.cursor_shown ? 1 : 0);
  if (frame.cursor_shown) {
    EXPECT_EQ(term.row(), frame.cursor_row);
    EXPECT_EQ(term.column(), frame.cursor_column);
  }
  term.clear_errors();
  return bytes;
}

void write(CONSOLE_STATE& s, int fg, int row, int column, std::string_view text) {
  // The background is 0, so for a colour below 16 the attribute byte equals the colour itself.
  grid_set_color(s, fg, 0);
  grid_move_cursor(s, row, column);
  for (char c : text) grid_put_glyph(s, static_cast<std::uint8_t>(c));
}

// The editor's start screen: frames, a block-letter logo, the banner and the entries.
cell_grid typical_screen() {
  CONSOLE_STATE s;
  grid_clear(s);
  // The bar is 2 + 76 + 2 = 80 columns wide, with its blocks in columns 3 to 78. The side pieces
  // written at columns 1 and 77 put their blocks in 3, 4, 77 and 78 to line up with it, which
  // leaves a panel of 72 columns from 5 to 76.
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
    // Each line is brought to the panel's width, so that it neither leaves a gap nor runs over the
    // right side at column 77. The first line has 25 + 23 + 23 = 71 characters and gains a blank;
    // the fifth has 31 + 29 + 29 = 89 and is cut.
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

std::vector<terminal_caps> all_caps() {
  std::vector<terminal_caps> list;
  for (glyph_mode mode : {glyph_mode::utf8, glyph_mode::cp437, glyph_mode::ascii}) {
    for (int bits = 0; bits < 8; ++bits) {
      terminal_caps caps;
      caps.glyphs = mode;
      caps.truecolor = (bits & 1) != 0;
      caps.repeat = (bits & 2) != 0;
      caps.erase_characters = (bits & 4) != 0;
      caps.linux_console = bits == 5;
      list.push_back(caps);
    }
    for (const bool rest : {false, true}) {
      terminal_caps caps;
      caps.glyphs = mode;
      caps.back_colour_erase = false;
      caps.repeat = caps.erase_characters = caps.truecolor = rest;
      list.push_back(caps);
    }
  }
  // Terminals whose own cursor may not show: the cell under it is marked.
  for (int bits = 0; bits < 4; ++bits) {
    terminal_caps caps;
    caps.mark_cursor_cell = true;
    caps.repeat = caps.erase_characters = (bits & 1) != 0;
    caps.truecolor = (bits & 2) != 0;
    caps.glyphs = bits == 3 ? glyph_mode::ascii : glyph_mode::utf8;
    list.push_back(caps);
  }
  // A BBS terminal, which shows 80-9F hex as glyphs.
  terminal_caps bbs;
  bbs.glyphs = glyph_mode::cp437;
  bbs.c1_controls_act = false;
  list.push_back(bbs);
  return list;
}

// Screens made of runs, like a text UI, with every kind of byte in them.
struct random_screens {
  std::mt19937 rng;
  // Gives 0 to n - 1, so n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

  std::uint8_t character() {
    static constexpr std::uint8_t common[] = {' ',  ' ', ' ', 0xDB, 0xCD, 0xBA,
                                              0x10, 'A', 'z', 0xFF, 0};
    // A quarter of the characters are any byte, a quarter are control codes, and the other half
    // come from the common list, where blanks are repeated to make them more frequent.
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
    // Three quarters of the attributes come from a short list, so neighbouring runs often share a
    // colour and the renderer's skipping of unneeded colour changes is exercised.
    return pick(4) == 0 ? static_cast<std::uint8_t>(pick(256)) : common[pick(sizeof common)];
  }
  void runs(cell_grid& grid, int count) {
    for (int i = 0; i < count; ++i) {
      const int row = 1 + pick(25), column = 1 + pick(80);
      // A third of the runs may be up to 80 columns long and the rest up to 8. The loop below also
      // stops at column 80, so a run does not spill into the next row.
      const int length = 1 + pick(pick(3) == 0 ? 80 : 8);
      const screen_cell cell{character(), attribute()};
      // Half of the runs repeat one cell, which suits erase and repeat sequences; the others draw
      // a new character for each column but keep one attribute.
      const bool same = pick(2) == 0;
      for (int c = column; c <= 80 && c < column + length; ++c) {
        grid.at(row, c) = same ? cell : screen_cell{character(), cell.attribute};
      }
    }
  }
  cell_grid screen() {
    cell_grid grid;
    grid.cells.fill(screen_cell{' ', attribute()});
    // One screen in five has an independent character and attribute in each cell, with next to no
    // runs to shorten.
    if (pick(5) == 0) {
      for (screen_cell& cell : grid.cells) cell = {character(), attribute()};
    } else {
      runs(grid, 20 + pick(100));
    }
    return grid;
  }
  void cursor(screen_frame& frame) {
    frame.cursor_shown = pick(2) == 0;
    frame.cursor_row = 1 + pick(25);
    frame.cursor_column = 1 + pick(80);
    frame.cursor_shape =
        pick(3) == 0 ? cursor_shape_mode::half_block : cursor_shape_mode::underline;
  }
};

TEST(Render, RandomFrameSequencesShowExactlyTheGrid) {
  // The fixed seed repeats the same screens on each run with the same standard library, so a
  // failure can be reproduced. The generator is shared by all the terminals, so adding one to
  // all_caps changes the screens of those after it.
  random_screens random{std::mt19937(12345)};
  for (const terminal_caps& caps : all_caps()) {
    for (int sequence = 0; sequence < 12; ++sequence) {
      // Odd sequences use a terminal whose cursor sits at 81 after column 80 is written, even ones
      // at 80. The renderer has to place the next output correctly on both.
      strict_terminal term(caps, false, sequence % 2 == 1);
      shown_screen shown;
      cell_grid grid = random.screen();
      for (int step = 0; step < 12; ++step) {
        screen_frame frame;
        frame.cells = &grid;
        random.cursor(frame);
        show(shown, term, frame, caps);
        // After a failure the record and the terminal may disagree, and later frames would only
        // report the same fault again.
        if (HasFailure()) return;
        const int change = random.pick(10);
        if (change == 0) {
          grid = random.screen();
        } else if (change == 1) {
          grid.cells.fill(screen_cell{' ', random.attribute()});
          random.runs(grid, random.pick(10));
          // The frame lives for one step only, so this request would be lost in the next one. It
          // is therefore shown at once, at the end of this step.
          frame.clear_terminal = true;
        } else if (change == 2) {
          // Only the record is forgotten; the model keeps its old cells. The next frame must
          // repaint without assuming anything about what is on the screen.
          shown = shown_screen{};  // as after a resize or a stop and continue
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
  for (glyph_mode mode : {glyph_mode::utf8, glyph_mode::cp437, glyph_mode::ascii}) {
    for (int b = 0; b < 256; ++b) {
      const auto byte = static_cast<std::uint8_t>(b);
      const std::string_view text = glyph_text(mode, byte);
      ASSERT_FALSE(text.empty());
      for (char c : text) {
        const auto u = static_cast<std::uint8_t>(c);
        // This bars the control codes below 0x20 and 0x7F byte by byte. Bytes from 0x80 up are
        // allowed here because UTF-8 text and raw code page glyphs need them.
        EXPECT_TRUE(u >= 0x20 && u != 0x7F) << "mode " << int(mode) << " byte " << b;
        EXPECT_TRUE(mode != glyph_mode::ascii || u < 0x7F) << b;
      }
      std::string want;  // empty where only a look-alike is asked for
      if (mode == glyph_mode::utf8) {
        const char32_t cp = cp437_glyphs[byte];
        // The C1 controls have to be ruled out by code point. U+0085, for example, is sent as C2
        // 85, which passes the check on single bytes above.
        EXPECT_TRUE(cp >= 0x20 && (cp < 0x7F || cp > 0x9F)) << b;
        want = utf8_of(cp);
      } else if ((b >= 32 && b < 127) || (mode == glyph_mode::cp437 && b >= 0xA0)) {
        want = std::string(1, static_cast<char>(b));
      }
      // Raw, 80-9F hex would be C1 controls: look-alikes, but for BBS terminals.
      if (mode == glyph_mode::cp437 && b >= 0x80 && b < 0xA0) {
        EXPECT_LT(static_cast<std::uint8_t>(text[0]), 0x80) << b;
        // With the last argument false the same byte is sent raw, as for the terminal in all_caps
        // whose c1_controls_act is off.
        EXPECT_EQ(glyph_text(mode, byte, false), std::string(1, static_cast<char>(b)));
      }
      if (!want.empty()) {
        EXPECT_EQ(text, want) << "mode " << int(mode) << " byte " << b;
      }
    }
  }
  struct lookalike_case {
    std::uint8_t byte;
    char ascii;
  };
  const lookalike_case lookalikes[] = {
      {0xCD, '='}, {0xBA, '|'}, {0xC4, '-'}, {0xB3, '|'}, {0xC9, '+'}, {0xDA, '+'}, {0xDB, '#'},
      {0xB0, '.'}, {0xB1, ':'}, {0x10, '>'}, {0x11, '<'}, {0x18, '^'}, {0x19, 'v'}, {0x82, 'e'},
      {0x80, 'C'}, {0xA4, 'n'}, {0x00, ' '}, {0xFF, ' '}, {0x1B, '<'}};
  for (const auto& [byte, ascii] : lookalikes) {
    EXPECT_EQ(glyph_text(glyph_mode::ascii, byte), std::string(1, ascii)) << int(byte);
  }
}

TEST(Render, HostileBytesInTheDataCannotActOnTheTerminal) {
  // Every byte a terminal could act on, ESC sequences spelled out among them.
  cell_grid grid;
  // The literal is split after \x9b because a hex escape takes in every hex digit that follows,
  // and the 31 would become part of it.
  const std::string hostile =
      "\x1b]0;owned\x07\x1b[2J\x1b[31m\x9b"
      "31m\x90\x9d\x9c\r\n\b\x7f";
  std::size_t k = 0;
  for (screen_cell& cell : grid.cells) {
    // The cell's index, 0 to 1999, chooses its content. Each third cell takes the next byte of the
    // hostile text; the others take the index modulo 160, which over the grid covers every value
    // from 0 to 0x9F, so all C0 and C1 controls appear.
    const int i = static_cast<int>(&cell - grid.cells.data());
    cell.character = i % 3 == 0 ? static_cast<std::uint8_t>(hostile[k++ % hostile.size()])
                                : static_cast<std::uint8_t>(i % 160);
    // As 37 is odd, any 256 cells in a row get all 256 attribute values, and neighbours always
    // differ in colour or blink.
    cell.attribute = static_cast<std::uint8_t>(i * 37);
  }
  for (const terminal_caps& caps : all_caps()) {
    strict_terminal term(caps);
    shown_screen shown;
    screen_frame frame;
    frame.cells = &grid;
    // The terminal reports an unknown sequence, a control byte or a C1 character as an error.
    show(shown, term, frame, caps);
  }
}

TEST(Render, A24RowWindowIsNeverSentRow25) {
  for (const terminal_caps& caps : all_caps()) {
    cell_grid grid = typical_screen();
    grid.at(25, 1) = screen_cell{'Z', 0x4F};
    strict_terminal term(caps);
    shown_screen shown;
    screen_frame frame;
    frame.cells = &grid;
    frame.row_count = 24;
    frame.cursor_shown = true;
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
        // The cursor, held to row 24, is on a black cell; marked, it shows light grey.
        const bool mark = caps.mark_cursor_cell && r == 24 && c == 1;
        ASSERT_EQ(term.at(r, c).bg, mark ? 7 : (grid.at(r, c).attribute >> 4) & 7);
      }
    }
  }
}

TEST(Render, FirstFrameOfABlankScreenIsOneClear) {
  cell_grid blank;
  shown_screen shown;
  screen_frame frame;
  frame.cells = &blank;
  // The colours are set before the clear, since a terminal with back_colour_erase fills the
  // cleared cells with the current background. After that the screen equals a grid of blanks in
  // 0x07, so no cell needs to be sent and the second call gives nothing.
  EXPECT_EQ(render_frame(shown, frame, {}), "\x1b[?25l\x1b[0;37;40m\x1b[H\x1b[2J");
  EXPECT_EQ(render_frame(shown, frame, {}), "");
}

TEST(Render, TypicalStepsCostFewBytes) {
  const terminal_caps caps;
  strict_terminal term(caps);
  shown_screen shown;
  cell_grid grid = typical_screen();
  screen_frame frame;
  frame.cells = &grid;
  const std::string first = show(shown, term, frame, caps);
  // The screen has 2000 cells and a block takes three bytes in UTF-8, so staying under two bytes
  // per cell depends on not sending blank areas cell by cell.
  EXPECT_LT(first.size(), 4000u);

  // The pointer moves down: five blanks on row 12, "════►" on row 13.
  for (int c = 9; c <= 13; ++c) grid.at(12, c) = {' ', 0x0F};
  for (int c = 9; c <= 12; ++c) grid.at(13, c) = {0xCD, 0x0F};
  grid.at(13, 13) = {0x10, 0x0F};
  // Erasing five characters leaves the cursor in column 9, so one step down reaches the start of
  // the new pointer without a full move. Bright white is sent only after that, because the erased
  // blanks need the right background but no particular foreground.
  EXPECT_EQ(show(shown, term, frame, caps),
            "\x1b[12;9H\x1b[5X\x1b[B\x1b[97m"
            "\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x96\xBA");

  // Line entry: the cursor shows at the value, then characters are typed.
  frame.cursor_shown = true;
  frame.cursor_row = 12;
  frame.cursor_column = 28;
  for (int c = 28; c <= 76; ++c) grid.at(12, c) = {' ', 0x01};
  // Columns 28 to 76 are set, but only the five letters of SYSOP looked different before, so five
  // are erased. The erase does not move the cursor, which is already where it should show, and its
  // shape is set before it becomes visible.
  EXPECT_EQ(show(shown, term, frame, caps), "\x1b[12;28H\x1b[5X\x1b[4 q\x1b[?25h");
  grid.at(12, 28) = {'J', 0x01};
  frame.cursor_column = 29;
  // The last colour sent was the pointer's bright white, so the first letter needs blue, PC colour
  // 1 and ANSI 34. The second letter needs no colour, and typing itself brings the cursor to the
  // right column.
  EXPECT_EQ(show(shown, term, frame, caps), "\x1b[34mJ");
  grid.at(12, 29) = {'o', 0x01};
  frame.cursor_column = 30;
  EXPECT_EQ(show(shown, term, frame, caps), "o");
  // Backspace: the cell blanks and the cursor steps back.
  grid.at(12, 29) = {' ', 0x01};
  frame.cursor_column = 29;
  // The cursor is in column 30. The first backspace goes to 29, the blank overwrites the letter
  // and moves on to 30, and the second backspace returns to 29.
  EXPECT_EQ(show(shown, term, frame, caps), "\b \b");
}

TEST(Render, RunsAfterAWideLookingGlyphStartAtTheirOwnColumn) {
  // A terminal that takes each non-ASCII glyph for two columns wide.
  const terminal_caps caps;
  strict_terminal term(caps, true);
  shown_screen shown;
  cell_grid grid;
  screen_frame frame;
  frame.cells = &grid;
  show(shown, term, frame, caps);
  grid.at(3, 10) = {0xCD, 0x07};
  grid.at(3, 14) = {'x', 0x07};
  grid.at(3, 20) = {0xDB, 0x07};
  grid.at(3, 21) = {0xDB, 0x07};
  grid.at(3, 30) = {'y', 0x07};
  grid.at(4, 5) = {0x82, 0x07};
  // The terminal's cursor is in column 7 after the wide glyph at 5, while a terminal with single
  // widths would be in 6. A step of one to the right would put z in column 8, so the move must
  // name its column.
  grid.at(4, 7) = {'z', 0x07};
  grid.at(5, 40) = {0xCD, 0x07};
  frame.cursor_shown = true;
  frame.cursor_row = 5;
  frame.cursor_column = 41;
  // The frame is fed directly, without show, because wide glyphs also cover the cell to their
  // right and the screen cannot equal the grid everywhere.
  term.feed(render_frame(shown, frame, caps));
  EXPECT_TRUE(term.errors().empty());
  EXPECT_EQ(term.at(3, 14).glyph, "x");
  EXPECT_EQ(term.at(3, 20).glyph, "\xE2\x96\x88");
  EXPECT_EQ(term.at(3, 30).glyph, "y");
  EXPECT_EQ(term.at(4, 7).glyph, "z");
  EXPECT_EQ(term.row(), 5);
  // Column 41 is where the cursor would be after a glyph one column wide at 40, but here it is in
  // 42. Leaving out the move because the column seems right already would fail.
  EXPECT_EQ(term.column(), 41);
}

TEST(Render, ARowOfIdenticalCharacters) {
  auto times = [](std::string_view glyph, int n) {
    std::string row;
    for (int i = 0; i < n; ++i) row += glyph;
    return row;
  };
  // A move without a column goes to column 1, and 90 is the bright black of attribute 0x08.
  const std::string move = "\x1b[5H\x1b[90m";
  struct case_row {
    glyph_mode mode;
    bool repeat;
    std::uint8_t character;
    std::string bytes;
  };
  const case_row cases[] = {
      {glyph_mode::ascii, true, 0xDB, move + "#\x1b[79b"},
      {glyph_mode::utf8, true, '=', move + "=\x1b[79b"},
      {glyph_mode::utf8, false, '=', move + times("=", 80)},
      // Full blocks are not ASCII, and a terminal may not repeat them.
      {glyph_mode::utf8, true, 0xDB, move + times("\xE2\x96\x88", 80)},
      {glyph_mode::utf8, false, 0xDB, move + times("\xE2\x96\x88", 80)},
      {glyph_mode::cp437, true, 0xDB, move + times("\xDB", 80)},
  };
  for (const case_row& c : cases) {
    terminal_caps caps;
    caps.glyphs = c.mode;
    caps.repeat = c.repeat;
    cell_grid blank, row;
    for (int column = 1; column <= 80; ++column) row.at(5, column) = {c.character, 0x08};
    strict_terminal term(caps);
    shown_screen shown;
    screen_frame frame;
    frame.cells = &blank;
    // The blank frame comes first so that the next result holds only the changed row, without the
    // opening clear.
    show(shown, term, frame, caps);
    frame.cells = &row;
    EXPECT_EQ(show(shown, term, frame, caps), c.bytes) << int(c.character) << " " << c.repeat;
  }
}

TEST(Render, ColourChangesSendOnlyWhatChanged) {
  struct case_row {
    std::uint8_t from, to;
    bool truecolor;
    std::string sgr;
  };
  // Each result names only the colours that differ. From 0x07 to 0x4F the foreground 15 becomes 97
  // and the background 4 becomes ANSI 1, hence 41; from 0x0F the foreground is already right and
  // 41 is enough. With truecolor the same rule holds for the RGB form, so 0x06 on an unchanged
  // black background sends no 48 part.
  const case_row cases[] = {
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
  for (const case_row& c : cases) {
    terminal_caps caps;
    caps.truecolor = c.truecolor;
    cell_grid before, after;
    before.at(1, 1) = {'a', c.from};
    after.at(1, 1) = {'b', c.to};
    shown_screen shown;
    screen_frame frame;
    frame.cells = &before;
    render_frame(shown, frame, caps);
    // Writing the a moved the cursor on. Putting the record back on the first cell keeps a cursor
    // move out of the next result, which is then just the colours and the b. No terminal receives
    // these bytes, so the changed record contradicts nothing.
    shown.cursor_row = 1;
    shown.cursor_column = 1;
    frame.cells = &after;
    EXPECT_EQ(render_frame(shown, frame, caps), c.sgr + "b") << int(c.from) << " to " << int(c.to);
  }
}

TEST(Render, CursorVisibilityAndShapeChangeOnlyWhenNeeded) {
  struct step_row {
    bool visible;
    cursor_shape_mode shape;
    std::string bytes;
  };
  const auto u = cursor_shape_mode::underline, h = cursor_shape_mode::half_block;
  struct case_row {
    bool linux_console;
    std::vector<step_row> steps;
    std::string restore;
  };
  // A shape asked for while the cursor is hidden is not sent; it goes out with the next frame that
  // shows the cursor, and only if it differs from the last one sent. That is why hiding and
  // showing the half block again costs just the visibility sequence. The restore resets the shape
  // only if one was sent, so the last case, where the cursor stays hidden, has no shape reset.
  const case_row cases[] = {
      {false,
       {{false, u, "\x1b[?25l\x1b[0;37;40m\x1b[H\x1b[2J"},
        {false, h, ""},
        {true, u, "\x1b[4 q\x1b[?25h"},
        {true, u, ""},
        {true, h, "\x1b[2 q"},
        {false, h, "\x1b[?25l"},
        {true, h, "\x1b[?25h"}},
       "\x1b[0m\x1b[?25h\x1b[0 q"},
      {true,
       {{true, h, "\x1b[0;37;40m\x1b[H\x1b[2J\x1b[?4c\x1b[?25h"}, {true, u, "\x1b[?2c"}},
       "\x1b[0m\x1b[?25h\x1b[?0c"},
      {false, {{false, u, "\x1b[?25l\x1b[0;37;40m\x1b[H\x1b[2J"}}, "\x1b[0m\x1b[?25h"},
  };
  for (const case_row& c : cases) {
    terminal_caps caps;
    caps.linux_console = c.linux_console;
    cell_grid grid;
    // One record serves all the steps of a case, so each expected string depends on the steps
    // before it.
    shown_screen shown;
    for (const step_row& step : c.steps) {
      screen_frame frame;
      frame.cells = &grid;
      frame.cursor_shown = step.visible;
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
  for (const cursor_colour_mode how :
       {cursor_colour_mode::direct, cursor_colour_mode::also_through_screen}) {
    const bool screen = how == cursor_colour_mode::also_through_screen;
    const auto osc = [screen](const std::string& command) {
      // The command ends with ESC backslash. For screen a second copy is wrapped in ESC P and ESC
      // backslash, and inside it the command has to end with BEL, since an inner ESC backslash
      // would close the wrapper too early.
      return command + "\x1b\\" + (screen ? "\x1bP" + command + "\x07\x1b\\" : "");
    };
    terminal_caps caps;
    caps.cursor_colour = how;
    cell_grid grid;
    shown_screen shown;
    screen_frame frame;
    frame.cells = &grid;
    render_frame(shown, frame, caps);  // hidden: no colour
    // No colour or shape has been sent while the cursor was hidden, so the restore has neither to
    // reset.
    EXPECT_EQ(render_restore(shown, caps), "\x1b[0m\x1b[?25h");
    frame.cursor_shown = true;
    frame.cursor_row = 12;
    frame.cursor_column = 28;
    grid.at(12, 28) = screen_cell{'A', 0x01};
    grid.at(12, 29) = screen_cell{' ', 0x01};
    grid.at(12, 30) = screen_cell{' ', 0x4E};
    std::string bytes = render_frame(shown, frame, caps);
    // The colour comes from the attribute's low four bits: 0x01 is blue, 0000aa. For 0x4E below it
    // is 14, yellow, and the red background plays no part.
    EXPECT_NE(bytes.find(osc("\x1b]12;#0000aa")), std::string::npos) << bytes;
    frame.cursor_column = 29;  // same colour: nothing more
    bytes = render_frame(shown, frame, caps);
    // Column 29 holds a blank, but its attribute is also 0x01, so no colour command of any kind
    // may appear.
    EXPECT_EQ(bytes.find("\x1b]"), std::string::npos) << bytes;
    frame.cursor_column = 30;  // yellow on red
    bytes = render_frame(shown, frame, caps);
    EXPECT_NE(bytes.find(osc("\x1b]12;#ffff55")), std::string::npos) << bytes;
    EXPECT_EQ(render_restore(shown, caps), "\x1b[0m\x1b[?25h\x1b[0 q" + osc("\x1b]112"));
  }
  // Where the terminal has no such command, nothing is sent.
  terminal_caps caps;
  cell_grid grid;
  shown_screen shown;
  screen_frame frame;
  frame.cells = &grid;
  // The cursor is shown here so that the missing command comes from the terminal's settings and
  // not from a hidden cursor.
  frame.cursor_shown = true;
  EXPECT_EQ(render_frame(shown, frame, caps).find("\x1b]"), std::string::npos);
  EXPECT_EQ(render_restore(shown, caps).find("\x1b]"), std::string::npos);
}

}  // namespace
}  // namespace telk

namespace telk {
namespace {

// Where the terminal may draw its underline cursor in a colour the cell under it has, that cell
// gets a light grey background while the underline shows there, and only then.
TEST(Render, TheCellUnderTheUnderlineIsMarkedWhereTheTerminalNeedsIt) {
  terminal_caps caps;
  caps.mark_cursor_cell = true;
  caps.erase_characters = caps.repeat = true;
  cell_grid grid;
  for (int c = 28; c <= 60; ++c) grid.at(12, c) = screen_cell{' ', 0x01};
  shown_screen shown;
  strict_terminal term(caps);
  screen_frame frame;
  frame.cells = &grid;
  frame.cursor_shown = true;
  frame.cursor_row = 12;
  frame.cursor_column = 28;
  show(shown, term, frame, caps);
  EXPECT_EQ(term.at(12, 28).bg, 7);
  // One character typed: it goes in unmarked, the blank after it is marked.
  grid.at(12, 28) = screen_cell{'A', 0x01};
  frame.cursor_column = 29;
  EXPECT_EQ(show(shown, term, frame, caps), "\x1b[34;40mA\x1b[47m \b");
  // Insert mode's block needs no mark; nor does a hidden cursor.
  frame.cursor_shape = cursor_shape_mode::half_block;
  show(shown, term, frame, caps);
  EXPECT_EQ(term.at(12, 29).bg, 0);
  frame.cursor_shape = cursor_shape_mode::underline;
  show(shown, term, frame, caps);
  frame.cursor_shown = false;
  EXPECT_EQ(show(shown, term, frame, caps), "\x1b[?25l\x1b[40m ");
  // A light grey cell is marked black.
  grid.at(12, 29) = screen_cell{'B', 0x71};
  frame.cursor_shown = true;
  show(shown, term, frame, caps);
  EXPECT_EQ(term.at(12, 29).bg, 0);
  // Once the terminal has said it takes the cursor's colour: no mark.
  terminal_caps told = caps;
  told.mark_cursor_cell = false;
  show(shown, term, frame, told);
  EXPECT_EQ(term.at(12, 29).bg, 7);
}

// The question is asked only where the mark could be dropped, in the form the colour is set in.
TEST(Render, TheCursorColourQuestionGoesWhereTheColourIsSet) {
  const struct {
    cursor_colour_mode how;
    bool mark;
    std::string question;
  } cases[] = {
      {cursor_colour_mode::direct, true, "\x1b]12;?\x1b\\"},
      {cursor_colour_mode::also_through_screen, true, "\x1b]12;?\x1b\\\x1bP\x1b]12;?\x07\x1b\\"},
      {cursor_colour_mode::direct, false, ""},
      {cursor_colour_mode::none, true, ""},
  };
  for (const auto& c : cases) {
    terminal_caps caps;
    caps.cursor_colour = c.how;
    caps.mark_cursor_cell = c.mark;
    EXPECT_EQ(cursor_colour_question(caps), c.question);
  }
  EXPECT_TRUE(tells_cursor_colour("12;rgb:0000/0000/0000"));
  EXPECT_FALSE(tells_cursor_colour("11;rgb:ffff/ffff/ffff"));
  EXPECT_FALSE(tells_cursor_colour("1"));
}

}  // namespace
}  // namespace telk
