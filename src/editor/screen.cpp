/*
 * Paints the editor's 80-column screen and the parts of it that change later. draw_screen lays the
 * frame, the logo and the title lines, then the entries and the pointer; after that an entry or
 * the pointer can be redrawn alone. Texts with graphic glyphs pass through cp437_text, which makes
 * each character one byte, so that string lengths match columns. draw_title_lines sets no colour
 * and takes the one in force.
 */
#include <cstdint>

#include "console/console.hpp"
#include "editor/editor.hpp"
#include "screen/cp437.hpp"

namespace telk {
namespace {

// The text must not be longer than 72 characters, as the subtraction is unsigned. An odd gap puts
// the extra space on the left: 35 characters get (72 - 35 + 1) / 2 = 19 before and 18 after.
std::string centred(std::string_view text) {
  const std::size_t before = (72 - text.size() + 1) / 2;
  std::string line(before, ' ');
  line += text;
  line.resize(72, ' ');
  return line;
}

// The screen's texts are made on first use, not at start-up: nothing runs before main.

// TELK 1.2 in block letters with a single-line shadow.
const std::array<std::string, 6>& logo_lines() {
  static const std::array<std::string, 6> text_lines = {
      cp437_text("  ████████┐ ████████┐ ██┐       ██┐  ██┐          ████┐       ███████┐  "),
      cp437_text("  └──██┌──┘ ██┌─────┘ ██│       ██│ ██┌┘          └─██│       └────██│  "),
      cp437_text("     ██│    ██████┐   ██│       █████┌┘             ██│       ███████│  "),
      cp437_text("     ██│    ██┌───┘   ██│       ██┌─██┐             ██│       ██┌────┘  "),
      cp437_text("     ██│    ████████┐ ████████┐ ██│  ██┐          ██████┐ ██┐ ███████┐  "),
      cp437_text("     └─┘    └───────┘ └───────┘ └─┘  └─┘          └─────┘ └─┘ └──────┘  "),
  };
  return text_lines;
}

// Five columns wide, 9 to 13 on its row, which the five spaces in erase_pointer must match.
const std::string& POINTER_MARK() {
  static const std::string mark = cp437_text("════►");
  return mark;
}

void draw_bar(int row) {
  MOVE_CURSOR(row, 1);
  PUT_TEXT("  ", false);
  PUT_TEXT(std::string(76, '\xDB'), false);
  PUT_TEXT("  ", true);
}

// Walls on columns 1 to 4 and 77 to 80 leave 5 to 76 free, the 72 columns that the logo and title
// lines fill.
void draw_sides(int row) {
  MOVE_CURSOR(row, 1);
  PUT_TEXT(cp437_text("  ██"), true);
  MOVE_CURSOR(row, 77);
  PUT_TEXT(cp437_text("██  "), true);
}

const std::array<std::string, 3>& title_lines() {
  static const std::array<std::string, 3> text_lines = {
      centred("THE TELK GENERATOR V1.2 CONFIGURATION PROGRAM"),
      centred("SETUP FOR THE BULLETIN BOARD SYSTEM"),
      centred("SETTINGS ARE KEPT IN TELK_12.CFG"),
  };
  return text_lines;
}

}  // namespace

void draw_title_lines(int first_row) {
  for (std::size_t line = 0; line < title_lines().size(); ++line) {
    MOVE_CURSOR(first_row + static_cast<int>(line), 5);
    PUT_TEXT(title_lines()[line], true);
  }
}

std::string cp437_text(std::string_view utf8) {
  std::string bytes;
  // A malformed or unmapped character becomes a question mark. Each pass drops glyph.length bytes,
  // which must be at least 1 for the loop to end.
  while (!utf8.empty()) {
    const utf8_bytes glyph = utf8_character(utf8);
    const auto byte =
        glyph.status == utf8_status::ok ? cp437_from_unicode(glyph.code_point) : std::nullopt;
    bytes += static_cast<char>(byte.value_or('?'));
    utf8.remove_prefix(glyph.length);
  }
  return bytes;
}

void draw_entry(const CONFIG_RECORD& config, const setting_field& field) {
  SET_COLOR(2, 0);
  MOVE_CURSOR(field.row, 15);
  PUT_TEXT(field.label, false);
  SET_COLOR(1, 0);
  switch (field.entry) {
    case entry_kind::text:
      PUT_TEXT(config.*field.text, true);
      break;
    case entry_kind::number:
      PUT_NUMBER(static_cast<std::int16_t>(field.get(config)), true);
      break;
    case entry_kind::on_off:
      // The space before ON makes both words three wide, so either one covers the other.
      PUT_TEXT(field.get(config) != 0 ? " ON" : "OFF", true);
      break;
    case entry_kind::none:
      break;
  }
}

void draw_pointer(int row) {
  SET_COLOR(15, 0);
  MOVE_CURSOR(row, 9);
  PUT_TEXT(POINTER_MARK(), true);
}

// Every row from the first entry to the last, also those between entries.
void erase_pointer() {
  for (int row = FIELD_ROWS.front()->row; row <= FIELD_ROWS.back()->row; ++row) {
    MOVE_CURSOR(row, 9);
    PUT_TEXT("     ", true);
  }
}

void draw_screen(const CONFIG_RECORD& config) {
  SET_COLOR(8, 0);
  MOVE_CURSOR(1, 1);
  PUT_TEXT(std::string(80, ' '), true);
  draw_bar(2);
  for (int row = 3; row <= 9; ++row) draw_sides(row);
  draw_bar(10);
  for (int row = 11; row <= 17; ++row) draw_sides(row);
  draw_bar(18);
  for (int row = 19; row <= 22; ++row) draw_sides(row);
  draw_bar(23);
  MOVE_CURSOR(24, 1);
  PUT_TEXT(std::string(80, ' '), false);

  SET_COLOR(4, 0);
  MOVE_CURSOR(3, 5);
  PUT_TEXT(std::string(72, ' '), true);
  // Six logo lines on rows 4 to 9, below the blank row 3, end just above the bar on row 10.
  for (int line = 0; line < 6; ++line) {
    MOVE_CURSOR(4 + line, 5);
    PUT_TEXT(logo_lines()[static_cast<std::size_t>(line)], true);
  }

  draw_title_lines(19);
  MOVE_CURSOR(22, 5);
  PUT_TEXT(std::string(72, ' '), true);

  for (const setting_field* field : FIELD_ROWS) draw_entry(config, *field);
  draw_pointer(FIELD_ROWS.front()->row);
}

}  // namespace telk
