// The options around the backups, run as the built program: --check's word on values the screen
// cannot set, --backups' listing and --restore's putting one back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/program_run.hpp"
#include "support/test_directory.hpp"

namespace telk {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;
using testing::run_program;

// The settings file, its backups and its temporaries, and what else a test makes here.
std::vector<std::string> names_in(const fs::path& directory) {
  std::vector<std::string> names;
  for (const std::string& name : testing::names_in(directory)) {
    if (name.starts_with("TELK_12.") || name == "sub" ||
        (name.starts_with(".TELK_12.CFG.") && name.ends_with(".tmp")))
      names.push_back(name);
  }
  return names;
}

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

std::string backup_name(int number) {
  if (number == 0) return "TELK_12.BAK";
  return std::string("TELK_12.B") + static_cast<char>('0' + number / 10) +
         static_cast<char>('0' + number % 10);
}

std::string board_line(int number) {
  return "\"SYSOP " + std::to_string(number) + "\",\"BOARD\",0," + std::to_string(number % 40 + 1) +
         ",1\r\n";
}

// --backups' lines by backup name: what follows the time.
std::map<std::string, std::string> listed(const fs::path& directory) {
  const testing::program_run run = run_program({"--backups"}, directory, {{"TZ", "UTC"}});
  EXPECT_EQ(run.status, 0) << run.err;
  std::map<std::string, std::string> out;
  std::istringstream rows(run.out);
  for (std::string line; std::getline(rows, line);) {
    // NAME, two blanks, YYYY-MM-DD HH:MM:SS, two blanks, the rest.
    EXPECT_GT(line.size(), 13u + 21u) << line;
    if (line.size() > 34) out[line.substr(0, 11)] = line.substr(34);
  }
  return out;
}

// Every one of a hundred backups is listed and put back; each restore keeps the version it
// replaces (the oldest other backup making room), and the one put back never goes.
TEST(Restore, EveryBackupOfAHundredGoesBackAndTheReplacedVersionIsKept) {
  testing::test_directory room("telk-restore-100");
  for (int number = 0; number < 100; ++number) write_file(backup_name(number), board_line(number));
  write_file("TELK_12.CFG", "\"NOW\",\"BOARD\",0,1,0\r\n");
  const auto first = listed(room.path);
  ASSERT_EQ(first.size(), 100u);
  for (int number = 0; number < 100; ++number) {
    const std::string line = board_line(number);
    EXPECT_EQ(first.at(backup_name(number)), "loads: " + line.substr(0, line.size() - 2));
  }
  for (int number = 0; number < 100; ++number) {
    const std::string name = backup_name(number);
    SCOPED_TRACE(name);
    const std::string before = file_bytes("TELK_12.CFG");
    const std::string wanted = file_bytes(name);
    const testing::program_run run = run_program({"--restore", name}, room.path);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(file_bytes("TELK_12.CFG"), wanted);
    EXPECT_EQ(file_bytes(name), wanted);
    const std::string kept_words = "the replaced version is kept as ";
    const auto at = run.err.find(kept_words);
    ASSERT_NE(at, std::string::npos) << run.err;
    const std::string kept = run.err.substr(at + kept_words.size(), 11);
    EXPECT_NE(kept, name);
    EXPECT_EQ(file_bytes(kept), before);
    EXPECT_EQ(names_in(room.path).size(), 101u);
  }
  // What the last restore replaced is the newest backup now.
  const testing::program_run last = run_program({"--backups"}, room.path);
  EXPECT_EQ(last.out.substr(last.out.find("loads: ") + 7, 10), "\"SYSOP 98\"");
}

// Anything but one of the file's own backup names is refused before anything is read.
TEST(Restore, TakesOnlyABackupsOwnName) {
  testing::test_directory room("telk-restore-names");
  fs::create_directory("sub");
  write_file("sub/TELK_12.BAK", board_line(1));
  write_file("TELK_12.CFG", board_line(2));
  for (const char* name : {"sub/TELK_12.BAK", "/etc/passwd", "TELK_12.CFG", "TELK_12.B00",
                           "telk_12.bak", "./TELK_12.BAK", ""}) {
    const testing::program_run run = run_program({"--restore", name}, room.path);
    EXPECT_EQ(run.status, 2) << name;
    EXPECT_NE(run.err.find("--restore takes a backup's name"), std::string::npos) << run.err;
  }
  EXPECT_EQ(run_program({"--restore"}, room.path).status, 2);
  EXPECT_EQ(run_program({"--restore", "TELK_12.BAK", "--print"}, room.path).status, 2);
  EXPECT_EQ(file_bytes("TELK_12.CFG"), board_line(2));
  EXPECT_EQ(names_in(room.path), (std::vector<std::string>{"TELK_12.CFG", "sub"}));
}

// A backup that does not load is not put back, one that is not there neither; --dry-run tells
// what would change and which backup the present file would go to, and writes nothing.
TEST(Restore, RefusesWhatWouldNotLoadAndDryRunWritesNothing) {
  testing::test_directory room("telk-restore-dry");
  write_file("TELK_12.CFG", "\"JOHN\",\"THE BOARD\",0,7,1\r\n");
  write_file("TELK_12.BAK", "\"JOHN\",\"OLD BOARD\",0,3,1\r\n");
  write_file("TELK_12.B01", "\"JOHN SMITH\",\"MY OWN BOARD\",0,7\r\n");
  const auto before = names_in(room.path);

  testing::program_run run = run_program({"--restore", "TELK_12.B01"}, room.path);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "telk-cfg: TELK_12.B01 does not load: the data end before sounds at byte 33, so it is "
            "not put back\n");
  run = run_program({"--restore", "TELK_12.B07"}, room.path);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "telk-cfg: there is no backup TELK_12.B07 of TELK_12.CFG (see --backups)\n");

  run = run_program({"--restore", "TELK_12.BAK", "--dry-run"}, room.path);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "# TELK_12.CFG would be kept first as TELK_12.B02\n"
            "\"JOHN\",\"OLD BOARD\",0,3,1\n"
            "bbs_name='OLD BOARD'  # was 'THE BOARD'\n"
            "data_file_number='3'  # was '7'\n");
  EXPECT_EQ(names_in(room.path), before);
  EXPECT_EQ(file_bytes("TELK_12.CFG"), "\"JOHN\",\"THE BOARD\",0,7,1\r\n");

  // What the dry run said is what the restore does.
  run = run_program({"--restore", "TELK_12.BAK"}, room.path);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "telk-cfg: TELK_12.BAK put back; the replaced version is kept as TELK_12.B02\n");
  EXPECT_EQ(file_bytes("TELK_12.B02"), "\"JOHN\",\"THE BOARD\",0,7,1\r\n");
  // Once more: nothing to do.
  run = run_program({"--restore", "TELK_12.BAK"}, room.path);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "telk-cfg: TELK_12.CFG already holds TELK_12.BAK; nothing was written\n");
  EXPECT_EQ(names_in(room.path).size(), 4u);
}

// --backups: the newest first, whether each loads and why not, and no byte that drives the
// terminal.
TEST(BackupsOption, ListsEachVersionNewestFirst) {
  testing::test_directory room("telk-backups-list");
  EXPECT_EQ(run_program({"--backups"}, room.path).err,
            "telk-cfg: no backups of TELK_12.CFG here\n");
  write_file("TELK_12.B04", "\"JOHN\x1b[2J\",\"BOARD\",0,7,1\r\n");
  // Told apart by the time they were kept; the kernel's clock ticks coarsely.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  write_file("TELK_12.BAK", "\"JOHN\",\"BOARD\",0,99999,1\r\n");
  fs::create_directory("TELK_12.B05");
  const testing::program_run run =
      run_program({"--backups"}, room.path, {{"TZ", "UTC"}, {"LC_ALL", "C"}});
  EXPECT_EQ(run.status, 0) << run.err;
  std::istringstream rows(run.out);
  std::vector<std::string> rest;
  for (std::string line; std::getline(rows, line);) {
    ASSERT_GT(line.size(), 34u) << line;
    EXPECT_EQ(line.substr(26, 1) + line.substr(29, 1), "::") << line;  // the time of day
    rest.push_back(line.substr(0, 11) + " " + line.substr(34));
  }
  const std::vector<std::string> expected_rest = {
      "TELK_12.BAK does not load: Overflow in data_file_number at byte 17",
      "TELK_12.B04 loads: \"JOHN\\x1B[2J\",\"BOARD\",0,7,1"};
  EXPECT_EQ(rest, expected_rest);
}

}  // namespace
}  // namespace telk
