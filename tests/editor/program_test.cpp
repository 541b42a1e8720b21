// The built program without a terminal: it must refuse, and leave the settings file alone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_directory.hpp"

namespace {

namespace fs = std::filesystem;

TEST(Program, RefusesToRunWithoutATerminal) {
  const telk::testing::TEST_DIRECTORY room("telk-notty");
  const fs::path& directory = room.path;
  const std::string command = "cd '" + directory.string() + "' && '" + TELK_BINARY +
                              "' </dev/null 2>stderr.txt >stdout.txt";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(directory / "TELK_12.CFG"));
  EXPECT_EQ(fs::file_size(directory / "stdout.txt"), 0u);
  std::FILE* errors = std::fopen((directory / "stderr.txt").c_str(), "r");
  ASSERT_NE(errors, nullptr);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, errors), nullptr);
  std::fclose(errors);
  EXPECT_NE(std::string(line).find("terminal"), std::string::npos) << line;
}

}  // namespace
