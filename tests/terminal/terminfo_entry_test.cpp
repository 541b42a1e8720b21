/*
 * Holds parse_terminfo to the answers of the system's own terminfo library, entry by entry, and
 * checks that damaged entries are turned down and where terminfo_paths looks for a name. The
 * library is loaded at run time, and the comparison is skipped where it or the entries are absent.
 * It is steered through process-wide state: TERMINFO names the folder to search, and each entry
 * read becomes the library's current terminal until it is released.
 */
#include "terminal/terminfo_entry.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_directory.hpp"

namespace telk {
namespace {

namespace fs = std::filesystem;

using testing::file_bytes;

// The terminfo library's own answers, to hold our reading to.
struct terminfo_library {
  using setupterm_fn = int (*)(const char*, int, int*);
  using tigetstr_fn = char* (*)(const char*);
  using tigetflag_fn = int (*)(const char*);
  // Must stay the first member: initialisers run in order of declaration, and those below read the
  // handle. If the library is absent, they all become null.
  void* handle = dlopen("libtinfo.so.6", RTLD_NOW | RTLD_LOCAL);
  setupterm_fn setup =
      handle ? reinterpret_cast<setupterm_fn>(dlsym(handle, "setupterm")) : nullptr;
  tigetstr_fn get = handle ? reinterpret_cast<tigetstr_fn>(dlsym(handle, "tigetstr")) : nullptr;
  tigetflag_fn flag = handle ? reinterpret_cast<tigetflag_fn>(dlsym(handle, "tigetflag")) : nullptr;
  // Each entry read is let go again, or the leak checker counts thousands of them.
  using set_curterm_fn = void* (*)(void*);
  using del_curterm_fn = int (*)(void*);
  set_curterm_fn set_current =
      handle ? reinterpret_cast<set_curterm_fn>(dlsym(handle, "set_curterm")) : nullptr;
  del_curterm_fn del =
      handle ? reinterpret_cast<del_curterm_fn>(dlsym(handle, "del_curterm")) : nullptr;

  // Needs setup, get and flag to be non-null, which the caller checks first. Gives nullopt for an
  // entry the library cannot load.
  std::optional<terminfo_caps> caps_of(const std::string& name, int fd) const {
    int status = 0;
    // The status pointer makes setupterm return its error; given null, it would print a message
    // and end the program.
    if (setup(name.c_str(), fd, &status) != 0) {
      if (set_current && del) del(set_current(nullptr));
      return std::nullopt;
    }
    // tigetstr gives null for a string that is absent and -1, cast to a pointer, for a name that
    // is no string capability. An extended name such as Cs can give the latter.
    auto has = [&](const char* cap) {
      char* value = get(cap);
      return value != nullptr && value != reinterpret_cast<char*>(-1) ? 1 : 0;
    };
    const terminfo_caps caps{has("rep"), has("ech"), flag("bce") == 1 ? 1 : 0, has("Cs")};
    // Only after the answers are taken as plain numbers, since the library reads them from the
    // current terminal. set_curterm hands back the old one for del_curterm to free.
    if (set_current && del) del(set_current(nullptr));
    return caps;
  }
};

// The library's side holds only 0 or 1, so a capability our reading leaves at any other value
// counts as a difference.
bool operator==(const terminfo_caps& a, const terminfo_caps& b) {
  return a.repeat == b.repeat && a.erase_characters == b.erase_characters &&
         a.back_colour_erase == b.back_colour_erase && a.cursor_colour == b.cursor_colour;
}

TEST(TerminfoEntry, EveryEntryOnThisMachineReadsAsTheLibraryReadsIt) {
  const terminfo_library library;
  if (!library.setup || !library.get || !library.flag) GTEST_SKIP() << "no libtinfo here";
  // setupterm wants an open descriptor; /dev/null serves without a terminal.
  const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  int compared = 0;
  int with_cursor_colour = 0;
  for (const char* folder : {"/usr/share/terminfo", "/lib/terminfo", "/etc/terminfo"}) {
    if (!fs::is_directory(folder)) continue;
    for (const auto& file : fs::recursive_directory_iterator(folder)) {
      if (!file.is_regular_file()) continue;
      const std::string name = file.path().filename().string();
      // The library finds the first entry of that name, which may lie in another folder.
      ::setenv("TERMINFO", file.path().parent_path().parent_path().c_str(), 1);
      // TERMINFO has to be set before this call. For /usr/share/terminfo/x/xterm it holds
      // /usr/share/terminfo, two levels up.
      const auto expected = library.caps_of(name, fd);
      // A file the library itself turns down gives nothing to compare with.
      if (!expected) continue;
      const auto ours = parse_terminfo(file_bytes(file.path()));
      ASSERT_TRUE(ours.has_value()) << file.path();
      EXPECT_TRUE(*ours == *expected)
          << file.path() << ": rep " << ours->repeat << " ech " << ours->erase_characters << " bce "
          << ours->back_colour_erase << " Cs " << ours->cursor_colour;
      ++compared;
      with_cursor_colour += ours->cursor_colour;
    }
  }
  ::unsetenv("TERMINFO");
  close(fd);
  if (compared == 0) GTEST_SKIP() << "no terminfo entries here";
  // The extended part was read, not only the standard one.
  EXPECT_GT(with_cursor_colour, 0);
}

TEST(TerminfoEntry, BrokenEntriesAreNoEntry) {
  std::string xterm;
  for (const char* path : {"/lib/terminfo/x/xterm", "/usr/share/terminfo/x/xterm"}) {
    if (xterm.empty() && fs::exists(path)) xterm = file_bytes(path);
  }
  if (xterm.empty()) GTEST_SKIP() << "no xterm entry here";
  // The whole entry has to parse first, or the failures below would prove nothing about the
  // damage.
  ASSERT_TRUE(parse_terminfo(xterm).has_value());
  // The cuts leave nothing, part of the 12-byte header, the header alone, and half the entry.
  for (const std::size_t cut :
       {std::size_t{0}, std::size_t{5}, std::size_t{12}, xterm.size() / 2}) {
    EXPECT_FALSE(parse_terminfo(xterm.substr(0, cut)).has_value()) << cut;
  }
  std::string wrong_magic = xterm;
  // The entry opens with a two-byte magic number, so one changed byte spoils it.
  wrong_magic[0] = 'X';
  EXPECT_FALSE(parse_terminfo(wrong_magic).has_value());
}

// Each folder is tried with the name's first letter and with that letter's code in hex: x, then
// 78. In a list such as /a::/b the empty part stands for the system's folder, so /etc/terminfo
// comes between /a and /b.
TEST(TerminfoEntry, WhereAnEntryIsLookedFor) {
  const terminfo_places none{};
  EXPECT_EQ(
      terminfo_paths("xterm", none),
      (std::vector<std::string>{"/etc/terminfo/x/xterm", "/etc/terminfo/78/xterm",
                                "/lib/terminfo/x/xterm", "/lib/terminfo/78/xterm",
                                "/usr/share/terminfo/x/xterm", "/usr/share/terminfo/78/xterm"}));
  const auto paths = terminfo_paths("st", {"/t", "/home/u", "/a::/b"});
  const std::vector<std::string> folders_in_order = {"/t/s/st", "/home/u/.terminfo/s/st", "/a/s/st",
                                                     "/etc/terminfo/s/st", "/b/s/st"};
  std::size_t at = 0;
  for (const std::string& path : paths) {
    // Moves on only when the next expected path turns up. Other paths may lie between, but one
    // missing or out of order leaves the count short of five.
    if (at < folders_in_order.size() && path == folders_in_order[at]) ++at;
  }
  EXPECT_EQ(at, folders_in_order.size());
  // A name that would leave the folder names no file.
  for (const char* term : {"../../etc/passwd", "x/../../y", "", ".hidden"}) {
    // Folders are given here, so an empty result is due to the name alone.
    EXPECT_TRUE(terminfo_paths(term, {"/t", "/home/u", std::nullopt}).empty()) << term;
  }
}

}  // namespace
}  // namespace telk
