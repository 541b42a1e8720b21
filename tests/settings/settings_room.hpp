#pragma once
// What the settings file's tests share: the lines they write and read, small file helpers, and a
// fixture whose case runs in a directory of its own that an unprivileged user may work in.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/config.hpp"
#include "settings/transaction.hpp"
#include "support/run_program.hpp"
#include "support/test_directory.hpp"

namespace telk::testing {

inline constexpr uid_t nobody = 65534;
inline const std::string defaults = "\"UNKNOWN\",\"UNKNOWN\",0,1,0\r\n";
inline const std::string old_line = "\"OLD SYSOP\",\"OLD BOARD\",0,7,1\r\n";
inline const CONFIG_RECORD new_record{"NEW SYSOP", "NEW BOARD", -5, 12, 1};
inline const std::string new_line = "\"NEW SYSOP\",\"NEW BOARD\",-5,12,1\r\n";
// Longer than the new line, so an in-place save must cut the old tail.
inline const std::string old_long = old_line + "a second line the editor never reads\r\n";
// A file the editor cannot load (a percent sign in a number).
inline const std::string damaged = "\"JOHN SMITH\",\"THE BOARD\",0,7.5%,1\r\n";

inline void put(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

inline struct stat status_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

inline std::string words_of(const std::optional<file_failure>& failure) {
  return failure ? std::string(failure->words) : "none";
}

// In a child of the test (see in_child): `action` with only `spare` file handles left to open.
template <typename action_type>
std::string with_free_handles(int spare, action_type action) {
  return in_child([spare, &action] {
    const int lowest_free = ::dup(0);
    ::close(lowest_free);
    const auto limit = static_cast<rlim_t>(lowest_free + spare);
    const struct rlimit handles { limit, limit };
    ::setrlimit(RLIMIT_NOFILE, &handles);
    return action();
  });
}

// Each case in `work`, inside a directory of its own that is world-writable without the sticky
// bit, so an ordinary user may rename in it; the umask 022 for the case.
class settings_room : public ::testing::Test {
 protected:
  explicit settings_room(const char* name) : room(name) {}

  void SetUp() override {
    namespace fs = std::filesystem;
    fs::create_directory(work);
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(work, fs::perms::all);
    fs::current_path(work);
    old_umask = ::umask(022);
  }
  void TearDown() override { ::umask(old_umask); }

  // This test binary, copied where an ordinary user may run it.
  std::filesystem::path helper_binary() {
    const std::filesystem::path copy = root / "settings_tests";
    if (!std::filesystem::exists(copy)) std::filesystem::copy_file("/proc/self/exe", copy);
    return copy;
  }

  test_directory room;
  const std::filesystem::path root = room.path;
  const std::filesystem::path work = root / "work";
  mode_t old_umask = 022;
};

}  // namespace telk::testing
