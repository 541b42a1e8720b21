#pragma once
// A small terminal of 80 x 25 that reads what a program writes and keeps what it would show:
// enough of xterm's sequences for the editor's output and for ncurses' output on xterm-256color,
// so both can be compared cell by cell. Sequences it does not know are counted, not guessed.
// Strict, it is the terminal the painter may count on and nothing more: whatever else the bytes
// hold (an unknown or needless sequence, a stray control byte, a scroll, a glyph or an erase in
// colours the program never set) is an error, named. The renderer's and the burst tests read
// the program's output strictly; the benchmark reads ncurses' too, so it counts instead.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

inline constexpr int screen_rows = 25;
inline constexpr int screen_columns = 80;
inline constexpr int default_colour = -1;  // SGR 39 / 49: whatever the terminal's own is
inline constexpr int left_over = -2;       // strict: what a program before left, unknown

enum class model_glyphs { utf8, cp437, ascii };  // how the bytes of a glyph are read

// What the terminal is, and how strictly it reads.
struct model_rules {
  bool strict = false;
  model_glyphs glyphs = model_glyphs::utf8;
  bool back_colour_erase = true;  // without it (GNU screen) an erase gives the default colours
  bool truecolor = false;         // strict: colours only as 38;2 / 48;2 of the CGA palette
  bool bells = true;              // strict: BEL is allowed
  bool wide_non_ascii = false;    // a terminal that takes every non-ASCII glyph as two cells
  bool margin_beyond = false;     // past the last column the cursor sits one further
  bool c1_controls_act = false;   // strict: raw bytes 80-9F act as C1 controls
};

struct screen_cell {
  char32_t glyph = U' ';
  int fg = default_colour;  // 0-15 ANSI, 8-15 bright
  int bg = default_colour;  // 0-7 ANSI (a bright background is folded to 0-7 by the programs)
  bool blink = false;
  bool operator==(const screen_cell&) const = default;
};

// What a screen shows: the cells (a blank's foreground cannot be seen, so it is set to 7) and
// the cursor where it is visible.
struct model_screen {
  std::array<screen_cell, screen_rows * screen_columns> cells{};
  bool cursor_shown = true;
  int cursor_row = 0, cursor_column = 0;  // 0-based
  int cursor_shape = 0;                   // DECSCUSR number, 0 the terminal's default
  std::string cursor_colour;              // as OSC 12 gave it; empty for the terminal's own
  const screen_cell& at(int row, int column) const {
    return cells[static_cast<std::size_t>(row * screen_columns + column)];
  }
  bool operator==(const model_screen& other) const;
};

class screen_model {
 public:
  screen_model() = default;
  // Strict, every cell starts as a '?' in unknown colours, and autowrap is off (as the program
  // sets it).
  explicit screen_model(const model_rules& rules);

  void feed(std::string_view bytes);
  model_screen screen() const;  // as a viewer sees it, blanks normalised
  int unknown_sequences() const { return unknown_; }
  int bells() const { return bells_; }
  bool alternate_screen_used() const { return alternate_; }
  // The colours the next glyph would get; known once the program has sent an SGR.
  const screen_cell& pen() const { return pen_; }
  bool pen_known() const { return pen_known_; }

  // Strict: what broke the rules so far.
  const std::vector<std::string>& errors() const { return errors_; }
  void clear_errors() { errors_.clear(); }
  // A cell as it stands, 0-based, the colours as sent (a blank's foreground too).
  const screen_cell& cell(int row, int column) const {
    return cells_[static_cast<std::size_t>(row * screen_columns + column)];
  }
  // The cursor, 0-based; with margin_beyond the column may be screen_columns.
  int cursor_row() const { return row_; }
  int cursor_column() const { return column_; }
  // -1 until a program has shown or hidden it.
  int cursor_visibility() const { return visibility_; }

 private:
  void osc_end();
  void print(char32_t glyph);
  void control(char c);
  void csi(char final);
  void sgr();
  void strict_sgr();
  bool strict_csi(char final, bool is_private);
  void error(std::string what);
  void glyph_bytes_done(char32_t glyph, int length);
  void erase(int row, int from, int to);  // columns [from, to)
  void scroll_up();
  int param(std::size_t i, int fallback) const;

  std::array<screen_cell, screen_rows * screen_columns> cells_{};
  int row_ = 0, column_ = 0;
  bool wrap_pending_ = false;
  bool autowrap_ = true;
  bool cursor_visible_ = true;
  int cursor_shape_ = 0;
  std::string cursor_colour_;
  screen_cell pen_{};
  char32_t last_glyph_ = U' ';
  int saved_row_ = 0, saved_column_ = 0;
  bool dec_graphics_ = false;
  bool pen_known_ = false;

  model_rules rules_{};
  std::vector<std::string> errors_;
  int visibility_ = -1;
  bool reset_seen_ = false;   // strict: a program before may have left bold or reverse on
  bool after_glyph_ = false;  // strict: REP may only follow a glyph
  int utf8_length_ = 0;

  enum class stage { ground, escape, charset, csi, osc, osc_escape } state_ = stage::ground;
  std::string params_;
  std::string osc_;  // the string being read
  std::string intermediates_;
  char32_t utf8_ = 0;
  int utf8_left_ = 0;
  int unknown_ = 0;
  int bells_ = 0;
  bool alternate_ = false;
};

}  // namespace bench
