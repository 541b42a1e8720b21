// The options around the backups, run as the built program: --check's word on values the screen
// cannot set, --backups' listing and --restore's putting one back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/program_run.hpp"
#include "support/test_directory.hpp"

namespace telk {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;
using testing::names_in;
using testing::run_program;

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Loaded as they are, such values pass with a word each on standard error.
TEST(CheckOption, NamesValuesTheScreenCannotSetAndStillPasses) {
  const struct {
    const char* file;
    std::string said;
  } cases[] = {
      {"\"JOHN\",\"BOARD\",0,40,1\r\n", ""},
      {"\"JOHN\",\"BOARD\",-7,1,0\r\n", ""},
      {"\"JOHN\",\"BOARD\",0,99,1\r\n",
       "telk-cfg: TELK_12.CFG: data_file_number is 99, outside the 1 to 40 the screen takes\n"},
      {"\"JOHN\",\"BOARD\",0,0,7\r\n",
       "telk-cfg: TELK_12.CFG: data_file_number is 0, outside the 1 to 40 the screen takes\n"
       "telk-cfg: TELK_12.CFG: sounds is 7, not the 0 or 1 the screen sets (it counts as on)\n"},
      {"\"JOHN\",\"BOARD\",0,1,-1\r\n",
       "telk-cfg: TELK_12.CFG: sounds is -1, not the 0 or 1 the screen sets (it counts as on)\n"},
  };
  for (const auto& c : cases) {
    testing::test_directory room("telk-check-ranges");
    write_file("TELK_12.CFG", c.file);
    const testing::program_run run = run_program({"--check"}, room.path);
    EXPECT_EQ(run.status, 0) << c.file;
    EXPECT_EQ(run.out, "") << c.file;
    EXPECT_EQ(run.err, c.said) << c.file;
    EXPECT_EQ(file_bytes("TELK_12.CFG"), c.file);
  }
}

}  // namespace
}  // namespace telk
