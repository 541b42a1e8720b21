// The backups beside the settings file: which name a new one takes, which one is the newest,
// which one makes room, and the rights a copy carries.
#include "settings/backups.hpp"

#include <acl/libacl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "settings/config.hpp"
#include "settings/file_steps.hpp"
#include "settings/transaction.hpp"
#include "settings_room.hpp"

namespace telk {
namespace {

namespace fs = std::filesystem;
using testing::defaults;
using testing::nobody;
using testing::put;
using testing::status_of;

// The board: four values of five, so it does not load.
const std::string damaged = "\"JOHN SMITH\",\"MY OWN BOARD\",0,7\r\n";

std::string bytes_of(const fs::path& path) {
  return testing::file_bytes(path);
}

// The settings file, its backups and its temporaries: what a keeping may make or leave.
std::vector<std::string> names_in(const fs::path& directory) {
  std::vector<std::string> names;
  for (const std::string& name : testing::names_in(directory)) {
    if (name.starts_with("TELK_12.") ||
        (name.starts_with(".TELK_12.CFG.") && name.ends_with(".tmp")))
      names.push_back(name);
  }
  return names;
}

std::string backup_name(int number) {
  if (number == 0) return backup_file;
  return std::string("TELK_12.B") + static_cast<char>('0' + number / 10) +
         static_cast<char>('0' + number % 10);
}

// Backups are told apart by the time they were kept; the kernel's clock ticks coarsely.
void next_tick() {
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

std::string access_acl(const fs::path& path) {
  acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (acl == nullptr) return "no acl";
  char* text = acl_to_any_text(acl, nullptr, ',', 0);
  std::string out = text != nullptr ? text : "?";
  acl_free(text);
  acl_free(acl);
  return out;
}

void set_acl(const fs::path& path, const char* text) {
  acl_t acl = acl_from_text(text);
  ASSERT_NE(acl, nullptr) << text;
  ASSERT_EQ(acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl), 0) << text;
  acl_free(acl);
}

// What keeping the present file would do, as --dry-run asks it.
file_steps::backup_plan plan_now() {
  file_steps::link_target file;
  EXPECT_EQ(file_steps::resolve(settings_file, file), 0);
  const auto backups = file_steps::find_backups(file_steps::directory_of(file.path), backup_file);
  return file_steps::plan_backup(file, backups, bytes_of(settings_file));
}

class Backups : public testing::settings_room {
 protected:
  Backups() : settings_room("telk-backups") {}
};

struct name_case {
  const char* what;
  std::vector<int> present;  // made in this order, each a tick after the last
  int taken;                 // the name the new backup takes
};

// Any name not in use is free, the lowest first; where none is, the oldest makes room.
// The start as uid 65534, in a child: the backup it made ("load failed" where it did not load),
// with `with_plan` the backup planned just before it in front.
std::string start_as_nobody(bool with_plan = false) {
  return testing::in_child([with_plan] {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
        ::setresuid(nobody, nobody, nobody) != 0)
      return std::string("cannot become nobody");
    const std::string planned = with_plan ? plan_now().name + " " : "";
    CONFIG_RECORD record;
    load_writes wrote;
    if (LOAD_CONFIG(record, &wrote)) return std::string("load failed");
    return planned + wrote.backup;
  });
}

const name_case name_cases[] = {
    {"none yet", {}, 0},
    {"a lone B99", {99}, 0},
    {"gaps", {0, 1, 3, 7}, 2},
    {"the first removed", {1, 2}, 0},
};

TEST_F(Backups, TheStartKeepsADamagedFileUnderTheLowestFreeName) {
  for (const name_case& c : name_cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : fs::directory_iterator(work)) fs::remove(entry.path());
    for (int number : c.present) put(backup_name(number), "kept " + std::to_string(number));
    put(settings_file, damaged);
    EXPECT_EQ(plan_now().what, file_steps::backup_plan::way::free_name);
    EXPECT_EQ(plan_now().name, backup_name(c.taken));
    CONFIG_RECORD record;
    load_writes wrote;
    ASSERT_FALSE(LOAD_CONFIG(record, &wrote));
    EXPECT_EQ(wrote.backup, backup_name(c.taken));
    EXPECT_EQ(bytes_of(backup_name(c.taken)), damaged);
    EXPECT_EQ(bytes_of(settings_file), defaults);
    for (int number : c.present)
      EXPECT_EQ(bytes_of(backup_name(number)), "kept " + std::to_string(number));
    EXPECT_EQ(names_in(work).size(), c.present.size() + 2);
  }
}

// The newest is the last kept, not the highest number: the same bytes are not kept twice, and
// bytes only an older backup holds are kept again.
TEST_F(Backups, TheNewestIsTheLastKept) {
  const std::string older = "\"OLDER\",\"BOARD\"\r\n";
  put(backup_name(5), older);
  next_tick();
  put(backup_name(2), damaged);
  next_tick();

  put(settings_file, damaged);
  EXPECT_EQ(plan_now().what, file_steps::backup_plan::way::held);
  EXPECT_EQ(plan_now().name, backup_name(2));
  CONFIG_RECORD record;
  load_writes wrote;
  ASSERT_FALSE(LOAD_CONFIG(record, &wrote));
  EXPECT_EQ(wrote.backup, backup_name(2));
  EXPECT_EQ(names_in(work),
            (std::vector<std::string>{backup_name(2), backup_name(5), settings_file}));

  put(settings_file, older);
  ASSERT_FALSE(LOAD_CONFIG(record, &wrote));
  EXPECT_EQ(wrote.backup, backup_file);
  EXPECT_EQ(bytes_of(backup_file), older);
}

// Every name taken by a backup: the oldest one makes room, replaced only once the new one is
// whole, and never the file itself (here one of its hard links), which is copied aside.
TEST_F(Backups, WhenEveryNameIsTakenTheOldestMakesRoom) {
  for (const bool hard_linked : {false, true}) {
    SCOPED_TRACE(hard_linked ? "a hard-linked file" : "a plain file");
    for (const auto& entry : fs::directory_iterator(work)) fs::remove(entry.path());
    put(settings_file, damaged);
    // The oldest is the file's own second name where it has one; then B42; then the rest.
    if (hard_linked) fs::create_hard_link(settings_file, backup_name(10));
    next_tick();
    put(backup_name(42), "oldest backup");
    next_tick();
    for (int number = 0; number < file_steps::backup_name_count; ++number) {
      if (!fs::exists(backup_name(number))) put(backup_name(number), "kept");
    }
    EXPECT_EQ(plan_now().what, file_steps::backup_plan::way::makes_room);
    EXPECT_EQ(plan_now().name, backup_name(42));

    CONFIG_RECORD record;
    load_writes wrote;
    ASSERT_FALSE(LOAD_CONFIG(record, &wrote));
    EXPECT_EQ(wrote.backup, backup_name(42));
    EXPECT_EQ(bytes_of(backup_name(42)), damaged);
    EXPECT_EQ(bytes_of(settings_file), defaults);
    // Hard links keep one content: the file's other name holds the defaults too.
    EXPECT_EQ(bytes_of(backup_name(10)), hard_linked ? defaults : "kept");
    for (int number = 0; number < file_steps::backup_name_count; ++number) {
      if (number != 42 && number != 10) {
        EXPECT_EQ(bytes_of(backup_name(number)), "kept");
      }
    }
    EXPECT_EQ(names_in(work).size(), 101u);  // no temporary left
  }
}

// In a sticky directory another user's backup is not ours to replace: the oldest of our own makes
// room, and the dry run says so too.
TEST_F(Backups, InAStickyDirectoryOnlyOurOwnBackupsMakeRoom) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the backups two owners";
  put(backup_name(42), "root's, the oldest");
  next_tick();
  // A change of owner is a change of the inode: its time too.
  put(backup_name(17), "nobody's oldest");
  ASSERT_EQ(::chown(backup_name(17).c_str(), nobody, nobody), 0);
  next_tick();
  for (int number = 0; number < file_steps::backup_name_count; ++number) {
    if (fs::exists(backup_name(number))) continue;
    put(backup_name(number), "kept");
    ASSERT_EQ(::chown(backup_name(number).c_str(), nobody, nobody), 0);
  }
  put(settings_file, damaged);
  ASSERT_EQ(::chown(settings_file, nobody, nobody), 0);
  fs::permissions(work, fs::perms::all | fs::perms::sticky_bit);
  const std::string said = start_as_nobody(/*with_plan=*/true);
  fs::permissions(work, fs::perms::all);
  EXPECT_EQ(said, backup_name(17) + " " + backup_name(17));
  EXPECT_EQ(bytes_of(backup_name(17)), damaged);
  EXPECT_EQ(bytes_of(backup_name(42)), "root's, the oldest");
}

// A directory that may be entered and written but not listed still shows its backups: the newest
// is found, and bytes it holds are not kept twice.
TEST_F(Backups, ADirectoryThatCannotBeListedStillShowsItsBackups) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs another user: root lists any directory";
  put(backup_name(5), damaged);
  put(settings_file, damaged);
  ASSERT_EQ(::chown(settings_file, nobody, nobody), 0);
  fs::permissions(work, fs::perms::owner_all | fs::perms::group_write | fs::perms::group_exec |
                            fs::perms::others_write | fs::perms::others_exec);
  const std::string said = start_as_nobody();
  fs::permissions(work, fs::perms::all);
  EXPECT_EQ(said, backup_name(5));
  EXPECT_EQ(names_in(work), (std::vector<std::string>{backup_name(5), settings_file}));
  EXPECT_EQ(bytes_of(settings_file), defaults);
}

// Names taken by what is no backup of ours (directories here) make no room: the start writes
// nothing, and the save, which must keep the damaged version first, says so in its own words.
TEST_F(Backups, NamesTakenByOthersLeaveNoRoom) {
  put(settings_file, damaged);
  for (int number = 0; number < file_steps::backup_name_count; ++number)
    fs::create_directory(backup_name(number));
  EXPECT_EQ(plan_now().what, file_steps::backup_plan::way::none);
  settings_transaction file;
  const settings_opened opened = file.open(open_purpose::edit);
  EXPECT_EQ(opened.state, open_state::damaged);
  EXPECT_FALSE(opened.wrote.defaults);
  EXPECT_EQ(bytes_of(settings_file), damaged);
  const settings_saved saved = file.save(CONFIG_RECORD{});
  ASSERT_TRUE(saved.failed);
  EXPECT_EQ(saved.failed->words, "All backup names taken");
  EXPECT_EQ(saved.kept_as, "");
  EXPECT_EQ(bytes_of(settings_file), damaged);
  EXPECT_EQ(names_in(work).size(), 101u);
}

// A backup being put back never makes room, even when it is the oldest.
TEST_F(Backups, ASparedBackupNeverMakesRoom) {
  put(backup_name(0), "being put back");
  next_tick();
  for (int number = 1; number < file_steps::backup_name_count; ++number)
    put(backup_name(number), "kept");
  put(settings_file, damaged);
  const file_steps::spared_backup spared(backup_name(0));
  EXPECT_EQ(plan_now().name, backup_name(1));
  settings_transaction file;
  ASSERT_EQ(file.open(open_purpose::restore).state, open_state::damaged);
  const settings_saved saved = file.save_bytes("being put back", {.keep_current = true});
  ASSERT_FALSE(saved.failed) << saved.failed->words;
  EXPECT_EQ(saved.kept_as, backup_name(1));
  EXPECT_EQ(bytes_of(backup_name(1)), damaged);
  EXPECT_EQ(bytes_of(backup_name(0)), "being put back");
  EXPECT_EQ(bytes_of(settings_file), "being put back");
}

// A copy (a hard-linked file at start, or the guard's keeping) has the file's owner, mode,
// access list and extended attributes; a reader the file's list keeps out, the copy does too.
TEST_F(Backups, ACopyKeepsTheFilesRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file another owner and group";
  put(settings_file, damaged);
  fs::create_hard_link(settings_file, "second name");
  ASSERT_EQ(::chown(settings_file, 0, nobody), 0);
  ASSERT_EQ(::chmod(settings_file, 0600), 0);
  set_acl(settings_file, "u::rw-,u:65534:r--,g::---,m::r--,o::---");
  if (::setxattr(settings_file, "user.board", "main", 4, 0) != 0)
    GTEST_SKIP() << "no user attributes on this file system";
  const std::string acl = access_acl(settings_file);

  CONFIG_RECORD record;
  load_writes wrote;
  ASSERT_FALSE(LOAD_CONFIG(record, &wrote));
  ASSERT_EQ(wrote.backup, backup_file);
  EXPECT_EQ(bytes_of(backup_file), damaged);
  const struct stat kept = status_of(backup_file);
  EXPECT_EQ(kept.st_uid, 0u);
  EXPECT_EQ(kept.st_gid, nobody);
  EXPECT_EQ(kept.st_mode & 07777, status_of(settings_file).st_mode & 07777);
  EXPECT_EQ(access_acl(backup_file), acl);
  char value[8] = {};
  EXPECT_EQ(::getxattr(backup_file, "user.board", value, sizeof value), 4);
  EXPECT_STREQ(value, "main");
}

// A user who may read and write another's file cannot give a copy its owner: the copy is then
// the user's alone, never readable by the copy's group or the world.
TEST_F(Backups, ACopyWithoutTheFilesRightsIsItsOwnersAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file another user may only share";
  put(settings_file, damaged);
  fs::create_hard_link(settings_file, "second name");
  ASSERT_EQ(::chmod(settings_file, 0640), 0);
  set_acl(settings_file, "u::rw-,u:65534:rw-,g::r--,m::rw-,o::---");
  const std::string said = start_as_nobody();
  ASSERT_EQ(said, backup_file);
  EXPECT_EQ(bytes_of(backup_file), damaged);
  const struct stat kept = status_of(backup_file);
  EXPECT_EQ(kept.st_uid, nobody);
  EXPECT_EQ(kept.st_mode & 0077, 0u);
  EXPECT_EQ(bytes_of(settings_file), defaults);
}

// --backups' view: every backup, the newest first, with its bytes; beside the file a link of
// ours leads to.
TEST_F(Backups, TheListingShowsEachBackupNewestFirst) {
  fs::create_directory("board");
  put("board/" + backup_name(7), "seven");
  next_tick();
  put("board/" + backup_name(0), "first");
  next_tick();
  put("board/" + backup_name(3), "three");
  fs::create_directory("board/" + backup_name(4));  // no backup
  put("board/TELK_12.CFG", "line");
  fs::create_symlink("board/TELK_12.CFG", settings_file);
  const backup_listing listing = list_backups(settings_file, backup_file);
  ASSERT_FALSE(listing.refused);
  EXPECT_EQ(listing.directory, "board/");
  std::vector<std::string> seen;
  for (const kept_version& version : listing.versions)
    seen.push_back(version.name + "=" + version.bytes.value_or("?"));
  EXPECT_EQ(seen, (std::vector<std::string>{"TELK_12.B03=three", "TELK_12.BAK=first",
                                            "TELK_12.B07=seven"}));
}

TEST(BackupNames, OnlyTheBackupNamesOfTheFileAreNumbered) {
  const struct {
    const char* name;
    int number;
  } cases[] = {{"TELK_12.BAK", 0},
               {"TELK_12.B01", 1},
               {"TELK_12.B99", 99},
               {"TELK_12.B00", -1},
               {"TELK_12.B1", -1},
               {"TELK_12.B100", -1},
               {"telk_12.b01", -1},
               {"TELK_12.CFG", -1},
               {"TELK_12.Bx1", -1},
               {"../TELK_12.BAK", -1},
               {"", -1}};
  for (const auto& c : cases)
    EXPECT_EQ(file_steps::backup_number(c.name, backup_file), c.number) << c.name;
}

}  // namespace
}  // namespace telk
