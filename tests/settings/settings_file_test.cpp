// The settings file on the real file system: each test works in a fresh temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "record_printer.hpp"
#include "settings/config.hpp"
#include "settings/settings_store.hpp"
#include "settings_room.hpp"
#include "support/root_only.hpp"
#include "support/run_program.hpp"
#include "support/test_directory.hpp"

// The sanitizers' shadow memory cannot live with a small address-space limit.
#if defined(__SANITIZE_ADDRESS__)
#define TELK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define TELK_SANITIZED 1
#endif
#endif

namespace telk {
namespace {

namespace fs = std::filesystem;
using testing::damaged;
using testing::defaults;
using testing::names_in;
using testing::new_line;
using testing::new_record;
using testing::nobody;
using testing::old_line;
using testing::old_long;
using testing::put;
using testing::status_of;
using testing::words_of;

std::string bytes_of(const fs::path& path) {
  return testing::file_bytes(path);
}

mode_t mode_of(const fs::path& path) {
  return status_of(path).st_mode & 07777;
}

// TELK_12.BAK, then TELK_12.B01, TELK_12.B02...
std::string backup_name(std::size_t number) {
  if (number == 0) return backup_file;
  return std::string("TELK_12.B") + static_cast<char>('0' + number / 10 % 10) +
         static_cast<char>('0' + number % 10);
}

using testing::child_result;
using testing::run_child;

constexpr const char* child_test = "--gtest_filter=SettingsChild.Act";
constexpr const char* child_passed = "[       OK ] SettingsChild.Act";

class SettingsFile : public testing::settings_room {
 protected:
  SettingsFile() : settings_room("telk-settings") {}

  // Runs one action of SettingsChild.Act as the unprivileged user in the work directory.
  child_result as_nobody(const std::string& action, const std::string& expected_words) {
    return run_child({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                      helper_binary(), child_test},
                     work,
                     {{"TELK_CHILD_ACTION", action},
                      {"TELK_CHILD_EXPECT", expected_words},
                      {"TELK_CHILD_UID", std::to_string(nobody)}});
  }
};

TEST_F(SettingsFile, LoadWithoutFileWritesDefaults) {
  CONFIG_RECORD record = new_record;
  EXPECT_EQ(words_of(LOAD_CONFIG(record)), "none");
  EXPECT_EQ(record, CONFIG_RECORD{});
  EXPECT_EQ(bytes_of(settings_file), defaults);
  EXPECT_TRUE(S_ISREG(status_of(settings_file).st_mode));
  EXPECT_EQ(mode_of(settings_file), 0644u);
  EXPECT_EQ(names_in(work), std::vector<std::string>{settings_file});
}

TEST_F(SettingsFile, LoadReplacesWhatCannotBeReadInFull) {
  const std::string shapes[] = {"",
                                "     ",
                                "\r\n",
                                "\"JOHN\",\"BOARD\",5,7\r\n",
                                "\"JOHN\",\"BOARD\",5,7\x1A,1\r\n",
                                "\"JOHN\",\"BOARD\",5,40000,1\r\n",
                                "\"JOHN\",\"BOARD\",5,7,1.5%\r\n"};
  std::vector<std::string> expected{settings_file};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(::testing::PrintToString(shape));
    put(settings_file, shape);
    CONFIG_RECORD record = new_record;
    EXPECT_EQ(words_of(LOAD_CONFIG(record)), "none");
    // Nothing read before the failure is kept, and the old bytes go to a backup of their own.
    EXPECT_EQ(record, CONFIG_RECORD{});
    EXPECT_EQ(bytes_of(settings_file), defaults);
    const std::string backup = backup_name(expected.size() - 1);
    EXPECT_EQ(bytes_of(backup), shape);
    expected.push_back(backup);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(work), expected);
}

TEST_F(SettingsFile, ReadableFileLoadsUntouchedAndSavesAsOneLine) {
  const std::string hand_made = "\"JOHN\", \"THE BOARD\" ,0,7,1,99\r\nmore lines\r\n";
  put(settings_file, hand_made);
  CONFIG_RECORD record;
  EXPECT_EQ(words_of(LOAD_CONFIG(record)), "none");
  EXPECT_EQ(record, (CONFIG_RECORD{"JOHN", "THE BOARD", 0, 7, 1}));
  EXPECT_EQ(bytes_of(settings_file), hand_made);
  EXPECT_EQ(words_of(SAVE_CONFIG(record)), "none");
  EXPECT_EQ(bytes_of(settings_file), "\"JOHN\",\"THE BOARD\",0,7,1\r\n");
}

TEST_F(SettingsFile, SavedRecordsLoadBackWithTheSameBytes) {
  std::mt19937 random(7);
  for (int i = 0; i < 25; ++i) {
    CONFIG_RECORD record;
    for (std::string* name : {&record.SYSOP_NAME, &record.BBS_NAME}) {
      name->assign(random() % 60, ' ');
      for (char& c : *name) {
        do c = static_cast<char>(1 + random() % 255);
        while (c == '"' || c == '\x1A');
      }
    }
    record.RESERVED_NUMBER = static_cast<std::int32_t>(random());
    record.DATA_FILE_NUMBER = static_cast<std::int16_t>(random());
    record.SOUNDS = static_cast<std::int16_t>(random());
    ASSERT_EQ(words_of(SAVE_CONFIG(record)), "none");
    const std::string saved = bytes_of(settings_file);
    CONFIG_RECORD loaded;
    ASSERT_EQ(words_of(LOAD_CONFIG(loaded)), "none");
    EXPECT_EQ(loaded, record);
    EXPECT_EQ(saved, format_config(record));
    EXPECT_EQ(bytes_of(settings_file), saved);
  }
}

// Owner and group each as they were, also where only one of them is another than the saver's.
TEST_F(SettingsFile, SaveKeepsModeAndOwner) {
  TELK_NEEDS_ROOT("gives the file to other owners (uid 65534, gid 0)");
  const std::pair<uid_t, gid_t> owners[] = {{nobody, nobody}, {nobody, 0}, {0, nobody}};
  for (const auto& [user, group] : owners) {
    SCOPED_TRACE(std::to_string(user) + ":" + std::to_string(group));
    put(settings_file, old_line);
    ASSERT_EQ(::chown(settings_file, user, group), 0);
    ASSERT_EQ(::chmod(settings_file, 0640), 0);
    EXPECT_EQ(words_of(SAVE_CONFIG(new_record)), "none");
    EXPECT_EQ(bytes_of(settings_file), new_line);
    const struct stat status = status_of(settings_file);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(status.st_uid, user);
    EXPECT_EQ(status.st_gid, group);
    EXPECT_EQ(names_in(work), std::vector<std::string>{settings_file});
  }
}

TEST_F(SettingsFile, ReadOnlyFileKeepsItsBytesEvenForRoot) {
  put(settings_file, old_line);
  ASSERT_EQ(::chmod(settings_file, 0444), 0);
  EXPECT_EQ(words_of(SAVE_CONFIG(new_record)), "Path/File access error");
  EXPECT_EQ(bytes_of(settings_file), old_line);
  EXPECT_EQ(mode_of(settings_file), 0444u);
  EXPECT_EQ(names_in(work), std::vector<std::string>{settings_file});
}

TEST_F(SettingsFile, DirectoryInTheWay) {
  fs::create_directory(settings_file);
  put(fs::path(settings_file) / "inside", "kept");
  CONFIG_RECORD record;
  EXPECT_EQ(words_of(LOAD_CONFIG(record)), "Path/File access error");
  EXPECT_EQ(words_of(SAVE_CONFIG(new_record)), "Path/File access error");
  EXPECT_TRUE(fs::is_directory(settings_file));
  EXPECT_EQ(bytes_of(fs::path(settings_file) / "inside"), "kept");
  EXPECT_EQ(names_in(work), std::vector<std::string>{settings_file});
}

// Devices, pipes and sockets are no settings file: neither read nor written, at start or on a
// save, and nothing waits for a pipe's writer.
TEST_F(SettingsFile, DevicesPipesAndSocketsAreRefused) {
  // A node of our own, so a faulty save could never touch the system's device.
  fs::path device = root / "full";
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) device = "/dev/full";
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0666), 0);
  ASSERT_EQ(::mknod((root / "socket").c_str(), S_IFSOCK | 0666, 0), 0);
  for (const fs::path& aim : {device, root / "fifo", root / "socket"}) {
    const auto kind = status_of(aim).st_mode & S_IFMT;
    for (const bool linked : {true, false}) {
      SCOPED_TRACE(aim.string() + (linked ? " through a link" : " in the file's place"));
      if (!linked && aim == "/dev/full") continue;
      fs::remove(settings_file);
      if (linked) {
        fs::create_symlink(aim, settings_file);
      } else {
        fs::rename(aim, settings_file);
      }
      CONFIG_RECORD record;
      EXPECT_EQ(words_of(LOAD_CONFIG(record)), "Path/File access error");
      EXPECT_EQ(words_of(SAVE_CONFIG(new_record)), "Path/File access error");
      EXPECT_EQ(status_of(settings_file).st_mode & S_IFMT, linked ? S_IFLNK : kind);
      EXPECT_EQ(names_in(work), std::vector<std::string>{settings_file});
      if (!linked) fs::rename(settings_file, aim);
      EXPECT_EQ(status_of(aim).st_mode & S_IFMT, kind);
    }
  }
}

TEST_F(SettingsFile, SymbolicLinksStayLinks) {
  // An absolute link to a relative one, which names its file from its own directory.
  fs::create_directory("real");
  put("real/board.cfg", old_line);
  ASSERT_EQ(::chmod("real/board.cfg", 0640), 0);
  fs::create_symlink("board.cfg", "real/hop");
  fs::create_symlink(work / "real/hop", settings_file);
  EXPECT_EQ(words_of(SAVE_CONFIG(new_record)), "none");
  EXPECT_EQ(fs::read_symlink(settings_file), work / "real/hop");
  EXPECT_EQ(fs::read_symlink("real/hop"), "board.cfg");
  EXPECT_EQ(bytes_of("real/board.cfg"), new_line);
  EXPECT_EQ(mode_of("real/board.cfg"), 0640u);
  EXPECT_EQ(names_in(work), (std::vector<std::string>{settings_file, "real"}));
  EXPECT_EQ(names_in("real"), (std::vector<std::string>{"board.cfg", "hop"}));

  // A link of ours whose file is missing: the start makes the file of defaults, as without a link.
  fs::remove("real/hop");
  fs::create_symlink("new.cfg", "real/hop");
  CONFIG_RECORD record = new_record;
  EXPECT_EQ(words_of(LOAD_CONFIG(record)), "none");
  EXPECT_EQ(record, CONFIG_RECORD{});
  EXPECT_EQ(bytes_of("real/new.cfg"), defaults);
  EXPECT_EQ(words_of(SAVE_CONFIG(new_record)), "none");
  EXPECT_EQ(fs::read_symlink("real/hop"), "new.cfg");
  EXPECT_EQ(bytes_of("real/new.cfg"), new_line);
  EXPECT_EQ(names_in("real"), (std::vector<std::string>{"board.cfg", "hop", "new.cfg"}));
}

// As many links in a row as the system itself follows, and not one more.
TEST_F(SettingsFile, LinkChainsEndWhereTheSystemsDo) {
  constexpr int system_limit = 40;
  put("board.cfg", old_line);
  fs::create_symlink("board.cfg", "hop1");
  for (int hop = 2; hop <= system_limit; ++hop)
    fs::create_symlink("hop" + std::to_string(hop - 1), "hop" + std::to_string(hop));
  const auto chain_of = [&](int links) {
    fs::remove(settings_file);
    fs::create_symlink("hop" + std::to_string(links - 1), settings_file);
  };
  chain_of(system_limit);
  EXPECT_EQ(words_of(SAVE_CONFIG(new_record)), "none");
  EXPECT_EQ(bytes_of("board.cfg"), new_line);
  EXPECT_EQ(fs::read_symlink(settings_file), "hop" + std::to_string(system_limit - 1));

  chain_of(system_limit + 1);
  CONFIG_RECORD record = new_record;
  EXPECT_EQ(words_of(LOAD_CONFIG(record)), "Path not found");
  EXPECT_EQ(words_of(SAVE_CONFIG(CONFIG_RECORD{})), "Path not found");
  EXPECT_EQ(bytes_of("board.cfg"), new_line);
}

TEST_F(SettingsFile, LinkToReadOnlyFileIsRefused) {
  fs::create_directory("real");
  put("real/board.cfg", old_line);
  ASSERT_EQ(::chmod("real/board.cfg", 0400), 0);
  fs::create_symlink("real/board.cfg", settings_file);
  EXPECT_EQ(words_of(SAVE_CONFIG(new_record)), "Path/File access error");
  EXPECT_EQ(bytes_of("real/board.cfg"), old_line);
  EXPECT_EQ(names_in("real"), std::vector<std::string>{"board.cfg"});
}

TEST_F(SettingsFile, HardLinksStayTogether) {
  put(settings_file, old_line);
  fs::create_hard_link(settings_file, "other.cfg");
  const ino_t inode = status_of(settings_file).st_ino;
  EXPECT_EQ(words_of(SAVE_CONFIG(new_record)), "none");
  EXPECT_EQ(bytes_of(settings_file), new_line);
  EXPECT_EQ(bytes_of("other.cfg"), new_line);
  EXPECT_EQ(status_of(settings_file).st_ino, inode);
  EXPECT_EQ(status_of(settings_file).st_nlink, 2u);
  EXPECT_EQ(names_in(work), (std::vector<std::string>{settings_file, "other.cfg"}));
}

TEST_F(SettingsFile, CurrentDirectoryRemoved) {
  fs::create_directory("gone");
  fs::current_path("gone");
  fs::remove(work / "gone");
  EXPECT_EQ(words_of(SAVE_CONFIG(new_record)), "Path not found");
  CONFIG_RECORD record;
  EXPECT_EQ(words_of(LOAD_CONFIG(record)), "Path not found");
  fs::current_path(work);
  EXPECT_TRUE(names_in(work).empty());
}

TEST_F(SettingsFile, FileLockedByAnotherProgram) {
  put(settings_file, old_line);
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    const int fd = ::open(settings_file, O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const char done = ::fcntl(fd, F_SETLKW, &lock) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &done, 1);
    char ignored;
    (void)!::read(release[0], &ignored, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char locked = 0;
  ASSERT_EQ(::read(ready[0], &locked, 1), 1);
  ASSERT_EQ(locked, 'y');
  EXPECT_EQ(words_of(SAVE_CONFIG(new_record)), "Permission denied");
  EXPECT_EQ(bytes_of(settings_file), old_line);
  ::close(release[1]);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  EXPECT_EQ(words_of(SAVE_CONFIG(new_record)), "none");
  EXPECT_EQ(bytes_of(settings_file), new_line);
}

// Root passes plain permission checks, so these run as an ordinary user.
TEST_F(SettingsFile, OrdinaryUserCannotReplaceFilesItMayNotWrite) {
  TELK_NEEDS_ROOT("saves as another user (uid 65534)");
  put(settings_file, old_line);
  ASSERT_EQ(::chmod(settings_file, 0444), 0);
  auto run = as_nobody("save", "Path/File access error");
  EXPECT_NE(run.output.find(child_passed), std::string::npos) << run.output;
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(bytes_of(settings_file), old_line);
  EXPECT_EQ(names_in(work), std::vector<std::string>{settings_file});

  // Writable by its owner alone, in a directory where anybody may rename.
  ASSERT_EQ(::chmod(settings_file, 0644), 0);
  run = as_nobody("save", "Path/File access error");
  EXPECT_NE(run.output.find(child_passed), std::string::npos) << run.output;
  EXPECT_EQ(bytes_of(settings_file), old_line);
  EXPECT_EQ(names_in(work), std::vector<std::string>{settings_file});

  // Its own file, writable only by others: a rename would pass the owner's missing write bit.
  ASSERT_EQ(::chown(settings_file, nobody, nobody), 0);
  ASSERT_EQ(::chmod(settings_file, 0466), 0);
  run = as_nobody("save", "Path/File access error");
  EXPECT_NE(run.output.find(child_passed), std::string::npos) << run.output;
  EXPECT_EQ(bytes_of(settings_file), old_line);
  EXPECT_EQ(names_in(work), std::vector<std::string>{settings_file});

  // Not even readable: the load's recovery cannot write the defaults either.
  ASSERT_EQ(::chown(settings_file, 0, 0), 0);
  ASSERT_EQ(::chmod(settings_file, 0600), 0);
  run = as_nobody("load", "Path/File access error");
  EXPECT_NE(run.output.find(child_passed), std::string::npos) << run.output;
  EXPECT_EQ(bytes_of(settings_file), old_line);
  EXPECT_EQ(names_in(work), std::vector<std::string>{settings_file});
}

TEST_F(SettingsFile, OrdinaryUserSavesInPlaceWhereNoNewFileFits) {
  TELK_NEEDS_ROOT("saves as another user (uid 65534)");
  put(settings_file, old_line);
  ASSERT_EQ(::chmod(settings_file, 0666), 0);
  fs::permissions(work, fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
  const auto run = as_nobody("save", "none");
  fs::permissions(work, fs::perms::all);
  EXPECT_NE(run.output.find(child_passed), std::string::npos) << run.output;
  EXPECT_EQ(bytes_of(settings_file), new_line);
  EXPECT_EQ(status_of(settings_file).st_uid, 0u);
  EXPECT_EQ(names_in(work), std::vector<std::string>{settings_file});
}

TEST_F(SettingsFile, FullDiskKeepsTheOldFile) {
  const auto run = run_child(
      {"unshare", "-m", "sh", "-c",
       "mount -t tmpfs -o size=64k tmpfs \"$PWD\" || exit 77; cd \"$PWD\" && exec \"$0\" \"$1\"",
       helper_binary(), child_test},
      work, {{"TELK_CHILD_ACTION", "full-disk"}});
  if (run.exit_status == 77 || (run.exit_status == 1 && run.output.find("unshare:") == 0))
    GTEST_SKIP() << "no private tmpfs here: " << run.output;
  EXPECT_NE(run.output.find(child_passed), std::string::npos) << run.output;
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_TRUE(names_in(work).empty());
}

TEST_F(SettingsFile, UnloadableFileGoesToTheBackupFirst) {
  const std::string shapes[] = {damaged, "\"JOHN SMITH\",\"THE BOARD\",0", "hello world"};
  // A backup never replaces another: each start that sets a file aside takes the next number.
  put(backup_file, "an older backup");
  std::vector<std::string> expected{backup_file, settings_file};
  for (std::size_t i = 0; i < std::size(shapes); ++i) {
    SCOPED_TRACE(shapes[i]);
    put(settings_file, shapes[i]);
    ASSERT_EQ(::chmod(settings_file, 0640), 0);
    CONFIG_RECORD record = new_record;
    EXPECT_EQ(words_of(LOAD_CONFIG(record)), "none");
    EXPECT_EQ(record, CONFIG_RECORD{});
    EXPECT_EQ(bytes_of(settings_file), defaults);
    EXPECT_EQ(bytes_of(backup_name(i + 1)), shapes[i]);
    // The new file keeps the old one's permissions.
    EXPECT_EQ(mode_of(settings_file), 0640u);
    expected.push_back(backup_name(i + 1));
  }
  EXPECT_EQ(bytes_of(backup_file), "an older backup");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(work), expected);

  // The same damaged bytes again: the newest backup holds them already.
  put(settings_file, shapes[2]);
  CONFIG_RECORD record = new_record;
  EXPECT_EQ(words_of(LOAD_CONFIG(record)), "none");
  EXPECT_EQ(bytes_of(settings_file), defaults);
  EXPECT_EQ(names_in(work), expected);

  TELK_NEEDS_ROOT("the rest starts as another user (uid 65534)");
  // One the user may write but not read: the defaults that take its place carry its mode, so the
  // next start cannot read them either, and sets nothing aside.
  put(settings_file, old_line);
  ASSERT_EQ(::chown(settings_file, nobody, nobody), 0);
  ASSERT_EQ(::chmod(settings_file, 0200), 0);
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    const auto run = as_nobody("load", "none");
    EXPECT_NE(run.output.find(child_passed), std::string::npos) << run.output;
    EXPECT_EQ(bytes_of(backup_name(4)), old_line);
    EXPECT_EQ(bytes_of(settings_file), defaults);
    EXPECT_EQ(status_of(settings_file).st_uid, nobody);
    EXPECT_EQ(mode_of(settings_file), 0200u);
    EXPECT_FALSE(fs::exists(backup_name(5)));
  }
  // Those defaults, linked elsewhere as well, are saved in place through a handle that may only
  // write: the newest backup already holds what they replaced.
  fs::create_hard_link(settings_file, "other.cfg");
  const auto saved = as_nobody("save", "none");
  EXPECT_NE(saved.output.find(child_passed), std::string::npos) << saved.output;
  EXPECT_EQ(bytes_of("other.cfg"), new_line);
  EXPECT_EQ(status_of("other.cfg").st_ino, status_of(settings_file).st_ino);
  EXPECT_FALSE(fs::exists(backup_name(5)));
  fs::remove("other.cfg");
  // But a file written there since is set aside again.
  ASSERT_EQ(::chmod(settings_file, 0600), 0);
  put(settings_file, "the board's own line, not the defaults\r\n");
  ASSERT_EQ(::chmod(settings_file, 0200), 0);
  const auto run = as_nobody("load", "none");
  EXPECT_NE(run.output.find(child_passed), std::string::npos) << run.output;
  EXPECT_EQ(bytes_of(backup_name(5)), "the board's own line, not the defaults\r\n");
  EXPECT_EQ(bytes_of(backup_name(4)), old_line);
}

// Where the old bytes cannot be set aside, the start writes nothing; only a save does.
TEST_F(SettingsFile, NoBackupNoWriteAtStart) {
  // Every backup name taken by something that is no backup, so none can make room.
  put(settings_file, "hello world");
  for (std::size_t number = 0; number < 100; ++number) fs::create_directory(backup_name(number));
  CONFIG_RECORD record = new_record;
  EXPECT_EQ(words_of(LOAD_CONFIG(record)), "none");
  EXPECT_EQ(record, CONFIG_RECORD{});
  EXPECT_EQ(bytes_of(settings_file), "hello world");
  for (std::size_t number = 0; number < 100; ++number) {
    EXPECT_TRUE(fs::is_directory(backup_name(number)));
    fs::remove(backup_name(number));
  }

  TELK_NEEDS_ROOT("the rest starts as another user (uid 65534)");
  // A directory the user may not write in.
  ASSERT_EQ(::chown(settings_file, nobody, nobody), 0);
  fs::permissions(work, fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
  auto run = as_nobody("load", "none");
  EXPECT_NE(run.output.find(child_passed), std::string::npos) << run.output;
  EXPECT_EQ(bytes_of(settings_file), "hello world");
  EXPECT_EQ(names_in(work), std::vector<std::string>{settings_file});
  // Nor does a save write over what it could not keep.
  run = as_nobody("save", "Path/File access error");
  fs::permissions(work, fs::perms::all);
  EXPECT_NE(run.output.find(child_passed), std::string::npos) << run.output;
  EXPECT_EQ(bytes_of(settings_file), "hello world");
  EXPECT_EQ(names_in(work), std::vector<std::string>{settings_file});
}

// The record is decided by the first line; a gigabyte behind it is never read.
TEST_F(SettingsFile, ReadingStopsBehindTheFifthField) {
  put(settings_file, "\"JOHN\",\"THE BOARD\",0,7,1\r\nmore");
  ASSERT_EQ(::truncate(settings_file, off_t{1} << 30), 0);  // sparse: NULs that take no disk
  const std::string said = testing::in_child([] {
#ifndef TELK_SANITIZED
    // Far less than the file.
    const struct rlimit space { rlim_t{512} << 20, rlim_t{512} << 20 };
    ::setrlimit(RLIMIT_AS, &space);
#endif
    const auto read_bytes = [] {
      std::ifstream io("/proc/self/io");
      std::string key;
      long long value = 0;
      while (io >> key >> value)
        if (key == "rchar:") return value;
      return -1LL;
    };
    const long long before = read_bytes();
    CONFIG_RECORD record;
    const auto failure = LOAD_CONFIG(record);
    const long long read = read_bytes() - before;
    return words_of(failure) + " " + format_config(record) + std::to_string(read < (1 << 20));
  });
  EXPECT_EQ(said, "none \"JOHN\",\"THE BOARD\",0,7,1\r\n1");
  EXPECT_EQ(names_in(work), std::vector<std::string>{settings_file});
}

TEST_F(SettingsFile, ReadingIsBoundedWhereNothingSettles) {
  // A number that never ends: past the limit the file counts as unreadable and is kept aside.
  std::string endless = "\"JOHN\",\"THE BOARD\",0,7,1";
  endless.append(8 << 20, '9');
  put(settings_file, endless);
  CONFIG_RECORD record = new_record;
  EXPECT_EQ(words_of(LOAD_CONFIG(record)), "none");
  EXPECT_EQ(record, CONFIG_RECORD{});
  EXPECT_EQ(bytes_of(backup_file), endless);
  // NULs are read like any byte up to the limit: a number that may go on behind 8 MiB of them
  // does not load either, and the file is kept aside whole.
  const std::string padded = std::string("\"A\",\"B\",1,2,3") + std::string(8 << 20, '\0');
  put(settings_file, padded);
  fs::remove(backup_file);
  EXPECT_EQ(words_of(LOAD_CONFIG(record)), "none");
  EXPECT_EQ(record, CONFIG_RECORD{});
  EXPECT_EQ(bytes_of(backup_file), padded);
}

// A link of another user anywhere on the way is never followed, at start or on save: in a shared
// sticky directory, in a board directory that user owns, for the file's own name or for a
// directory on the way to it.
TEST_F(SettingsFile, LinksPlantedByAnotherUserAreRefused) {
  TELK_NEEDS_ROOT("plants the links as another user (uid 65534)");
  const fs::path etc = root / "etc";
  fs::create_directory(etc);
  const fs::path victim = etc / "settings";
  const auto as_other = [&](const std::vector<std::string>& command) {
    std::vector<std::string> full{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    full.insert(full.end(), command.begin(), command.end());
    const auto done = run_child(full, work, {});
    ASSERT_EQ(done.exit_status, 0) << done.output;
  };
  for (const bool sticky : {true, false}) {
    for (const bool directory_step : {false, true}) {
      for (const bool missing : {false, true}) {
        SCOPED_TRACE(std::string(sticky ? "sticky" : "owned by the other user") +
                     (directory_step ? ", a directory link" : ", the file's link") +
                     (missing ? ", to nothing" : ", to root's file"));
        for (const auto& name : names_in(work)) fs::remove(work / name);
        if (sticky) {
          ASSERT_EQ(::chown(work.c_str(), 0, 0), 0);
          fs::permissions(work, fs::perms::all | fs::perms::sticky_bit);
        } else {
          ASSERT_EQ(::chown(work.c_str(), nobody, nobody), 0);
          fs::permissions(work, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        }
        fs::remove(victim);
        if (!missing) put(victim, "root's own file\n");
        if (directory_step) {
          as_other({"ln", "-s", etc, "board"});
          fs::create_symlink("board/settings", settings_file);
        } else {
          as_other({"ln", "-s", victim, settings_file});
        }
        CONFIG_RECORD record;
        EXPECT_EQ(words_of(LOAD_CONFIG(record)), "Path/File access error");
        EXPECT_EQ(words_of(SAVE_CONFIG(new_record)), "Path/File access error");
        if (missing) {
          EXPECT_FALSE(fs::exists(victim));
        } else {
          EXPECT_EQ(bytes_of(victim), "root's own file\n");
        }
        EXPECT_EQ(names_in(etc),
                  missing ? std::vector<std::string>{} : std::vector<std::string>{"settings"});
        EXPECT_EQ(names_in(work), directory_step
                                      ? (std::vector<std::string>{settings_file, "board"})
                                      : std::vector<std::string>{settings_file});
      }
    }
  }
  // The same links are followed when their owner runs the editor, and root's own by anybody.
  for (const auto& name : names_in(work)) fs::remove(work / name);
  fs::permissions(etc, fs::perms::all);
  put(victim, old_line);
  ASSERT_EQ(::chown(victim.c_str(), nobody, nobody), 0);
  as_other({"ln", "-s", etc, "board"});
  as_other({"ln", "-s", "board/settings", settings_file});
  auto run = as_nobody("save", "none");
  EXPECT_NE(run.output.find(child_passed), std::string::npos) << run.output;
  EXPECT_EQ(bytes_of(victim), new_line);
  fs::remove(settings_file);
  fs::remove("board");
  fs::create_symlink(etc, "board");
  fs::create_symlink("board/settings", settings_file);
  put(victim, old_line);
  CONFIG_RECORD record;
  EXPECT_EQ(words_of(LOAD_CONFIG(record)), "none");
  EXPECT_EQ(record.SYSOP_NAME, "OLD SYSOP");
  run = as_nobody("save", "none");
  EXPECT_NE(run.output.find(child_passed), std::string::npos) << run.output;
  EXPECT_EQ(bytes_of(victim), new_line);
}

// The keyboard's own terminal is never read as the file, nor written.
TEST_F(SettingsFile, TerminalAsTheFileIsRefused) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  const int keep_open = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);  // the line stays up
  ASSERT_GE(keep_open, 0);
  struct termios raw {};
  ASSERT_EQ(::tcgetattr(keep_open, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(keep_open, TCSANOW, &raw), 0);
  ASSERT_EQ(::write(master, "typed\n", 6), 6);
  fs::create_symlink(terminal, settings_file);
  CONFIG_RECORD record;
  EXPECT_EQ(words_of(LOAD_CONFIG(record)), "Path/File access error");
  EXPECT_EQ(words_of(SAVE_CONFIG(new_record)), "Path/File access error");
  // The typed line is still waiting, and nothing came out on the screen side.
  ::fcntl(keep_open, F_SETFL, O_NONBLOCK);
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  char got[64];
  EXPECT_EQ(::read(keep_open, got, sizeof got), 6);
  EXPECT_EQ(::read(master, got, sizeof got), -1);
  ::close(keep_open);
  ::close(master);
  EXPECT_EQ(names_in(work), std::vector<std::string>{settings_file});
}

// In place, a failing write puts the old bytes back: two hard links under a file size limit.
TEST_F(SettingsFile, InPlaceFailureLeavesTheOldBytes) {
  for (const rlim_t limit : {rlim_t{0}, rlim_t{10}}) {
    SCOPED_TRACE(limit);
    put(settings_file, "\"ALICE\",\"THE BOARD\",0,7,1\r\n");
    fs::remove("other.cfg");
    fs::create_hard_link(settings_file, "other.cfg");
    const std::string said = testing::in_child([limit] {
      const struct rlimit size { limit, limit };
      ::setrlimit(RLIMIT_FSIZE, &size);
      return words_of(SAVE_CONFIG(new_record));
    });
    EXPECT_EQ(said, "Disk full");
    EXPECT_EQ(bytes_of(settings_file), "\"ALICE\",\"THE BOARD\",0,7,1\r\n");
    EXPECT_EQ(bytes_of("other.cfg"), "\"ALICE\",\"THE BOARD\",0,7,1\r\n");
  }
  // A failure after the new bytes are in (the flush fails): the old ones are written back, up to
  // a file as long as the reading limit.
  std::string four_mebibytes = old_line;
  four_mebibytes.resize(std::size_t{4} << 20, 'x');
  for (const std::string& old : {old_line, four_mebibytes}) {
    SCOPED_TRACE(old.size());
    put(settings_file, old);
    const auto run =
        run_child({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                   "inject=fsync:error=EIO:when=1", helper_binary(), child_test},
                  work, {{"TELK_CHILD_ACTION", "save"}, {"TELK_CHILD_EXPECT", "Device I/O error"}});
    if (run.exit_status == 127) GTEST_SKIP() << "strace is not installed";
    EXPECT_NE(run.output.find(child_passed), std::string::npos) << run.output;
    EXPECT_TRUE(bytes_of(settings_file) == old);
    EXPECT_EQ(status_of("other.cfg").st_ino, status_of(settings_file).st_ino);
  }

  // A shorter line in place: the old tail goes only once the new line is in.
  put(settings_file, old_line + std::string(100, 'x'));
  EXPECT_EQ(words_of(SAVE_CONFIG(new_record)), "none");
  EXPECT_EQ(bytes_of("other.cfg"), new_line);
  EXPECT_EQ(names_in(work), (std::vector<std::string>{settings_file, "other.cfg"}));
}

// In place, the room asked for is what is written: the line, and a 0x1A behind it only where the
// old file is longer. Under a size limit below that, not a byte is written (the file's time of
// change stays); at the limit, the save goes through.
TEST_F(SettingsFile, InPlaceRoomIsTheLineAndItsEndMark) {
  const rlim_t line = new_line.size();
  struct case_row {
    const std::string& old;
    rlim_t limit;
    bool saved;
  };
  const case_row cases[] = {
      {old_line, line - 1, false}, {old_line, line, true},     {old_line, line + 1, true},
      {old_long, line, false},     {old_long, line + 1, true},
  };
  constexpr time_t long_ago = 946684800;  // 2000-01-01
  for (const case_row& c : cases) {
    SCOPED_TRACE(std::to_string(c.old.size()) + " bytes before, limit " + std::to_string(c.limit));
    fs::remove("other.cfg");
    put(settings_file, c.old);
    fs::create_hard_link(settings_file, "other.cfg");
    const struct timespec times[2] = {{long_ago, 0}, {long_ago, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, settings_file, times, 0), 0);
    const std::string said = testing::in_child([&c] {
      const struct rlimit size { c.limit, c.limit };
      ::setrlimit(RLIMIT_FSIZE, &size);
      return words_of(SAVE_CONFIG(new_record));
    });
    EXPECT_EQ(said, c.saved ? "none" : "Disk full");
    EXPECT_EQ(bytes_of("other.cfg"), c.saved ? new_line : c.old);
    if (!c.saved) {
      EXPECT_EQ(status_of(settings_file).st_mtim.tv_sec, long_ago);
    }
  }
}

// Each kind of save killed at a random moment leaves the old or the new record whole, loses no
// bytes, and the next start leaves no temporary file. TELK_KILLS sets the kills per kind.
TEST_F(SettingsFile, KilledSavesLeaveNoCutFile) {
  const std::regex temporary_name(R"(\.TELK_12\.CFG\.[0-9a-f]{16}\.tmp)");
  const int kills = std::getenv("TELK_KILLS")
                        ? static_cast<int>(std::strtol(std::getenv("TELK_KILLS"), nullptr, 10))
                        : 12;
  const bool report = std::getenv("TELK_KILLS") != nullptr;
  const CONFIG_RECORD old_record{"OLD SYSOP", "OLD BOARD", 0, 7, 1};
  enum save_kind { replacing, in_place, making, backing_up };
  const char* const kind_names[] = {"replacing save", "in-place save", "save making the file",
                                    "start backing up a damaged file"};
  std::mt19937 random(11);
  for (const save_kind kind : {replacing, in_place, making, backing_up}) {
    SCOPED_TRACE(kind_names[kind]);
    int cut = 0, lost = 0, left = 0, temporaries_seen = 0;
    for (int kill = 0; kill < kills; ++kill) {
      for (const auto& name : names_in(work)) fs::remove(work / name);
      if (kind == replacing) put(settings_file, old_line);
      if (kind == in_place) {
        put(settings_file, old_long);
        fs::create_hard_link(settings_file, "other.cfg");
      }
      if (kind == backing_up) put(settings_file, damaged);
      const pid_t saver = ::fork();
      if (saver == 0) {
        if (kind == backing_up) {
          CONFIG_RECORD record;
          (void)LOAD_CONFIG(record);
          ::_exit(0);
        }
        const CONFIG_RECORD records[] = {new_record, CONFIG_RECORD{}};
        for (int i = 0;; ++i) {
          if (kind == making) ::unlink(settings_file);
          (void)SAVE_CONFIG(records[i % 2]);
        }
      }
      // A start waits a moment before it sets a damaged file aside; the kills aim past that.
      const unsigned wait =
          static_cast<unsigned>(kind == backing_up ? 150000 + random() % 4000 : random() % 20000);
      ::usleep(wait);
      ::kill(saver, SIGKILL);
      ::waitpid(saver, nullptr, 0);

      for (const auto& name : names_in(work))
        if (std::regex_match(name, temporary_name)) ++temporaries_seen;
      // What a reader finds now, before any start tidies up.
      const bool present = fs::exists(settings_file);
      const auto record = present ? parse_config(bytes_of(settings_file)) : std::nullopt;
      if (kind == backing_up) {
        bool kept = bytes_of(settings_file) == damaged;
        for (const auto& name : names_in(work))
          if (name != settings_file && bytes_of(name) == damaged) kept = true;
        if (!kept) ++lost;
        if (!present || (bytes_of(settings_file) != damaged && record != CONFIG_RECORD{})) ++cut;
      } else {
        // What a reader takes in: the bytes before a 0x1A. They are one whole line, the new
        // one or the old file, never a new line with the old tail behind it.
        const std::string all = bytes_of(settings_file);
        const std::string visible = all.substr(0, all.find('\x1A'));
        const std::string old_bytes = kind == in_place ? old_long : old_line;
        const bool whole =
            (visible == new_line || visible == defaults || visible == old_bytes) &&
            (record == new_record || record == CONFIG_RECORD{} || record == old_record);
        if (kind == making ? present && !whole : !whole) ++cut;
        if (kind == in_place && bytes_of("other.cfg") != bytes_of(settings_file)) ++cut;
        if (kind != making && !present) ++lost;
      }
      // The next start.
      CONFIG_RECORD loaded;
      EXPECT_EQ(words_of(LOAD_CONFIG(loaded)), "none");
      for (const auto& name : names_in(work))
        if (std::regex_match(name, temporary_name)) ++left;
    }
    EXPECT_EQ(cut, 0);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(left, 0);
    if (report)
      std::printf(
          "%s: %d kills, %d cut, %d lost, %d temporary files seen after the kill, %d left "
          "after the next start\n",
          kind_names[kind], kills, cut, lost, temporaries_seen, left);
  }
}

// A save keeps who may use the file: its access list and other attributes go with it.
TEST_F(SettingsFile, SaveKeepsAccessListsAndAttributes) {
  put(settings_file, old_line);
  ASSERT_EQ(::chmod(settings_file, 0600), 0);
  const auto acl = run_child({"setfacl", "-m", "u:nobody:rw", settings_file}, work, {});
  ASSERT_EQ(acl.exit_status, 0) << acl.output;
  ASSERT_EQ(::setxattr(settings_file, "user.board", "kept", 4, 0), 0);
  int flags = FS_NODUMP_FL;
  const int fd = ::open(settings_file, O_RDONLY);
  const bool has_flags = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  const ino_t before = status_of(settings_file).st_ino;
  const auto listed = [&] {
    return run_child({"getfacl", "--omit-header", "--absolute-names", settings_file}, work, {})
        .output;
  };
  const std::string acl_before = listed();
  ASSERT_NE(acl_before.find("user:nobody:rw-"), std::string::npos) << acl_before;

  EXPECT_EQ(words_of(SAVE_CONFIG(new_record)), "none");
  EXPECT_EQ(bytes_of(settings_file), new_line);
  EXPECT_NE(status_of(settings_file).st_ino, before);  // replaced, not written in place
  EXPECT_EQ(listed(), acl_before);
  EXPECT_EQ(mode_of(settings_file), 0660u);  // the group bits hold the list's mask
  char value[16] = {};
  EXPECT_EQ(::getxattr(settings_file, "user.board", value, sizeof value), 4);
  EXPECT_STREQ(value, "kept");
  if (has_flags) {
    const int check = ::open(settings_file, O_RDONLY);
    int now = 0;
    EXPECT_EQ(::ioctl(check, FS_IOC_GETFLAGS, &now), 0);
    EXPECT_NE(now & FS_NODUMP_FL, 0);
    ::close(check);
  }
  TELK_NEEDS_ROOT("the rest saves as another user (uid 65534)");
  // A file whose attributes and bytes the saving user cannot read is not written over: the
  // bytes could be kept neither by a copy nor under a new name beside a file written in place.
  ASSERT_EQ(::chown(settings_file, nobody, nobody), 0);
  ASSERT_EQ(::chmod(settings_file, 0200), 0);
  ASSERT_EQ(run_child({"setfacl", "-m", "u:root:rw", settings_file}, work, {}).exit_status, 0);
  put(settings_file, old_line);
  const ino_t unreadable = status_of(settings_file).st_ino;
  const auto run = as_nobody("save", "Path/File access error");
  EXPECT_NE(run.output.find(child_passed), std::string::npos) << run.output;
  EXPECT_EQ(status_of(settings_file).st_ino, unreadable);
  EXPECT_NE(listed().find("user:root:rw-"), std::string::npos);
  EXPECT_EQ(bytes_of(settings_file), old_line);
  put(settings_file, new_line);
  ASSERT_EQ(::chmod(settings_file, 0600), 0);
  ASSERT_EQ(run_child({"setfacl", "-m", "u:nobody:rw", settings_file}, work, {}).exit_status, 0);

  // The named user can still do what the list allowed.
  const auto as_named = run_child(
      {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "cat", settings_file}, work,
      {});
  EXPECT_EQ(as_named.output, new_line);
  EXPECT_EQ(names_in(work), std::vector<std::string>{settings_file});
}

// The real store, and a board that finishes writing the file in place during the editor's first
// pause between two looks, however long the editor took to get there.
class board_finishing_store final : public settings_store {
 public:
  explicit board_finishing_store(std::string rest) : rest_(std::move(rest)) {}
  std::optional<settings_holder> hold() override { return real_->hold(); }
  void tidy() override { real_->tidy(); }
  store_read read() override { return real_->read(); }
  void pause() override {
    real_->pause();
    std::ofstream(settings_file, std::ios::binary | std::ios::app) << rest_;
    rest_.clear();
  }
  store_replaced replace(std::string_view bytes, const store_read& expected, bool keep) override {
    return real_->replace(bytes, expected, keep);
  }
  bool finished() const { return rest_.empty(); }

 private:
  std::unique_ptr<settings_store> real_ = make_file_store();
  std::string rest_;
};

// The board may be writing the file in place when the editor starts: a half-written line is
// looked at again after a pause, and the finished one loads; nothing goes to a backup.
TEST_F(SettingsFile, AFileBeingWrittenIsLookedAtAgain) {
  const std::string first_half = "\"JOHN SMITH\",\"TH";
  const std::string second_half = "E BOARD\",0,7,1\r\n";
  put(settings_file, first_half);
  board_finishing_store store(second_half);
  settings_transaction file(store);
  const settings_opened opened = file.open(open_purpose::edit);
  EXPECT_TRUE(store.finished());
  EXPECT_EQ(opened.state, open_state::loaded);
  EXPECT_EQ(opened.record, (CONFIG_RECORD{"JOHN SMITH", "THE BOARD", 0, 7, 1}));
  EXPECT_FALSE(opened.failure);
  EXPECT_FALSE(opened.wrote.defaults);
  EXPECT_EQ(bytes_of(settings_file), first_half + second_half);
  EXPECT_EQ(names_in(work), std::vector<std::string>{settings_file});
}

// No free handle is no damaged file: the report says so and the file stays where it is.
TEST_F(SettingsFile, NoFreeHandleAtStartIsReported) {
  put(settings_file, old_line);
  const std::string said = testing::with_free_handles(0, [] {
    CONFIG_RECORD record;
    return words_of(LOAD_CONFIG(record));
  });
  EXPECT_EQ(said, "Too many files");
  EXPECT_EQ(bytes_of(settings_file), old_line);
  EXPECT_EQ(names_in(work), std::vector<std::string>{settings_file});
}

// Whatever few handles are free, a save keeps the file's chattr flags or writes nothing.
TEST_F(SettingsFile, FewHandlesNeverDropAttributes) {
  put(settings_file, old_line);
  int flags = FS_NODUMP_FL;
  const int fd = ::open(settings_file, O_RDONLY);
  const bool has_flags = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  if (!has_flags) GTEST_SKIP() << "no chattr flags on this file system";
  int saved = 0;
  for (int spare = 0; spare < 5; ++spare) {
    SCOPED_TRACE(spare);
    const std::string said =
        testing::with_free_handles(spare, [] { return words_of(SAVE_CONFIG(new_record)); });
    EXPECT_TRUE(said == "none" || said == "Too many files") << said;
    if (said != "none") {
      EXPECT_EQ(bytes_of(settings_file), old_line);
      continue;
    }
    ++saved;
    EXPECT_EQ(bytes_of(settings_file), new_line);
    const int check = ::open(settings_file, O_RDONLY);
    int now = 0;
    EXPECT_EQ(::ioctl(check, FS_IOC_GETFLAGS, &now), 0);
    EXPECT_NE(now & FS_NODUMP_FL, 0);
    ::close(check);
    put(settings_file, old_line);
  }
  EXPECT_GT(saved, 0);
  EXPECT_EQ(names_in(work), std::vector<std::string>{settings_file});
}

// A killed run's temporary file goes at the next start once no writer holds it; a file being
// written, another user's, and names not of our pattern stay.
TEST_F(SettingsFile, StaleTemporaryFilesGoAtStart) {
  TELK_NEEDS_ROOT("leaves a temporary file of another user (uid 65534)");
  fs::create_directory("real");
  put("real/board.cfg", old_line);
  fs::create_symlink("real/board.cfg", settings_file);
  const std::string stale = "real/.board.cfg.0123456789abcdef.tmp";
  const std::string written = "real/.board.cfg.fedcba9876543210.tmp";
  const std::string others = "real/.board.cfg.00000000000000ff.tmp";
  const std::string not_ours = "real/.board.cfg.0123.tmp";
  const std::string beside_link = ".TELK_12.CFG.0123456789abcdef.tmp";
  for (const auto& name : {stale, written, others, not_ours, beside_link}) put(name, new_line);
  ASSERT_EQ(::chown(others.c_str(), nobody, nobody), 0);
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    const int fd = ::open(written.c_str(), O_WRONLY);
    const char done = ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &done, 1);
    char ignored;
    (void)!::read(release[0], &ignored, 1);
    ::_exit(0);
  }
  char locked = 0;
  ASSERT_EQ(::read(ready[0], &locked, 1), 1);
  ASSERT_EQ(locked, 'y');
  CONFIG_RECORD record;
  EXPECT_EQ(words_of(LOAD_CONFIG(record)), "none");
  EXPECT_EQ(record.SYSOP_NAME, "OLD SYSOP");
  EXPECT_EQ(names_in("real"),
            (std::vector<std::string>{".board.cfg.00000000000000ff.tmp", ".board.cfg.0123.tmp",
                                      ".board.cfg.fedcba9876543210.tmp", "board.cfg"}));
  EXPECT_TRUE(fs::exists(beside_link));
  (void)!::write(release[1], "x", 1);
  ::waitpid(writer, nullptr, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  // Its writer gone, the next start removes that one too.
  EXPECT_EQ(words_of(LOAD_CONFIG(record)), "none");
  EXPECT_FALSE(fs::exists(written));
}

// A read-only medium with a damaged file: the editor starts on the defaults and writes nothing.
TEST_F(SettingsFile, ReadOnlyMediumStartsOnTheDefaults) {
  const std::string script =
      "mount -t tmpfs -o size=64k tmpfs \"$PWD\" || exit 77; cd \"$PWD\" && "
      "printf 'hello world' > TELK_12.CFG && mount -o remount,ro \"$PWD\" && "
      "exec \"$0\" \"$1\"";
  const auto run = run_child({"unshare", "-m", "sh", "-c", script, helper_binary(), child_test},
                             work, {{"TELK_CHILD_ACTION", "read-only-medium"}});
  if (run.exit_status == 77 || (run.exit_status == 1 && run.output.find("unshare:") == 0))
    GTEST_SKIP() << "no private tmpfs here: " << run.output;
  EXPECT_NE(run.output.find(child_passed), std::string::npos) << run.output;
  EXPECT_EQ(run.exit_status, 0) << run.output;
}

// The reader's limit is 4 MiB of the file's bytes: values that end with a file of exactly that
// size load; one byte more and the file counts as too large and is set aside whole. A value
// refused inside the limit makes a damaged file, however far the file goes on, and one set
// aside is not kept twice.
TEST_F(SettingsFile, ReadingLimitIsFourMebibytes) {
  const std::size_t limit = std::size_t{4} << 20;
  // A sysop's name that makes the file `size` bytes long; `tail` ends with the file, so nothing
  // but the file's end settles the last number.
  const auto named_to = [](std::size_t size, const std::string& tail) {
    return "\"" + std::string(size - tail.size() - 1, 'N') + tail;
  };
  struct case_row {
    const char* what;
    std::string bytes;
    open_state state;
  };
  const case_row cases[] = {
      {"values ending with the file at the limit", named_to(limit, "\",\"B\",1,2,3"),
       open_state::loaded},
      {"one byte past it", named_to(limit + 1, "\",\"B\",1,2,3"), open_state::too_large},
      {"a value refused at the limit", named_to(limit, "\",\"B\",1,2,99999"), open_state::damaged},
      {"a value refused early, pieces of more behind it",
       "\"A\",\"B\",1,99999,1\r\n" + std::string(5000, 'x'), open_state::damaged},
  };
  for (const case_row& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& name : names_in(work)) fs::remove(work / name);
    put(settings_file, c.bytes);
    settings_transaction looking;
    EXPECT_EQ(looking.open(open_purpose::look).state, c.state);
    CONFIG_RECORD record;
    EXPECT_EQ(words_of(LOAD_CONFIG(record)), "none");
    if (c.state == open_state::loaded) {
      EXPECT_EQ(record.SYSOP_NAME, std::string(limit - 12, 'N'));
      EXPECT_EQ(names_in(work), std::vector<std::string>{settings_file});
      continue;
    }
    EXPECT_EQ(record, CONFIG_RECORD{});
    EXPECT_TRUE(bytes_of(backup_file) == c.bytes) << bytes_of(backup_file).size();
    // Past the limit the bytes cannot be compared with the backup's.
    if (c.state == open_state::too_large) continue;
    put(settings_file, c.bytes);
    EXPECT_EQ(words_of(LOAD_CONFIG(record)), "none");
    EXPECT_EQ(names_in(work), (std::vector<std::string>{backup_file, settings_file}));
  }
}

// The other half of the tests above: one action in the current directory, run in a child process.
TEST(SettingsChild, Act) {
  const char* action = std::getenv("TELK_CHILD_ACTION");
  if (action == nullptr) GTEST_SKIP() << "runs only as the helper of the SettingsFile tests";
  if (const char* uid = std::getenv("TELK_CHILD_UID")) {
    ASSERT_EQ(std::to_string(::geteuid()), uid);
  }
  const std::string expected =
      std::getenv("TELK_CHILD_EXPECT") ? std::getenv("TELK_CHILD_EXPECT") : "";
  if (std::string_view(action) == "save") {
    EXPECT_EQ(words_of(SAVE_CONFIG(new_record)), expected);
  } else if (std::string_view(action) == "load") {
    CONFIG_RECORD record;
    EXPECT_EQ(words_of(LOAD_CONFIG(record)), expected);
  } else if (std::string_view(action) == "read-only-medium") {
    CONFIG_RECORD record = new_record;
    EXPECT_EQ(words_of(LOAD_CONFIG(record)), "none");
    EXPECT_EQ(record, CONFIG_RECORD{});
    EXPECT_EQ(bytes_of(settings_file), "hello world");
    EXPECT_EQ(names_in("."), std::vector<std::string>{settings_file});
  } else if (std::string_view(action) == "full-disk") {
    put(settings_file, old_line);
    const int filler = ::open("filler", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(filler, 0);
    const std::string block(4096, 'x');
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(filler);
    EXPECT_EQ(words_of(SAVE_CONFIG(new_record)), "Disk full");
    EXPECT_EQ(bytes_of(settings_file), old_line);
    EXPECT_EQ(names_in("."), (std::vector<std::string>{settings_file, "filler"}));
    fs::remove("filler");
    EXPECT_EQ(words_of(SAVE_CONFIG(new_record)), "none");
    EXPECT_EQ(bytes_of(settings_file), new_line);

    // In place, a line that needs a block more than the old file had is refused before any
    // byte of it is written (the time of change stays).
    fs::create_hard_link(settings_file, "other.cfg");
    const struct timespec long_ago[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, settings_file, long_ago, 0), 0);
    const int refill = ::open("filler", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(refill, 0);
    while (::write(refill, block.data(), block.size()) > 0) {
    }
    ::close(refill);
    const CONFIG_RECORD long_names{std::string(3000, 'S'), std::string(3000, 'B'), 0, 7, 1};
    EXPECT_EQ(words_of(SAVE_CONFIG(long_names)), "Disk full");
    EXPECT_EQ(bytes_of("other.cfg"), new_line);
    EXPECT_EQ(status_of(settings_file).st_mtim.tv_sec, 946684800);
    fs::remove("filler");
    fs::remove("other.cfg");
  } else {
    FAIL() << "unknown action " << action;
  }
}

}  // namespace
}  // namespace telk
