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

namespace telk {
namespace {

// ANSI colour number to PC colour number.
constexpr std::array<int, 8> CGA_OF_ANSI = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr std::array<std::uint32_t, 16> CGA_RGB = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

std::string expected_glyph(const TERMINAL_CAPS& caps, std::uint8_t byte) {
  if (caps.glyphs == GLYPH_MODE::UTF8) return utf8_of(CP437_GLYPHS[byte]);
  return std::string(glyph_text(caps.glyphs, byte, caps.c1_controls_act));
}

// A terminal that understands only what the renderer may send, with autowrap off. Anything else
// (an unknown sequence, a stray control byte, a C1 character, a scroll) is an error.
class TERMINAL {
 public:
  struct SPOT {
    std::string glyph = "?";  // left over from before the program
    int fg = -2, bg = -2;     // -2 left over, -1 the terminal's default
    bool blink = false;
  };

  explicit TERMINAL(const TERMINAL_CAPS& caps) : caps_(caps), spots_(25 * 80) {}

  bool wide_non_ascii = false;  // a terminal that disagrees about glyph widths
  bool margin_beyond = false;   // past column 80 the cursor sits at 81 rather than 80

  std::vector<std::string> errors;
  int row = 1, column = 1;
  int visible = -1;
  std::string shape = "default";

  const SPOT& at(int r, int c) const {
    return spots_[static_cast<std::size_t>((r - 1) * 80 + c - 1)];
  }

  void feed(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const auto b = static_cast<std::uint8_t>(bytes[i]);
      if (b == 0x1B) {
        i = sequence(bytes, i);
      } else if (b == '\r') {
        column = 1;
        after_glyph_ = false;
        ++i;
      } else if (b == '\n') {
        if (row == 25) error("LF at the bottom row scrolls");
        row = std::min(row + 1, 25);
        after_glyph_ = false;
        ++i;
      } else if (b == '\b') {
        column = std::max(std::min(column, 80) - 1, 1);
        after_glyph_ = false;
        ++i;
      } else if (b < 0x20 || b == 0x7F) {
        error("control byte " + std::to_string(b));
        ++i;
      } else {
        i = glyph(bytes, i);
      }
    }
  }

  // The first differences between the screen and the grid, empty when they look the same.
  std::string differences(const GRID& grid, const TERMINAL_CAPS& caps) const {
    std::string report;
    int count = 0;
    for (int r = 1; r <= 25; ++r) {
      for (int c = 1; c <= 80; ++c) {
        const CELL& cell = grid.at(r, c);
        const SPOT& spot = at(r, c);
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
  void error(const std::string& what) { errors.push_back(what); }
  SPOT& spot(int r, int c) { return spots_[static_cast<std::size_t>((r - 1) * 80 + c - 1)]; }

  std::size_t glyph(std::string_view bytes, std::size_t i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    std::size_t size = 1;
    if (caps_.glyphs == GLYPH_MODE::ASCII && b >= 0x80) error("non-ASCII byte in ASCII mode");
    if (caps_.glyphs == GLYPH_MODE::UTF8 && b >= 0x80) {
      const UTF8_CHARACTER glyph = utf8_character(bytes.substr(i));
      if (glyph.status != UTF8_STATUS::OK) {
        error("broken UTF-8");
        return i + 1;
      }
      size = glyph.length;
      if (glyph.code_point >= 0x80 && glyph.code_point <= 0x9F) error("C1 control");
    }
    // The Linux console outside UTF-8 takes 9B as CSI; xterm's 8-bit mode takes them all.
    if (caps_.glyphs == GLYPH_MODE::CP437 && caps_.c1_controls_act && b >= 0x80 && b <= 0x9F)
      error("C1 control byte");
    last_glyph_ = std::string(bytes.substr(i, size));
    print(last_glyph_);
    return i + size;
  }

  void print(const std::string& g) {
    const int c = std::min(column, 80);
    if (fg_ == -2 || foreign_) error("glyph written in a previous program's modes");
    spot(row, c) = {g, fg_, bg_, blink_};
    const int width = wide_non_ascii && g.size() > 1 ? 2 : 1;
    if (width == 2 && c < 80) spot(row, c + 1) = {"", fg_, bg_, blink_};
    column = std::min(c + width, margin_beyond ? 81 : 80);
    after_glyph_ = true;
  }

  void erase(int from, int count) {
    // As GNU screen: without back-colour erase the cells take the default colours.
    const int bg = caps_.back_colour_erase ? bg_ : -1;
    if (blink_) error("erase with blink on");
    if (caps_.back_colour_erase && (bg_ < 0 || foreign_)) error("erase in unknown colours");
    for (int c = std::min(from, 80); c <= 80 && count > 0; ++c, --count) {
      spot(row, c) = {" ", fg_, bg, false};
    }
  }

  std::size_t sequence(std::string_view bytes, std::size_t i) {
    if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
      error("ESC not starting a CSI");
      return i + 1;
    }
    std::size_t j = i + 2;
    const bool question = j < bytes.size() && bytes[j] == '?';
    if (question) ++j;
    std::vector<int> params;  // -1 for an empty parameter
    int value = -1;
    bool any = false;
    while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) {
      any = true;
      if (bytes[j] == ';') {
        params.push_back(value);
        value = -1;
      } else {
        value = (value < 0 ? 0 : value * 10) + (bytes[j] - '0');
      }
      ++j;
    }
    if (any) params.push_back(value);
    const bool space = j < bytes.size() && bytes[j] == ' ';
    if (space) ++j;
    if (j >= bytes.size()) {
      error("truncated sequence");
      return j;
    }
    const char final = bytes[j];
    const bool was_glyph = after_glyph_;
    after_glyph_ = false;
    auto param = [&params](std::size_t k, int fallback) {
      return k < params.size() && params[k] > 0 ? params[k] : fallback;
    };
    if (question) {
      if ((final == 'h' || final == 'l') && params == std::vector<int>{25}) {
        visible = final == 'h';
      } else if (final == 'c' && params.size() == 1) {
        shape = "linux " + std::to_string(params[0]);
      } else {
        error("unknown private sequence");
      }
    } else if (space) {
      if (final == 'q') {
        shape = "decscusr " + std::to_string(param(0, 0));
      } else {
        error("unknown sequence with a space");
      }
    } else {
      const int n = param(0, 1);
      switch (final) {
        case 'm':
          sgr(params);
          break;
        case 'H':
          row = std::min(n, 25);
          column = std::min(param(1, 1), 80);
          break;
        case 'A':
          row = std::max(row - n, 1);
          break;
        case 'B':
          row = std::min(row + n, 25);
          break;
        case 'C':
          column = std::min(column + n, 80);
          break;
        case 'D':
          column = std::max(column - n, 1);
          break;
        case 'G':
          column = std::min(n, 80);
          break;
        case 'J':
          if (params != std::vector<int>{2}) error("ED other than 2");
          for (int r = 1; r <= 25; ++r) {
            const int keep = row;
            row = r;
            erase(1, 80);
            row = keep;
          }
          break;
        case 'X':
          erase(column, n);
          break;
        case 'K':
          erase(column, 80);
          break;
        case 'b':
          if (!was_glyph) error("REP not right after a glyph");
          // As tmux: only an ASCII character is repeated.
          if (last_glyph_.size() != 1 || static_cast<std::uint8_t>(last_glyph_[0]) >= 0x80) {
            error("REP of a non-ASCII glyph");
          }
          for (int k = 0; k < n; ++k) print(last_glyph_);
          break;
        default:
          error(std::string("unknown sequence ") + final);
      }
    }
    return j + 1;
  }

  void sgr(std::vector<int> params) {
    if (params.empty()) params.push_back(0);
    for (std::size_t k = 0; k < params.size(); ++k) {
      const int p = params[k];
      if (p <= 0) {
        fg_ = bg_ = -1;
        blink_ = false;
        foreign_ = false;
      } else if (p == 5) {
        blink_ = true;
      } else if (p == 25) {
        blink_ = false;
      } else if (!caps_.truecolor && p >= 30 && p <= 37) {
        fg_ = CGA_OF_ANSI[static_cast<std::size_t>(p - 30)];
      } else if (!caps_.truecolor && p >= 90 && p <= 97) {
        fg_ = 8 + CGA_OF_ANSI[static_cast<std::size_t>(p - 90)];
      } else if (!caps_.truecolor && p >= 40 && p <= 47) {
        bg_ = CGA_OF_ANSI[static_cast<std::size_t>(p - 40)];
      } else if (caps_.truecolor && (p == 38 || p == 48) && k + 4 < params.size() &&
                 params[k + 1] == 2) {
        const std::uint32_t rgb =
            static_cast<std::uint32_t>(params[k + 2] << 16 | params[k + 3] << 8 | params[k + 4]);
        int found = -1;
        for (int c = 0; c < (p == 38 ? 16 : 8); ++c) {
          if (CGA_RGB[static_cast<std::size_t>(c)] == rgb) found = c;
        }
        if (found < 0) error("not a CGA colour");
        (p == 38 ? fg_ : bg_) = found;
        k += 4;
      } else {
        error("SGR " + std::to_string(p));
      }
    }
  }

  TERMINAL_CAPS caps_;
  std::vector<SPOT> spots_;
  int fg_ = -2, bg_ = -2;
  bool blink_ = false;
  bool foreign_ = true;  // another program may have left bold or reverse on
  std::string last_glyph_;
  bool after_glyph_ = false;
};

// Renders a frame, feeds it to the terminal and checks that it shows the frame.
std::string show(SHOWN& shown, TERMINAL& term, const FRAME& frame, const TERMINAL_CAPS& caps) {
  const std::string bytes = render_frame(shown, frame, caps);
  term.feed(bytes);
  EXPECT_TRUE(term.errors.empty()) << term.errors.front();
  EXPECT_EQ(term.differences(*frame.cells, caps), "");
  EXPECT_EQ(term.visible, frame.cursor_visible ? 1 : 0);
  if (frame.cursor_visible) {
    EXPECT_EQ(term.row, frame.cursor_row);
    EXPECT_EQ(term.column, frame.cursor_column);
  }
  term.errors.clear();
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
      TERMINAL term(caps);
      term.margin_beyond = sequence % 2 == 1;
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
    TERMINAL term(caps);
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
    TERMINAL term(caps);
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
    EXPECT_EQ(term.row, 24);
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
  TERMINAL term(caps);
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
  TERMINAL term(caps);
  term.wide_non_ascii = true;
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
  EXPECT_TRUE(term.errors.empty());
  EXPECT_EQ(term.at(3, 14).glyph, "x");
  EXPECT_EQ(term.at(3, 20).glyph, "\xE2\x96\x88");
  EXPECT_EQ(term.at(3, 30).glyph, "y");
  EXPECT_EQ(term.at(4, 7).glyph, "z");
  EXPECT_EQ(term.row, 5);
  EXPECT_EQ(term.column, 41);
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
    TERMINAL term(caps);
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
