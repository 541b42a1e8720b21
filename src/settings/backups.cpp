#include "settings/backups.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>

#include "settings/file_steps.hpp"

namespace telk::file_steps {
namespace {

// Backups after the first one: TELK_12.B01 to TELK_12.B99.
constexpr int numbered_backups = 99;
// The defaults we wrote over a file we could not read carry that file's mode, so the next start
// cannot read them either; their time beside the newest backup's tells them apart.
constexpr int own_defaults_seconds = 2;

}  // namespace

std::optional<std::string> content_of(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  const auto size = static_cast<std::size_t>(status.st_size);
  std::string bytes;
  if (size > file_read_limit || !read_whole(fd, size, bytes)) return std::nullopt;
  return bytes;
}

std::string backup_names::name(int number) const {
  if (number == 0) return directory + first;
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02d", number);
  return directory + first.substr(0, first.size() - 2) + digits;
}

backup_names find_backups(const std::string& directory, const std::string& first) {
  backup_names found{directory, first};
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return found;
  const std::string stem = first.substr(0, first.size() - 2);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entry_name = entry->d_name;
    int number = -1;
    if (entry_name == first) {
      number = 0;
    } else if (entry_name.size() == first.size() && entry_name.substr(0, stem.size()) == stem &&
               std::isdigit(static_cast<unsigned char>(entry_name[stem.size()])) &&
               std::isdigit(static_cast<unsigned char>(entry_name[stem.size() + 1]))) {
      number = (entry_name[stem.size()] - '0') * 10 + (entry_name[stem.size() + 1] - '0');
      if (number == 0) number = -1;
    }
    found.newest = std::max(found.newest, number);
  }
  ::closedir(dir);
  return found;
}

bool newest_holds(const backup_names& backups, const std::optional<std::string>& bytes) {
  if (!bytes || backups.newest < 0) return false;
  open_fd fd(open_now(backups.name(backups.newest), O_RDONLY));
  if (fd.get() < 0) return false;
  const auto held = content_of(fd.get());
  return held && *held == *bytes;
}

bool own_defaults(const link_target& file, const backup_names& backups, std::size_t defaults_size) {
  if (backups.newest < 0 || static_cast<std::size_t>(file.status.st_size) != defaults_size)
    return false;
  struct stat backup {};
  if (::lstat(backups.name(backups.newest).c_str(), &backup) != 0) return false;
  const auto apart = file.status.st_mtim.tv_sec - backup.st_ctim.tv_sec;
  return apart >= -own_defaults_seconds && apart <= own_defaults_seconds;
}

kept_form keep_as_backup(const link_target& file, const backup_names& backups, std::string& made) {
  for (int number = backups.newest + 1; number <= numbered_backups; ++number) {
    made = backups.name(number);
    if (::link(file.path.c_str(), made.c_str()) == 0) return kept_form::linked;
    if (errno == EEXIST) continue;
    if (errno != EPERM && errno != EXDEV && errno != EMLINK && errno != ENOTSUP) break;
    if (::renameat2(AT_FDCWD, file.path.c_str(), AT_FDCWD, made.c_str(), RENAME_NOREPLACE) == 0)
      return kept_form::moved;
    if (errno == EEXIST) continue;
    break;
  }
  made.clear();
  return kept_form::not_kept;
}

bool copy_as_backup(const link_target& file, const std::string& old, const backup_names& backups,
                    std::string& name) {
  for (int number = backups.newest + 1; number <= numbered_backups; ++number) {
    name = backups.name(number);
    open_fd fd(open_now(name, O_WRONLY | O_CREAT | O_EXCL, 0600));
    if (fd.get() < 0 && errno == EEXIST) continue;
    if (fd.get() < 0) return false;
    (void)!::fchown(fd.get(), file.status.st_uid, file.status.st_gid);
    int error = ::fchmod(fd.get(), file.status.st_mode & 0777) == 0 ? 0 : errno;
    if (error == 0) error = write_all(fd.get(), old);
    if (error == 0) error = flush(fd.get());
    if (error == 0) error = fd.close();
    if (error == 0) return true;
    ::unlink(name.c_str());
    break;
  }
  name.clear();
  return false;
}

}  // namespace telk::file_steps
