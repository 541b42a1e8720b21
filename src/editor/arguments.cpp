#include "editor/arguments.hpp"

namespace telk {
namespace {

// An argument echoed back must not drive the terminal it is shown on.
std::string shown(std::string_view argument) {
  static constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : argument) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += HEX_DIGITS[byte >> 4];
      out += HEX_DIGITS[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

ARGUMENTS_DECISION refused(std::string_view why) {
  return {ARGUMENTS_CHOICE::REFUSED, "telk-cfg: " + std::string(why) +
                                         "; it edits TELK_12.CFG in the current directory"
                                         " (see 'telk-cfg --help')"};
}

}  // namespace

ARGUMENTS_DECISION READ_ARGUMENTS(std::span<const std::string_view> arguments) {
  bool help = false;
  bool version = false;
  bool options_ended = false;
  for (const std::string_view argument : arguments) {
    if (!options_ended && argument == "--") {
      options_ended = true;
    } else if (!options_ended && (argument == "--help" || argument == "-h")) {
      help = true;
    } else if (!options_ended && argument == "--version") {
      version = true;
    } else if (!options_ended && argument.size() > 1 && argument.front() == '-') {
      return refused("unknown option '" + shown(argument) + "'");
    } else {
      // Most likely a file name: editing another file than the one named would be worse.
      return refused("takes no file name or other argument, got '" + shown(argument) + "'");
    }
  }
  if (help) return {ARGUMENTS_CHOICE::HELP, {}};
  if (version) return {ARGUMENTS_CHOICE::VERSION, {}};
  return {};
}

const std::string_view VERSION_TEXT = "telk-cfg " TELK_VERSION "\n";

const std::string_view HELP_TEXT =
    R"(Usage: telk-cfg [--help | --version]

The configuration editor of THE TELK GENERATOR V1.2. Run it in a terminal from
the board's directory: it edits TELK_12.CFG there, on one full-screen page of
80 x 25 (80 x 24 will do), and writes the file only when you answer Y to
"SAVE CHANGES (Y/N)?". It takes no file name or other argument.

Options:
  -h, --help     print this help and exit
      --version  print the version and exit

Keys on the screen:
  Up, Down       move the pointer over the four entries
  Enter          edit the marked entry; on SOUNDS, switch it between ON and OFF
  Esc            play the tune and ask SAVE CHANGES (Y/N)?: Y saves, N does not
Keys in an entry (it opens empty; Enter alone leaves a name empty):
  Enter          finish the entry; the number is taken only from 1 to 40
  Left, Right, Home, End, Ctrl-Left, Ctrl-Right      move
  Backspace, Del delete before / under the cursor; Ctrl-End to the line's end
  Esc, Ctrl-U    clear the line
  Ins            switch insert (block cursor) and overwrite (underline) mode
  Ctrl-C         stop without saving: *Break*, then any key ends the program
  Ctrl-B, Ctrl-F, Ctrl-E   the same as Ctrl-Left, Ctrl-Right, Ctrl-End, for
                           terminals that cannot send those (the Linux console)

Settings file:
  TELK_12.CFG    one line: "SYSOP NAME","BBS NAME",0,7,1 (the fourth value is
                 the data file number, the fifth the sounds switch); made
                 with the defaults at start when missing, and when it cannot
                 be read, after keeping it as TELK_12.BAK

Environment:
  TERM                     the terminal's type; unset or dumb is refused
  TELK_CHARSET             utf8, cp437 or ascii: how the screen's glyphs are
                           sent, when the locale does not say it right
  LC_ALL, LC_CTYPE, LANG   the locale, whose character set is used otherwise
  COLORTERM                truecolor or 24bit: 24-bit colours instead of 16
  ALSA_CONFIG_PATH, ALSA_CARD   the sound device that plays the tune (ALSA's
                           default device)
  PULSE_SERVER             the sound server, where that device is PulseAudio
                           or PipeWire

Exit status:
  0  the closing screen was reached (after Y or N), or Ctrl-C stopped an entry
  1  a failure report was shown, the terminal was lost, or Ctrl-C left the
     window-size notice
  2  a refused argument, or a terminal the editor cannot use (no terminal,
     TERM unset or dumb, an unknown TELK_CHARSET)
)";

}  // namespace telk
