#pragma once
// Every sequence the program sends to the terminal, by name, with its terminfo name where it has
// one. The painter, the console and the terminal layer all take them from here.

#include <string_view>

namespace telk::SEQUENCE {

// The control sequence introducer; the painter adds numbers and a final byte to it.
inline constexpr std::string_view CSI = "\x1b[";
// Final bytes of the sequences built with numbers.
inline constexpr char CURSOR_POSITION = 'H';   // cup: CSI row;column H
inline constexpr char CURSOR_UP = 'A';         // cuu
inline constexpr char CURSOR_DOWN = 'B';       // cud
inline constexpr char CURSOR_RIGHT = 'C';      // cuf
inline constexpr char CURSOR_LEFT = 'D';       // cub
inline constexpr char CURSOR_COLUMN = 'G';     // hpa
inline constexpr char ERASE_CHARACTERS = 'X';  // ech
inline constexpr char REPEAT_CHARACTER = 'b';  // rep
inline constexpr char SET_ATTRIBUTES = 'm';    // sgr
inline constexpr char PARAMETER_SEPARATOR = ';';

inline constexpr char BELL = '\a';             // bel
inline constexpr char CARRIAGE_RETURN = '\r';  // cr
inline constexpr char LINE_FEED = '\n';        // cud1
inline constexpr char BACKSPACE = '\b';        // cub1

inline constexpr std::string_view RESET_ATTRIBUTES = "\x1b[0m";  // sgr0
// The start of an SGR that resets and then sets colours.
inline constexpr std::string_view RESET_ATTRIBUTES_AND = "\x1b[0;";
inline constexpr std::string_view HOME = "\x1b[H";                    // home
inline constexpr std::string_view CLEAR_SCREEN = "\x1b[2J";           // clear, after home
inline constexpr std::string_view HIDE_CURSOR = "\x1b[?25l";          // civis
inline constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";          // cnorm
inline constexpr std::string_view AUTOWRAP_OFF = "\x1b[?7l";          // rmam
inline constexpr std::string_view AUTOWRAP_ON = "\x1b[?7h";           // smam
inline constexpr std::string_view CURSOR_KEYS_NORMAL = "\x1b[?1l";    // rmkx's DECCKM part
inline constexpr std::string_view CURSOR_UNDERLINE = "\x1b[4 q";      // Ss 4: steady underline
inline constexpr std::string_view CURSOR_BLOCK = "\x1b[2 q";          // Ss 2: steady block
inline constexpr std::string_view CURSOR_SHAPE_DEFAULT = "\x1b[0 q";  // Se
// The Linux console's own cursor shapes: the PC's underline and lower half exactly.
inline constexpr std::string_view LINUX_CURSOR_UNDERLINE = "\x1b[?2c";
inline constexpr std::string_view LINUX_CURSOR_LOWER_HALF = "\x1b[?4c";
inline constexpr std::string_view LINUX_CURSOR_DEFAULT = "\x1b[?0c";
// OSC 12 (Cs) takes a colour and a string end; OSC 112 (Cr) only the end.
inline constexpr std::string_view SET_CURSOR_COLOUR = "\x1b]12;";
inline constexpr std::string_view RESET_CURSOR_COLOUR = "\x1b]112";
inline constexpr std::string_view STRING_TERMINATOR = "\x1b\\";  // ST
inline constexpr std::string_view BELL_STRING_END = "\a";        // BEL as a string's end
// GNU screen passes a DCS string's content on to the terminal outside it, up to ST.
inline constexpr std::string_view SCREEN_PASS_ON = "\x1bP";

}  // namespace telk::SEQUENCE
