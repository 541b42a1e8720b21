#include "terminal/terminal_choice.hpp"

#include <cctype>

namespace telk {
namespace {

bool starts_with(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

std::optional<glyph_mode> named_glyphs(const std::string& name) {
  if (name == "UTF8") return glyph_mode::utf8;
  if (name == "CP437" || name == "IBM437" || name == "437") return glyph_mode::cp437;
  if (name == "ASCII") return glyph_mode::ascii;
  return std::nullopt;
}

// BBS terminals want the code page's own bytes, whatever the locale says.
bool code_page_terminal(const std::string& term) {
  return starts_with(term, "syncterm") || starts_with(term, "netrunner") || term == "ansi-bbs" ||
         starts_with(term, "pcansi");
}

glyph_mode locale_glyphs(const terminal_facts& facts) {
  if (!facts.locale_loaded) {
    // A locale sent over SSH that this machine lacks still says what the terminal speaks.
    const std::string name = charset_name(facts.locale_name);
    return name.find("UTF8") != std::string::npos ? glyph_mode::utf8 : glyph_mode::ascii;
  }
  const std::string codeset = charset_name(facts.codeset);
  if (codeset == "CP437" || codeset == "IBM437" || codeset == "437") return glyph_mode::cp437;
  return codeset == "UTF8" ? glyph_mode::utf8 : glyph_mode::ascii;
}

// Terminals that take OSC 12 for the cursor's colour, where terminfo does not say so itself.
bool colours_its_cursor(const std::string& term) {
  for (const char* family : {"xterm", "rxvt", "st", "tmux", "vte", "gnome", "konsole", "alacritty",
                             "kitty", "foot", "mlterm", "putty", "wezterm", "contour", "mintty"}) {
    if (starts_with(term, family)) return true;
  }
  return false;
}

// Terminals proven to take OSC 12 that do not answer its question, and that no other terminal
// names itself as (mlterm, PuTTY and konsole call themselves xterm and ignore OSC 12).
bool shows_cursor_colour(const std::string& term) {
  return starts_with(term, "rxvt-unicode");
}

cursor_colour_mode cursor_colour(const std::string& term, const terminal_facts& facts,
                                 glyph_mode glyphs) {
  // The Linux console reads OSC as its own palette commands; BBS terminals have no such thing.
  if (starts_with(term, "linux") || glyphs == glyph_mode::cp437) return cursor_colour_mode::none;
  // TERM=screen is GNU screen or tmux: send both forms, each ignores the other's.
  if (starts_with(term, "screen")) return cursor_colour_mode::also_through_screen;
  if (facts.cursor_colour == 1 || colours_its_cursor(term)) return cursor_colour_mode::direct;
  return cursor_colour_mode::none;
}

}  // namespace

std::string charset_name(const std::string& name) {
  std::string out;
  for (const char c : name) {
    if (c != '-' && c != '_') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

terminal_choice choose_terminal(const terminal_facts& facts) {
  terminal_choice choice;
  const std::string term = facts.term.value_or("");
  if (term.empty()) {
    choice.refusal =
        "telk-cfg: TERM is not set; set it to the terminal's type, e.g. xterm-256color";
    return choice;
  }
  if (term == "dumb") {
    choice.refusal = "telk-cfg: TERM=dumb has no full screen; set TERM to the terminal's own type";
    return choice;
  }
  const std::string wanted = facts.telk_charset.value_or("");
  const std::optional<glyph_mode> named = named_glyphs(charset_name(wanted));
  if (!wanted.empty() && !named) {
    choice.refusal =
        "telk-cfg: TELK_CHARSET=" + wanted + " is unknown; set utf-8, cp437 or ascii, or unset it";
    return choice;
  }
  terminal_caps& caps = choice.caps;
  // An explicit choice wins over the locale, which often does not travel over SSH.
  if (named) {
    caps.glyphs = *named;
  } else if (code_page_terminal(term)) {
    caps.glyphs = glyph_mode::cp437;
  } else {
    caps.glyphs = locale_glyphs(facts);
  }
  const std::string colorterm = facts.colorterm.value_or("");
  caps.truecolor = colorterm == "truecolor" || colorterm == "24bit";
  caps.linux_console = starts_with(term, "linux");
  caps.repeat = facts.repeat == 1;
  caps.erase_characters = facts.erase_characters != 0;
  caps.back_colour_erase = facts.back_colour_erase != 0;
  caps.cursor_colour = cursor_colour(term, facts, caps.glyphs);
  // The Linux console's and BBS terminals' cursors take the colour of their cell, as the PC's.
  caps.mark_cursor_cell =
      !caps.linux_console && caps.glyphs != glyph_mode::cp437 && !shows_cursor_colour(term);
  caps.c1_controls_act = !code_page_terminal(term);
  return choice;
}

}  // namespace telk
