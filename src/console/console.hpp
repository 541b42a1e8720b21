#pragma once
// The text screen and the keyboard: coloured text at given positions with the PC's wrapping and
// scrolling, key polling, and the bell. One console for the whole run.

#include <cstdint>
#include <string>
#include <string_view>

#include "screen/grid.hpp"

namespace telk {

class terminal_io;

// Adopts the terminal (raw mode, our own cursor and colours) for the run. Passing a terminal
// replaces the real one, for tests; the real one ends the program when there is no terminal.
void OPEN_CONSOLE(terminal_io* terminal = nullptr);
// What the start wrote, said when the operator quits at the size notice.
void set_quit_note(std::string_view note);
// Leaves the screen as drawn, shows the cursor at its position and gives the terminal back.
void CLOSE_CONSOLE();
// CLOSE_CONSOLE, then the program ends with `status` at once. Every ending of a run takes the
// same way out inside the console (a lost terminal, Ctrl-C at the size notice too).
[[noreturn]] void leave_console(int status);

void SET_COLOR(int foreground, int background);
void CLEAR_SCREEN();
void MOVE_CURSOR(int row, int column);
void PUT_TEXT(std::string_view text, bool line_end);
void PUT_NUMBER(std::int16_t value, bool line_end);
// PUT_TEXT through the plain character output: each cell keeps its colours. The failure report
// writes this way.
void put_plain_text(std::string_view text, bool line_end);
// A key value at once: empty, one character, or 0 and a scan code. Never waits.
std::string POLL_KEY();
// Rings the bell once, after any tune still sounding.
void BEEP();

// Plays a music string on the tune player (its rules are the sound side's play_music); a
// refused command ends the program with "Illegal function call".
void PLAY_TUNE(std::string_view music);

// Waits until POLL_KEY gives a key, without busy waiting.
std::string await_key();

// What line entry needs beyond POLL_KEY: a read that also reports Ctrl-Break as keys::ctrl_break
// and skips dropped keys (with wait false it gives an empty value when no key waits), and
// dropping every waiting key.
std::string read_key(bool wait);
void discard_keys();
// Whether the key read_key gave last came after a pause in the typing (longer than the Esc
// wait), so not as part of a paste or a burst.
bool key_came_after_pause();
// Waits for anything from the keyboard, keys that POLL_KEY drops included, and takes it all.
void await_any_input();
// The hardware cursor while line entry waits: hidden otherwise.
enum class entry_cursor_mode { hidden, overwrite, insert };
void set_entry_cursor(entry_cursor_mode cursor);
// Sends what changed on the screen to the terminal now.
void flush_screen();
// Whether the keyboard and the screen are a terminal (the failure report waits for a key then).
bool console_is_terminal();

// The grid as it stands, for line entry and for tests.
CONSOLE_STATE& console();

}  // namespace telk
