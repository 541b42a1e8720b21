#pragma once
// The editor: its one screen, the key loop over the four entries, the save question and the
// closing screen.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "settings/config.hpp"
#include "settings/fields.hpp"

namespace telk {

class terminal_io;

// The editable entries, in pointer order and from the top down: the settings table's rows that
// the screen shows.
inline constexpr auto FIELD_ROWS = screen_entries();

// The title and the two banner lines, 72 characters each, from column 5 of this row down; the
// editor screen and the closing box both show them.
void draw_title_lines(int first_row);

void draw_screen(const CONFIG_RECORD& config);
void draw_entry(const CONFIG_RECORD& config, const setting_field& field);
void draw_pointer(int row);
void erase_pointer();

class settings_transaction;

// Return once the save question has been answered, with the line standard error gets after the
// closing screen (a version of the file written meanwhile by another program was kept), or
// nothing. Y saves through `file`, opened at the start; without it, in a transaction of its own.
std::string EDIT_LOOP(CONFIG_RECORD& config, settings_transaction* file = nullptr);
std::string SAVE_PROMPT(const CONFIG_RECORD& config, settings_transaction* file = nullptr);
void EXIT_SCREEN();

// The whole run, from opening the console to the closing screen; the terminal may be replaced
// for tests. Returns the exit status.
int TELK_CFG(terminal_io* terminal = nullptr);

// Code page 437 bytes of a text written with the glyphs themselves.
std::string cp437_text(std::string_view utf8);

}  // namespace telk
