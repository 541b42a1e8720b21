#pragma once
// The editor: its one screen, the key loop over the four entries, the save question and the
// closing screen.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "settings/config.hpp"

namespace telk {

class TERMINAL;

enum class FIELD_KIND { TEXT, NUMBER, SWITCH };

struct FIELD_ROW {
  int row;
  std::string_view label;  // written at column 15
  int entry_column;        // where typing starts
  int blanked_width;       // from the entry column to column 76
  FIELD_KIND kind;
  // The setting the entry shows and edits: a name for a text entry, a number otherwise.
  std::string CONFIG_RECORD::*text;
  std::int16_t CONFIG_RECORD::*number;
};

// The editable entries, in pointer order and from the top down.
inline constexpr std::array<FIELD_ROW, 4> FIELD_ROWS = {{
    {12, "SYSOP NAME:  ", 28, 49, FIELD_KIND::TEXT, &CONFIG_RECORD::SYSOP_NAME, nullptr},
    {13, "BBS NAME:  ", 26, 51, FIELD_KIND::TEXT, &CONFIG_RECORD::BBS_NAME, nullptr},
    {15, "VIZIRIDU DATA FILE NUMBER (1 TO 40): ", 53, 24, FIELD_KIND::NUMBER, nullptr,
     &CONFIG_RECORD::DATA_FILE_NUMBER},
    {16, "SOUNDS:  ", 24, 0, FIELD_KIND::SWITCH, nullptr, &CONFIG_RECORD::SOUNDS},
}};

// Each entry points at a setting of its own kind, and the rows run downwards, which the pointer's
// eraser relies on.
constexpr bool fields_well_formed() {
  int previous_row = 0;
  for (const FIELD_ROW& field : FIELD_ROWS) {
    const bool text = field.kind == FIELD_KIND::TEXT;
    if (text != (field.text != nullptr) || text == (field.number != nullptr)) return false;
    if (field.row <= previous_row) return false;
    previous_row = field.row;
  }
  return true;
}
static_assert(fields_well_formed());

// The title and the two banner lines, 72 characters each, from column 5 of this row down; the
// editor screen and the closing box both show them.
void draw_title_lines(int first_row);

void DRAW_SCREEN(const CONFIG_RECORD& config);
void DRAW_ENTRY(const CONFIG_RECORD& config, const FIELD_ROW& field);
void DRAW_POINTER(int selected_row);
void ERASE_POINTER();

struct FILE_SNAPSHOT;

// Return once the save question has been answered, with the line standard error gets after the
// closing screen (a version of the file written meanwhile by another program was kept), or
// nothing. Without `loaded` the file is saved without that comparison.
std::string EDIT_LOOP(CONFIG_RECORD& config, const FILE_SNAPSHOT* loaded = nullptr);
std::string SAVE_PROMPT(const CONFIG_RECORD& config, const FILE_SNAPSHOT* loaded = nullptr);
void EXIT_SCREEN();

// The whole run, from opening the console to the closing screen; the terminal may be replaced
// for tests. Returns the exit status.
int TELK_CFG(TERMINAL* terminal = nullptr);

// Code page 437 bytes of a text written with the glyphs themselves.
std::string cp437_text(std::string_view utf8);

}  // namespace telk
