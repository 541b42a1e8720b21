// The ncurses side of the benchmark: paints the screens of a frames file one after another, the
// first at start and each further one when a byte arrives on standard input, as a careful
// ncurses program would (one colour pair per colour, every cell set, one refresh per screen).
// After each refresh it writes one byte to descriptor 3, so the benchmark knows where a
// screen's bytes end. Run it with a terminfo entry that has no alternate screen.

// Before curses.h, whose macros (erase, move) would reach into it.
#include <ncursesw/curses.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <vector>

#include "frames_file.hpp"

namespace {

using bench::screen_cell;

short pair_of(const screen_cell& cell) {
  const int fg = cell.fg < 0 ? 7 : cell.fg;
  const int bg = cell.bg < 0 ? 0 : cell.bg;
  return static_cast<short>(1 + fg * 8 + bg);
}

cchar_t cchar_of(const screen_cell& cell) {
  cchar_t c{};
  const wchar_t text[2] = {static_cast<wchar_t>(cell.glyph), L'\0'};
  setcchar(&c, text, cell.blink ? A_BLINK : A_NORMAL, pair_of(cell), nullptr);
  return c;
}

// Clearing then costs nothing for the commonest blank, as with any program that sets its
// background.
screen_cell commonest_blank(const bench::model_screen& s) {
  std::array<int, 16 * 8> count{};
  auto index = [](const screen_cell& c) {
    return static_cast<std::size_t>((c.fg < 0 ? 7 : c.fg) * 8 + (c.bg < 0 ? 0 : c.bg));
  };
  for (const screen_cell& c : s.cells) {
    if (c.glyph == U' ' && !c.blink) ++count[index(c)];
  }
  std::size_t best = 7 * 8;
  for (std::size_t i = 0; i < count.size(); ++i) {
    if (count[i] > count[best]) best = i;
  }
  return screen_cell{U' ', static_cast<int>(best / 8), static_cast<int>(best % 8), false};
}

int shape_now = 0;

void paint(const bench::model_screen& s) {
  const cchar_t background = cchar_of(commonest_blank(s));
  wbkgrndset(stdscr, &background);
  std::array<cchar_t, bench::screen_columns + 1> line{};
  for (int row = 0; row < bench::screen_rows; ++row) {
    for (int column = 0; column < bench::screen_columns; ++column)
      line[static_cast<std::size_t>(column)] = cchar_of(s.at(row, column));
    mvadd_wchnstr(row, 0, line.data(), bench::screen_columns);
  }
  if (s.cursor_shown) {
    move(s.cursor_row, s.cursor_column);
    leaveok(stdscr, FALSE);
  } else {
    leaveok(stdscr, TRUE);
  }
  curs_set(s.cursor_shown ? 1 : 0);
  refresh();
  if (s.cursor_shown && s.cursor_shape != shape_now) {
    // The shape as the editor sets it; xterm's entry names it Ss.
    char* ss = tigetstr("Ss");
    if (ss != nullptr && ss != reinterpret_cast<char*>(-1)) {
      std::fputs(tiparm(ss, s.cursor_shape), stdout);
      std::fflush(stdout);
      shape_now = s.cursor_shape;
    }
  }
  [[maybe_unused]] const ssize_t n = write(3, "k", 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<bench::model_screen> screens;
  if (argc != 2 || !bench::read_frames(argv[1], screens) || screens.empty()) {
    std::fprintf(stderr, "usage: telk-bench-curses FRAMES\n");
    return 2;
  }
  std::setlocale(LC_ALL, "");
  if (newterm(nullptr, stdout, stdin) == nullptr) return 1;
  raw();
  noecho();
  nonl();
  start_color();
  // Pair 0 as the terminal's own colours, so the reset after each refresh is short; every cell
  // uses a pair of its own anyway.
  use_default_colors();
  for (int fg = 0; fg < 16; ++fg) {
    for (int bg = 0; bg < 8; ++bg)
      init_pair(static_cast<short>(1 + fg * 8 + bg), static_cast<short>(fg),
                static_cast<short>(bg));
  }
  paint(screens[0]);
  for (std::size_t i = 1; i < screens.size(); ++i) {
    char byte = 0;
    if (read(0, &byte, 1) != 1) break;
    paint(screens[i]);
  }
  char byte = 0;
  [[maybe_unused]] const ssize_t n = read(0, &byte, 1);
  // The terminal's modes back; no further bytes, so the last screen stays as painted.
  reset_shell_mode();
  return 0;
}
