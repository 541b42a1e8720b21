// Every system call of a load, a backup, a replacing save and an in-place save fails once, in
// turn, by strace's fault injection: afterwards the file is whole, the old one wherever a failure
// was shown, and nothing is left behind. TELK_FAULT_TABLE=1 prints the table of what each fault
// left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "settings/config.hpp"
#include "settings/failure_words.hpp"
#include "settings_room.hpp"
#include "support/run_program.hpp"
#include "support/stopped_under_strace.hpp"
#include "support/test_directory.hpp"

namespace telk {
namespace {

namespace fs = std::filesystem;
using testing::run_options;
using testing::run_program;

using testing::damaged;
using testing::defaults;
using testing::names_in;
using testing::new_line;
using testing::old_line;
using testing::old_long;
using testing::put;

// The calls that touch files; the others (signal masks, limits) have no error to give here.
const std::set<std::string> file_calls = {
    "openat",    "open",       "read",      "pread64",    "write",      "pwrite64", "fsync",
    "fdatasync", "ftruncate",  "fallocate", "close",      "newfstatat", "fstat",    "lstat",
    "stat",      "statx",      "linkat",    "link",       "rename",     "renameat", "renameat2",
    "unlink",    "unlinkat",   "readlink",  "readlinkat", "fchown",     "fchmod",   "fsetxattr",
    "fgetxattr", "flistxattr", "listxattr", "getdents64", "ioctl",      "fcntl",    "flock",
    "faccessat", "faccessat2"};

// Besides a disk error, the errors each kind of call can really give.
std::vector<std::string> errors_for(const std::string& call) {
  // Each entry costs one helper run per traced call: an openat is run four times, a read three
  // times, a close once.
  std::vector<std::string> errors{"EIO"};
  if (call == "openat" || call == "open")
    errors.insert(errors.end(), {"EINTR", "EMFILE", "ENOSPC"});
  if (call == "read") errors.insert(errors.end(), {"EAGAIN", "ENOMEM"});
  if (call == "write" || call == "pwrite64" || call == "fallocate" || call == "fsync" ||
      call == "linkat" || call == "renameat2" || call == "rename" || call == "link")
    errors.push_back("ENOSPC");
  return errors;
}

std::string bytes_of(const fs::path& path) {
  return testing::file_bytes(path);
}

// Gives 0 when stat fails, so two missing names would compare equal; the scenarios that compare
// inodes also check the list of names.
ino_t inode_of(const char* path) {
  struct stat status {};
  return ::stat(path, &status) == 0 ? status.st_ino : 0;
}

// What the helper printed: the first line is the outcome, "none" or the words of the failure, and
// the rest is the record it held.
struct fault_result {
  std::string words;
  std::string record;
  // Stays false until a whole first line has arrived, which tells a helper that died early from
  // one that reported a failure.
  bool ran = false;
};

// strace's options, then the helper and its action; standard error (strace's own) is dropped.
fault_result run_helper(const std::string& action, const std::vector<std::string>& strace_options) {
  std::vector<std::string> command = {"strace", "-qq"};
  command.insert(command.end(), strace_options.begin(), strace_options.end());
  command.insert(command.end(), {TELK_FAULT_HELPER, action});
  run_options options;
  // The leak checker cannot run under a tracer, and would end the helper before its output.
  options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};
  options.error_file = "/dev/null";
  const std::string output = run_program(command, options).output;
  fault_result result;
  const auto line_end = output.find('\n');
  if (line_end == std::string::npos) return result;
  result.words = output.substr(0, line_end);
  // Kept with its own line end, so it can be compared byte for byte with the contents of a
  // settings file.
  result.record = output.substr(line_end + 1);
  result.ran = true;
  return result;
}

// strace's option that makes the nth call of `call` fail with `error`.
std::vector<std::string> inject(const std::string& call, const std::string& error, int nth) {
  // A plain number after when= hits that single call, and later calls of the same name work again.
  // The code under test can therefore still clean up or write the old bytes back after the fault.
  return {"-o", "/dev/null", "-e",
          "inject=" + call + ":error=" + error + ":when=" + std::to_string(nth)};
}

// Among the run's calls of `call`, the number of the first whose traced line holds `needle`
// (0 when none does), which is what strace's `when` counts; handles are shown with their paths.
int first_call_with(const std::string& action, const std::string& call, const std::string& needle) {
  const std::string log = "../trace.log";
  run_helper(action, {"-y", "-e", "trace=" + call, "-o", log});
  std::istringstream text_lines(bytes_of(log));
  fs::remove(log);
  int number = 0;
  for (std::string line; std::getline(text_lines, line);) {
    if (line.rfind(call + "(", 0) != 0) continue;
    ++number;
    if (line.find(needle) != std::string::npos) return number;
  }
  return 0;
}

// The file calls between the helper's marks: each call's name and its number among all calls of
// that name in the run, which is what strace's `when` counts.
std::vector<std::pair<std::string, int>> calls_of(const std::string& action) {
  // Relative to the work directory, and one level above it, so the log does not appear among the
  // files the helper works on.
  const std::string log = "../trace.log";
  run_helper(action, {"-o", log});
  std::istringstream text_lines(bytes_of(log));
  fs::remove(log);
  std::map<std::string, int> seen;
  std::vector<std::pair<std::string, int>> calls;
  bool inside = false;
  for (std::string line; std::getline(text_lines, line);) {
    const auto paren = line.find('(');
    // Skips strace's notes on exits and signals and any line without an opening parenthesis, none
    // of which is the start of a call.
    if (paren == std::string::npos || line.rfind("+++", 0) == 0 || line.rfind("---", 0) == 0)
      continue;
    const std::string name = line.substr(0, paren);
    // Counted before the marks are looked at, because strace counts from the start of the process.
    // If five openat calls come before the first file call inside, the marker's own included, that
    // one has number 6.
    const int number = ++seen[name];
    if (line.find("\"/telk-fault-marker\"") != std::string::npos) {
      inside = true;
      continue;
    }
    if (line.find("\"/telk-fault-end\"") != std::string::npos) break;
    if (inside && file_calls.count(name) != 0) calls.emplace_back(name, number);
  }
  return calls;
}

// One starting state, one helper action and the rule for what may be left. prepare runs in an
// empty work directory, and check must accept success as well as a reported failure, since a fault
// may be survived.
struct fault_scenario {
  std::string name;
  std::string action;
  std::function<void()> prepare;
  // Checks what one run left; gives a short account of the file afterwards.
  std::function<std::string(const fault_result&)> check;
};

// Compares the whole listing in order, so a leftover temporary file fails the check, and callers
// must give the names in the order names_in returns them.
std::string expect_only(const std::vector<std::string>& names) {
  EXPECT_EQ(names_in("."), names);
  return "";
}

std::vector<fault_scenario> scenarios() {
  const std::string cfg = settings_file;
  const std::string bak = backup_file;
  return {
      {"load of a good file", "load", [cfg] { put(cfg, old_line); },
       [cfg](const fault_result& r) {
         EXPECT_EQ(bytes_of(cfg), old_line);
         expect_only({cfg});
         if (r.words == "none") {
           EXPECT_EQ(r.record, old_line);
         }
         return std::string("old, untouched");
       }},
      {"load of a missing file", "load", [] {},
       [cfg](const fault_result& r) {
         if (r.words == "none") {
           EXPECT_EQ(bytes_of(cfg), defaults);
           expect_only({cfg});
           return std::string("defaults made");
         }
         expect_only({});
         return std::string("still missing");
       }},
      {"backup of a damaged file", "load", [cfg] { put(cfg, damaged); },
       [cfg, bak](const fault_result& r) {
         if (r.words == "none") {
           EXPECT_EQ(r.record, defaults);
         }
         if (fs::exists(bak)) {
           EXPECT_EQ(r.words, "none");
           EXPECT_EQ(bytes_of(bak), damaged);
           EXPECT_EQ(bytes_of(cfg), defaults);
           expect_only({bak, cfg});
           return std::string("defaults, old in backup");
         }
         EXPECT_EQ(bytes_of(cfg), damaged);
         expect_only({cfg});
         return std::string(r.words == "none" ? "old, untouched; defaults in memory"
                                              : "old, untouched");
       }},
      {"backup of a damaged file with two links", "load",
       [cfg] {
         put(cfg, damaged);
         fs::create_hard_link(cfg, "other.cfg");
       },
       [cfg, bak](const fault_result& r) {
         EXPECT_EQ(inode_of(cfg.c_str()), inode_of("other.cfg"));
         if (r.words == "none") {
           EXPECT_EQ(r.record, defaults);
         }
         if (fs::exists(bak)) {
           EXPECT_EQ(r.words, "none");
           EXPECT_EQ(bytes_of(bak), damaged);
           EXPECT_EQ(bytes_of(cfg), defaults);
           expect_only({bak, cfg, "other.cfg"});
           return std::string("defaults in both, old in backup");
         }
         EXPECT_EQ(bytes_of(cfg), damaged);
         expect_only({cfg, "other.cfg"});
         return std::string(r.words == "none" ? "old in both; defaults in memory"
                                              : "old in both, untouched");
       }},
      {"replacing save", "save", [cfg] { put(cfg, old_line); },
       [cfg, bak](const fault_result& r) {
         EXPECT_EQ(bytes_of(cfg), r.words == "none" ? new_line : old_line);
         // A version written over that could not be read back to tell it is kept.
         if (fs::exists(bak)) {
           EXPECT_EQ(r.words, "none");
           EXPECT_EQ(bytes_of(bak), old_line);
           expect_only({bak, cfg});
           return std::string("new, old in backup");
         }
         expect_only({cfg});
         return std::string(r.words == "none" ? "new" : "old");
       }},
      {"in-place save", "save",
       [cfg] {
         put(cfg, old_long);
         fs::create_hard_link(cfg, "other.cfg");
       },
       [cfg](const fault_result& r) {
         EXPECT_EQ(inode_of(cfg.c_str()), inode_of("other.cfg"));
         EXPECT_EQ(bytes_of(cfg), r.words == "none" ? new_line : old_long);
         expect_only({cfg, "other.cfg"});
         return std::string(r.words == "none" ? "new in both" : "old in both, whole length");
       }},
      {"save making a new file", "save", [] {},
       [cfg](const fault_result& r) {
         if (r.words == "none") {
           EXPECT_EQ(bytes_of(cfg), new_line);
           expect_only({cfg});
           return std::string("new");
         }
         expect_only({});
         return std::string("still missing");
       }},
  };
}

class SettingsFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    run_options quiet;
    quiet.error_file = "/dev/null";
    if (run_program({"strace", "-V"}, quiet).status != 0) GTEST_SKIP() << "strace is not installed";
  }
  // An empty work directory in the room, made the current one.
  void fresh_work() const {
    fs::current_path(room.path);
    fs::remove_all(work);
    fs::create_directory(work);
    fs::current_path(work);
  }
  testing::test_directory room{"telk-faults"};
  const fs::path work = room.path / "work";
};

TEST_F(SettingsFaults, EveryCallFailingLeavesAWholeFile) {
  const bool print = std::getenv("TELK_FAULT_TABLE") != nullptr;
  for (const fault_scenario& scenario : scenarios()) {
    SCOPED_TRACE(scenario.name);
    const auto fresh = [&] {
      fresh_work();
      scenario.prepare();
    };
    fresh();
    const auto calls = calls_of(scenario.action);
    ASSERT_FALSE(calls.empty()) << "no file calls seen";
    int reported = 0;
    std::map<std::string, int> ordinal;
    for (const auto& [call, number] : calls) {
      const int nth = ++ordinal[call];
      for (const std::string& error : errors_for(call)) {
        SCOPED_TRACE(call + " #" + std::to_string(nth) + " " + error);
        fresh();
        const fault_result result = run_helper(scenario.action, inject(call, error, number));
        ASSERT_TRUE(result.ran) << "the helper did not finish";
        const std::string left = scenario.check(result);
        if (result.words != "none") ++reported;
        if (print)
          std::printf("| %s | %s #%d | %s | %s | %s |\n", scenario.name.c_str(), call.c_str(), nth,
                      error.c_str(), left.c_str(),
                      result.words == "none" ? "none" : ("\"" + result.words + "\"").c_str());
      }
    }
    EXPECT_GT(reported, 0) << "no injected fault was ever reported";
  }
}

// Each word of the table comes out of the save that meets its error, with the old file kept.
TEST_F(SettingsFaults, EveryWordIsShownForItsError) {
  const auto fresh = [&] {
    fresh_work();
    put(settings_file, old_line);
  };
  fresh();
  int first_write = 0;
  for (const auto& [call, number] : calls_of("save"))
    if (call == "write" && first_write == 0) first_write = number;
  ASSERT_GT(first_write, 0);
  for (const failure_word& row : failure_words) {
    const std::string error = ::strerrorname_np(row.error);
    SCOPED_TRACE(error);
    fresh();
    const fault_result result = run_helper("save", inject("write", error, first_write));
    EXPECT_EQ(result.words, row.words);
    EXPECT_EQ(bytes_of(settings_file), old_line);
    EXPECT_EQ(names_in("."), std::vector<std::string>{settings_file});
  }
}

// A temporary that cannot be made for want of room or rights falls back to the file itself;
// any other reason is the save's answer.
TEST_F(SettingsFaults, ATemporaryThatCannotBeMadeSaysWhy) {
  fresh_work();
  put(settings_file, old_line);
  // The first save leaves the lock file, which later ones open: one more call to count.
  run_helper("save", {"-o", "/dev/null"});
  put(settings_file, old_line);
  const int temporary = first_call_with("save", "openat", "O_TMPFILE");
  ASSERT_GT(temporary, 0) << "the save made no unnamed temporary";
  put(settings_file, old_line);
  const fault_result result = run_helper("save", inject("openat", "EROFS", temporary));
  const auto row = std::find_if(std::begin(failure_words), std::end(failure_words),
                                [](const failure_word& w) { return w.error == EROFS; });
  ASSERT_NE(row, std::end(failure_words));
  EXPECT_EQ(result.words, row->words);
  EXPECT_EQ(bytes_of(settings_file), old_line);
  EXPECT_EQ(names_in("."), std::vector<std::string>{settings_file});
}

// A save's new name reaches the disk only with its directory: after the call that puts the
// file in place, the directory itself is flushed, for a file replaced and for one made new.
TEST_F(SettingsFaults, TheNewNameIsFlushedWithItsDirectory) {
  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "replacing" : "new file");
    fresh_work();
    if (exists) put(settings_file, old_line);
    run_helper("save", {"-y", "-e", "trace=linkat,rename,renameat2,fsync", "-o", "../trace.log"});
    EXPECT_EQ(bytes_of(settings_file), new_line);
    std::istringstream text_lines(bytes_of("../trace.log"));
    fs::remove("../trace.log");
    const std::string name = std::string("\"") + settings_file + "\"";
    const std::string directory_flush = "fsync(";
    const std::string directory = "<" + fs::canonical(work).string() + ">)";
    bool placed = false;
    bool flushed = false;
    for (std::string line; std::getline(text_lines, line);) {
      const bool naming = line.rfind("linkat(", 0) == 0 || line.rfind("rename", 0) == 0;
      if (naming && line.find(name) != std::string::npos && line.ends_with("= 0")) {
        placed = true;
        flushed = false;
      }
      if (placed && line.rfind(directory_flush, 0) == 0 &&
          line.find(directory) != std::string::npos && line.ends_with("= 0"))
        flushed = true;
    }
    EXPECT_TRUE(placed) << "no call put the file in place";
    EXPECT_TRUE(flushed) << "the directory was not flushed after the file was put in place";
  }
}

// A new file linked in under its name: a name taken meanwhile is no failure, the save is made
// again; a link the system cannot make there leaves the file to be written in place; any other
// failure is the save's answer, and leaves no file.
TEST_F(SettingsFaults, ANewFileThatCannotBeLinkedInIsSavedAgainInPlaceOrNotAtAll) {
  fresh_work();
  const int to_the_file =
      first_call_with("save", "linkat", std::string("\"") + settings_file + "\"");
  ASSERT_GT(to_the_file, 0) << "the new file was not linked in";
  const struct {
    const char* error;
    const char* words;
  } cases[] = {
      {"EEXIST", "none"}, {"ENOENT", "none"}, {"EPERM", "none"}, {"EIO", "Device I/O error"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    fs::remove(settings_file);
    const fault_result result = run_helper("save", inject("linkat", c.error, to_the_file));
    EXPECT_EQ(result.words, c.words);
    const bool saved = std::string(c.words) == "none";
    EXPECT_EQ(names_in("."),
              saved ? std::vector<std::string>{settings_file} : std::vector<std::string>{});
    if (saved) {
      EXPECT_EQ(bytes_of(settings_file), new_line);
    }
  }
}

// What some file systems answer, and the save still made: a flush they do not do, and a write
// that takes one byte of the line (shown here for the write through the file itself, where
// the skipped byte is a quote in both lines).
TEST_F(SettingsFaults, AnswersOfOtherFileSystemsStillSave) {
  const struct {
    const char* what;
    std::vector<std::string> tracer;
    bool linked;  // a hard link, so the save writes through the file itself
  } cases[] = {
      {"no flush (EINVAL)", {"-e", "trace=fsync", "-e", "inject=fsync:error=EINVAL"}, false},
      {"no flush (ENOTSUP, which strace calls EOPNOTSUPP)",
       {"-e", "trace=fsync", "-e", "inject=fsync:error=EOPNOTSUPP"},
       true},
      {"one byte written", {"-e", "trace=pwrite64", "-e", "inject=pwrite64:retval=1:when=1"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_work();
    put(settings_file, old_line);
    if (c.linked) fs::create_hard_link(settings_file, "other.cfg");
    std::vector<std::string> options = {"-o", "/dev/null"};
    options.insert(options.end(), c.tracer.begin(), c.tracer.end());
    const fault_result result = run_helper("save", options);
    EXPECT_EQ(result.words, "none");
    EXPECT_EQ(bytes_of(settings_file), new_line);
    if (c.linked) {
      EXPECT_EQ(inode_of(settings_file), inode_of("other.cfg"));
    }
  }
}

// Where the file system keeps no access lists, the lock file still gets the writers' rights,
// from the mode alone.
TEST_F(SettingsFaults, TheLockFileGetsItsRightsWhereNoAccessListIsKept) {
  fresh_work();
  put(settings_file, old_line);
  ASSERT_EQ(::chmod(settings_file, 0664), 0);
  run_helper("hold", {"-o", "/dev/null", "-e", "trace=fsetxattr", "-e",
                      "inject=fsetxattr:error=EOPNOTSUPP"});
  struct stat lock {};
  ASSERT_EQ(::stat(".TELK_12.CFG.lock", &lock), 0);
  EXPECT_EQ(lock.st_mode & 07777, 0220u);
}

// The lock file removed in the moment between its lock and the look that its name still leads
// to it: the hold makes and locks a new one, so a later editor meets a lock at that name.
TEST_F(SettingsFaults, ALockFileRemovedAsItIsLockedIsMadeAgain) {
  fresh_work();
  put(settings_file, old_line);
  const std::string lock_file = ".TELK_12.CFG.lock";
  const int locking = first_call_with("hold", "fcntl", lock_file + ">, F_SETLK,");
  ASSERT_GT(locking, 0) << "the lock file was not locked";

  // Who holds the lock of the file at that name: 0 for no one, -1 for no file.
  const auto locker = [&lock_file] {
    const int lock = ::open(lock_file.c_str(), O_WRONLY | O_CLOEXEC);  // it lets only writers in
    if (lock < 0) return pid_t{-1};
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool asked = ::fcntl(lock, F_GETLK, &probe) == 0;
    ::close(lock);
    return asked && probe.l_type == F_WRLCK ? probe.l_pid : pid_t{0};
  };

  testing::stopped_under_strace holder({TELK_FAULT_HELPER, "hold"}, "fcntl", locking,
                                       "../stops.log");
  const pid_t pid = holder.wait_for_stop();
  ASSERT_GT(pid, 0) << "the helper never stopped at its lock";
  ASSERT_EQ(locker(), pid) << "stopped before its lock";
  ASSERT_EQ(::unlink(lock_file.c_str()), 0);
  EXPECT_EQ(holder.continued_line(), "held");
  EXPECT_EQ(locker(), pid) << "-1: no lock file at the name; 0: one no one holds";
}

}  // namespace
}  // namespace telk
