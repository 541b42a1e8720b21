// The save's ways around what the system refuses, each made to happen for real: a file system
// without unnamed files or without /proc, a rename refused, limits, an ordinary user. Faults that
// root cannot meet are made by strace's injection, in a child process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "settings/config.hpp"
#include "settings/replace.hpp"
#include "settings/transaction.hpp"
#include "settings_room.hpp"
#include "support/root_only.hpp"
#include "support/run_program.hpp"
#include "support/test_directory.hpp"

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
using testing::put;
using testing::status_of;
using testing::words_of;

const std::string unloadable = "hello world";

// What the child said it got, between its marks.
std::string said_words(const std::string& output) {
  const auto start = output.find("WORDS[");
  if (start == std::string::npos) return "(child said nothing)";
  const auto end = output.find(']', start);
  return output.substr(start + 6, end - start - 6);
}

using testing::child_result;
using testing::run_child;

constexpr const char* child_test = "--gtest_filter=SaveFallbacksChild.Act";
constexpr int not_here = 77;  // the seam cannot be made on this machine

class SaveFallbacks : public testing::settings_room {
 protected:
  SaveFallbacks() : settings_room("telk-fallbacks") {}

  // One action of SaveFallbacksChild.Act in the work directory, behind the given command
  // words (a namespace, strace, setpriv); "$@" of a shell prefix is the helper and its filter.
  child_result act(const std::string& action, std::vector<std::string> prefix,
                   std::vector<std::pair<std::string, std::string>> env = {}) {
    prefix.push_back(helper_binary());
    prefix.push_back(child_test);
    env.emplace_back("TELK_FALLBACK_ACTION", action);
    return run_child(prefix, work, env);
  }

  static std::vector<std::string> as_nobody() {
    return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  // A private mount namespace where a shell line prepares the seam before the child runs.
  static std::vector<std::string> in_namespace(const std::string& setup) {
    return {"unshare",
            "-m",
            "sh",
            "-c",
            setup + " || exit " + std::to_string(not_here) + "; exec \"$@\"",
            "sh"};
  }
  static std::vector<std::string> injecting(const std::vector<std::string>& how) {
    std::vector<std::string> words = {"strace", "-f", "-qq", "-o", "/dev/null"};
    words.insert(words.end(), how.begin(), how.end());
    return words;
  }
  static bool seam_missing(const child_result& run) {
    return run.exit_status == not_here || run.exit_status == 127 ||
           run.output.rfind("unshare:", 0) == 0;
  }
};

// Without unnamed temporary files, or without /proc to give one a name, a named one beside the
// file does the same work: the start creates the file, a save replaces it, nothing is left.
TEST_F(SaveFallbacks, NamedTemporaryWhereNoUnnamedOneCanBeMade) {
  const std::pair<const char*, std::vector<std::string>> ways[] = {
      {"no /proc", in_namespace("mount -t tmpfs none /proc")},
      {"no unnamed files",
       injecting({"-P", ".", "-e", "trace=openat", "-e", "inject=openat:error=EOPNOTSUPP"})},
  };
  for (const auto& [way, prefix] : ways) {
    SCOPED_TRACE(way);
    for (const auto& name : names_in(work)) fs::remove(work / name);
    const auto run = act("start-then-save", prefix);
    if (seam_missing(run)) GTEST_SKIP() << way << ": " << run.output;
    EXPECT_EQ(said_words(run.output), "none none") << run.output;
    EXPECT_EQ(testing::file_bytes(settings_file), new_line);
    EXPECT_EQ(status_of(settings_file).st_mode & 07777, 0640u);
    EXPECT_EQ(names_in(work), std::vector<std::string>{settings_file});
  }
}

// A name that no longer leads to a file is a failure to report, never a quiet save of nothing.
TEST_F(SaveFallbacks, ALinkThatLeadsNowhereIsReported) {
  TELK_NEEDS_ROOT("saves as another user (uid 65534)");
  fs::create_symlink("loop-b", settings_file);
  fs::create_symlink(settings_file, "loop-b");
  EXPECT_NE(words_of(SAVE_CONFIG(new_record)), "none");
  EXPECT_EQ(fs::read_symlink(settings_file), "loop-b");
  EXPECT_EQ(names_in(work), (std::vector<std::string>{settings_file, "loop-b"}));

  // Into a folder the user may not search.
  fs::remove(settings_file);
  fs::remove("loop-b");
  fs::create_directory("locked");
  put("locked/board.cfg", old_line);
  fs::permissions("locked/board.cfg", fs::perms::all);
  fs::permissions("locked", fs::perms::owner_all);
  fs::create_symlink("locked/board.cfg", settings_file);
  const auto run = act("save", as_nobody());
  EXPECT_NE(said_words(run.output), "none") << run.output;
  EXPECT_NE(said_words(run.output), "(child said nothing)") << run.output;
  EXPECT_EQ(testing::file_bytes("locked/board.cfg"), old_line);
  EXPECT_EQ(names_in(work), (std::vector<std::string>{settings_file, "locked"}));
  EXPECT_EQ(names_in("locked"), std::vector<std::string>{"board.cfg"});
}

// A file that cannot be renamed over (a mount point, a refusal of the system) is written in place.
TEST_F(SaveFallbacks, ARefusedRenameSavesInPlace) {
  put(settings_file, old_line);
  const fs::path mounted = root / "mounted.cfg";
  put(mounted, old_line);
  auto run =
      act("save", in_namespace("mount --bind \"" + mounted.string() + "\" " + settings_file));
  if (seam_missing(run)) GTEST_SKIP() << "no bind mount here: " << run.output;
  EXPECT_EQ(said_words(run.output), "none") << run.output;
  EXPECT_EQ(testing::file_bytes(mounted), new_line);
  EXPECT_EQ(names_in(work), std::vector<std::string>{settings_file});

  const ino_t inode = status_of(settings_file).st_ino;
  run = act("save", injecting({"-e", "trace=rename,renameat,renameat2", "-e",
                               "inject=rename,renameat,renameat2:error=EPERM"}));
  if (seam_missing(run)) GTEST_SKIP() << "strace is not installed";
  EXPECT_EQ(said_words(run.output), "none") << run.output;
  EXPECT_EQ(testing::file_bytes(settings_file), new_line);
  EXPECT_EQ(status_of(settings_file).st_ino, inode);
  EXPECT_EQ(names_in(work), std::vector<std::string>{settings_file});
}

// At start the old bytes survive every way the replacement can fail: they stay in the file, or
// they are in a backup and the file holds the defaults; never an empty or missing file.
TEST_F(SaveFallbacks, StartNeverLosesTheBytesItCannotLoad) {
  TELK_NEEDS_ROOT("starts on files of another user (uid 65534)");
  const auto old_bytes_kept = [&] {
    const std::string now = testing::file_bytes(settings_file);
    if (fs::exists(settings_file) && now == unloadable) return true;
    if (now != defaults) return false;
    for (const auto& name : names_in(work))
      if (name != settings_file && testing::file_bytes(name) == unloadable) return true;
    return false;
  };
  struct case_row {
    const char* what;
    uid_t owner;
    fs::perms mode;
    bool access_list;  // one the ordinary user cannot read, so cannot copy
    std::vector<std::string> prefix;
  };
  const case_row cases[] = {
      // Another's file: the replacement could not keep the owner.
      {"root's file", 0, fs::perms::all, false, as_nobody()},
      {"an access list unread", nobody, fs::perms::owner_write, true, as_nobody()},
      // The new file cannot take the name once the old one has gone to the backup.
      {"no link for the new file", 0, fs::perms::owner_read | fs::perms::owner_write, false,
       injecting({"-e", "trace=link,linkat", "-e", "inject=link,linkat:error=EIO"})},
  };
  for (const case_row& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& name : names_in(work)) fs::remove(work / name);
    put(settings_file, unloadable);
    ASSERT_EQ(::chown(settings_file, c.owner, c.owner), 0);
    fs::permissions(settings_file, c.mode);
    if (c.access_list) {
      ASSERT_EQ(run_child({"setfacl", "-m", "u:root:rw", settings_file}, work, {}).exit_status, 0);
    }
    const auto run = act("load", c.prefix);
    if (seam_missing(run)) GTEST_SKIP() << run.output;
    EXPECT_NE(said_words(run.output), "(child said nothing)") << run.output;
    EXPECT_TRUE(old_bytes_kept()) << run.output;
    EXPECT_EQ(status_of(settings_file).st_uid, c.owner);
  }

  // No file, and no room for the defaults: the start reports it and leaves nothing.
  for (const auto& name : names_in(work)) fs::remove(work / name);
  const std::string said = testing::in_child([] {
    const struct rlimit size { 10, 10 };
    ::setrlimit(RLIMIT_FSIZE, &size);
    CONFIG_RECORD record;
    return words_of(LOAD_CONFIG(record));
  });
  EXPECT_EQ(said, "Disk full");
  EXPECT_TRUE(names_in(work).empty());
}

// A file we may write but not read cannot be put back after a failed write: a size limit
// smaller than the line must stop the save before any byte changes.
TEST_F(SaveFallbacks, AWriteOnlyFileKeepsEveryByteUnderASizeLimit) {
  TELK_NEEDS_ROOT("gives the file to another user (uid 65534)");
  for (const bool directory_writable : {false, true}) {
    SCOPED_TRACE(directory_writable ? "directory writable" : "directory closed");
    put(settings_file, old_line);
    ASSERT_EQ(::chown(settings_file, nobody, nobody), 0);
    fs::permissions(settings_file, fs::perms::owner_write);
    fs::permissions(work, directory_writable ? fs::perms::all
                                             : fs::perms::all & ~(fs::perms::group_write |
                                                                  fs::perms::others_write));
    const auto run = act("save", as_nobody(), {{"TELK_FALLBACK_FSIZE", "10"}});
    fs::permissions(work, fs::perms::all);
    // Where no backup can take the unread bytes, the save does not begin.
    EXPECT_EQ(said_words(run.output), directory_writable ? "Disk full" : "Path/File access error")
        << run.output;
    EXPECT_EQ(testing::file_bytes(settings_file), old_line);
    EXPECT_EQ(status_of(settings_file).st_uid, nobody);
    EXPECT_EQ(names_in(work), std::vector<std::string>{settings_file});
  }
}

// A terminal's device node standing in the file's place, with no link on the way: the node of
// the controlling terminal, which opens the keyboard and screen of whoever runs the editor.
TEST_F(SaveFallbacks, TerminalNodeAsTheFileIsRefused) {
  TELK_NEEDS_ROOT("makes a device node");
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  const int line = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);  // the line stays up
  ASSERT_GE(line, 0);
  struct termios raw {};
  ASSERT_EQ(::tcgetattr(line, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(line, TCSANOW, &raw), 0);
  // Typed keys that would even load as settings, so a read of them cannot hang.
  const std::string typed = "\"A\",\"B\",1,2,3\r\n";
  ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  ASSERT_EQ(::mknod(settings_file, S_IFCHR | 0666, makedev(5, 0)), 0);
  const std::string said = testing::in_child([&] {
    // A session of its own with the test's terminal as its controlling one.
    ::setsid();
    const int own = ::open(terminal.c_str(), O_RDWR);
    if (own < 0 || ::isatty(own) != 1) return std::string("no controlling terminal");
    CONFIG_RECORD record;
    const std::string load = words_of(LOAD_CONFIG(record));
    return load + "; " + words_of(SAVE_CONFIG(new_record));
  });
  EXPECT_EQ(said, "Path/File access error; Path/File access error");
  ::fcntl(line, F_SETFL, O_NONBLOCK);
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  char got[64];
  EXPECT_EQ(::read(line, got, sizeof got), static_cast<ssize_t>(typed.size()));  // still waiting
  EXPECT_EQ(::read(master, got, sizeof got), -1);  // nothing reached the screen
  ::close(line);
  ::close(master);
  EXPECT_TRUE(S_ISCHR(status_of(settings_file).st_mode));
  EXPECT_EQ(names_in(work), std::vector<std::string>{settings_file});
}

// No file handle free, in this process or in the whole system (for the new file and for the
// old one: with the old one still open to us, the save goes in place).
TEST_F(SaveFallbacks, NoFreeHandleIsTooManyFiles) {
  put(settings_file, old_line);
  const std::string said =
      testing::with_free_handles(0, [] { return words_of(SAVE_CONFIG(new_record)); });
  EXPECT_EQ(said, "Too many files");
  EXPECT_EQ(testing::file_bytes(settings_file), old_line);

  const auto run = act(
      "save", injecting({"-e", "trace=open,openat", "-e", "inject=open,openat:error=ENFILE:when=1+",
                         "-P", ".", "-P", settings_file}));
  if (seam_missing(run)) GTEST_SKIP() << "strace is not installed";
  EXPECT_EQ(said_words(run.output), "Too many files") << run.output;
  EXPECT_EQ(testing::file_bytes(settings_file), old_line);
  EXPECT_EQ(names_in(work), std::vector<std::string>{settings_file});
}

// A save killed before the new file has the old one's mode leaves its temporary file: readable
// by its owner alone, and under a name nobody could guess in advance.
TEST_F(SaveFallbacks, TemporaryFileIsPrivateAndRandomlyNamed) {
  put(settings_file, old_line);
  fs::permissions(settings_file, fs::perms::owner_read | fs::perms::owner_write |
                                     fs::perms::group_read | fs::perms::others_read);
  std::vector<std::string> prefix = in_namespace("mount -t tmpfs none /proc");
  for (const auto& word : injecting({"-e", "trace=fchmod", "-e", "inject=fchmod:signal=SIGKILL"}))
    prefix.push_back(word);
  const std::regex temporary_name(R"(\.TELK_12\.CFG\.[0-9a-f]{16}\.tmp)");
  std::vector<std::string> left;
  for (int run = 0; run < 2; ++run) {
    const auto killed = act("save", prefix);
    if (seam_missing(killed)) GTEST_SKIP() << killed.output;
    // The next one's start removes this one's leftover; each is seen before that.
    for (const auto& name : names_in(work)) {
      if (name == settings_file) continue;
      EXPECT_TRUE(std::regex_match(name, temporary_name)) << name;
      EXPECT_EQ(status_of(name).st_mode & 07777, 0600u) << name;
      left.push_back(name);
    }
  }
  EXPECT_EQ(testing::file_bytes(settings_file), old_line);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_NE(left[0], left[1]);  // two names, not one taken twice
}

// A new file where no temporary can be named (no /proc for an unnamed one, and a name too long
// for a named one beside it) is made through itself: a failure leaves no file, and a file that
// came in at that moment is looked at again, not reported.
TEST_F(SaveFallbacks, ANewFileIsMadeInPlaceWhereNoTemporaryCanBeNamed) {
  // ".<name>.<16 hex digits>.tmp" is longer than a directory entry may be.
  const std::string target = std::string(244, 'L') + ".cfg";
  // So is ".<name>.lock": no lock file, and so no handle taken before the file is made.
  const std::string no_lock_file = std::string(247, 'L') + ".cfg";
  const auto failing_create = [&target](const char* error) {
    return injecting({"-P", target, "-e", "trace=openat", "-e",
                      std::string("inject=openat:error=") + error + ":when=1"});
  };
  struct case_row {
    const char* what;
    std::vector<std::string> tracer;
    const char* size_limit;
    const char* words;
    bool input_closed = false;  // so the file's handle can be 0
  };
  const case_row cases[] = {
      {"made", {}, nullptr, "none"},
      {"made with standard input closed", {}, nullptr, "none", true},
      {"over the size limit once begun", {}, "10", "Disk full"},
      {"no room for its entry", failing_create("ENOSPC"), nullptr, "Too many files"},
      {"a disk error as it is flushed",
       injecting({"-e", "trace=fsync", "-e", "inject=fsync:error=EIO:when=1"}), nullptr,
       "Device I/O error"},
      {"another file there at that moment", failing_create("EEXIST"), nullptr, "none"},
  };
  for (const case_row& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string& file = c.input_closed ? no_lock_file : target;
    for (const auto& name : names_in(work)) fs::remove(work / name);
    fs::create_symlink(file, settings_file);
    std::vector<std::string> prefix = in_namespace("mount -t tmpfs none /proc");
    prefix.insert(prefix.end(), c.tracer.begin(), c.tracer.end());
    std::vector<std::pair<std::string, std::string>> env;
    if (c.size_limit != nullptr) env.emplace_back("TELK_FALLBACK_FSIZE", c.size_limit);
    if (c.input_closed) env.emplace_back("TELK_FALLBACK_INPUT_CLOSED", "1");
    const auto run = act("save", prefix, env);
    if (seam_missing(run)) GTEST_SKIP() << c.what << ": " << run.output;
    EXPECT_EQ(said_words(run.output), c.words) << run.output;
    const bool made = std::string_view(c.words) == "none";
    EXPECT_EQ(testing::file_bytes(file), made ? new_line : "");
    EXPECT_EQ(names_in(work), made ? (std::vector<std::string>{file, settings_file})
                                   : std::vector<std::string>{settings_file});
  }
}

// What the system answers decides between a new file put in the old one's place and the old one
// written through itself; either way the save is made and nothing is left.
TEST_F(SaveFallbacks, ReplacedOrWrittenInPlaceAsTheSystemAnswers) {
  const auto flags_answer = [](const char* error) {
    return injecting({"-P", settings_file, "-e", "trace=ioctl", "-e",
                      std::string("inject=ioctl:error=") + error});
  };
  struct case_row {
    const char* what;
    std::vector<std::string> tracer;
    bool replaced;
  };
  const case_row cases[] = {
      // The random name drawn for the new file came up once already: another is drawn.
      {"a name taken", injecting({"-e", "trace=linkat", "-e", "inject=linkat:error=EEXIST:when=1"}),
       true},
      // No chattr flags here at all: none to carry.
      {"no flags on this file system (ENOTTY)", flags_answer("ENOTTY"), true},
      {"no flags on this file system (EINVAL)", flags_answer("EINVAL"), true},
      // Flags there may be, but unknown: a new file might drop them.
      {"flags that cannot be read", flags_answer("EIO"), false},
  };
  for (const case_row& c : cases) {
    SCOPED_TRACE(c.what);
    put(settings_file, old_line);
    const ino_t before = status_of(settings_file).st_ino;
    const auto run = act("save", c.tracer);
    if (seam_missing(run)) GTEST_SKIP() << run.output;
    EXPECT_EQ(said_words(run.output), "none") << run.output;
    EXPECT_EQ(testing::file_bytes(settings_file), new_line);
    EXPECT_EQ(status_of(settings_file).st_ino != before, c.replaced);
    EXPECT_EQ(names_in(work), std::vector<std::string>{settings_file});
  }
}

// A named temporary that cannot be renamed to a new file's name: a refusal of the system makes
// the file in place, a rename that cannot refuse to replace is done plainly, and a disk error is
// reported, with nothing left.
TEST_F(SaveFallbacks, ANewFilesRenameThatFails) {
  struct case_row {
    const char* error;
    const char* words;
  };
  const case_row cases[] = {{"EPERM", "none"}, {"EINVAL", "none"}, {"EIO", "Device I/O error"}};
  for (const case_row& c : cases) {
    SCOPED_TRACE(c.error);
    for (const auto& name : names_in(work)) fs::remove(work / name);
    std::vector<std::string> prefix = in_namespace("mount -t tmpfs none /proc");
    for (const auto& word :
         injecting({"-e", "trace=renameat2", "-e",
                    std::string("inject=renameat2:error=") + c.error + ":when=1"}))
      prefix.push_back(word);
    const auto run = act("save", prefix);
    if (seam_missing(run)) GTEST_SKIP() << run.output;
    EXPECT_EQ(said_words(run.output), c.words) << run.output;
    const bool made = std::string_view(c.words) == "none";
    EXPECT_EQ(testing::file_bytes(settings_file), made ? new_line : "");
    EXPECT_EQ(names_in(work),
              made ? std::vector<std::string>{settings_file} : std::vector<std::string>{});
  }
}

// A directory we may write in but not list: the start sets a damaged file aside for the
// defaults, and a save keeps a version written meanwhile before it writes, by a second name or,
// for a file of several links, by a copy.
TEST_F(SaveFallbacks, ADirectoryThatCannotBeListedTakesTheStartAndTheSave) {
  TELK_NEEDS_ROOT("starts and saves as another user (uid 65534)");
  const fs::path other_version = root / "other.bytes";
  put(other_version, "\"BOARD'S OWN\",\"LINE\",0,3,0\r\n");
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "two links: in place" : "one link: replaced");
    for (const auto& name : names_in(work)) fs::remove(work / name);
    put(settings_file, damaged);
    ASSERT_EQ(::chown(settings_file, nobody, nobody), 0);
    if (linked) fs::create_hard_link(settings_file, "other.cfg");
    const fs::perms write_and_search = fs::perms::owner_write | fs::perms::owner_exec |
                                       fs::perms::group_write | fs::perms::group_exec |
                                       fs::perms::others_write | fs::perms::others_exec;
    fs::permissions(work, write_and_search);
    const auto start = act("load", as_nobody());
    const auto save =
        act("save-over-another", as_nobody(), {{"TELK_FALLBACK_OTHER", other_version}});
    fs::permissions(work, fs::perms::all);
    EXPECT_EQ(said_words(start.output), "none") << start.output;
    EXPECT_EQ(said_words(save.output).substr(0, 13), "none kept as ") << save.output;
    EXPECT_EQ(testing::file_bytes(settings_file), new_line);
    if (linked) {
      EXPECT_EQ(testing::file_bytes("other.cfg"), new_line);
    }
    // The damaged bytes and the other version, each in a backup of its own; nothing else left.
    std::vector<std::string> kept;
    for (const auto& name : names_in(work))
      if (name != settings_file && name != "other.cfg") kept.push_back(testing::file_bytes(name));
    std::vector<std::string> expected{damaged, testing::file_bytes(other_version)};
    std::sort(kept.begin(), kept.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept, expected);
  }
}

// What a save meets when the version written meanwhile is to be kept first. `other` is that
// version's bytes; `linked` gives the file a second link, so it is written in place and the
// version is kept by a copy.
struct version_case {
  const char* what;
  std::string other;
  bool linked;
  std::string words;  // what the save says; "none kept as ..." where it saved
  std::function<void()> prepare = [] {};
  bool nobody_in_closed_directory = false;
  std::vector<std::string> tracer = {};
};

class SaveOverAnother : public SaveFallbacks {
 protected:
  void run_case(const version_case& c) {
    SCOPED_TRACE(c.what);
    for (const auto& name : names_in(work)) fs::remove(work / name);
    put(settings_file, old_line);
    if (c.linked) fs::create_hard_link(settings_file, "other.cfg");
    c.prepare();
    if (c.nobody_in_closed_directory) {
      ASSERT_EQ(::chown(settings_file, nobody, nobody), 0);
      fs::permissions(work, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    }
    const std::vector<std::string> before = names_in(work);
    const fs::path other_version = root / "other.bytes";
    put(other_version, c.other);
    std::vector<std::string> prefix = c.tracer;
    if (c.nobody_in_closed_directory) prefix = as_nobody();
    const auto run = act("save-over-another", prefix, {{"TELK_FALLBACK_OTHER", other_version}});
    fs::permissions(work, fs::perms::all);
    fs::remove(other_version);
    if (seam_missing(run)) GTEST_SKIP() << c.what << ": " << run.output;
    EXPECT_EQ(said_words(run.output), c.words) << run.output;
    const bool saved = c.words.rfind("none", 0) == 0;
    // Saved: the other version whole in the new backup. Not: it stays the file, and nothing is
    // added or left.
    EXPECT_TRUE(testing::file_bytes(settings_file) == (saved ? new_line : c.other));
    if (c.linked) {
      EXPECT_EQ(status_of(settings_file).st_ino, status_of("other.cfg").st_ino);
    }
    if (saved) {
      EXPECT_TRUE(testing::file_bytes(backup_file) == c.other);
      std::vector<std::string> expected = before;
      expected.push_back(backup_file);
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(names_in(work), expected);
    } else {
      EXPECT_EQ(names_in(work), before);
    }
  }
};

// A version that cannot be kept is never written over, and the words say why.
TEST_F(SaveOverAnother, AVersionThatCannotBeKeptStaysWithTheReasonShown) {
  const std::string other = "\"BOARD'S OWN\",\"LINE\",0,3,0\r\n";
  // By directories, which are no backups that could make room.
  const auto all_names_taken = [] {
    fs::create_directory(backup_file);
    for (int number = 1; number <= 99; ++number)
      fs::create_directory(std::string("TELK_12.B") + static_cast<char>('0' + number / 10) +
                           static_cast<char>('0' + number % 10));
  };
  std::string limit_plus_one = other;
  limit_plus_one.resize(settings_read_limit + 1, ' ');
  std::string never_settling = "\"A\",\"B\",1,2,3";
  never_settling.resize(settings_read_limit + 1, '3');
  const version_case cases[] = {
      {"every backup name taken", other, false, "All backup names taken", all_names_taken},
      {"every backup name taken, in place", other, true, "All backup names taken", all_names_taken},
      {"a directory the user may not write in", other, false, "Path/File access error", [] {},
       true},
      {"a disk error while it gets its backup name", other, false, "Device I/O error", [] {}, false,
       injecting(
           {"-P", backup_file, "-e", "trace=?link,linkat", "-e", "inject=?link,linkat:error=EIO"})},
      // Past the reading limit no copy is made, so one written in place cannot be kept.
      {"its line, then blanks to 4 MiB and one byte, in place", limit_plus_one, true, "Disk full"},
      {"a number going on past 4 MiB, in place", never_settling, true, "Disk full"},
  };
  for (const version_case& c : cases) run_case(c);
}

// Up to the reading limit the version is copied whole, however early its record was settled;
// past it, a second name keeps it where the file is replaced.
TEST_F(SaveOverAnother, AVersionWrittenMeanwhileIsKeptWhole) {
  const std::string line = "\"BOARD'S OWN\",\"LINE\",0,3,0\r\n";
  const auto padded = [&line](std::size_t size) {
    std::string bytes = line;
    bytes.resize(size, 'x');
    return bytes;
  };
  const std::string kept = "none kept as TELK_12.BAK";
  const version_case cases[] = {
      {"a few pieces behind its line, in place", padded(5000), true, kept},
      {"exactly 4 MiB, in place", padded(settings_read_limit), true, kept},
      {"4 MiB and one byte, replaced", padded(settings_read_limit + 1), false, kept},
      // Only the file's identity tells this one from the file as it was opened.
      {"changed only behind its first pieces", padded(4970) + std::string(30, 'y'), false, kept,
       [&padded] {
         put(settings_file, padded(5000));
         const struct timespec long_ago[2] = {{946684800, 0}, {946684800, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, settings_file, long_ago, 0), 0);
       }},
  };
  for (const version_case& c : cases) run_case(c);
}

// Each byte of a temporary file's random name is drawn anew: at no place do six names all hold
// the same byte (a chance of 2^-40 for each place, from a working source).
TEST(TemporaryNames, EveryByteOfTheSuffixIsRandom) {
  file_steps::temporary_file temp;
  std::vector<std::string> suffixes;
  for (int i = 0; i < 6; ++i) {
    const std::string name = temp.random_name(settings_file);
    ASSERT_TRUE(file_steps::is_temporary_name(name, settings_file)) << name;
    suffixes.push_back(name.substr(std::string_view(settings_file).size() + 2, 16));
  }
  for (std::size_t pair = 0; pair < 16; pair += 2) {
    SCOPED_TRACE(pair / 2);
    bool differs = false;
    for (const std::string& suffix : suffixes)
      differs = differs || suffix.substr(pair, 2) != suffixes.front().substr(pair, 2);
    EXPECT_TRUE(differs) << suffixes.front();
  }
}

// The child half: one action in the current directory; what the save or load said comes out
// between marks.
TEST(SaveFallbacksChild, Act) {
  const char* action = std::getenv("TELK_FALLBACK_ACTION");
  if (action == nullptr) GTEST_SKIP() << "runs only as the helper of the SaveFallbacks tests";
  if (std::getenv("TELK_FALLBACK_INPUT_CLOSED") != nullptr) ::close(STDIN_FILENO);
  if (const char* limit = std::getenv("TELK_FALLBACK_FSIZE")) {
    const auto bytes = static_cast<rlim_t>(std::strtoul(limit, nullptr, 10));
    const struct rlimit size { bytes, bytes };
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &size), 0);
  }
  std::string words;
  if (std::string_view(action) == "save") {
    words = words_of(SAVE_CONFIG(new_record));
  } else if (std::string_view(action) == "load") {
    CONFIG_RECORD record;
    words = words_of(LOAD_CONFIG(record));
  } else if (std::string_view(action) == "start-then-save") {
    CONFIG_RECORD record;
    words = words_of(LOAD_CONFIG(record));
    ::chmod(settings_file, 0640);
    words += " " + words_of(SAVE_CONFIG(new_record));
  } else if (std::string_view(action) == "save-over-another") {
    // Another program writes the file, through itself, while it is open.
    settings_transaction file;
    (void)file.open(open_purpose::update);
    put(settings_file, testing::file_bytes(std::getenv("TELK_FALLBACK_OTHER")));
    const settings_saved saved = file.save(new_record);
    words = words_of(saved.failed);
    if (!saved.kept_as.empty()) words += " kept as " + saved.kept_as;
  } else {
    FAIL() << "unknown action " << action;
  }
  std::printf("WORDS[%s]\n", words.c_str());
}

}  // namespace
}  // namespace telk
