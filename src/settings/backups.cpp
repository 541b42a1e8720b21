#include "settings/backups.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "settings/file_steps.hpp"
#include "settings/replace.hpp"

namespace telk::file_steps {
namespace {

// The defaults we wrote over a file we could not read carry that file's mode, so the next start
// cannot read them either; their time beside the newest backup's tells them apart.
constexpr int own_defaults_seconds = 2;
constexpr int temp_name_tries = 16;

// The backups that make room must never be the ones being put back.
std::vector<std::pair<dev_t, ino_t>>& spared() {
  static std::vector<std::pair<dev_t, ino_t>> files;
  return files;
}

bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Older first: the time kept, then the number.
bool kept_before(const backup_entry& a, const backup_entry& b) {
  const auto& ta = a.status.st_ctim;
  const auto& tb = b.status.st_ctim;
  if (ta.tv_sec != tb.tv_sec) return ta.tv_sec < tb.tv_sec;
  if (ta.tv_nsec != tb.tv_nsec) return ta.tv_nsec < tb.tv_nsec;
  return a.number < b.number;
}

// The backups that may make room, the oldest first: never the file itself nor a spared one.
std::vector<const backup_entry*> room_makers(const link_target& file, const backup_names& backups) {
  std::vector<const backup_entry*> out;
  // In a sticky directory only the owners (and root) may replace a name.
  struct stat directory {};
  const uid_t us = ::geteuid();
  const bool sticky =
      ::stat(backups.directory.empty() ? "." : backups.directory.c_str(), &directory) == 0 &&
      (directory.st_mode & S_ISVTX) != 0 && us != 0 && directory.st_uid != us;
  for (const backup_entry& entry : backups.present) {
    if (file.exists && same_inode(entry.status, file.status)) continue;
    if (sticky && entry.status.st_uid != us) continue;
    const bool spare = std::any_of(spared().begin(), spared().end(), [&entry](const auto& id) {
      return id.first == entry.status.st_dev && id.second == entry.status.st_ino;
    });
    if (!spare) out.push_back(&entry);
  }
  std::sort(out.begin(), out.end(),
            [](const backup_entry* a, const backup_entry* b) { return kept_before(*a, *b); });
  return out;
}

// The name still means the backup that was looked at.
bool still_there(const std::string& name, const struct stat& seen) {
  struct stat now {};
  return ::lstat(name.c_str(), &now) == 0 && S_ISREG(now.st_mode) && same_inode(now, seen);
}

kept_form not_kept(std::string& made) {
  const int error = errno;
  made.clear();
  errno = error;
  return kept_form::not_kept;
}

// A backup that may not be replaced here (another user's in a sticky directory, a mount point).
bool cannot_replace(int error) {
  return error == EPERM || error == EACCES || error == EBUSY;
}

bool no_hard_links(int error) {
  return error == EPERM || error == EXDEV || error == EMLINK || error == ENOTSUP;
}

// The old bytes in a new file created at `name` (0600 until its rights are the file's): the
// file's owner, mode, access lists and attributes, or, where any of those cannot be kept, no
// reader but its owner. Only a whole copy is left; errno says why not.
bool write_copy(const link_target& file, const std::string& old, const std::string& name) {
  open_fd fd(open_now(name, O_WRONLY | O_CREAT | O_EXCL, 0600));
  if (fd.get() < 0) return false;
  if (!carry_over(file, fd.get())) {
    struct stat made {};
    // The owner's own bits only where it is the file's owner; we read the file, so may read this.
    const mode_t narrow = ::fstat(fd.get(), &made) == 0 && made.st_uid == file.status.st_uid
                              ? (file.status.st_mode & 0700)
                              : 0600;
    if (::fchmod(fd.get(), narrow) != 0) {
      const int error = errno;
      ::unlink(name.c_str());
      errno = error;
      return false;
    }
  }
  int error = write_all(fd.get(), old);
  if (error == 0) error = flush(fd.get());
  if (error == 0) error = fd.close();
  if (error == 0) return true;
  ::unlink(name.c_str());
  errno = error;
  return false;
}

// A fresh temporary name beside the file for a backup that takes the oldest one's place.
std::string temporary_name(const link_target& file) {
  temporary_file names;
  names.directory = directory_of(file.path);
  // Named as the settings file's own temporaries, so a start removes one a killed run left.
  return names.random_name(settings_file);
}

}  // namespace

std::optional<std::string> content_of(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  const auto size = static_cast<std::size_t>(status.st_size);
  std::string bytes;
  if (size > file_read_limit || !read_whole(fd, size, bytes)) return std::nullopt;
  return bytes;
}

int backup_number(std::string_view entry, std::string_view first) {
  if (entry == first) return 0;
  if (first.size() < 2 || entry.size() != first.size()) return -1;
  const std::string_view stem = first.substr(0, first.size() - 2);
  if (entry.substr(0, stem.size()) != stem) return -1;
  const char tens = entry[stem.size()];
  const char ones = entry[stem.size() + 1];
  if (!std::isdigit(static_cast<unsigned char>(tens)) ||
      !std::isdigit(static_cast<unsigned char>(ones)))
    return -1;
  const int number = (tens - '0') * 10 + (ones - '0');
  return number == 0 ? -1 : number;
}

std::string backup_names::name(int number) const {
  if (number == 0) return directory + first;
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02d", number);
  return directory + first.substr(0, first.size() - 2) + digits;
}

const backup_entry* backup_names::entry(int number) const {
  for (const backup_entry& found : present)
    if (found.number == number) return &found;
  return nullptr;
}

backup_names find_backups(const std::string& directory, const std::string& first) {
  backup_names found;
  found.directory = directory;
  found.first = first;
  const backup_entry* newest = nullptr;
  for (int number = 0; number < backup_name_count; ++number) {
    backup_entry entry{number};
    if (::lstat(found.name(number).c_str(), &entry.status) != 0 || !S_ISREG(entry.status.st_mode))
      continue;
    found.present.push_back(entry);
  }
  for (const backup_entry& entry : found.present)
    if (newest == nullptr || kept_before(*newest, entry)) newest = &entry;
  if (newest != nullptr) found.newest = newest->number;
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
  const backup_entry* newest = backups.entry(backups.newest);
  if (newest == nullptr || static_cast<std::size_t>(file.status.st_size) != defaults_size)
    return false;
  const auto apart = file.status.st_mtim.tv_sec - newest->status.st_ctim.tv_sec;
  return apart >= -own_defaults_seconds && apart <= own_defaults_seconds;
}

kept_form keep_as_backup(const link_target& file, const backup_names& backups, std::string& made) {
  for (int number = 0; number < backup_name_count; ++number) {
    made = backups.name(number);
    if (::link(file.path.c_str(), made.c_str()) == 0) return kept_form::linked;
    if (errno == EEXIST) continue;
    if (!no_hard_links(errno)) break;
    if (::renameat2(AT_FDCWD, file.path.c_str(), AT_FDCWD, made.c_str(), RENAME_NOREPLACE) == 0)
      return kept_form::moved;
    if (errno == EEXIST) continue;
    made.clear();
    return kept_form::not_kept;
  }
  if (errno == EEXIST) {
    // Every name taken: the oldest backup is replaced in one step, never left without either.
    const auto oldest = room_makers(file, backups);
    if (oldest.empty()) return not_kept(made);
    std::string temp;
    int linked = -1;
    for (int attempt = 0; attempt < temp_name_tries && linked != 0; ++attempt) {
      temp = temporary_name(file);
      linked = ::link(file.path.c_str(), temp.c_str());
      if (linked != 0 && errno != EEXIST) break;
    }
    const bool moving = linked != 0 && no_hard_links(errno);
    if (linked != 0 && !moving) return not_kept(made);
    const std::string& from = moving ? file.path : temp;
    int error = EEXIST;  // none could make room
    for (const backup_entry* entry : oldest) {
      made = backups.name(entry->number);
      if (!still_there(made, entry->status)) continue;
      if (::rename(from.c_str(), made.c_str()) == 0)
        return moving ? kept_form::moved : kept_form::linked;
      // One another user owns in a sticky directory: the next oldest.
      if (!cannot_replace(errno)) {
        error = errno;
        break;
      }
    }
    if (!moving) ::unlink(temp.c_str());
    errno = error;
  }
  return not_kept(made);
}

bool copy_as_backup(const link_target& file, const std::string& old, const backup_names& backups,
                    std::string& name) {
  for (int number = 0; number < backup_name_count; ++number) {
    name = backups.name(number);
    if (write_copy(file, old, name)) return true;
    if (errno != EEXIST) {
      name.clear();
      return false;
    }
  }
  const auto oldest = room_makers(file, backups);
  if (!oldest.empty()) {
    std::string temp;
    bool written = false;
    for (int attempt = 0; attempt < temp_name_tries && !written; ++attempt) {
      temp = temporary_name(file);
      written = write_copy(file, old, temp);
      if (!written && errno != EEXIST) break;
    }
    if (!written) {
      name.clear();
      return false;
    }
    int error = 0;  // none could make room
    for (const backup_entry* entry : oldest) {
      name = backups.name(entry->number);
      if (!still_there(name, entry->status)) continue;
      if (::rename(temp.c_str(), name.c_str()) == 0) return true;
      if (!cannot_replace(errno)) {
        error = errno;
        break;
      }
    }
    ::unlink(temp.c_str());
    name.clear();
    errno = error;
    return false;
  }
  name.clear();
  errno = 0;
  return false;
}

file_failure backup_failure(int error) {
  if (error == 0 || error == EEXIST) return {backup_names_taken_words, EEXIST};
  return failure(error, file_step::create);
}

backup_plan plan_backup(const link_target& file, const backup_names& backups,
                        const std::optional<std::string>& bytes) {
  if (newest_holds(backups, bytes)) return {backup_plan::way::held, backups.name(backups.newest)};
  for (int number = 0; number < backup_name_count; ++number) {
    struct stat status {};
    const std::string name = backups.name(number);
    if (::lstat(name.c_str(), &status) != 0 && errno == ENOENT)
      return {backup_plan::way::free_name, name};
  }
  const auto oldest = room_makers(file, backups);
  if (!oldest.empty()) return {backup_plan::way::makes_room, backups.name(oldest.front()->number)};
  return {};
}

spared_backup::spared_backup(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return;
  device_ = status.st_dev;
  inode_ = status.st_ino;
  spared_ = true;
  spared().emplace_back(device_, inode_);
}

spared_backup::~spared_backup() {
  if (!spared_) return;
  auto& files = spared();
  const auto found = std::find(files.begin(), files.end(), std::pair{device_, inode_});
  if (found != files.end()) files.erase(found);
}

}  // namespace telk::file_steps

namespace telk {

backup_listing list_backups(const char* name, const char* first) {
  using namespace file_steps;
  backup_listing listing;
  link_target file;
  if (int error = resolve(name, file)) {
    listing.refused = failure(error, file_step::open_existing);
    return listing;
  }
  listing.directory = directory_of(file.path);
  const backup_names backups = find_backups(listing.directory, first);
  std::vector<backup_entry> newest_first = backups.present;
  std::sort(newest_first.begin(), newest_first.end(),
            [](const backup_entry& a, const backup_entry& b) { return kept_before(b, a); });
  for (const backup_entry& entry : newest_first) {
    kept_version version;
    version.name = backups.name(entry.number).substr(listing.directory.size());
    version.kept = entry.status.st_ctim;
    open_fd fd(open_now(backups.name(entry.number), O_RDONLY));
    if (fd.get() < 0) {
      version.error = errno;
    } else if (!same_file(fd.get(), entry.status)) {
      version.error = ENOENT;  // replaced since it was looked at
    } else {
      version.bytes = content_of(fd.get());
      if (!version.bytes) version.error = EFBIG;
    }
    listing.versions.push_back(std::move(version));
  }
  return listing;
}

keeping_plan plan_keeping(const char* name, const char* first) {
  using namespace file_steps;
  keeping_plan out;
  link_target file;
  if (int error = resolve(name, file)) {
    out.refused = failure(error, file_step::open_existing);
    return out;
  }
  out.exists = file.exists;
  if (!file.exists) return out;
  std::optional<std::string> bytes;
  {
    open_fd reader(open_now(file.path, O_RDONLY));
    if (reader.get() >= 0 && same_file(reader.get(), file.status)) bytes = content_of(reader.get());
  }
  out.readable = bytes.has_value();
  const std::string directory = directory_of(file.path);
  out.plan = plan_backup(file, find_backups(directory, first), bytes);
  out.plan.name = out.plan.name.substr(std::min(directory.size(), out.plan.name.size()));
  return out;
}

}  // namespace telk
