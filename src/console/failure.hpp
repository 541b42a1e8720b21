#pragma once
// The one way out for a fatal failure: the report on the screen, the sound stopped, the terminal
// given back, the failure status.

#include <cstdint>
#include <string_view>

#include "terminal/exit_status.hpp"

namespace telk {

// The console's own words; a file's conditions have theirs where the settings file is read.
inline constexpr std::string_view illegal_function_call = "Illegal function call";

// Where each report says the failing operation stood, one address for each place that can fail.
inline constexpr std::uint32_t load_address = 0x1C2E'0046;
inline constexpr std::uint32_t set_color_address = 0x1C2E'0114;
inline constexpr std::uint32_t move_cursor_address = 0x1C2E'0152;
inline constexpr std::uint32_t save_address = 0x1C2E'03A6;
inline constexpr std::uint32_t play_tune_address = 0x0C3A'02F1;

// Writes the line end, the words, " in line 0 of module TELK_CFG at address SSSS:OOOO", waits
// for a key where the keyboard is the terminal, and ends the program with status 1.
[[noreturn]] void fatal_error(std::string_view words, std::uint32_t address);

// The end that a report and a break share: sound off, "Hit any key to return to system" and one
// key where the keyboard is a terminal, the cursor shown. A break, the operator's own stop, ends
// with status 0; a failure with 1, so a script can tell.
[[noreturn]] void end_after_report(int status);

}  // namespace telk
