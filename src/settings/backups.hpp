#pragma once
// The backups beside the settings file: their names, which one is the newest, the two ways of
// keeping the old file under a new one, and what a sysop sees of them.
//
// The names are TELK_12.BAK and TELK_12.B01 to TELK_12.B99, and any of them not in use is free,
// the lowest first. A backup's age is the time it was kept (its inode's change time, which no
// one can set back), the higher number the newer one of two kept in the same instant. Where
// every name is taken, the oldest backup makes room; never the file itself, nor a backup spared
// by the caller (one being put back).

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/link_policy.hpp"

namespace telk::file_steps {

// TELK_12.BAK and TELK_12.B01 to TELK_12.B99.
inline constexpr int backup_name_count = 100;

// The whole content of a file, or nothing where it cannot be read or is too long to compare.
std::optional<std::string> content_of(int fd);

// The backup's number (0 for TELK_12.BAK, 1 to 99) for a name of the file's directory, -1 for
// any other name.
int backup_number(std::string_view entry, std::string_view first);

// A backup as it was found: a plain file under one of the names.
struct backup_entry {
  int number = 0;
  struct stat status {};
};

struct backup_names {
  std::string directory;
  std::string first;                  // TELK_12.BAK
  int newest = -1;                    // -1: none; 0: the first
  std::vector<backup_entry> present;  // by number
  std::string name(int number) const;
  const backup_entry* entry(int number) const;
};

// Looks at every name by itself, so a directory that may be entered but not listed is seen whole.
backup_names find_backups(const std::string& directory, const std::string& first);

// Whether the newest backup already holds exactly these bytes.
bool newest_holds(const backup_names& backups, const std::optional<std::string>& bytes);

// A file we could not read, that the start before us wrote as the defaults: its length is theirs
// and it was written when the newest backup was made.
bool own_defaults(const link_target& file, const backup_names& backups, std::size_t defaults_size);

enum class kept_form { not_kept, linked, moved };

// A second name for the old file under a free backup name; where the file system has no hard
// links, the file itself moves there. Never over a backup but the oldest, and that only where
// every name is taken.
kept_form keep_as_backup(const link_target& file, const backup_names& backups, std::string& made);

// A copy of the old bytes under a free backup name, for a file that is written in place, with the
// file's owner, mode, access lists and extended attributes; where those cannot all be kept, the
// copy is readable by its owner alone. When it fails, errno says why: 0 when every name is taken.
bool copy_as_backup(const link_target& file, const std::string& old, const backup_names& backups,
                    std::string& name);

// Why a keeping failed, from the errno it left: every name taken (0 or EEXIST) in its own words.
file_failure backup_failure(int error);

// What keeping a version would do now, for --dry-run.
struct backup_plan {
  enum class way { held, free_name, makes_room, none };
  way what = way::none;
  std::string name;  // held: the backup holding it; free_name, makes_room: the name it would take
};
backup_plan plan_backup(const link_target& file, const backup_names& backups,
                        const std::optional<std::string>& bytes);

// For as long as it lives, the backup of that name is never the one that makes room.
class spared_backup {
 public:
  explicit spared_backup(const std::string& path);
  ~spared_backup();
  spared_backup(const spared_backup&) = delete;
  spared_backup& operator=(const spared_backup&) = delete;

 private:
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool spared_ = false;
};

}  // namespace telk::file_steps

namespace telk {

// One kept version, as --backups shows it.
struct kept_version {
  std::string name;  // the backup's own name, without its directory
  struct timespec kept {};
  std::optional<std::string> bytes;  // nothing where it cannot be read whole
  int error = 0;                     // why not
};

struct backup_listing {
  std::optional<file_failure> refused;  // the settings file's path may not be followed
  std::string directory;                // where the backups are, with its slash; empty: here
  std::vector<kept_version> versions;   // the newest first
};

// What keeping the settings file `name` as a backup would do now, for --dry-run.
struct keeping_plan {
  std::optional<file_failure> refused;  // the path may not be followed
  bool exists = false;
  bool readable = false;         // its bytes could be read whole
  file_steps::backup_plan plan;  // names without their directory
};
keeping_plan plan_keeping(const char* name, const char* first);

// The backups of the settings file `name` (which may be a link: they lie beside the file it
// means); nothing in them is changed.
backup_listing list_backups(const char* name, const char* first);

}  // namespace telk
