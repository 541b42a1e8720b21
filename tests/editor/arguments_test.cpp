/*
 * Hands command lines to read_arguments and checks the decision that comes back: the choice, the
 * complaint, and the directories, values, name and dry-run flag gathered on the way. Nothing is
 * run or opened here; the arguments are plain lists of views without a program name in front. One
 * table covers which choice wins when arguments are combined, and the later tests pin exact
 * wording, kept values and the escaping of control bytes. The tests share no state, so their order
 * does not matter.
 */
#include "editor/arguments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace telk {
namespace {

// The views point at string literals, which outlive the table, so a row owns no text.
struct arguments_case {
  std::vector<std::string_view> arguments;
  arguments_choice choice;
  std::string_view named;  // what the complaint must quote, when refused
};

// The rows fix an order of precedence: a refused argument beats --help on either side of it, and
// --help beats --version and --print. So "--help foo" is refused over 'foo', while "--version
// --help" gives help.
TEST(Arguments, DecidesFromTheWholeCommandLine) {
  using enum arguments_choice;
  const std::vector<arguments_case> cases = {
      {{}, edit, ""},
      {{"--"}, edit, ""},
      {{"--help"}, help, ""},
      {{"-h"}, help, ""},
      {{"--version"}, version, ""},
      {{"--version", "--help"}, help, ""},
      {{"--help", "--help"}, help, ""},
      // A file name, even the editor's own, is refused: it would not be the file edited.
      {{"TELK_12.CFG"}, refused, "'TELK_12.CFG'"},
      {{"/srv/board/TELK_12.CFG"}, refused, "'/srv/board/TELK_12.CFG'"},
      {{"-"}, refused, "'-'"},
      {{""}, refused, "''"},
      {{"--", "--help"}, refused, "'--help'"},
      {{"--help", "foo"}, refused, "'foo'"},
      {{"foo", "--help"}, refused, "'foo'"},
      {{"--version", "-x"}, refused, "'-x'"},
      {{"--hel"}, refused, "'--hel'"},
      {{"--help=all"}, refused, "'--help=all'"},
      {{"-V"}, refused, "'-V'"},
      {{"-hv"}, refused, "'-hv'"},
      {{"--HELP"}, refused, "'--HELP'"},
      {{"--print"}, print, ""},
      {{"-C", "/srv/board"}, edit, ""},
      {{"-C/srv/board", "--check"}, check, ""},
      {{"--get", "sounds"}, get, ""},
      {{"--get=bbs_name"}, get, ""},
      {{"--set", "sounds=on", "--set=sysop_name=A=B", "--dry-run"}, set, ""},
      {{"--print", "--help"}, help, ""},
      {{"-C"}, refused, "-C needs a directory"},
      {{"--get"}, refused, "sysop_name, bbs_name"},
      {{"--get", "SOUNDS"}, refused, "'SOUNDS'"},
      {{"--get", "sounds", "--get", "bbs_name"}, refused, "one name"},
      {{"--set", "sounds"}, refused, "NAME=VALUE, got 'sounds'"},
      {{"--set", "volume=3"}, refused, "'volume'"},
      {{"--set"}, refused, "NAME=VALUE"},
      {{"--print", "--check"}, refused, "--print and --check"},
      {{"--get", "sounds", "--set", "sounds=on"}, refused, "--get and --set"},
      {{"--dry-run"}, refused, "--dry-run goes with --set"},
      {{"--print", "board"}, refused, "'board'"},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Brackets keep an empty argument visible: {""} prints as [] whereas an empty command line
    // prints nothing.
    for (const auto a : c.arguments) shown += "[" + std::string(a) + "]";
    const arguments_decision decision = read_arguments(c.arguments);
    EXPECT_EQ(decision.choice, c.choice) << shown;
    if (c.choice == refused) {
      // This is a substring search, which an empty text would pass at once, so a refused row needs
      // a non-empty one to check anything.
      EXPECT_NE(decision.complaint.find(c.named), std::string::npos)
          << shown << ": " << decision.complaint;
      EXPECT_NE(decision.complaint.find("--help"), std::string::npos) << decision.complaint;
      // The complaint has to stay on a single line, with no newline even at its end.
      EXPECT_EQ(decision.complaint.find('\n'), std::string::npos) << decision.complaint;
    } else {
      EXPECT_EQ(decision.complaint, "") << shown;
    }
  }
}

// An option given last without its value says what it needs, never that it got an empty one.
TEST(Arguments, AnOptionWithoutItsValueSaysWhatItNeeds) {
  const struct {
    std::vector<std::string_view> arguments;
    std::string_view complaint;
  } cases[] = {
      {{"-C"}, "telk-cfg: -C needs a directory (see 'telk-cfg --help')"},
      {{"--get"},
       "telk-cfg: --get needs a setting's name: sysop_name, bbs_name, reserved_number, "
       "data_file_number, sounds (see 'telk-cfg --help')"},
      {{"--set", "sounds=on", "--set"}, "telk-cfg: --set needs NAME=VALUE (see 'telk-cfg --help')"},
  };
  for (const auto& c : cases) {
    const arguments_decision decision = read_arguments(c.arguments);
    EXPECT_EQ(decision.choice, arguments_choice::refused) << c.complaint;
    // Compared whole, so a change to the wording or to the list of setting names must be made here
    // too. In the last row the valid sounds=on before it does not soften the refusal.
    EXPECT_EQ(decision.complaint, c.complaint);
  }
}

// A lone "-" is no option: it stands for a file (standard input), and is refused as one.
TEST(Arguments, ALoneDashIsNamedAnArgument) {
  const std::vector<std::string_view> arguments = {"-"};
  const arguments_decision decision = read_arguments(arguments);
  EXPECT_EQ(decision.choice, arguments_choice::refused);
  EXPECT_NE(decision.complaint.find("takes no file name or other argument, got '-'"),
            std::string::npos)
      << decision.complaint;
  // The word must be absent from the entire complaint, including the closing hint about --help.
  EXPECT_EQ(decision.complaint.find("option"), std::string::npos) << decision.complaint;
}

TEST(Arguments, KeepsTheValuesOfTheOptions) {
  const std::vector<std::string_view> arguments = {
      "-C", "a", "-Cb", "--set", "sysop_name=x=y", "--set=sounds=", "--dry-run"};
  const arguments_decision decision = read_arguments(arguments);
  EXPECT_EQ(decision.choice, arguments_choice::set);
  // Both spellings of -C add to the list in the order given; the second does not replace the
  // first.
  EXPECT_EQ(decision.directories, (std::vector<std::string>{"a", "b"}));
  using value_pair = std::pair<std::string, std::string>;
  // The split is at the first equals sign after the option, so sysop_name=x=y keeps "x=y" as its
  // value, and sounds= is accepted with an empty one.
  EXPECT_EQ(decision.values, (std::vector<value_pair>{{"sysop_name", "x=y"}, {"sounds", ""}}));
  EXPECT_TRUE(decision.dry_run);
  // The temporary vector lives until the end of this full expression, so the views are still valid
  // during the comparison.
  EXPECT_EQ(read_arguments(std::vector<std::string_view>{"--get", "data_file_number"}).name,
            "data_file_number");
}

TEST(Arguments, ARefusedArgumentCannotDriveTheTerminal) {
  const std::vector<std::string_view> arguments = {"\x1b]0;owned\x07\n\x7f"};
  const arguments_decision decision = read_arguments(arguments);
  EXPECT_EQ(decision.choice, arguments_choice::refused);
  // The doubled backslashes make this a search for visible text: byte 0x1B must appear as the four
  // characters \x1B, and the newline as \x0A, in upper-case hex, while printable characters stay
  // as they are.
  EXPECT_NE(decision.complaint.find("'\\x1B]0;owned\\x07\\x0A\\x7F'"), std::string::npos)
      << decision.complaint;
}

}  // namespace
}  // namespace telk
