#include "editor/arguments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace telk {
namespace {

struct ARGUMENTS_CASE {
  std::vector<std::string_view> arguments;
  ARGUMENTS_CHOICE choice;
  std::string_view named;  // what the complaint must quote, when refused
};

TEST(Arguments, DecidesFromTheWholeCommandLine) {
  using enum ARGUMENTS_CHOICE;
  const std::vector<ARGUMENTS_CASE> cases = {
      {{}, EDIT, ""},
      {{"--"}, EDIT, ""},
      {{"--help"}, HELP, ""},
      {{"-h"}, HELP, ""},
      {{"--version"}, VERSION, ""},
      {{"--version", "--help"}, HELP, ""},
      {{"--help", "--help"}, HELP, ""},
      // A file name, even the editor's own, is refused: it would not be the file edited.
      {{"TELK_12.CFG"}, REFUSED, "'TELK_12.CFG'"},
      {{"/srv/board/TELK_12.CFG"}, REFUSED, "'/srv/board/TELK_12.CFG'"},
      {{"-"}, REFUSED, "'-'"},
      {{""}, REFUSED, "''"},
      {{"--", "--help"}, REFUSED, "'--help'"},
      {{"--help", "foo"}, REFUSED, "'foo'"},
      {{"foo", "--help"}, REFUSED, "'foo'"},
      {{"--version", "-x"}, REFUSED, "'-x'"},
      {{"--hel"}, REFUSED, "'--hel'"},
      {{"--help=all"}, REFUSED, "'--help=all'"},
      {{"-V"}, REFUSED, "'-V'"},
      {{"-hv"}, REFUSED, "'-hv'"},
      {{"--HELP"}, REFUSED, "'--HELP'"},
      {{"--print"}, PRINT, ""},
      {{"-C", "/srv/board"}, EDIT, ""},
      {{"-C/srv/board", "--check"}, CHECK, ""},
      {{"--get", "sounds"}, GET, ""},
      {{"--get=bbs_name"}, GET, ""},
      {{"--set", "sounds=on", "--set=sysop_name=A=B", "--dry-run"}, SET, ""},
      {{"--print", "--help"}, HELP, ""},
      {{"-C"}, REFUSED, "-C needs a directory"},
      {{"--get"}, REFUSED, "sysop_name, bbs_name"},
      {{"--get", "SOUNDS"}, REFUSED, "'SOUNDS'"},
      {{"--get", "sounds", "--get", "bbs_name"}, REFUSED, "one name"},
      {{"--set", "sounds"}, REFUSED, "NAME=VALUE, got 'sounds'"},
      {{"--set", "volume=3"}, REFUSED, "'volume'"},
      {{"--set"}, REFUSED, "NAME=VALUE"},
      {{"--print", "--check"}, REFUSED, "--print and --check"},
      {{"--get", "sounds", "--set", "sounds=on"}, REFUSED, "--get and --set"},
      {{"--dry-run"}, REFUSED, "--dry-run goes with --set"},
      {{"--print", "board"}, REFUSED, "'board'"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto a : c.arguments) shown += "[" + std::string(a) + "]";
    const ARGUMENTS_DECISION decision = READ_ARGUMENTS(c.arguments);
    EXPECT_EQ(decision.choice, c.choice) << shown;
    if (c.choice == REFUSED) {
      EXPECT_NE(decision.complaint.find(c.named), std::string::npos)
          << shown << ": " << decision.complaint;
      EXPECT_NE(decision.complaint.find("--help"), std::string::npos) << decision.complaint;
      EXPECT_EQ(decision.complaint.find('\n'), std::string::npos) << decision.complaint;
    } else {
      EXPECT_EQ(decision.complaint, "") << shown;
    }
  }
}

// A lone "-" is no option: it stands for a file (standard input), and is refused as one.
TEST(Arguments, ALoneDashIsNamedAnArgument) {
  const std::vector<std::string_view> arguments = {"-"};
  const ARGUMENTS_DECISION decision = READ_ARGUMENTS(arguments);
  EXPECT_EQ(decision.choice, ARGUMENTS_CHOICE::REFUSED);
  EXPECT_NE(decision.complaint.find("takes no file name or other argument, got '-'"),
            std::string::npos)
      << decision.complaint;
  EXPECT_EQ(decision.complaint.find("option"), std::string::npos) << decision.complaint;
}

TEST(Arguments, KeepsTheValuesOfTheOptions) {
  const std::vector<std::string_view> arguments = {
      "-C", "a", "-Cb", "--set", "sysop_name=x=y", "--set=sounds=", "--dry-run"};
  const ARGUMENTS_DECISION decision = READ_ARGUMENTS(arguments);
  EXPECT_EQ(decision.choice, ARGUMENTS_CHOICE::SET);
  EXPECT_EQ(decision.directories, (std::vector<std::string>{"a", "b"}));
  using VALUE = std::pair<std::string, std::string>;
  EXPECT_EQ(decision.values, (std::vector<VALUE>{{"sysop_name", "x=y"}, {"sounds", ""}}));
  EXPECT_TRUE(decision.dry_run);
  EXPECT_EQ(READ_ARGUMENTS(std::vector<std::string_view>{"--get", "data_file_number"}).name,
            "data_file_number");
}

TEST(Arguments, ARefusedArgumentCannotDriveTheTerminal) {
  const std::vector<std::string_view> arguments = {"\x1b]0;owned\x07\n\x7f"};
  const ARGUMENTS_DECISION decision = READ_ARGUMENTS(arguments);
  EXPECT_EQ(decision.choice, ARGUMENTS_CHOICE::REFUSED);
  EXPECT_NE(decision.complaint.find("'\\x1B]0;owned\\x07\\x0A\\x7F'"), std::string::npos)
      << decision.complaint;
}

}  // namespace
}  // namespace telk
