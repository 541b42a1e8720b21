/*
 * Checks how choose_terminal turns facts about a terminal into a choice. Each test fills a
 * terminal_facts by hand, so the inputs come from the test's rows and not from the machine it runs
 * on. The choice comes back as a refusal text, empty when the terminal can be used, and a set of
 * caps that the tests read field by field. The last test also passes the chosen caps on to
 * glyph_text, to see the byte that would go out.
 */
#include "terminal/terminal_choice.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace telk {
namespace {

using std::nullopt;

// The facts of one case and the glyphs they must lead to. In term and charset, nullopt stands for
// an unset variable and "" for one that is set but empty.
struct case_row {
  const char* what;
  std::optional<std::string> term;
  std::optional<std::string> charset;
  const char* locale;
  bool loaded;
  const char* codeset;
  glyph_mode glyphs;
};

// Facts a row has no column for, such as the terminfo answers, keep the defaults of
// terminal_facts.
terminal_facts facts_of(const case_row& c) {
  terminal_facts facts;
  facts.term = c.term;
  facts.telk_charset = c.charset;
  facts.locale_name = c.locale;
  facts.locale_loaded = c.loaded;
  facts.codeset = c.codeset;
  return facts;
}

TEST(TerminalChoice, GlyphsFromCharsetTermAndLocale) {
  const glyph_mode u = glyph_mode::utf8, p = glyph_mode::cp437, a = glyph_mode::ascii;
  // The rows pin an order: TELK_CHARSET first, then a BBS terminal's name, then the locale. So
  // syncterm gets code page 437 even under a UTF-8 codeset, but UTF-8 once the charset says utf-8.
  // The codeset decides for a loaded locale; the locale's name is read only when it failed to
  // load.
  const case_row cases[] = {
      {"loaded UTF-8 locale", "xterm", nullopt, "C.UTF-8", true, "UTF-8", u},
      {"loaded C locale", "xterm", nullopt, "C", true, "ANSI_X3.4-1968", a},
      {"loaded Latin-1 locale", "xterm", nullopt, "de_DE", true, "ISO-8859-1", a},
      {"loaded code page 437 locale", "xterm", nullopt, "x", true, "IBM437", p},
      {"missing locale named UTF-8", "xterm", nullopt, "en_US.UTF-8", false, "", u},
      {"missing locale named utf8", "xterm", nullopt, "de_DE.utf8", false, "", u},
      {"missing locale of another set", "xterm", nullopt, "de_DE.ISO-8859-15", false, "", a},
      {"no locale at all", "xterm", nullopt, "", false, "", a},
      {"a name is not read once loaded", "xterm", nullopt, "en_US.UTF-8", true, "ANSI_X3.4-1968",
       a},
      {"BBS terminal", "syncterm", nullopt, "C.UTF-8", true, "UTF-8", p},
      {"BBS terminal, pcansi", "pcansi-25", nullopt, "C.UTF-8", true, "UTF-8", p},
      {"TELK_CHARSET beats the BBS terminal", "syncterm", "utf-8", "C", true, "x", u},
      {"TELK_CHARSET cp437", "xterm", "CP437", "C.UTF-8", true, "UTF-8", p},
      {"TELK_CHARSET ibm437", "xterm", "ibm_437", "C.UTF-8", true, "UTF-8", p},
      {"TELK_CHARSET ascii", "xterm", "Ascii", "C.UTF-8", true, "UTF-8", a},
      {"TELK_CHARSET utf8", "xterm", "utf8", "C", true, "ANSI_X3.4-1968", u},
      {"TELK_CHARSET empty is unset", "xterm", "", "C.UTF-8", true, "UTF-8", u},
  };
  for (const case_row& c : cases) {
    const terminal_choice choice = choose_terminal(facts_of(c));
    EXPECT_EQ(choice.refusal, "") << c.what;
    EXPECT_EQ(choice.caps.glyphs, c.glyphs) << c.what;
  }
}

TEST(TerminalChoice, RefusesWhatCannotShowTheScreen) {
  const struct {
    std::optional<std::string> term;
    std::optional<std::string> charset;
    const char* says;
  } cases[] = {
      {nullopt, nullopt, "TERM is not set"},
      {"", nullopt, "TERM is not set"},
      {"dumb", nullopt, "TERM=dumb"},
      {"xterm", "latin1", "TELK_CHARSET=latin1 is unknown"},
      {"xterm", "utf16", "TELK_CHARSET=utf16 is unknown"},
  };
  for (const auto& c : cases) {
    // The locale facts stay at their defaults, so the rows differ in TERM and TELK_CHARSET alone.
    terminal_facts facts;
    facts.term = c.term;
    facts.telk_charset = c.charset;
    const std::string refusal = choose_terminal(facts).refusal;
    // Only a fragment is looked for, so the words around it may change without breaking the test.
    EXPECT_NE(refusal.find(c.says), std::string::npos) << refusal;
    // One line that says what to set.
    EXPECT_NE(refusal.find("set"), std::string::npos) << refusal;
    EXPECT_EQ(refusal.find('\n'), std::string::npos) << refusal;
  }
}

TEST(TerminalChoice, ColoursAndAbilities) {
  // One object serves the whole test: a field set in one step keeps its value in the next, so the
  // order of the steps matters.
  terminal_facts facts;
  facts.term = "xterm";
  // Only the first element spells out its type. The list's type is deduced from it, and the bare
  // braces after it could not supply one.
  for (const auto& [colorterm, truecolor] :
       {std::pair<std::optional<std::string>, bool>{nullopt, false},
        {"truecolor", true},
        {"24bit", true},
        {"yes", false}}) {
    facts.colorterm = colorterm;
    EXPECT_EQ(choose_terminal(facts).caps.truecolor, truecolor) << colorterm.value_or("unset");
  }
  facts.term = "linux";
  EXPECT_TRUE(choose_terminal(facts).caps.linux_console);
  facts.term = "xterm-256color";
  EXPECT_FALSE(choose_terminal(facts).caps.linux_console);

  // Unknown terminfo keeps the erases (most terminals have them) but not REP.
  terminal_caps unknown = choose_terminal(facts).caps;
  EXPECT_FALSE(unknown.repeat);
  EXPECT_TRUE(unknown.erase_characters);
  EXPECT_TRUE(unknown.back_colour_erase);
  // Each answer is the opposite of what was assumed while it was unknown, so each check below
  // shows that a known answer replaces the default.
  facts.repeat = 1;
  facts.erase_characters = 0;
  facts.back_colour_erase = 0;
  const terminal_caps screen = choose_terminal(facts).caps;
  EXPECT_TRUE(screen.repeat);
  EXPECT_FALSE(screen.erase_characters);
  EXPECT_FALSE(screen.back_colour_erase);
}

}  // namespace
}  // namespace telk

namespace telk {
namespace {

// The way to send the colour and the marking of the cell are separate answers: rxvt takes the
// colour directly and needs no mark, vt100 gets no colour but a mark, and linux gets neither. A
// known name outweighs terminfo, as st-256color gets direct despite its 0, while someterm gets it
// from its 1.
TEST(TerminalChoice, CursorColourWhereTheTerminalTakesIt) {
  const struct {
    const char* term;
    int terminfo;  // the Cs capability: 1, 0, -1 unknown
    const char* charset;
    cursor_colour_mode expected;
    bool marked;  // the cell under the cursor is marked
  } cases[] = {
      // mlterm, PuTTY and konsole call themselves xterm and ignore the colour: marked until
      // the terminal answers for itself.
      {"xterm-256color", 1, "", cursor_colour_mode::direct, true},
      {"xterm", -1, "", cursor_colour_mode::direct, true},
      {"st-256color", 0, "", cursor_colour_mode::direct, true},
      {"rxvt-unicode-256color", 0, "", cursor_colour_mode::direct, false},  // takes it, never says
      {"rxvt-unicode", 0, "", cursor_colour_mode::direct, false},
      {"tmux-256color", 1, "", cursor_colour_mode::direct, true},
      {"screen", 0, "", cursor_colour_mode::also_through_screen, true},  // GNU screen, or tmux
      {"screen.xterm-256color", 0, "", cursor_colour_mode::also_through_screen, true},
      {"someterm", 1, "", cursor_colour_mode::direct, true},
      {"vt100", 0, "", cursor_colour_mode::none, true},
      // The cursor takes its cell's colour, as the PC's did.
      {"linux", 0, "", cursor_colour_mode::none, false},
      {"syncterm", -1, "", cursor_colour_mode::none, false},
      {"xterm", 1, "cp437", cursor_colour_mode::none, false},
  };
  for (const auto& c : cases) {
    terminal_facts facts;
    facts.term = c.term;
    facts.cursor_colour = c.terminfo;
    // An empty charset counts as unset, so only the last row forces code page 437, which turns the
    // colour off although terminfo has it.
    facts.telk_charset = c.charset;
    // With a UTF-8 locale in every row, code page 437 can come only from the terminal's name or
    // the charset.
    facts.locale_loaded = true;
    facts.codeset = "UTF-8";
    EXPECT_EQ(choose_terminal(facts).caps.cursor_colour, c.expected) << c.term;
    EXPECT_EQ(choose_terminal(facts).caps.mark_cursor_cell, c.marked) << c.term;
  }
}

}  // namespace
}  // namespace telk

namespace telk {
namespace {

// Only BBS terminals get 80-9F hex raw: elsewhere (the Linux console outside UTF-8 above all)
// those bytes may act as C1 controls.
TEST(TerminalChoice, C1BytesRawOnlyForBbsTerminals) {
  // The first two rows reach code page 437 through the codeset, the last two through the
  // terminal's name in spite of the codeset.
  const struct {
    const char* term;
    const char* codeset;
    bool c1_controls_act;
  } cases[] = {
      {"linux", "CP437", true},
      {"xterm", "IBM437", true},
      {"syncterm", "UTF-8", false},
      {"pcansi", "ANSI_X3.4-1968", false},
  };
  for (const auto& c : cases) {
    terminal_facts facts;
    facts.term = c.term;
    facts.locale_loaded = true;
    facts.codeset = c.codeset;
    const terminal_caps caps = choose_terminal(facts).caps;
    EXPECT_EQ(caps.glyphs, glyph_mode::cp437) << c.term;
    EXPECT_EQ(caps.c1_controls_act, c.c1_controls_act) << c.term;
    // Byte 9B hex is CSI when C1 controls act, and would start a control sequence instead of
    // showing a glyph. It must go out raw exactly when they do not act.
    EXPECT_EQ(glyph_text(caps.glyphs, 0x9B, caps.c1_controls_act) == "\x9b", !c.c1_controls_act)
        << c.term;
  }
}

}  // namespace
}  // namespace telk
