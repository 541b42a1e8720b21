#include "settings/replace.hpp"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "settings/file_steps.hpp"

namespace telk::file_steps {
namespace {

constexpr int temp_name_tries = 100;

// The system's copiers of access lists and extended attributes, loaded at the first save that
// needs them rather than at every start; null where a library is missing.
struct attribute_copiers {
  decltype(&perm_copy_fd) copy_permissions = nullptr;
  decltype(&attr_copy_fd) copy_attributes = nullptr;
};

const attribute_copiers& copiers() {
  static const attribute_copiers loaded = [] {
    attribute_copiers c;
    // Never unloaded: the program ends soon after a save.
    if (void* acl = ::dlopen("libacl.so.1", RTLD_NOW | RTLD_LOCAL)) {
      c.copy_permissions = reinterpret_cast<decltype(&perm_copy_fd)>(::dlsym(acl, "perm_copy_fd"));
    }
    if (void* attr = ::dlopen("libattr.so.1", RTLD_NOW | RTLD_LOCAL)) {
      c.copy_attributes = reinterpret_cast<decltype(&attr_copy_fd)>(::dlsym(attr, "attr_copy_fd"));
    }
    return c;
  }();
  return loaded;
}

// Names another user cannot plant in advance.
std::string random_suffix() {
  unsigned char noise[8] = {};
  std::size_t got = 0;
  while (got < sizeof noise) {
    const ssize_t n = ::getrandom(noise + got, sizeof noise - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  std::string text;
  char pair[3];
  for (unsigned char c : noise) {
    std::snprintf(pair, sizeof pair, "%02x", c);
    text += pair;
  }
  return text;
}

// Opens the temporary beside the file; errno tells why when it fails.
bool open_temporary(temporary_file& temp, const std::string& base, mode_t mode) {
  const std::string dir = temp.directory.empty() ? "." : temp.directory;
  // Giving an unnamed file a name later needs /proc for an ordinary user.
  if (::access("/proc/self/fd", X_OK) == 0) {
    do temp.fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    while (temp.fd < 0 && errno == EINTR);
    if (temp.fd >= 0) {
      temp.lock();
      return true;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  }
  for (int attempt = 0; attempt < temp_name_tries; ++attempt) {
    const std::string name = temp.random_name(base);
    do temp.fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    while (temp.fd < 0 && errno == EINTR);
    if (temp.fd < 0) {
      if (errno != EEXIST) return false;
      continue;
    }
    temp.name = name;
    temp.lock();
    // A start that took it for a leftover in the moment before the lock: take another name.
    struct stat named {};
    if (::lstat(name.c_str(), &named) == 0 && same_file(temp.fd, named)) return true;
    temp.name.clear();
    ::close(std::exchange(temp.fd, -1));
    ::close(std::exchange(temp.holder, -1));
  }
  errno = EEXIST;
  return false;
}

}  // namespace

bool carry_over(const link_target& file, int fd) {
  const bool owner_differs = file.status.st_uid != ::geteuid() || file.status.st_gid != ::getegid();
  if (owner_differs && ::fchown(fd, file.status.st_uid, file.status.st_gid) != 0) return false;
  if (::fchmod(fd, file.status.st_mode & 07777) != 0) return false;
  // Unreadable for us, the file still opens for writing, and its attributes read through that.
  int source = open_now(file.path, O_RDONLY);
  if (source < 0 && errno == EACCES) source = open_now(file.path, O_WRONLY);
  if (source < 0) return false;
  const attribute_copiers& copy = copiers();
  bool kept =
      same_file(source, file.status) && copy.copy_permissions && copy.copy_attributes &&
      copy.copy_permissions(file.path.c_str(), source, file.path.c_str(), fd, nullptr) == 0 &&
      copy.copy_attributes(file.path.c_str(), source, file.path.c_str(), fd, nullptr, nullptr) == 0;
  int flags = 0;
  if (kept && ::ioctl(source, FS_IOC_GETFLAGS, &flags) == 0) {
    const int wanted = flags & FS_FL_USER_MODIFIABLE;
    // An immutable or append-only file is not ours to replace.
    if ((wanted & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0) {
      kept = false;
    } else if (wanted != 0) {
      int have = 0;
      kept = ::ioctl(fd, FS_IOC_GETFLAGS, &have) == 0 &&
             (have = have | wanted, ::ioctl(fd, FS_IOC_SETFLAGS, &have) == 0);
    }
  } else if (kept && errno != ENOTTY && errno != ENOTSUP && errno != EINVAL) {
    kept = false;  // flags there may be, but unknown
  }
  ::close(source);
  return kept;
}

namespace {

// Gives the unnamed temporary a name of its own; errno tells why when it fails.
bool name_temporary(temporary_file& temp, const std::string& name) {
  if (::linkat(AT_FDCWD, temp.proc_path().c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
    return false;
  temp.name = name;
  return true;
}

// The new name is in place by now, whatever this says: a failure here is not reported, since the
// report would tell of an old file that is gone.
void flush_directory(const std::string& directory) {
  const int dir_fd =
      ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  (void)::fsync(dir_fd);
  ::close(dir_fd);
}

// A rename the file system refuses leaves the writing in place to the caller; any other failure
// is reported.
replace_outcome rename_refused(int error) {
  if (error == EACCES || error == EPERM || error == EBUSY) return replace_outcome::closed();
  return replace_outcome::failed(failure(error, file_step::create));
}

}  // namespace

temporary_file::~temporary_file() {
  // A second try: a name left here would hold a whole old version until the next start.
  if (!name.empty() && ::unlink(name.c_str()) != 0 && errno != ENOENT) ::unlink(name.c_str());
  if (fd >= 0) ::close(fd);
  if (holder >= 0) ::close(holder);
}

std::string temporary_file::proc_path() const {
  return "/proc/self/fd/" + std::to_string(fd);
}

std::string temporary_file::random_name(const std::string& base) const {
  return directory + "." + base + "." + random_suffix() + ".tmp";
}

void temporary_file::lock() {
  (void)::flock(fd, LOCK_EX | LOCK_NB);
  holder = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

int temporary_file::close_written() {
  return close_checked(std::exchange(fd, -1));
}

bool is_temporary_name(std::string_view entry, std::string_view base) {
  constexpr std::size_t hex_length = 16;
  if (entry.size() != 1 + base.size() + 1 + hex_length + 4) return false;
  if (entry.front() != '.' || entry.substr(1, base.size()) != base) return false;
  if (entry[1 + base.size()] != '.' || entry.substr(entry.size() - 4) != ".tmp") return false;
  const std::string_view hex = entry.substr(base.size() + 2, hex_length);
  return hex.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

replace_outcome prepare_temporary(const link_target& file, std::string_view bytes,
                                  temporary_file& temp) {
  temp.directory = directory_of(file.path);
  const std::string base = file.path.substr(temp.directory.size());
  if (!open_temporary(temp, base, file.exists ? 0600 : 0666)) {
    switch (errno) {
      case EACCES:  // a directory that cannot take a new file; the file itself may still be written
      case EPERM:
      case ENOSPC:
      case EDQUOT:
      case EMLINK:
      case ENAMETOOLONG:
      case EEXIST:
      case EMFILE:
      case ENFILE:
        return replace_outcome::closed();
      default:
        return replace_outcome::failed(failure(errno, file_step::create));
    }
  }
  if (file.exists && !carry_over(file, temp.fd)) return replace_outcome::closed();
  int error = write_all(temp.fd, bytes);
  if (error == 0) error = flush(temp.fd);
  if (error != 0) return replace_outcome::failed(failure(error, file_step::write));
  return replace_outcome::done();
}

replace_outcome publish(const link_target& file, temporary_file& temp, const version_guard& guard,
                        displaced_version& displaced) {
  if (temp.name.empty()) {
    if (!file.exists) {
      // A link never replaces: a file that came meanwhile stays, and the save is made again.
      if (!name_temporary(temp, file.path)) {
        const int error = errno;
        temp.name.clear();
        if (error == EEXIST) return replace_outcome::changed();
        if (error == EACCES || error == EPERM || error == ENOENT) return replace_outcome::closed();
        return replace_outcome::failed(failure(error, file_step::create));
      }
      if (int closing = temp.close_written())
        return replace_outcome::failed(failure(closing, file_step::write));
      temp.name.clear();  // it is the file now
      flush_directory(temp.directory);
      return replace_outcome::done();
    }
    const std::string base = file.path.substr(temp.directory.size());
    bool named = false;
    for (int attempt = 0; attempt < temp_name_tries && !named; ++attempt) {
      named = name_temporary(temp, temp.random_name(base));
      if (!named && errno != EEXIST) break;
    }
    if (!named) {
      const int error = errno;
      if (error == EACCES || error == EPERM || error == EEXIST || error == ENOENT)
        return replace_outcome::closed();
      return replace_outcome::failed(failure(error, file_step::create));
    }
  }
  if (int closing = temp.close_written())
    return replace_outcome::failed(failure(closing, file_step::write));
  if (!guard.still_expected(file.path)) return replace_outcome::changed();
  if (!file.exists) {
    // Never over a file that came meanwhile.
    int moved =
        ::renameat2(AT_FDCWD, temp.name.c_str(), AT_FDCWD, file.path.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && errno == EEXIST) return replace_outcome::changed();
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
      moved = ::rename(temp.name.c_str(), file.path.c_str());
    if (moved != 0) {
      return rename_refused(errno);
    }
    temp.name.clear();
    flush_directory(temp.directory);
    return replace_outcome::done();
  }
  if (::renameat2(AT_FDCWD, temp.name.c_str(), AT_FDCWD, file.path.c_str(), RENAME_EXCHANGE) == 0) {
    // The displaced file now has the temporary's name; a version that came in between the look
    // and the trade is kept, or traded back.
    flush_directory(temp.directory);
    displaced.other = !guard.still_expected(temp.name);
    if (!displaced.other && !guard.keep_expected) return replace_outcome::done();
    if (auto failed = guard.keep_displaced(temp.name, displaced.kept_as)) {
      if (::renameat2(AT_FDCWD, temp.name.c_str(), AT_FDCWD, file.path.c_str(), RENAME_EXCHANGE) ==
          0) {
        flush_directory(temp.directory);
        return replace_outcome::failed(*failed);
      }
      // Neither way back: ours stays the file, the other version under the temporary's name.
      temp.name.clear();
      return replace_outcome::failed(*failed);
    }
    return replace_outcome::done();
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    return rename_refused(errno);
  }
  // No trading of places here: the look just made is the last one, and a version to keep gets
  // its second name before the rename.
  if (guard.keep_expected) {
    if (auto failed = guard.keep_displaced(file.path, displaced.kept_as))
      return replace_outcome::failed(*failed);
  }
  if (::rename(temp.name.c_str(), file.path.c_str()) != 0) {
    return rename_refused(errno);
  }
  temp.name.clear();
  flush_directory(temp.directory);
  return replace_outcome::done();
}

}  // namespace telk::file_steps
