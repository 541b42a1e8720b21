/*
 * Plays a program's output bytes onto a grid of cells, so that tests can compare the screen a user
 * would see. feed() is a state machine over single bytes; its state lives in members, so a
 * sequence or a UTF-8 character may be split between calls. Finished glyphs go to print(), control
 * bytes to control(), and CSI sequences to csi(), which moves the cursor, erases or changes the
 * pen that later glyphs copy. Under strict rules, strict_csi() looks at each CSI sequence first
 * and departures are listed as errors; otherwise unexpected input is mostly just counted in
 * unknown_. screen() gives the result in a form fit for comparing.
 */
#include "support/screen_model.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace bench {
namespace {

// The DEC special graphics set, for a program that draws lines with ESC ( 0.
char32_t dec_graphic(char32_t c) {
  switch (c) {
    case 'j':
      return U'┘';
    case 'k':
      return U'┐';
    case 'l':
      return U'┌';
    case 'm':
      return U'└';
    case 'n':
      return U'┼';
    case 'q':
      return U'─';
    case 't':
      return U'├';
    case 'u':
      return U'┤';
    case 'v':
      return U'┴';
    case 'w':
      return U'┬';
    case 'x':
      return U'│';
    case 'a':
      return U'▒';
    case '0':
      return U'█';
    default:
      return c;
  }
}

// The CGA palette as true colour, by PC colour number.
constexpr std::uint32_t cga_rgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                       0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                       0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// PC colour number to ANSI colour number (and back: the swap is its own inverse).
int ansi_of_pc(int pc) {
  // The two orders differ in having red and blue exchanged, bit 0 against bit 2. PC 4 (red)
  // becomes ANSI 1, and PC 12 (bright red) becomes 8 + 1 = 9. The argument must be 0 to 15.
  constexpr int swap[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return pc < 8 ? swap[pc] : 8 + swap[pc - 8];
}

// The length, 2 to 4 bytes, picks the least code point that needs so many, which rules out
// overlong forms: C0 AF decodes to 2F, below the 80 that two bytes must reach. Surrogates and
// values past 10FFFF are refused too.
bool well_formed(char32_t code_point, int length) {
  constexpr char32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
  return code_point >= least[length] && code_point <= 0x10FFFF &&
         !(code_point >= 0xD800 && code_point <= 0xDFFF);
}

}  // namespace

screen_model::screen_model(const model_rules& rules) : rules_(rules) {
  // A strict model starts as a screen some earlier program left: unknown glyphs in unknown
  // colours. A cell the program never paints keeps its "?" and shows up in a comparison, and the
  // left_over pen lets print() and erase() notice a missing reset.
  if (!rules_.strict) return;
  cells_.fill(screen_cell{U'?', left_over, left_over, false});
  pen_ = screen_cell{U' ', left_over, left_over, false};
  autowrap_ = false;
}

// Does nothing unless the rules are strict, so the callers shared by both modes can report without
// asking first.
void screen_model::error(std::string what) {
  if (rules_.strict) errors_.push_back(std::move(what));
}

// Strict rules drop a malformed character after reporting it, so the cursor doesn't move for it. A
// C1 code point is reported but still printed.
void screen_model::glyph_bytes_done(char32_t glyph, int length) {
  if (rules_.strict && !well_formed(glyph, length)) {
    error("broken UTF-8");
    return;
  }
  if (glyph >= 0x80 && glyph <= 0x9F) error("C1 control");
  print(glyph);
}

bool model_screen::operator==(const model_screen& other) const {
  // A hidden cursor can't be seen, so its place, shape and colour count only while it is shown.
  if (cells != other.cells || cursor_shown != other.cursor_shown) return false;
  if (!cursor_shown) return true;
  return cursor_row == other.cursor_row && cursor_column == other.cursor_column &&
         cursor_shape == other.cursor_shape && cursor_colour == other.cursor_colour;
}

void screen_model::feed(std::string_view bytes) {
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    switch (state_) {
      case stage::ground:
        if (utf8_left_ > 0) {
          if ((b & 0xC0) == 0x80) {
            // Each continuation byte adds six bits. E2 94 80 starts with 2, becomes 94 and then
            // 2500 (hex), the horizontal line. The glyph is passed on once no bytes are left to
            // come.
            utf8_ = utf8_ << 6 | (b & 0x3F);
            if (--utf8_left_ == 0) glyph_bytes_done(utf8_, utf8_length_);
            continue;
          }
          // The byte that cut the character short is not swallowed: it falls through and is read
          // below as the start of something new.
          utf8_left_ = 0;
          ++unknown_;  // a cut UTF-8 character
          error("broken UTF-8");
        }
        if (b == 0x1B) {
          state_ = stage::escape;
        } else if (b < 0x20 || b == 0x7F) {
          control(ch);
        } else if (b < 0x80) {
          print(dec_graphics_ ? dec_graphic(b) : b);
        } else if (rules_.glyphs != model_glyphs::utf8) {
          // A glyph of one byte; an ASCII terminal would show something, but not what was meant.
          if (rules_.glyphs == model_glyphs::ascii) error("non-ASCII byte in ASCII mode");
          // The Linux console outside UTF-8 takes 9B as CSI; xterm's 8-bit mode takes them all.
          if (rules_.c1_controls_act && b <= 0x9F) error("C1 control byte");
          print(b);
        } else if ((b & 0xE0) == 0xC0) {
          utf8_ = b & 0x1F;
          utf8_left_ = 1;
          utf8_length_ = 2;
        } else if ((b & 0xF0) == 0xE0) {
          utf8_ = b & 0x0F;
          utf8_left_ = 2;
          utf8_length_ = 3;
        } else if ((b & 0xF8) == 0xF0) {
          utf8_ = b & 0x07;
          utf8_left_ = 3;
          utf8_length_ = 4;
        } else {
          ++unknown_;
          error("broken UTF-8");
        }
        break;
      case stage::escape:
        // Back to ground by default, so the one-character escapes are complete here. Only the
        // cases that open a longer sequence set another state.
        state_ = stage::ground;
        if (ch != '[') error("ESC not starting a CSI");
        switch (ch) {
          case '[':
            params_.clear();
            intermediates_.clear();
            state_ = stage::csi;
            break;
          case ']':
            state_ = stage::osc;
            osc_.clear();
            break;
          case '(':
            state_ = stage::charset;
            break;
          case '7':
            saved_row_ = row_;
            saved_column_ = column_;
            break;
          case '8':
            row_ = saved_row_;
            column_ = saved_column_;
            wrap_pending_ = false;
            break;
          case '=':
          case '>':
            break;  // keypad modes: nothing on the screen
          case 'M':
            if (row_ > 0) --row_;
            break;
          default:
            ++unknown_;
        }
        break;
      case stage::charset:
        dec_graphics_ = ch == '0';
        state_ = stage::ground;
        break;
      case stage::csi:
        if ((b >= '0' && b <= '9') || b == ';' || b == ':' || b == '?' || b == '>' || b == '<' ||
            b == '=') {
          params_ += ch;
        } else if (b >= 0x20 && b <= 0x2F) {
          intermediates_ += ch;
        } else if (b >= 0x40 && b <= 0x7E) {
          state_ = stage::ground;
          csi(ch);
        } else {
          state_ = stage::ground;
          ++unknown_;
        }
        break;
      case stage::osc:
        if (b == 7) {
          osc_end();
        } else if (b == 0x1B) {
          state_ = stage::osc_escape;
        } else {
          osc_ += static_cast<char>(b);
        }
        break;
      case stage::osc_escape:
        if (b == '\\') osc_end();
        state_ = stage::ground;
        break;
    }
  }
}

// Of the strings, only the cursor's colour shows: OSC 12 sets it (with "?" it only asks), OSC
// 112 gives it back.
void screen_model::osc_end() {
  // The rfind from position 0 is a prefix test, and substr(3) keeps what follows "12;". The colour
  // is stored as the text sent, so two spellings of one colour compare as different.
  if (osc_.rfind("12;", 0) == 0 && osc_ != "12;?") cursor_colour_ = osc_.substr(3);
  if (osc_ == "112") cursor_colour_.clear();
  osc_.clear();
  state_ = stage::ground;
}

void screen_model::print(char32_t glyph) {
  if (rules_.strict) {
    // A colour alone is not enough: until SGR 0 has been seen, other attributes such as blink
    // could still be on from before.
    if (pen_.fg == left_over || !reset_seen_) error("glyph written in a previous program's modes");
    // Autowrap is off: at the last column the cursor stays (or, past the margin, sits beyond).
    const int column = std::min(column_, screen_columns - 1);
    const bool wide = rules_.wide_non_ascii && rules_.glyphs == model_glyphs::utf8 && glyph >= 0x80;
    screen_cell& cell = cells_[static_cast<std::size_t>(row_ * screen_columns + column)];
    cell = pen_;
    cell.glyph = glyph;
    // A wide glyph covers the next cell as well, marked with glyph 0 in the same colours. In the
    // last column there is no next cell, so only the one is written.
    if (wide && column < screen_columns - 1) {
      cells_[static_cast<std::size_t>(row_ * screen_columns + column + 1)] =
          screen_cell{0, pen_.fg, pen_.bg, pen_.blink};
    }
    column_ = std::min(column + (wide ? 2 : 1),
                       rules_.margin_beyond ? screen_columns : screen_columns - 1);
    last_glyph_ = glyph;
    after_glyph_ = true;
    return;
  }
  // A glyph in the last column leaves the cursor there with the wrap pending. Only the next glyph
  // moves to a new line, so filling the bottom right cell does not scroll by itself.
  if (wrap_pending_ && autowrap_) {
    column_ = 0;
    if (row_ == screen_rows - 1) {
      scroll_up();
    } else {
      ++row_;
    }
  }
  wrap_pending_ = false;
  screen_cell& cell = cells_[static_cast<std::size_t>(row_ * screen_columns + column_)];
  cell = pen_;
  cell.glyph = glyph;
  last_glyph_ = glyph;
  if (column_ == screen_columns - 1) {
    wrap_pending_ = true;
  } else {
    ++column_;
  }
}

void screen_model::control(char c) {
  // A repeat (REP) must follow its glyph directly, so any control byte in between ends that
  // chance.
  after_glyph_ = false;
  if (rules_.strict) {
    switch (c) {
      case '\a':
        ++bells_;
        if (!rules_.bells) error("control byte 7");
        return;
      case '\b':
        // A cursor beyond the margin counts as in the last column before it steps back, so it
        // lands on the last but one.
        column_ = std::max(std::min(column_, screen_columns - 1) - 1, 0);
        return;
      case '\r':
        column_ = 0;
        return;
      case '\n':
        if (row_ == screen_rows - 1) {
          error("LF at the bottom row scrolls");
        } else {
          ++row_;
        }
        return;
      default:
        error("control byte " + std::to_string(static_cast<unsigned char>(c)));
        return;
    }
  }
  switch (c) {
    case '\a':
      ++bells_;
      break;
    case '\b':
      if (column_ > 0) --column_;
      wrap_pending_ = false;
      break;
    case '\r':
      column_ = 0;
      wrap_pending_ = false;
      break;
    case '\n':
      if (row_ == screen_rows - 1) {
        scroll_up();
      } else {
        ++row_;
      }
      wrap_pending_ = false;
      break;
    case '\t':
      // Tab stops are every 8 columns: column 3 goes to 8, and column 8 to 16, but never past the
      // last column.
      column_ = std::min(screen_columns - 1, (column_ / 8 + 1) * 8);
      wrap_pending_ = false;
      break;
    default:
      ++unknown_;
  }
}

// Parameters count from 0. For "5;;7" the values are 5, the fallback and 7; a missing one, or one
// holding anything but digits, gives the fallback too.
int screen_model::param(std::size_t i, int fallback) const {
  std::size_t start = 0;
  for (std::size_t k = 0; k < i; ++k) {
    start = params_.find(';', start);
    if (start == std::string::npos) return fallback;
    ++start;
  }
  std::size_t end = params_.find(';', start);
  if (end == std::string::npos) end = params_.size();
  if (end == start) return fallback;
  int value = 0;
  for (std::size_t k = start; k < end; ++k) {
    if (params_[k] < '0' || params_[k] > '9') return fallback;
    value = value * 10 + (params_[k] - '0');
  }
  return value;
}

// Clears columns from `from` up to but not including `to`, cut to the screen's width, so callers
// may pass an end past the edge. The row is not checked and must be on the screen.
void screen_model::erase(int row, int from, int to) {
  if (rules_.strict) {
    if (pen_.blink) error("erase with blink on");
    if (rules_.back_colour_erase && (pen_.bg < 0 || !reset_seen_)) {
      error("erase in unknown colours");
    }
  }
  // Back colour erase: the background in use, no other attribute; without it, the default.
  const int bg = rules_.back_colour_erase ? pen_.bg : default_colour;
  for (int c = std::max(0, from); c < std::min(screen_columns, to); ++c) {
    cells_[static_cast<std::size_t>(row * screen_columns + c)] =
        screen_cell{U' ', pen_.fg, bg, false};
  }
}

void screen_model::scroll_up() {
  // Every row moves up by one. Copying forwards is right for this overlap because the target lies
  // before the source. The erase then clears the bottom row, which would otherwise show twice.
  std::copy(cells_.begin() + screen_columns, cells_.end(), cells_.begin());
  erase(screen_rows - 1, 0, screen_columns);
}

// Strict: only what the painter may send; the sequence still acts as it would on a terminal.
bool screen_model::strict_csi(char final, bool is_private) {
  // The flag is kept before it is cleared, since a REP needs to know what came just before it.
  // When csi() then prints the repeats, print() sets it again.
  const bool was_glyph = after_glyph_;
  after_glyph_ = false;
  if (params_.find_first_not_of("0123456789;") != std::string::npos) {
    error(std::string("unknown sequence ") + final);
    return false;
  }
  if (is_private) {
    const bool cursor = (final == 'h' || final == 'l') && params_ == "25";
    // The Linux console's cursor shape, such as "?6c". True tells csi() to stop here, as it would
    // count this sequence as unknown.
    const bool linux_shape =
        final == 'c' && !params_.empty() && params_.find(';') == std::string::npos;
    if (!cursor && !linux_shape) error("unknown private sequence");
    return linux_shape;
  }
  if (!intermediates_.empty()) {
    if (intermediates_ != " " || final != 'q') error("unknown sequence with a space");
    return false;
  }
  switch (final) {
    case 'm':
      strict_sgr();
      // The colours are already set by strict_sgr(), so csi() must not read the same parameters
      // again through sgr().
      return true;
    case 'J':
      if (params_ != "2") error("ED other than 2");
      return false;
    case 'b':
      if (!was_glyph) error("REP not right after a glyph");
      // As tmux: only an ASCII character is repeated.
      if (last_glyph_ >= 0x80) error("REP of a non-ASCII glyph");
      return false;
    case 'H':
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'G':
    case 'X':
    case 'K':
      return false;
    default:
      error(std::string("unknown sequence ") + final);
      return false;
  }
}

void screen_model::strict_sgr() {
  std::vector<int> p;  // -1 for an empty parameter
  if (!params_.empty()) {
    p.push_back(-1);
    for (const char c : params_) {
      if (c == ';') {
        p.push_back(-1);
      } else {
        // The first digit replaces the -1 and later ones append: "38" goes from -1 to 3 to 38. A
        // parameter left at -1 is treated below as 0, a reset.
        p.back() = (p.back() < 0 ? 0 : p.back() * 10) + (c - '0');
      }
    }
  }
  if (p.empty()) p.push_back(0);
  for (std::size_t k = 0; k < p.size(); ++k) {
    const int v = p[k];
    if (v <= 0) {
      pen_.fg = pen_.bg = default_colour;
      pen_.blink = false;
      reset_seen_ = true;
    } else if (v == 5) {
      pen_.blink = true;
    } else if (v == 25) {
      pen_.blink = false;
    } else if (!rules_.truecolor && v >= 30 && v <= 37) {
      pen_.fg = v - 30;
    } else if (!rules_.truecolor && v >= 90 && v <= 97) {
      pen_.fg = v - 90 + 8;
    } else if (!rules_.truecolor && v >= 40 && v <= 47) {
      pen_.bg = v - 40;
    } else if (rules_.truecolor && (v == 38 || v == 48) && k + 4 < p.size() && p[k + 1] == 2) {
      // Red, green and blue are packed as in cga_rgb: 170, 85, 0 makes AA5500, PC colour 6, stored
      // as ANSI 3. A background may only be one of the first eight.
      const auto rgb = static_cast<std::uint32_t>(p[k + 2] << 16 | p[k + 3] << 8 | p[k + 4]);
      int found = -1;
      for (int c = 0; c < (v == 38 ? 16 : 8); ++c) {
        if (cga_rgb[c] == rgb) found = c;
      }
      if (found < 0) error("not a CGA colour");
      (v == 38 ? pen_.fg : pen_.bg) = found < 0 ? default_colour : ansi_of_pc(found);
      // Skips the 2 and the three colour parts, which would otherwise be read as SGR codes of
      // their own.
      k += 4;
    } else {
      error("SGR " + std::to_string(v));
    }
  }
  pen_known_ = true;
}

void screen_model::csi(char final) {
  const bool is_private = !params_.empty() && params_[0] == '?';
  // The "?" has to go before param() is used, since a parameter with a non-digit in it reads as
  // the fallback.
  if (is_private) params_.erase(0, 1);
  if (rules_.strict && strict_csi(final, is_private)) return;  // done there, or a shape only
  // A count that is missing or 0 means 1, as terminals take it.
  const int n = std::max(1, param(0, 1));
  // Any move also cancels a pending wrap, so the next glyph lands where the cursor was put and not
  // on the line below.
  auto clamp_cursor = [this] {
    row_ = std::clamp(row_, 0, screen_rows - 1);
    column_ = std::clamp(column_, 0, screen_columns - 1);
    wrap_pending_ = false;
  };
  if (!intermediates_.empty()) {
    if (intermediates_ == " " && final == 'q') {
      cursor_shape_ = param(0, 0);
    } else {
      ++unknown_;
    }
    return;
  }
  if (is_private) {
    if (final != 'h' && final != 'l') {
      ++unknown_;
      return;
    }
    const bool on = final == 'h';
    for (std::size_t i = 0;; ++i) {
      // The -1 ends the loop at the first missing or empty parameter, so one sequence can switch
      // several modes, as in "?7;25h".
      const int mode = param(i, -1);
      if (mode < 0) break;
      if (mode == 25) {
        cursor_visible_ = on;
        visibility_ = on ? 1 : 0;
      } else if (mode == 7)
        autowrap_ = on;
      else if (mode == 1049 || mode == 47 || mode == 1047)
        alternate_ = true;
      else if (mode != 12 && mode != 1 && mode != 2026)
        ++unknown_;
    }
    return;
  }
  switch (final) {
    case 'A':
      row_ -= n;
      clamp_cursor();
      break;
    case 'B':
      row_ += n;
      clamp_cursor();
      break;
    case 'C':
      column_ += n;
      clamp_cursor();
      break;
    case 'D':
      column_ -= n;
      clamp_cursor();
      break;
    case 'E':
      row_ += n;
      column_ = 0;
      clamp_cursor();
      break;
    case 'F':
      row_ -= n;
      column_ = 0;
      clamp_cursor();
      break;
    case 'G':
    case '`':
      column_ = n - 1;
      clamp_cursor();
      break;
    case 'd':
      row_ = n - 1;
      clamp_cursor();
      break;
    case 'H':
    case 'f':
      // Positions are sent counting from 1 and kept from 0: "5;10H" is row 4, column 9. A bare H
      // goes to the top left.
      row_ = std::max(1, param(0, 1)) - 1;
      column_ = std::max(1, param(1, 1)) - 1;
      clamp_cursor();
      break;
    case 'J': {
      const int mode = param(0, 0);
      if (mode == 2 || mode == 3) {
        for (int r = 0; r < screen_rows; ++r) erase(r, 0, screen_columns);
      } else if (mode == 0) {
        erase(row_, column_, screen_columns);
        for (int r = row_ + 1; r < screen_rows; ++r) erase(r, 0, screen_columns);
      } else if (mode == 1) {
        for (int r = 0; r < row_; ++r) erase(r, 0, screen_columns);
        // The cell under the cursor is erased as well, hence the + 1 on an end that is not
        // included.
        erase(row_, 0, column_ + 1);
      }
      break;
    }
    case 'K': {
      const int mode = param(0, 0);
      const int at = std::min(column_, screen_columns - 1);  // beyond the margin, the last column
      if (mode == 0)
        erase(row_, at, screen_columns);
      else if (mode == 1)
        erase(row_, 0, at + 1);
      else
        erase(row_, 0, screen_columns);
      break;
    }
    case 'X': {
      const int at = std::min(column_, screen_columns - 1);
      erase(row_, at, at + n);
      break;
    }
    case '@': {
      auto* line = &cells_[static_cast<std::size_t>(row_ * screen_columns)];
      // Runs from the right so that each cell is read before it is overwritten. Inserting 2 at
      // column 5 puts the old cell 5 into 7 and blanks 5 and 6. Case P closes a gap and so runs
      // from the left.
      for (int c = screen_columns - 1; c >= column_; --c)
        line[c] = c - n >= column_ ? line[c - n] : screen_cell{U' ', pen_.fg, pen_.bg, false};
      break;
    }
    case 'P': {
      auto* line = &cells_[static_cast<std::size_t>(row_ * screen_columns)];
      for (int c = column_; c < screen_columns; ++c)
        line[c] = c + n < screen_columns ? line[c + n] : screen_cell{U' ', pen_.fg, pen_.bg, false};
      break;
    }
    case 'b':
      // Going through print() gives the repeats the present pen and the same behaviour at the
      // margin as glyphs sent one by one.
      for (int i = 0; i < n; ++i) print(last_glyph_);
      break;
    case 'm':
      sgr();
      pen_known_ = true;
      break;
    case 'r':  // a scrolling region: only the whole screen is expected
      row_ = 0;
      column_ = 0;
      wrap_pending_ = false;
      if (param(0, 1) != 1 || param(1, screen_rows) != screen_rows) ++unknown_;
      break;
    case 'h':
    case 'l':
    case 't':  // window operations: nothing on the screen
      break;
    default:
      ++unknown_;
  }
}

void screen_model::sgr() {
  // Split on ';' (and ':'); an empty parameter stands for 0.
  std::vector<int> p{0};
  // The list starts with one 0, so a bare "m" is a reset.
  for (const char c : params_) {
    if (c == ';' || c == ':') {
      p.push_back(0);
    } else if (c >= '0' && c <= '9') {
      p.back() = p.back() * 10 + (c - '0');
    }
  }
  for (std::size_t i = 0; i < p.size(); ++i) {
    const int v = p[i];
    if (v == 0)
      pen_ = screen_cell{};
    else if (v == 5 || v == 6)
      pen_.blink = true;
    else if (v == 25)
      pen_.blink = false;
    else if (v >= 30 && v <= 37)
      pen_.fg = v - 30;
    else if (v == 39)
      pen_.fg = default_colour;
    else if (v >= 40 && v <= 47)
      pen_.bg = v - 40;
    else if (v == 49)
      pen_.bg = default_colour;
    else if (v >= 90 && v <= 97)
      pen_.fg = v - 90 + 8;
    else if (v >= 100 && v <= 107)
      pen_.bg = v - 100;
    else if ((v == 38 || v == 48) && i + 2 < p.size() && p[i + 1] == 5) {
      const int c = p[i + 2];
      if (v == 38)
        pen_.fg = c < 16 ? c : (++unknown_, c);
      else
        pen_.bg = c < 8 ? c : (++unknown_, c);
      // Steps over the 5 and the colour number; otherwise "38;5;5" would also turn blink on.
      i += 2;
    } else {
      ++unknown_;  // bold, reverse, underline or true colour: not expected from either program
    }
  }
}

model_screen screen_model::screen() const {
  model_screen s;
  s.cells = cells_;
  for (screen_cell& cell : s.cells) {
    // A blank shows no foreground, yet erase() and print() store the pen's. Giving them all the
    // same one keeps two screens that look alike equal.
    if (cell.glyph == U' ') cell.fg = 7;
  }
  s.cursor_shown = cursor_visible_;
  s.cursor_row = row_;
  s.cursor_column = column_;
  s.cursor_shape = cursor_shape_;
  s.cursor_colour = cursor_colour_;
  return s;
}

}  // namespace bench
