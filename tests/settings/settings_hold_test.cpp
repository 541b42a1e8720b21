// One editor per settings file: every name of the file meets one hold, across the holder's own
// saves and another's replace; the refusal names the process that holds it; no one who may not
// write the file can take or block it; and the lock file it uses opens only for the writers.
#include "settings/settings_hold.hpp"

#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "settings/config.hpp"
#include "settings/settings_hold_rights.hpp"
#include "settings/transaction.hpp"
#include "support/program_run.hpp"
#include "support/test_directory.hpp"

namespace telk {
namespace {

namespace fs = std::filesystem;
using hold_rights::access_entry;
using hold_rights::access_list;
using kind = access_entry::kind;
using testing::file_bytes;

const std::string board = "\"JOHN\",\"THE BOARD\",0,7,1\r\n";
const std::string lock_file = ".TELK_12.CFG.lock";
constexpr uid_t nobody = 65534;

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Lock files too.
std::vector<std::string> every_name_in(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string user_name(uid_t user) {
  const passwd* entry = ::getpwuid(user);
  return entry != nullptr ? entry->pw_name : std::to_string(user);
}

std::string refusal_naming(pid_t pid) {
  return "telk-cfg: TELK_12.CFG is already open in process " + std::to_string(pid) + " (user " +
         user_name(::geteuid()) + ")\n";
}

testing::program_run set_in(const fs::path& directory, const std::string& value = "sounds=off") {
  return testing::run_program({"-C", directory.string(), "--set", value}, fs::current_path());
}

// A forked process that runs `body`: it sets up what it holds and calls `report` with whether
// that took; `report` then waits, all still held, until the process is told to end or killed.
class waiting_child {
 public:
  using report = std::function<void(bool)>;
  explicit waiting_child(const std::function<void(const report&)>& body) {
    int ready[2];
    int go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      body([&ready, &go](bool took) {
        (void)!::write(ready[1], took ? "y" : "n", 1);
        char byte = 0;
        (void)!::read(go[0], &byte, 1);
      });
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    go_ = go[1];
    char answer = 0;
    held = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
  }
  ~waiting_child() {
    if (pid > 0) kill();
    if (go_ >= 0) ::close(go_);
  }
  waiting_child(const waiting_child&) = delete;
  waiting_child& operator=(const waiting_child&) = delete;

  // Gives back what it holds as the program does at its end.
  void end() {
    ::close(std::exchange(go_, -1));
    ::waitpid(std::exchange(pid, -1), nullptr, 0);
  }
  void kill() {
    ::kill(pid, SIGKILL);
    ::waitpid(std::exchange(pid, -1), nullptr, 0);
  }

  pid_t pid = -1;
  bool held = false;

 private:
  int go_ = -1;
};

// Holds the settings file by `name` from `directory` (then does `then`, or with `saves` edits
// and saves it).
class holder_process : public waiting_child {
 public:
  holder_process(const fs::path& directory, const std::string& name = settings_file,
                 const std::function<void()>& then = {}, bool saves = false)
      : waiting_child([&](const report& done) {
          if (::chdir(directory.c_str()) != 0) ::_exit(1);
          if (saves) {
            // As the editor does: the hold, the load, and Y's save, which renames a new file in
            // (except over hard links); the hold stays until the end.
            settings_transaction editing;
            bool ok = !editing.take_hold();
            ok = ok && editing.open(open_purpose::update).state == open_state::loaded;
            CONFIG_RECORD record;
            record.SYSOP_NAME = "HOLDER";
            done(ok && !editing.save(record).failed);
          } else {
            settings_hold hold(name.c_str());
            if (then) then();
            done(hold.held() && !hold.holder);
          }
        }) {}
};

// As uid 65534, sets up `locks` (true when all of them took) and keeps what it holds.
class stranger_process : public waiting_child {
 public:
  explicit stranger_process(const std::function<bool()>& locks)
      : waiting_child([&locks](const report& done) {
          if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
              ::setresuid(nobody, nobody, nobody) != 0)
            ::_exit(1);
          done(locks());
        }) {}
};

// Ways to reach one settings file in `real` from `other`.
enum class layout { same_directory, file_link, directory_link, hard_link };

struct board_dirs {
  fs::path real;
  fs::path other;
};

board_dirs lay_out(const fs::path& room, layout how) {
  board_dirs dirs{room / "real", room / "other"};
  fs::create_directory(dirs.real);
  write_file(dirs.real / settings_file, board);
  switch (how) {
    case layout::same_directory:
      dirs.other = dirs.real;
      break;
    case layout::file_link:
      fs::create_directory(dirs.other);
      fs::create_symlink(dirs.real / settings_file, dirs.other / settings_file);
      break;
    case layout::directory_link:
      fs::create_directory_symlink(dirs.real, dirs.other);
      break;
    case layout::hard_link:
      fs::create_directory(dirs.other);
      fs::create_hard_link(dirs.real / settings_file, dirs.other / settings_file);
      break;
  }
  return dirs;
}

const char* layout_name(layout how) {
  switch (how) {
    case layout::same_directory:
      return "the same directory";
    case layout::file_link:
      return "a link to the file";
    case layout::directory_link:
      return "a link to the directory";
    case layout::hard_link:
      return "a hard link in another directory";
  }
  return "";
}

// What happens to the file while it is held.
enum class meanwhile { nothing, own_save, replaced };

TEST(Hold, EveryNameOfTheFileMeetsTheOneHold) {
  for (const layout how :
       {layout::same_directory, layout::file_link, layout::directory_link, layout::hard_link}) {
    for (const meanwhile event : {meanwhile::nothing, meanwhile::own_save, meanwhile::replaced}) {
      for (const bool through_other : {false, true}) {
        SCOPED_TRACE(std::string(layout_name(how)) + ", event " +
                     std::to_string(static_cast<int>(event)) +
                     (through_other ? ", held through the other name" : ""));
        testing::test_directory room("telk-hold-names");
        const board_dirs dirs = lay_out(room.path, how);
        holder_process holder(through_other ? dirs.other : dirs.real, settings_file, {},
                              event == meanwhile::own_save);
        ASSERT_TRUE(holder.held);
        fs::path replaced = through_other ? dirs.other : dirs.real;
        if (event == meanwhile::replaced) {
          write_file(replaced / "new", "\"BOARD\",\"X\",0,1,0\r\n");
          fs::rename(replaced / "new", replaced / settings_file);
        }
        const std::string before = file_bytes(dirs.real / settings_file);
        std::vector<fs::path> tried = {dirs.real, dirs.other};
        // A replace through one of two hard links, or of the link itself, parts the names: the
        // other one leads to another file now.
        if (event == meanwhile::replaced && how == layout::hard_link) tried = {replaced};
        if (event == meanwhile::replaced && how == layout::file_link && through_other)
          tried = {dirs.real};
        for (const fs::path& directory : tried) {
          const testing::program_run run = set_in(directory);
          EXPECT_EQ(run.status, 1) << directory;
          EXPECT_EQ(run.err, refusal_naming(holder.pid)) << directory;
        }
        EXPECT_EQ(file_bytes(dirs.real / settings_file), before);
        holder.end();
        // Given back at the end; its lock file stays for the next one.
        EXPECT_EQ(set_in(through_other ? dirs.real : dirs.other).status, 0);
        EXPECT_EQ(every_name_in(dirs.real), (std::vector<std::string>{lock_file, settings_file}));
      }
    }
  }
}

TEST(Hold, ASecondHoldInOneProcessIsToldItIsThisOne) {
  testing::test_directory room("telk-hold-here");
  write_file(settings_file, board);
  const settings_hold first;
  ASSERT_TRUE(first.held());
  const settings_hold second;
  ASSERT_TRUE(second.holder);
  EXPECT_EQ(second.holder->pid, ::getpid());
  EXPECT_FALSE(second.held());
  // The second one's end leaves the first one's hold in place.
  { const settings_hold third; }
  EXPECT_EQ(set_in(room.path).status, 1);
}

TEST(Hold, EndsWithAHolderKilledOutright) {
  for (const layout how : {layout::same_directory, layout::hard_link}) {
    testing::test_directory room("telk-hold-kill");
    const board_dirs dirs = lay_out(room.path, how);
    holder_process holder(dirs.real);
    ASSERT_TRUE(holder.held);
    holder.kill();
    EXPECT_EQ(set_in(dirs.other).status, 0);
    EXPECT_EQ(set_in(dirs.real, "bbs_name=AFTER").status, 0);
    EXPECT_EQ(every_name_in(dirs.real), (std::vector<std::string>{lock_file, settings_file}));
    EXPECT_EQ(file_bytes(dirs.real / settings_file), "\"JOHN\",\"AFTER\",0,7,0\r\n");
  }
}

TEST(Hold, AForkedChildDoesNotCarryIt) {
  for (const layout how : {layout::same_directory, layout::hard_link}) {
    SCOPED_TRACE(layout_name(how));
    testing::test_directory room("telk-hold-fork");
    const board_dirs dirs = lay_out(room.path, how);
    int child_pid[2];
    int go[2];
    int took[2];
    ASSERT_EQ(::pipe(child_pid), 0);
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(took), 0);
    // The child outlives its parent, which held the file, and then takes the hold itself.
    holder_process holder(dirs.real, settings_file, [&] {
      const pid_t child = ::fork();
      if (child == 0) {
        char byte = 0;
        if (::read(go[0], &byte, 1) == 1) {
          const settings_hold hold;
          (void)!::write(took[1], hold.held() && !hold.holder ? "y" : "n", 1);
        }
        ::sleep(30);
        ::_exit(0);
      }
      (void)!::write(child_pid[1], &child, sizeof child);
    });
    ASSERT_TRUE(holder.held);
    pid_t child = 0;
    ASSERT_EQ(::read(child_pid[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    EXPECT_EQ(set_in(dirs.other).err, refusal_naming(holder.pid));
    holder.kill();
    const testing::program_run run = set_in(dirs.other);
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    char answer = 0;
    EXPECT_EQ(::read(took[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y') << "the child could not take the hold once its parent had ended";
    ::kill(child, SIGKILL);
    for (int* pipe_ends : {child_pid, go, took}) {
      ::close(pipe_ends[0]);
      ::close(pipe_ends[1]);
    }
  }
}

TEST(Hold, HundredsOfRefusalsLeaveItWorking) {
  testing::test_directory room("telk-hold-many");
  write_file(settings_file, board);
  holder_process holder(room.path);
  ASSERT_TRUE(holder.held);
  const auto open_handles = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  const auto handles = open_handles();
  for (int attempt = 0; attempt < 2000; ++attempt) {
    const settings_hold refused;
    ASSERT_TRUE(refused.holder) << attempt;
    ASSERT_EQ(refused.holder->pid, holder.pid) << attempt;
  }
  EXPECT_EQ(open_handles(), handles);
  for (int attempt = 0; attempt < 200; ++attempt)
    ASSERT_EQ(set_in(room.path).err, refusal_naming(holder.pid)) << attempt;
  holder.end();
  EXPECT_TRUE(settings_hold().held());
  EXPECT_EQ(set_in(room.path).status, 0);
}

// As root: a user who may not write the file plants the lock file and locks it, or read-locks
// the settings file, or both, and tries the hold itself; root's --set still runs, and where
// there is anything left to hold, two holds still meet.
TEST(Hold, NoOneWhoMayNotWriteTheFileCanTakeOrBlockIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run a part as another user";
  // Read locks on the whole file, or on exactly the byte the hold locks.
  enum class reading { none, whole, held_byte };
  for (const bool plants : {true, false}) {
    for (const reading read_locks : {reading::none, reading::whole, reading::held_byte}) {
      if (!plants && read_locks == reading::none) continue;
      SCOPED_TRACE(std::string(plants ? "planted lock file " : "") +
                   (read_locks == reading::whole       ? "read lock"
                    : read_locks == reading::held_byte ? "read lock on the held byte"
                                                       : ""));
      testing::test_directory room("telk-hold-foreign");
      write_file(settings_file, board);
      ::chmod(room.path.c_str(), 01777);  // anyone may make files here, as in a shared directory
      const stranger_process stranger([plants, read_locks] {
        bool ok = true;
        if (plants) {
          const int planted = ::open(".TELK_12.CFG.lock", O_RDWR | O_CREAT | O_EXCL, 0666);
          struct flock whole {};
          whole.l_type = F_WRLCK;
          ok = planted >= 0 && ::fcntl(planted, F_SETLK, &whole) == 0 &&
               ::flock(planted, LOCK_EX | LOCK_NB) == 0;
        }
        if (read_locks != reading::none) {
          const int reader = ::open(settings_file, O_RDONLY);
          struct flock read_lock {};
          read_lock.l_type = F_RDLCK;
          if (read_locks == reading::held_byte) {
            read_lock.l_start = held_byte;
            read_lock.l_len = 1;
          }
          ok = ok && reader >= 0 && ::fcntl(reader, F_OFD_SETLK, &read_lock) == 0 &&
               ::flock(reader, LOCK_SH | LOCK_NB) == 0;
        }
        return ok && !settings_hold().held();
      });
      EXPECT_TRUE(stranger.held) << "the stranger's locks could not be set up";
      const testing::program_run run = set_in(room.path, "bbs_name=ROOT");
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(file_bytes(settings_file), "\"JOHN\",\"ROOT\",0,7,1\r\n");
      if (!(plants && read_locks != reading::none)) {
        holder_process holder(room.path);
        EXPECT_TRUE(holder.held);
        EXPECT_EQ(set_in(room.path).err, refusal_naming(holder.pid));
        holder.end();
      }
    }
  }
}

TEST(Hold, TheLockFileOpensOnlyForTheFilesWriters) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give the settings file another owner";
  testing::test_directory room("telk-hold-rights");
  write_file(settings_file, board);
  const struct {
    mode_t settings;
    mode_t lock;
  } cases[] = {{0644, 0200}, {0664, 0220}, {0666, 0222}, {0460, 0020}, {0400, 0000}};
  for (const auto& c : cases) {
    ASSERT_EQ(::chown(settings_file, nobody, nobody), 0);
    ASSERT_EQ(::chmod(settings_file, c.settings), 0);
    holder_process holder(room.path);
    ASSERT_TRUE(holder.held);
    struct stat lock {};
    ASSERT_EQ(::stat(".TELK_12.CFG.lock", &lock), 0);
    EXPECT_EQ(lock.st_mode & 07777, c.lock) << std::oct << c.settings;
    EXPECT_EQ(lock.st_uid, nobody);
    EXPECT_EQ(lock.st_gid, nobody);
    holder.end();
  }
  // Nothing of the directory's default list comes with it.
  acl_t inherited = acl_from_text("u::rwx,u:65534:rw,g::rwx,m::rwx,o::rx");
  ASSERT_NE(inherited, nullptr);
  ASSERT_EQ(acl_set_file(room.path.c_str(), ACL_TYPE_DEFAULT, inherited), 0);
  acl_free(inherited);
  ASSERT_EQ(::chown(settings_file, 0, 0), 0);
  ASSERT_EQ(::chmod(settings_file, 0664), 0);
  holder_process holder(room.path);
  ASSERT_TRUE(holder.held);
  acl_t lock = acl_get_file(".TELK_12.CFG.lock", ACL_TYPE_ACCESS);
  ASSERT_NE(lock, nullptr);
  char* text = acl_to_any_text(lock, nullptr, ',', 0);
  EXPECT_STREQ(text, "user::-w-,group::-w-,other::---");
  acl_free(text);
  acl_free(lock);
}

// A user who may write the file through a group past the first 64 of its groups is one of its
// writers all the same: the lock file it makes lets it in.
TEST(Hold, AWriterByALateGroupIsAWriter) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, for a group list of its own and another user";
  testing::test_directory room("telk-hold-groups");
  constexpr gid_t first_group = 42001;
  constexpr gid_t group_count = 70;
  constexpr gid_t board_group = first_group + group_count - 1;
  write_file(settings_file, board);
  ASSERT_EQ(::chown(settings_file, 0, board_group), 0);
  ASSERT_EQ(::chmod(settings_file, 0664), 0);
  ASSERT_EQ(::chmod(room.path.c_str(), 0777), 0);
  std::string groups = file_bytes("/etc/group");
  for (gid_t i = 0; i < group_count; ++i)
    groups += "telk" + std::to_string(i) + ":x:" + std::to_string(first_group + i) + ":" +
              user_name(nobody) + "\n";
  const fs::path group_file = room.path / "group";
  write_file(group_file, groups);
  const pid_t child = ::fork();
  if (child == 0) {
    // The list is seen in this child's mount namespace alone.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(group_file.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
      ::_exit(3);
    const gid_t kernel_groups[] = {board_group};
    if (::setgroups(1, kernel_groups) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
        ::setresuid(nobody, nobody, nobody) != 0)
      ::_exit(4);
    const settings_hold hold;
    ::_exit(hold.held() && !hold.holder ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "no mount namespace of its own can be made here";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  struct stat lock {};
  ASSERT_EQ(::stat(".TELK_12.CFG.lock", &lock), 0);
  EXPECT_EQ(lock.st_mode & 07777, 0220u);
  EXPECT_EQ(lock.st_uid, nobody);
  EXPECT_EQ(lock.st_gid, board_group);
}

// One who opened the lock file while the settings file let everyone write, and still holds it
// after its group alone may: no writer now, so passed over.
TEST(Hold, AHolderWhoMayWriteNoLongerIsPassedOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run a part as another user";
  testing::test_directory room("telk-hold-narrowed");
  write_file(settings_file, board);
  ASSERT_EQ(::chown(settings_file, 0, 0), 0);
  ASSERT_EQ(::chmod(settings_file, 0666), 0);
  ASSERT_EQ(::chmod(room.path.c_str(), 0755), 0);
  { const settings_hold made; }  // the lock file, open to every writer
  const stranger_process stranger([] {
    const int lock = ::open(".TELK_12.CFG.lock", O_WRONLY);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    return lock >= 0 && ::fcntl(lock, F_SETLK, &whole) == 0;
  });
  EXPECT_TRUE(stranger.held) << "the stranger could not lock the lock file";
  ASSERT_EQ(::chmod(settings_file, 0664), 0);  // root's group, which the stranger is not in
  const testing::program_run run = set_in(room.path, "bbs_name=ROOT");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(file_bytes(settings_file), "\"JOHN\",\"ROOT\",0,7,1\r\n");
}

TEST(Hold, TheRefusalSaysWhatIsKnownOfTheHolder) {
  EXPECT_EQ(already_open_words({1234, false, ::geteuid()}),
            "TELK_12.CFG is already open in process 1234 (user " + user_name(::geteuid()) + ")");
  EXPECT_EQ(already_open_words({1234, false, std::nullopt}),
            "TELK_12.CFG is already open in process 1234");
  EXPECT_EQ(already_open_words({0, true, std::nullopt}),
            "TELK_12.CFG is already open in a process of another container");
  EXPECT_EQ(already_open_words({}), "TELK_12.CFG is already open in another process");
}

// Users 1000 (groups 100, 200), 1001 (group 100), 1002 (group 300).
std::vector<gid_t> groups_of(uid_t user) {
  if (user == 1000) return {100, 200};
  if (user == 1001) return {100};
  if (user == 1002) return {300};
  return {};
}

access_list with(access_list list, std::vector<access_entry> more) {
  list.entries.insert(list.entries.end(), more.begin(), more.end());
  return list;
}

TEST(HoldRights, WritersAreWhomTheModeAndAccessListLetWrite) {
  const access_list owner_only = hold_rights::from_mode(1000, 100, 0644);
  const access_list group_too = hold_rights::from_mode(1000, 100, 0664);
  // Named 1002 may write; 1001 is kept out by a word of its own though its group may write.
  const access_list listed =
      with(hold_rights::from_mode(1000, 100, 0660),
           {{kind::user, 1002, 6}, {kind::user, 1001, 4}, {kind::mask, 0, 6}});
  // A mask without write takes it from the group class.
  const access_list masked =
      with(hold_rights::from_mode(1000, 100, 0664), {{kind::user, 1002, 6}, {kind::mask, 0, 4}});
  const struct {
    const access_list* file;
    uid_t user;
    bool writes;
  } cases[] = {
      {&owner_only, 1000, true}, {&owner_only, 1001, false}, {&owner_only, 0, true},
      {&group_too, 1001, true},  {&group_too, 1002, false},  {&listed, 1002, true},
      {&listed, 1001, false},    {&masked, 1001, false},     {&masked, 1002, false},
      {&masked, 1000, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hold_rights::may_write(*c.file, c.user, groups_of), c.writes) << c.user;
}

TEST(HoldRights, TheLockFileGivesWriteAloneAndOnlyToWriters) {
  const std::vector<access_list> settings = {
      hold_rights::from_mode(1000, 100, 0644), hold_rights::from_mode(1000, 100, 0664),
      hold_rights::from_mode(1000, 100, 0666),
      with(hold_rights::from_mode(1000, 100, 0664),
           {{kind::user, 1001, 4}, {kind::group, 300, 6}, {kind::mask, 0, 6}})};
  for (const access_list& file : settings) {
    // Made by its owner, by root, and by a writer of its group.
    for (const uid_t maker : {uid_t{1000}, uid_t{0}, uid_t{1001}}) {
      const access_list lock = hold_rights::lock_rights(file, maker, 100, groups_of);
      EXPECT_TRUE(hold_rights::opens_only_for_writers(lock, file, groups_of));
      for (const access_entry& entry : lock.entries) EXPECT_EQ(entry.bits & 5U, 0U);
      for (const uid_t user : {uid_t{1000}, uid_t{1001}, uid_t{1002}}) {
        if (user != maker || hold_rights::may_write(file, user, groups_of)) {
          EXPECT_EQ(hold_rights::may_write(lock, user, groups_of),
                    hold_rights::may_write(file, user, groups_of))
              << user << " on a lock made by " << maker;
        }
      }
    }
  }
  // Lock files that would let in someone who may not write 0664 1000:100.
  const access_list file = hold_rights::from_mode(1000, 100, 0664);
  const std::vector<access_list> too_wide = {
      hold_rights::from_mode(1000, 100, 0222),  // everyone
      hold_rights::from_mode(1000, 300, 0220),  // another group
      hold_rights::from_mode(1002, 100, 0200),  // owned by a user who may not write
      hold_rights::from_mode(1000, 100, 0240),  // read for the group, whose members all write
      with(hold_rights::from_mode(1000, 100, 0200), {{kind::user, 1002, 2}, {kind::mask, 0, 2}}),
  };
  const bool expected[] = {false, false, false, true, false};
  for (std::size_t i = 0; i < too_wide.size(); ++i)
    EXPECT_EQ(hold_rights::opens_only_for_writers(too_wide[i], file, groups_of), expected[i]) << i;
}

// The hold reads and sets access lists in the system's own attribute, without the library:
// what the library writes reads back whole, and what we write the library reads as meant.
TEST(HoldRights, AccessListsAreReadAndWrittenAsTheSystemKeepsThem) {
  testing::test_directory room("telk-hold-acl-bytes");
  write_file(settings_file, board);
  for (const char* text : {"user::rw-,group::r--,other::---",
                           "user::rw-,user:1:r--,user:65534:-w-,group::r--,mask::rw-,other::---",
                           "user::-w-,group::-w-,group:65534:rwx,mask::-w-,other::r--"}) {
    acl_t given = acl_from_text(text);
    ASSERT_NE(given, nullptr) << text;
    ASSERT_EQ(acl_set_file(settings_file, ACL_TYPE_ACCESS, given), 0) << text;
    acl_free(given);
    std::string bytes(1024, '\0');
    const ssize_t length =
        ::getxattr(settings_file, "system.posix_acl_access", bytes.data(), bytes.size());
    if (length < 0) {
      // A plain mode is kept as the mode alone.
      EXPECT_EQ(errno, ENODATA) << text;
      continue;
    }
    bytes.resize(static_cast<std::size_t>(length));
    auto list = hold_rights::from_system_bytes(bytes, 0, 0);
    ASSERT_TRUE(list) << text;
    // Written back in any order, the same bytes.
    std::reverse(list->entries.begin(), list->entries.end());
    EXPECT_EQ(hold_rights::to_system_bytes(*list), bytes) << text;
    ASSERT_EQ(::setxattr(settings_file, "system.posix_acl_access", bytes.data(), bytes.size(), 0),
              0);
    acl_t read = acl_get_file(settings_file, ACL_TYPE_ACCESS);
    char* shown = acl_to_any_text(read, nullptr, ',', TEXT_NUMERIC_IDS);
    EXPECT_STREQ(shown, text);
    acl_free(shown);
    acl_free(read);
  }
  // Lists the system would not take are never written: each breaks one rule of the layout.
  const access_entry owner{kind::owner, 0, 2};
  const access_entry group{kind::owning_group, 0, 0};
  const access_entry other{kind::other, 0, 0};
  const access_entry mask{kind::mask, 0, 2};
  const access_entry named{kind::user, 7, 2};
  const std::vector<access_entry> malformed[] = {
      {owner, named, group, other},                            // a named entry without a mask
      {owner, named, {kind::user, 7, 0}, group, mask, other},  // one user named twice
      {owner, group, mask, mask, other},                       // two masks
      {owner, owner, group, other},                            // two owners
      {owner, group, group, other},                            // two owning groups
      {owner, group, other, other},                            // two others
      {owner, group},                                          // no other
      {group, other},                                          // no owner
  };
  for (std::size_t row = 0; row < std::size(malformed); ++row) {
    SCOPED_TRACE(row);
    EXPECT_FALSE(hold_rights::to_system_bytes({0, 0, malformed[row]}));
  }
  EXPECT_FALSE(hold_rights::from_system_bytes(std::string("\x01\0\0\0", 4), 0, 0));
}

TEST(HoldRights, TheProcessPagesSayWhoHolds) {
  EXPECT_EQ(hold_rights::effective_user("Name:\ttelk-cfg\nUid:\t1000\t1002\t1002\t1002\nGid:\t5\n"),
            uid_t{1002});
  EXPECT_EQ(hold_rights::effective_user("Name:\tx\n"), std::nullopt);
  const std::string at = std::to_string(held_byte);
  const std::string head = "pos:\t0\nflags:\t02100001\nmnt_id:\t33\nino:\t131\n";
  EXPECT_TRUE(hold_rights::shows_file_hold(
      head + "lock:\t1: OFDLCK  ADVISORY  WRITE -1 fe:00:131 " + at + " " + at + "\n", held_byte));
  EXPECT_FALSE(hold_rights::shows_file_hold(
      head + "lock:\t1: OFDLCK  ADVISORY  READ -1 fe:00:131 " + at + " " + at + "\n", held_byte));
  EXPECT_FALSE(hold_rights::shows_file_hold(
      head + "lock:\t1: POSIX  ADVISORY  WRITE 77 fe:00:131 " + at + " " + at + "\n", held_byte));
  EXPECT_FALSE(hold_rights::shows_file_hold(
      head + "lock:\t1: OFDLCK  ADVISORY  WRITE -1 fe:00:131 0 EOF\n", held_byte));
  EXPECT_FALSE(hold_rights::shows_file_hold(head, held_byte));
}

}  // namespace
}  // namespace telk
