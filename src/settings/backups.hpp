#pragma once
// The backups beside the settings file: their names, which one is the newest, and the two ways
// of keeping the old file under a new one.

#include <cstddef>
#include <optional>
#include <string>

#include "settings/link_policy.hpp"

namespace telk::file_steps {

// The whole content of a file, or nothing where it cannot be read or is too long to compare.
std::optional<std::string> content_of(int fd);

// The backups beside the file: TELK_12.BAK first, then TELK_12.B01 to TELK_12.B99, the highest
// number the newest. A number is never used twice while the ones below it are there.
struct backup_names {
  std::string directory;
  std::string first;  // TELK_12.BAK
  int newest = -1;    // -1: none; 0: the first
  std::string name(int number) const;
};

backup_names find_backups(const std::string& directory, const std::string& first);

// Whether the newest backup already holds exactly these bytes.
bool newest_holds(const backup_names& backups, const std::optional<std::string>& bytes);

// A file we could not read, that the start before us wrote as the defaults: its length is theirs
// and it was written when the newest backup was made.
bool own_defaults(const link_target& file, const backup_names& backups, std::size_t defaults_size);

enum class kept_form { not_kept, linked, moved };

// A second name for the old file under the next backup number; where the file system has no hard
// links, the file itself moves there. Never over an existing backup.
kept_form keep_as_backup(const link_target& file, const backup_names& backups, std::string& made);

// A copy of the old bytes under the next backup number, for a file that is written in place.
bool copy_as_backup(const link_target& file, const std::string& old, const backup_names& backups,
                    std::string& name);

}  // namespace telk::file_steps
