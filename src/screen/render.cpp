#include "screen/render.hpp"

#include <array>
#include <cstddef>
#include <cstdlib>

#include "screen/cursor_look.hpp"
#include "screen/palette.hpp"
#include "screen/sequences.hpp"

namespace telk {
namespace {

// A short escape sequence built on the stack, so candidates can be compared by length. The
// longest the painter makes (a full true-colour SGR) is 40 bytes; one that would pass
// the end is a fault of ours, and stops the program (its signal gives the terminal back)
// rather than write past the buffer.
struct seq {
  std::array<char, 64> data;  // only the first `size` are ever read
  int size = 0;
  void put(char c) {
    if (static_cast<std::size_t>(size) >= data.size()) std::abort();
    data[static_cast<std::size_t>(size++)] = c;
  }
  void put(std::string_view s) {
    for (char c : s) put(c);
  }
  void number(int n) {
    if (n >= 10) number(n / 10);
    put(static_cast<char>('0' + n % 10));
  }
  std::string_view view() const { return {data.data(), static_cast<std::size_t>(size)}; }
};

int digits(int n) {
  return n >= 100 ? 3 : n >= 10 ? 2 : 1;
}

// CSI n <final>, the 1 left out as every terminal defaults it.
void csi_count(seq& s, int n, char final) {
  s.put(sequences::csi);
  if (n != 1) s.number(n);
  s.put(final);
}
int csi_count_size(int n) {
  return 3 + (n != 1 ? digits(n) : 0);
}

struct pen_colour {
  int fg = 7, bg = 0;
  bool blink = false;
  bool known = false;
  int attribute() const { return (blink ? 0x80 : 0) | bg << 4 | fg; }
};

// What a cell needs of the pen; a blank shows no foreground, so any will do.
struct pen_need {
  int fg, bg;
  bool blink;
  bool any_fg;
};

pen_need need_of(std::uint8_t attribute, bool blank) {
  return {attribute & 0x0F, (attribute >> 4) & 0x07, (attribute & 0x80) != 0, blank};
}

pen_colour pen_for(const pen_colour& from, const pen_need& need) {
  return {need.any_fg && from.known ? from.fg : need.fg, need.bg, need.blink, true};
}

void put_colour(seq& s, int colour, bool background, bool truecolor) {
  if (truecolor) {
    const rgb_colour& c = cga_rgb[static_cast<std::size_t>(colour)];
    s.put(background ? "48;2;" : "38;2;");
    s.number(c.red);
    s.put(sequences::parameter_separator);
    s.number(c.green);
    s.put(sequences::parameter_separator);
    s.number(c.blue);
  } else if (background) {
    s.number(40 + ansi_of_cga[static_cast<std::size_t>(colour % 8)]);
  } else {
    // Bright colours as 90-97: bold would not brighten on many terminals.
    s.number((colour < 8 ? 30 : 90) + ansi_of_cga[static_cast<std::size_t>(colour % 8)]);
  }
}

// The shortest SGR from one pen to another: only the parts that changed, or a reset when that
// is shorter (or the old state is unknown, as another program may have left bold or reverse on).
void sgr(seq& out, const pen_colour& from, const pen_colour& to, bool truecolor) {
  seq reset;
  reset.put(sequences::reset_attributes_and);
  put_colour(reset, to.fg, false, truecolor);
  reset.put(sequences::parameter_separator);
  put_colour(reset, to.bg, true, truecolor);
  if (to.blink) reset.put(";5");
  reset.put(sequences::set_attributes_final);
  if (!from.known) {
    out = reset;
    return;
  }
  seq changes;
  changes.put(sequences::csi);
  bool any = false;
  auto separate = [&] {
    if (any) changes.put(sequences::parameter_separator);
    any = true;
  };
  if (to.fg != from.fg) {
    separate();
    put_colour(changes, to.fg, false, truecolor);
  }
  if (to.bg != from.bg) {
    separate();
    put_colour(changes, to.bg, true, truecolor);
  }
  if (to.blink != from.blink) {
    separate();
    changes.put(to.blink ? "5" : "25");
  }
  changes.put(sequences::set_attributes_final);
  if (!any) {
    out.size = 0;
  } else {
    out = changes.size <= reset.size ? changes : reset;
  }
}

struct cursor_place {
  int row = -1;          // -1 unknown
  int column = -1;       // where we put it; 81 after column 80 was written
  bool certain = false;  // false: a glyph's width or the right margin may have moved it elsewhere
};

void cup(seq& s, int row, int column) {
  s.put(sequences::csi);
  if (row != 1) s.number(row);
  if (column != 1) {
    s.put(sequences::parameter_separator);
    s.number(column);
  }
  s.put(sequences::cursor_position_final);
}

// The column part of a move, once the row is right.
void horizontal(seq& s, const cursor_place& from, int column) {
  seq best;
  cup(best, 25, 80);  // longer than any horizontal move
  auto consider = [&best](const seq& candidate) {
    if (candidate.size < best.size) best = candidate;
  };
  if (from.certain && from.column == column) {
    best.size = 0;
  } else {
    if (from.certain && from.column >= 1 && from.column <= screen_columns) {
      seq rel;
      csi_count(
          rel, column > from.column ? column - from.column : from.column - column,
          column > from.column ? sequences::cursor_right_final : sequences::cursor_left_final);
      consider(rel);
      if (column < from.column && from.column - column <= 3) {
        seq back;
        for (int c = column; c < from.column; ++c) back.put(sequences::backspace_byte);
        consider(back);
      }
    }
    seq cha;
    csi_count(cha, column, sequences::cursor_column_final);
    consider(cha);
    seq cr;
    cr.put(sequences::carriage_return_byte);
    if (column > 1) csi_count(cr, column - 1, sequences::cursor_right_final);
    consider(cr);
  }
  for (int i = 0; i < best.size; ++i) s.put(best.data[static_cast<std::size_t>(i)]);
}

// The cheapest move to (row, column). The row is never in doubt: autowrap is off, so no glyph
// can move the cursor to another row.
void best_move(seq& best, const cursor_place& from, int row, int column) {
  best.size = 0;
  cup(best, row, column);
  if (from.row < 1) return;
  auto consider = [&best](const seq& candidate) {
    if (candidate.size < best.size) best = candidate;
  };
  seq vertical;
  if (row != from.row)
    csi_count(vertical, row > from.row ? row - from.row : from.row - row,
              row > from.row ? sequences::cursor_down_final : sequences::cursor_up_final);
  horizontal(vertical, from, column);
  consider(vertical);
  // CR LF reaches column 1 of a lower row also where the output adds a CR to each LF.
  if (row > from.row && row - from.row <= 4) {
    seq line_moves;
    line_moves.put(sequences::carriage_return_byte);
    for (int i = from.row; i < row; ++i) line_moves.put(sequences::line_feed_byte);
    if (column > 1) csi_count(line_moves, column - 1, sequences::cursor_right_final);
    consider(line_moves);
  }
}

struct cell_painter {
  std::string& out;
  const terminal_caps& caps;
  const glyph_forms& glyphs;
  const cell_grid& want;
  std::array<bool, screen_rows * screen_columns> changed{};
  pen_colour pen;
  cursor_place cursor;

  static std::size_t index(int row, int column) {
    return static_cast<std::size_t>((row - 1) * screen_columns + (column - 1));
  }
  bool is_blank(std::uint8_t character) const {
    const glyph_form& g = glyphs.glyph[character];
    return g.size == 1 && g.bytes[0] == ' ';
  }
  // Cells with equal keys look the same; a blank's foreground cannot be seen.
  int key_of(const screen_cell& cell) const {
    if (is_blank(cell.character)) return 0x10000 | (cell.attribute & 0xF0);
    return glyphs.same_as[cell.character] << 8 | cell.attribute;
  }
  pen_need need_at(int row, int column) const {
    const screen_cell& cell = want.at(row, column);
    return need_of(cell.attribute, is_blank(cell.character));
  }

  int sgr_size(pen_colour& from, const pen_need& need) const {
    const pen_colour to = pen_for(from, need);
    seq s;
    sgr(s, from, to, caps.truecolor);
    from = to;
    return s.size;
  }
  void set_pen(const pen_need& need) {
    const pen_colour to = pen_for(pen, need);
    if (pen.known && to.fg == pen.fg && to.bg == pen.bg && to.blink == pen.blink) return;
    seq s;
    sgr(s, pen, to, caps.truecolor);
    out.append(s.view());
    pen = to;
  }

  void put_glyph(int row, int column) {
    const screen_cell& cell = want.at(row, column);
    set_pen(need_of(cell.attribute, is_blank(cell.character)));
    const glyph_form& g = glyphs.glyph[cell.character];
    out.append(g.text());
    ++cursor.column;
    // Past a wide-looking glyph or the right margin, only an absolute move is trusted.
    if (g.size != 1 || cursor.column > screen_columns) cursor.certain = false;
  }

  // Puts the cursor at (row, column), by a move or by rewriting the few cells before it when
  // that is cheaper. `target` is the pen the next cell needs, if one is written there; a run of
  // glyphs carries on where the last one left the cursor, whatever its width.
  void go_to(int row, int column, const pen_need* target) {
    if (cursor.row == row && cursor.column == column && (cursor.certain || target)) return;
    seq move;
    best_move(move, cursor, row, column);
    pen_colour after_move = pen;
    const int move_cost = move.size + (target ? sgr_size(after_move, *target) : 0);
    if (cursor.certain && cursor.row == row && cursor.column < column &&
        column - cursor.column < move_cost) {
      pen_colour p = pen;
      int cost = 0;
      bool narrow = true;
      for (int c = cursor.column; c < column && narrow; ++c) {
        const glyph_form& g = glyphs.glyph[want.at(row, c).character];
        narrow = g.size == 1;
        cost += sgr_size(p, need_at(row, c)) + g.size;
      }
      if (target) cost += sgr_size(p, *target);
      if (narrow && cost < move_cost) {
        while (cursor.column < column) put_glyph(row, cursor.column);
        return;
      }
    }
    out.append(move.view());
    cursor = {row, column, true};
  }

  // Paints the changed cell at (row, column) and maybe more of its row; returns the next column
  // to look at.
  int paint_from(int row, int column) {
    const screen_cell& cell = want.at(row, column);
    const bool blank = is_blank(cell.character);
    const pen_need need = need_of(cell.attribute, blank);
    go_to(row, column, &need);
    const bool erasable =
        blank && caps.erase_characters && caps.back_colour_erase && (cell.attribute & 0x80) == 0;
    // Some terminals (tmux) repeat only an ASCII character and drop the rest.
    const glyph_form& g = glyphs.glyph[cell.character];
    const bool repeatable =
        caps.repeat && g.size == 1 && static_cast<std::uint8_t>(g.bytes[0]) < 0x80;
    if (!repeatable && !erasable) {
      put_glyph(row, column);
      return column + 1;
    }
    // A stretch of cells that look the same as this one, unchanged ones included: repeating or
    // erasing over them costs next to nothing.
    const int k = key_of(cell);
    int last = column;
    int prefix = 0;  // changed cells in a row from `column`
    bool in_prefix = true;
    for (int c = column; c <= screen_columns && key_of(want.at(row, c)) == k; ++c) {
      const bool ch = changed[index(row, c)];
      if (ch) last = c;
      in_prefix = in_prefix && ch;
      if (in_prefix) ++prefix;
    }
    const int n = last - column + 1;
    const int glyph_size = g.size;
    // Covering the same cells one by one, with a guess at the skip over unchanged ones.
    const int plain_cost = prefix * glyph_size + (n > prefix ? 3 : 0);
    int rep_cost = plain_cost;
    if (repeatable && n >= 2) rep_cost = glyph_size + csi_count_size(n - 1);
    int erase_cost = plain_cost;
    if (erasable && n >= 2) {
      erase_cost = csi_count_size(n);
      if (last < screen_columns && changed[index(row, last + 1)]) {
        seq on;
        best_move(on, cursor, row, last + 1);
        erase_cost += on.size;
      }
    }
    if (erase_cost < plain_cost && erase_cost <= rep_cost) {
      set_pen(need);
      seq ech;
      csi_count(ech, n, sequences::erase_characters_final);
      out.append(ech.view());
      return last + 1;  // the cursor stays where the erase began
    }
    if (rep_cost < plain_cost) {
      put_glyph(row, column);
      seq rep;
      csi_count(rep, n - 1, sequences::repeat_character_final);
      out.append(rep.view());
      cursor.column += n - 1;
      if (cursor.column > screen_columns) cursor.certain = false;
      return last + 1;
    }
    for (int c = column; c < column + prefix; ++c) put_glyph(row, c);
    return column + prefix;
  }

  // Clears the terminal in the colours of the most common blank, so those cells need no
  // painting; `shown` then holds such blanks. Blink stays off: some terminals would erase with
  // it, others not.
  void clear(cell_grid& shown) {
    std::array<int, 128> blanks{};
    for (const screen_cell& cell : want.cells) {
      if (is_blank(cell.character) && cell.attribute < 0x80) ++blanks[cell.attribute];
    }
    std::size_t best = want.cells[0].attribute & 0x7F;
    for (std::size_t a = 0; a < blanks.size(); ++a) {
      if (blanks[a] > blanks[best]) best = a;
    }
    set_pen(need_of(static_cast<std::uint8_t>(best), true));
    out += sequences::home;
    out += sequences::erase_display;
    cursor = {1, 1, true};
    shown.cells.fill(screen_cell{' ', static_cast<std::uint8_t>(pen.attribute())});
  }

  void mark_changed(const cell_grid& shown, bool paint_all) {
    for (std::size_t i = 0; i < want.cells.size(); ++i) {
      const screen_cell& now = want.cells[i];
      const screen_cell& before = shown.cells[i];
      changed[i] = paint_all || (!(now == before) && key_of(now) != key_of(before));
    }
  }

  void paint_changed(int row_count) {
    for (int row = 1; row <= row_count; ++row) {
      for (int column = 1; column <= screen_columns;) {
        column = changed[index(row, column)] ? paint_from(row, column) : column + 1;
      }
    }
  }
};

pen_colour pen_of(int attribute) {
  if (attribute < 0 || attribute > 0xFF) return {};
  return {attribute & 0x0F, (attribute >> 4) & 0x07, (attribute & 0x80) != 0, true};
}

int clamp(int value, int low, int high) {
  return value < low ? low : value > high ? high : value;
}

// Where the terminal's cursor is known to stand.
cursor_place cursor_of(const shown_screen& shown) {
  cursor_place cursor;
  if (shown.cursor_row >= 1 && shown.cursor_row <= screen_rows) {
    cursor.row = shown.cursor_row;
    cursor.certain = shown.cursor_column >= 1 && shown.cursor_column <= screen_columns;
    cursor.column = cursor.certain ? shown.cursor_column : -1;
  }
  return cursor;
}

}  // namespace

std::string render_frame(shown_screen& shown, const screen_frame& frame,
                         const terminal_caps& caps) {
  std::string out;
  out.reserve(4096);
  if (!frame.cursor_shown && shown.cursor_shown != 0) out += sequences::hide_cursor;
  const int row_count = clamp(frame.row_count, 1, screen_rows);
  const int cursor_row = clamp(frame.cursor_row, 1, row_count);
  const int cursor_column = clamp(frame.cursor_column, 1, screen_columns);
  // The grid, or the grid with the cell under the cursor marked: what the terminal then shows.
  const bool mark = frame.cursor_shown && caps.mark_cursor_cell &&
                    frame.cursor_shape == cursor_shape_mode::underline;
  cell_grid marked;
  if (mark) {
    marked = *frame.cells;
    std::uint8_t& attribute = marked.at(cursor_row, cursor_column).attribute;
    attribute = cursor_mark(attribute);
  }
  const cell_grid& want = mark ? marked : *frame.cells;
  cell_painter painter{out,
                       caps,
                       glyph_set(caps.glyphs, caps.c1_controls_act),
                       want,
                       {},
                       pen_of(shown.attribute),
                       cursor_of(shown)};
  const bool clear = frame.clear_terminal || !shown.valid;
  if (clear) painter.clear(shown.cells);
  // Without back-colour erase a clear leaves default colours: every cell is painted after it.
  painter.mark_changed(shown.cells, clear && !caps.back_colour_erase);
  painter.paint_changed(row_count);
  if (frame.cursor_shown) painter.go_to(cursor_row, cursor_column, nullptr);
  shown.cells = want;
  shown.valid = true;
  shown.attribute = painter.pen.known ? painter.pen.attribute() : -1;
  shown.cursor_row = painter.cursor.row;
  shown.cursor_column = painter.cursor.certain ? painter.cursor.column : -1;
  if (frame.cursor_shown) shape_and_show_cursor(out, shown, frame, caps);
  shown.cursor_shown = frame.cursor_shown ? 1 : 0;
  return out;
}

}  // namespace telk
