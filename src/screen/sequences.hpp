#pragma once
// Every sequence the program sends to the terminal, by name, with its terminfo name where it has
// one. The painter, the console and the terminal layer all take them from here.

#include <string_view>

namespace telk::sequences {

// The control sequence introducer; the painter adds numbers and a final byte to it.
inline constexpr std::string_view csi = "\x1b[";
// Final bytes of the sequences built with numbers.
inline constexpr char cursor_position_final = 'H';   // cup: CSI row;column H
inline constexpr char cursor_up_final = 'A';         // cuu
inline constexpr char cursor_down_final = 'B';       // cud
inline constexpr char cursor_right_final = 'C';      // cuf
inline constexpr char cursor_left_final = 'D';       // cub
inline constexpr char cursor_column_final = 'G';     // hpa
inline constexpr char erase_characters_final = 'X';  // ech
inline constexpr char repeat_character_final = 'b';  // rep
inline constexpr char set_attributes_final = 'm';    // sgr
inline constexpr char parameter_separator = ';';

inline constexpr char bell_byte = '\a';             // bel
inline constexpr char carriage_return_byte = '\r';  // cr
inline constexpr char line_feed_byte = '\n';        // cud1
inline constexpr char backspace_byte = '\b';        // cub1

inline constexpr std::string_view reset_attributes = "\x1b[0m";  // sgr0
// The start of an SGR that resets and then sets colours.
inline constexpr std::string_view reset_attributes_and = "\x1b[0;";
inline constexpr std::string_view home = "\x1b[H";                    // home
inline constexpr std::string_view erase_display = "\x1b[2J";          // clear, after home
inline constexpr std::string_view hide_cursor = "\x1b[?25l";          // civis
inline constexpr std::string_view show_cursor = "\x1b[?25h";          // cnorm
inline constexpr std::string_view autowrap_off = "\x1b[?7l";          // rmam
inline constexpr std::string_view autowrap_on = "\x1b[?7h";           // smam
inline constexpr std::string_view cursor_keys_normal = "\x1b[?1l";    // rmkx's DECCKM part
inline constexpr std::string_view cursor_underline = "\x1b[4 q";      // Ss 4: steady underline
inline constexpr std::string_view cursor_block = "\x1b[2 q";          // Ss 2: steady block
inline constexpr std::string_view cursor_shape_default = "\x1b[0 q";  // Se
// The Linux console's own cursor shapes: the PC's underline and lower half exactly.
inline constexpr std::string_view linux_cursor_underline = "\x1b[?2c";
inline constexpr std::string_view linux_cursor_lower_half = "\x1b[?4c";
inline constexpr std::string_view linux_cursor_default = "\x1b[?0c";
// OSC 12 (Cs) takes a colour and a string end; OSC 112 (Cr) only the end.
inline constexpr std::string_view set_cursor_colour = "\x1b]12;";
inline constexpr std::string_view reset_cursor_colour = "\x1b]112";
// OSC 12 with "?" asks for the colour; the answer is "12;" and the colour, as an OSC string.
inline constexpr std::string_view ask_cursor_colour = "\x1b]12;?";
inline constexpr std::string_view cursor_colour_answer = "12;";
inline constexpr std::string_view string_terminator = "\x1b\\";  // ST
inline constexpr std::string_view bell_string_end = "\a";        // BEL as a string's end
// GNU screen passes a DCS string's content on to the terminal outside it, up to ST.
inline constexpr std::string_view screen_pass_on = "\x1bP";

}  // namespace telk::sequences
