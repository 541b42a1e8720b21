#include "settings/settings_hold.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "settings/file_steps.hpp"
#include "settings/link_policy.hpp"
#include "settings/settings_hold_rights.hpp"

namespace telk {
namespace {

using hold_rights::access_entry;
using hold_rights::access_list;
using kind = access_entry::kind;

// A holder that ends between our look and our lock frees the file; each such turn is taken
// again, a few times.
constexpr int take_tries = 20;
constexpr std::size_t small_file = 1 << 16;

std::vector<gid_t> groups_of(uid_t user) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return {};
  std::vector<gid_t> groups(64);
  int count = static_cast<int>(groups.size());
  if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) return {};
  }
  groups.resize(static_cast<std::size_t>(count));
  return groups;
}

// The access list as the system keeps it; the mode alone where the file has none or its file
// system keeps none.
constexpr const char* access_attribute = "system.posix_acl_access";
// Room for far more entries than anyone gives a settings file; a longer list is read as unknown.
constexpr std::size_t attribute_room = 8192;

access_list access_of(const char* bytes, ssize_t length, const struct stat& status) {
  const auto plain = [&] {
    return hold_rights::from_mode(status.st_uid, status.st_gid, status.st_mode);
  };
  if (length <= 0) return plain();
  auto list = hold_rights::from_system_bytes(
      std::string_view(bytes, static_cast<std::size_t>(length)), status.st_uid, status.st_gid);
  return list ? *list : plain();
}

access_list access_of_path(const std::string& path, const struct stat& status) {
  std::string bytes(attribute_room, '\0');
  const ssize_t length = ::getxattr(path.c_str(), access_attribute, bytes.data(), bytes.size());
  return access_of(bytes.data(), length, status);
}

access_list access_of_fd(int fd, const struct stat& status) {
  std::string bytes(attribute_room, '\0');
  const ssize_t length = ::fgetxattr(fd, access_attribute, bytes.data(), bytes.size());
  return access_of(bytes.data(), length, status);
}

mode_t mode_bits(const access_list& rights) {
  mode_t mode = 0;
  for (const access_entry& entry : rights.entries) {
    if (entry.who == kind::owner) mode |= static_cast<mode_t>(entry.bits << 6);
    if (entry.who == kind::owning_group) mode |= static_cast<mode_t>(entry.bits << 3);
    if (entry.who == kind::other) mode |= static_cast<mode_t>(entry.bits);
  }
  return mode;
}

// The rights on the new lock file, as a whole list, so that none comes from the directory's
// default list; where its file system has no access lists the mode alone, which keeps out
// anyone the lists would have named (they hold by the settings file itself).
bool give_rights(int fd, const access_list& rights) {
  access_list writes_only = rights;
  for (access_entry& entry : writes_only.entries) entry.bits &= 2U;
  const std::optional<std::string> bytes = hold_rights::to_system_bytes(writes_only);
  if (!bytes) errno = EINVAL;
  const bool made =
      bytes && ::fsetxattr(fd, access_attribute, bytes->data(), bytes->size(), 0) == 0;
  const int error = errno;
  if (made) return true;
  if (error != ENOTSUP && error != EOPNOTSUPP) return false;
  access_list plain = rights;
  std::erase_if(plain.entries, [](const access_entry& e) {
    return e.who == kind::user || e.who == kind::group || e.who == kind::mask;
  });
  return ::fchmod(fd, mode_bits(plain)) == 0;
}

std::string read_small(int dir_fd, const std::string& name) {
  const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text(small_file, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  return text;
}

// The system's page of a process, open: it stays that process's, even once the number is
// another's.
int open_process(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid);
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool still_alive(int process_dir) {
  const int fd = ::openat(process_dir, "stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The holder the system names for a lock, and its user; nothing when the lock was given up
// meanwhile (`still` says whether that pid holds it yet), so that no ended process is named.
std::optional<settings_holder> named_holder(pid_t pid, const std::function<bool()>& still) {
  settings_holder holder;
  if (pid <= 0) {
    holder.other_container = true;
    return still() ? std::optional(holder) : std::nullopt;
  }
  holder.pid = pid;
  const int process = open_process(pid);
  if (process >= 0) holder.user = hold_rights::effective_user(read_small(process, "status"));
  // Checked in this order, the process behind the page is the one the lock names now.
  const bool holds = still();
  const bool alive = process < 0 || still_alive(process);
  if (process >= 0) ::close(process);
  if (!holds || !alive) return std::nullopt;
  return holder;
}

// The process whose lock holds the settings file's held byte: the lock itself carries no
// number, so the processes' open files are looked through (all of them for root, one's own
// otherwise).
settings_holder find_file_holder(const struct stat& file) {
  settings_holder found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    if (number <= 0 || *end != '\0') continue;
    const int process = open_process(static_cast<pid_t>(number));
    if (process < 0) continue;
    const int fds = ::openat(process, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* list = fds >= 0 ? ::fdopendir(fds) : nullptr;
    if (list == nullptr && fds >= 0) ::close(fds);
    bool holds = false;
    while (list != nullptr && !holds) {
      const dirent* fd_entry = ::readdir(list);
      if (fd_entry == nullptr) break;
      struct stat status {};
      if (fd_entry->d_name[0] == '.' || ::fstatat(fds, fd_entry->d_name, &status, 0) != 0 ||
          status.st_dev != file.st_dev || status.st_ino != file.st_ino)
        continue;
      holds = hold_rights::shows_file_hold(
          read_small(process, std::string("fdinfo/") + fd_entry->d_name), held_byte);
    }
    if (list != nullptr) ::closedir(list);
    if (holds) {
      found.pid = static_cast<pid_t>(number);
      found.user = hold_rights::effective_user(read_small(process, "status"));
    }
    const bool alive = holds && still_alive(process);
    ::close(process);
    if (alive) break;
    found = {};
  }
  ::closedir(proc);
  return found;
}

// The holds of this process, which a forked child forgets.
std::vector<settings_hold*>& holds_here() {
  static std::vector<settings_hold*> holds;
  return holds;
}

struct held_lock {
  dev_t device;
  ino_t inode;
};
std::vector<held_lock>& locks_here() {
  static std::vector<held_lock> locks;
  return locks;
}

bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

struct flock whole_file_lock() {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return lock;
}

struct flock held_byte_lock() {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = held_byte;
  lock.l_len = 1;
  return lock;
}

}  // namespace

settings_hold::settings_hold(const char* name) {
  static const bool forgotten_in_child =
      ::pthread_atfork(nullptr, nullptr, &settings_hold::forget_in_child) == 0;
  (void)forgotten_in_child;
  holds_here().push_back(this);
  file_steps::link_target file;
  if (file_steps::resolve(name, file) != 0) return;
  if (file.exists && !S_ISREG(file.status.st_mode)) return;
  // Only those who may write the file hold it: anyone else takes nothing and blocks no one.
  if (file.exists && ::faccessat(AT_FDCWD, file.path.c_str(), W_OK, AT_EACCESS) != 0) return;
  const std::string directory = file_steps::directory_of(file.path);
  lock_name_ = directory + "." + file.path.substr(directory.size()) + ".lock";
  // A file the start will make is ours, with no one else's rights.
  const access_list rights = file.exists ? access_of_path(file.path, file.status)
                                         : hold_rights::from_mode(::geteuid(), ::getegid(), 0200);
  lock_outcome outcome = lock_outcome::again;
  for (int attempt = 0; attempt < take_tries && outcome == lock_outcome::again; ++attempt)
    outcome = take_lock_file(rights);
  if (outcome == lock_outcome::held_by_another) return;
  // Another name of the file (a hard link elsewhere, made before or while it is held) leads to
  // another lock file, and a file beside which none can be made has none: the file itself
  // meets them all.
  if (file.exists) take_file_itself(file.path, file.status);
}

settings_hold::lock_outcome settings_hold::take_lock_file(const access_list& settings) {
  const char* name = lock_name_.c_str();
  // Made with no rights at all, so that no one opens it before it has its own.
  int fd = ::openat(AT_FDCWD, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);
  const bool made = fd >= 0;
  if (!made) {
    if (errno != EEXIST) return lock_outcome::unusable;
    struct stat seen {};
    if (::fstatat(AT_FDCWD, name, &seen, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? lock_outcome::again : lock_outcome::unusable;
    if (!S_ISREG(seen.st_mode)) return lock_outcome::unusable;
    // Asked before it is opened: closing a handle of ours would give up our own lock on it.
    const bool ours_already =
        std::any_of(locks_here().begin(), locks_here().end(), [&seen](const held_lock& held) {
          return held.device == seen.st_dev && held.inode == seen.st_ino;
        });
    if (ours_already) {
      holder = settings_holder{::getpid(), false, ::geteuid()};
      return lock_outcome::held_by_another;
    }
    fd = ::openat(AT_FDCWD, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES && (seen.st_mode & 07777) == 0) {
      // Just made by another, who has not given it its rights yet.
      ::usleep(1000);
      return lock_outcome::again;
    }
    if (fd < 0) return errno == ENOENT ? lock_outcome::again : lock_outcome::unusable;
  }
  // Closing any handle of the file would give up the lock, so this one is the only one.
  struct closer {
    int& fd;
    ~closer() {
      if (fd >= 0) ::close(fd);
    }
  } closing{fd};
  const auto unusable = [&] {
    if (made) ::unlinkat(AT_FDCWD, name, 0);  // no half-made lock file stays
    return lock_outcome::unusable;
  };
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1)
    return unusable();
  // Ours to set right: the settings file's owner and group where we may give them, and its
  // writers' rights as they are now (they may have changed since it was made).
  if (made || ::geteuid() == 0 || status.st_uid == ::geteuid()) {
    if (::geteuid() == 0 && (status.st_uid != settings.owner || status.st_gid != settings.group))
      (void)!::fchown(fd, settings.owner, settings.group);
    else if (status.st_gid != settings.group)
      (void)!::fchown(fd, static_cast<uid_t>(-1), settings.group);
    if (::fstat(fd, &status) != 0) return unusable();
    if (!give_rights(fd,
                     hold_rights::lock_rights(settings, status.st_uid, status.st_gid, groups_of)))
      return unusable();
  } else if (!hold_rights::opens_only_for_writers(access_of_fd(fd, status), settings, groups_of)) {
    // Planted by another user, or left with rights since taken away: never used.
    return lock_outcome::unusable;
  }
  struct flock whole = whole_file_lock();
  if (::fcntl(fd, F_SETLK, &whole) != 0) {
    if (errno != EAGAIN && errno != EACCES) return unusable();
    struct flock probe = whole_file_lock();
    if (::fcntl(fd, F_GETLK, &probe) != 0) return unusable();
    if (probe.l_type == F_UNLCK) return lock_outcome::again;
    const pid_t pid = probe.l_pid;
    const auto still = [fd, pid] {
      struct flock again = whole_file_lock();
      return ::fcntl(fd, F_GETLK, &again) == 0 && again.l_type != F_UNLCK && again.l_pid == pid;
    };
    const auto named = named_holder(pid, still);
    if (!named) return lock_outcome::again;
    // One who opened it while it let them in, and may not write the file, blocks no one.
    if (named->user && !hold_rights::may_write(settings, *named->user, groups_of))
      return lock_outcome::unusable;
    holder = *named;
    return lock_outcome::held_by_another;
  }
  // The name must still lead to this file: one removed or replaced meanwhile holds nothing.
  struct stat now {};
  if (::fstatat(AT_FDCWD, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_inode(now, status))
    return lock_outcome::again;
  locks_here().push_back({status.st_dev, status.st_ino});
  lock_fd_ = std::exchange(fd, -1);
  return lock_outcome::taken;
}

void settings_hold::take_file_itself(const std::string& path, const struct stat& settings) {
  const int fd = file_steps::open_now(path, O_WRONLY);
  if (fd < 0) return;
  if (!file_steps::same_file(fd, settings)) {
    ::close(fd);
    return;
  }
  struct flock lock = held_byte_lock();
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) {
    file_fd_ = fd;
    return;
  }
  const int error = errno;
  struct flock probe = held_byte_lock();
  const bool probed = (error == EAGAIN || error == EACCES) && ::fcntl(fd, F_OFD_GETLK, &probe) == 0;
  ::close(fd);
  // A reader's lock, or a board's on the whole file, is no hold: the save itself minds those.
  if (!probed || probe.l_type != F_WRLCK || probe.l_start != held_byte || probe.l_len != 1) return;
  holder = find_file_holder(settings);
  release();
}

void settings_hold::forget_in_child() {
  // Our copies only: the parent's lock stays the parent's, and its lock file stays in place.
  for (settings_hold* hold : holds_here()) {
    for (int* fd : {&hold->lock_fd_, &hold->file_fd_})
      if (*fd >= 0) ::close(std::exchange(*fd, -1));
  }
  locks_here().clear();
}

settings_hold::~settings_hold() {
  release();
  std::erase(holds_here(), this);
}

void settings_hold::release() {
  if (lock_fd_ >= 0) {
    struct stat ours {};
    if (::fstat(lock_fd_, &ours) == 0) {
      std::erase_if(locks_here(), [&ours](const held_lock& held) {
        return held.device == ours.st_dev && held.inode == ours.st_ino;
      });
    }
    ::close(std::exchange(lock_fd_, -1));
  }
  if (file_fd_ >= 0) ::close(std::exchange(file_fd_, -1));
}

std::string already_open_words(const settings_holder& holder) {
  const std::string open_in = std::string(settings_file) + " is already open in ";
  if (holder.pid > 0) {
    std::string process = open_in + "process " + std::to_string(holder.pid);
    if (!holder.user) return process;
    std::string user = std::to_string(*holder.user);
    if (const passwd* entry = ::getpwuid(*holder.user)) user = entry->pw_name;
    return process + " (user " + user + ")";
  }
  if (holder.other_container) return open_in + "a process of another container";
  return open_in + "another process";
}

}  // namespace telk
