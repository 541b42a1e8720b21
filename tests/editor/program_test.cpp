// The built program without a terminal: it must refuse, and leave the settings file alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_program.hpp"
#include "support/test_directory.hpp"

namespace {

namespace fs = std::filesystem;

// Runs the built program in an empty directory with both output streams sent to files, so neither
// is a terminal. The run has to fail with a status other than -1, create no settings file, leave
// standard output empty and put the word terminal in the first line on standard error.
TEST(Program, RefusesToRunWithoutATerminal) {
  const telk::testing::test_directory room("telk-notty");
  const fs::path& directory = room.path;
  telk::testing::run_options options;
  options.directory = directory;
  options.output_file = "stdout.txt";
  options.error_file = "stderr.txt";
  const telk::testing::run_result run = telk::testing::run_program({TELK_BINARY}, options);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.status, -1);
  EXPECT_FALSE(fs::exists(directory / "TELK_12.CFG"));
  EXPECT_EQ(fs::file_size(directory / "stdout.txt"), 0u);
  const std::string errors = telk::testing::file_bytes(directory / "stderr.txt");
  const std::string line = errors.substr(0, errors.find('\n'));
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(line.find("terminal"), std::string::npos) << line;
}

}  // namespace
