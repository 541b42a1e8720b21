// The built program's command line, run without a terminal in an empty directory: the options
// print and leave, anything else is refused, and the settings file is never touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/test_directory.hpp"

namespace {

namespace fs = std::filesystem;

struct run_result {
  int status = -1;  // exit status, or -1 when the program did not exit by itself
  // Stays empty when the output was sent somewhere other than stdout.txt.
  std::string out;
  std::string err;
};

// Runs the program in the current directory with standard input from /dev/null and the
// outputs into files, so no terminal is anywhere near it.
run_result run(const std::vector<std::string>& arguments, const char* out_path = "stdout.txt") {
  std::vector<std::string> command = {TELK_BINARY};
  command.insert(command.end(), arguments.begin(), arguments.end());
  telk::testing::run_options options;
  options.output_file = out_path;
  options.error_file = "stderr.txt";
  const telk::testing::run_result ran = telk::testing::run_program(command, options);
  run_result result;
  result.status = ran.status;
  // With another output path, such as /dev/full, there may be no stdout.txt to read; the error
  // file has a fixed name and is read every time.
  if (fs::exists("stdout.txt")) result.out = telk::testing::file_bytes("stdout.txt");
  result.err = telk::testing::file_bytes("stderr.txt");
  return result;
}

int line_count(const std::string& text) {
  int text_lines = 0;
  // The comparison adds 1 for a newline and 0 otherwise, so a last line without its newline isn't
  // counted.
  for (const char c : text) text_lines += c == '\n';
  return text_lines;
}

TEST(CommandLine, OptionsPrintAndLeaveWithoutTheSettingsFile) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, {"-h"}, {"--version"}, {"--version", "--help"}}) {
    // A new directory for each round, so a file left by one run can't satisfy or spoil the checks
    // of the next.
    telk::testing::test_directory directory("telk-options");
    const run_result result = run(arguments);
    const std::string shown = arguments.front();
    EXPECT_EQ(result.status, 0) << shown;
    EXPECT_EQ(result.err, "") << shown;
    EXPECT_FALSE(fs::exists("TELK_12.CFG")) << shown;
    // The last argument decides which text to expect: {"--version", "--help"} ends in --help and
    // must print the help, although failures are labelled by its first argument.
    if (arguments.back() == "--version") {
      EXPECT_EQ(result.out, "telk-cfg 1.2\n");
    } else {
      // The help's parts a newcomer looks for.
      for (const char* part : {"Usage: telk-cfg", "TELK_12.CFG", "TELK_CHARSET", "TERM",
                               "COLORTERM", "LANG", "PULSE_SERVER", "Exit status", "  2  "}) {
        EXPECT_NE(result.out.find(part), std::string::npos) << shown << " lacks " << part;
      }
      std::istringstream text_lines(result.out);
      for (std::string line; std::getline(text_lines, line);) {
        // The size is in bytes and getline has already taken the newline off, so 80 is the width
        // of the text alone.
        EXPECT_LE(line.size(), 80u) << "too wide for the terminal: " << line;
      }
    }
  }
}

TEST(CommandLine, AnyOtherArgumentIsRefusedInOneLineAndTheFileStaysAsItWas) {
  // An unreadable file would be replaced by the defaults if the editor ever started.
  const std::string garbage = "not a settings line\n";
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"TELK_12.CFG"},
                                                    {"foo"},
                                                    {"--foo"},
                                                    {"-x"},
                                                    {"--help", "x"},
                                                    {""},
                                                    {"\x1b[2J"}}) {
    telk::testing::test_directory directory("telk-refused");
    // Binary mode keeps the bytes exactly as given, since they are compared one for one after the
    // run.
    std::ofstream("TELK_12.CFG", std::ios::binary) << garbage;
    const run_result result = run(arguments);
    const std::string shown = arguments.back();
    EXPECT_EQ(result.status, 2) << shown;
    EXPECT_EQ(result.out, "") << shown;
    // Exactly one newline: a silent refusal gives 0, and a complaint spread over two lines gives
    // 2.
    EXPECT_EQ(line_count(result.err), 1) << result.err;
    // rfind with position 0 can match only at the very start, so this asks for a prefix, not for
    // the name somewhere in the text.
    EXPECT_EQ(result.err.rfind("telk-cfg: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("--help"), std::string::npos) << result.err;
    // Matters for the last case, whose argument starts with a raw ESC: the complaint may name it,
    // but not pass the byte on.
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << result.err;
    EXPECT_EQ(telk::testing::file_bytes("TELK_12.CFG"), garbage) << shown;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) {
      names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted before comparing. The order is by
    // byte, which puts the capital T before the small s. The two output files come from run
    // itself; a fourth name would be something the program left behind.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"TELK_12.CFG", "stderr.txt", "stdout.txt"}))
        << shown;
  }
}

TEST(CommandLine, TheEditorWithoutATerminalIsAnEnvironmentError) {
  telk::testing::test_directory directory("telk-no-terminal");
  // No arguments means the editor itself is asked for, but its input is /dev/null and its output a
  // file. It must give up before it creates a settings file with the defaults.
  const run_result result = run({});
  EXPECT_EQ(result.status, 2);
  EXPECT_FALSE(fs::exists("TELK_12.CFG"));
}

TEST(CommandLine, AHelpThatCannotBeWrittenIsAFailure) {
  telk::testing::test_directory directory("telk-full");
  for (const char* option : {"--help", "--version"}) {
    // /dev/full takes the open but fails each write with "no space left on device". Output may sit
    // in a buffer until it is flushed, so the program has to notice a failure that late too. The
    // status is 1, apart from the 2 of a refused argument.
    const run_result result = run({option}, "/dev/full");
    EXPECT_EQ(result.status, 1) << option;
    EXPECT_NE(result.err.find("No space left"), std::string::npos) << result.err;
  }
}

}  // namespace
