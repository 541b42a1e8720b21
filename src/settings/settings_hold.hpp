#pragma once
// One editor per settings file. The hold is a write lock, which the system grants only on a
// handle open for writing, on the lock file ".TELK_12.CFG.lock" beside the file the name leads
// to (through links, as the load follows them): only the settings file's writers may open that
// file at all, so no one else can take the hold or block it. The lock file is made at the first
// hold and stays; the lock goes with the process however that ends, and is the process's that
// took it, never a forked child's, so the holder named is the one that runs. The file itself is
// held too, by a lock on a byte far past its end: every name of it meets that one, hard links
// in other directories included, and it is the whole hold where no lock file can be used.

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "settings/config.hpp"

namespace telk {
namespace hold_rights {
struct access_list;
}

// The byte of the settings file itself that the hold locks: far past any settings line, so that
// a board's lock on the file's bytes and the hold never meet.
inline constexpr off_t held_byte = off_t{1} << 62;

struct settings_holder {
  pid_t pid = 0;                 // 0: not known here
  bool other_container = false;  // a process the system shows us no number for
  std::optional<uid_t> user;     // its effective user, where the system says
};

class settings_hold {
 public:
  // Takes the hold on the settings file `name` names, as seen from the current directory (after
  // -C); `holder` is set when another process has it. A file the load refuses (a link planted by
  // another user, not a plain file), and one we may not write, are not held: nothing can be
  // written to them.
  explicit settings_hold(const char* name = settings_file);
  ~settings_hold();
  settings_hold(const settings_hold&) = delete;
  settings_hold& operator=(const settings_hold&) = delete;

  std::optional<settings_holder> holder;
  // Whether it is ours; false also where there was nothing we could hold.
  bool held() const { return lock_fd_ >= 0 || file_fd_ >= 0; }

  // Gives the hold back now; at the latest it goes when the process ends, however it ends.
  void release();

 private:
  enum class lock_outcome { taken, held_by_another, unusable, again };
  // A forked child does not carry the hold: it is the process's that took it.
  static void forget_in_child();
  lock_outcome take_lock_file(const hold_rights::access_list& settings);
  void take_file_itself(const std::string& path, const struct stat& settings);

  std::string lock_name_;  // beside the settings file, as the current directory sees it
  int lock_fd_ = -1;       // the lock file, write-locked whole
  int file_fd_ = -1;       // the settings file, its held byte write-locked
};

// "TELK_12.CFG is already open in process 1234 (user alice)": the one line that refuses a
// second editor or a --set.
std::string already_open_words(const settings_holder& holder);

}  // namespace telk
