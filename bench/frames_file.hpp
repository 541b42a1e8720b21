#pragma once
// Screens handed from the benchmark to its ncurses painter, as plain text: per screen one line
// "visible row column shape", then one line per cell "glyph fg bg blink" (glyph in hex).

#include <cstdio>
#include <string>
#include <vector>

#include "support/screen_model.hpp"

namespace bench {

inline bool write_frames(const std::string& path, const std::vector<model_screen>& screens) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::fprintf(f, "%zu\n", screens.size());
  for (const model_screen& s : screens) {
    std::fprintf(f, "%d %d %d %d\n", s.cursor_shown ? 1 : 0, s.cursor_row, s.cursor_column,
                 s.cursor_shape);
    for (const screen_cell& c : s.cells) {
      std::fprintf(f, "%x %d %d %d\n", static_cast<unsigned>(c.glyph), c.fg, c.bg, c.blink ? 1 : 0);
    }
  }
  return std::fclose(f) == 0;
}

inline bool read_frames(const std::string& path, std::vector<model_screen>& screens) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return false;
  std::size_t count = 0;
  // NOLINTNEXTLINE(cert-err34-c): the benchmark reads back only the file it wrote
  bool ok = std::fscanf(f, "%zu", &count) == 1;
  for (std::size_t i = 0; ok && i < count; ++i) {
    model_screen s;
    int visible = 0;
    // NOLINTNEXTLINE(cert-err34-c)
    ok = std::fscanf(f, "%d %d %d %d", &visible, &s.cursor_row, &s.cursor_column,
                     &s.cursor_shape) == 4;
    s.cursor_shown = visible != 0;
    for (screen_cell& c : s.cells) {
      unsigned glyph = 0;
      int blink = 0;
      // NOLINTNEXTLINE(cert-err34-c)
      if (!ok || std::fscanf(f, "%x %d %d %d", &glyph, &c.fg, &c.bg, &blink) != 4) {
        ok = false;
        break;
      }
      c.glyph = glyph;
      c.blink = blink != 0;
    }
    screens.push_back(s);
  }
  std::fclose(f);
  return ok;
}

}  // namespace bench
