#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <dirent.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "settings/settings_file.hpp"

namespace telk {
namespace {

// Far beyond any line the editor writes; a file whose five values are not in its first
// 4 MiB is no settings file and goes to the backup rather than into memory.
constexpr std::size_t FILE_READ_LIMIT = std::size_t{4} << 20;
constexpr std::size_t FIRST_PIECE = 4096;
constexpr int LINK_HOPS = 40;
constexpr int TEMP_NAME_TRIES = 100;
// Backups after the first one: TELK_12.B01 to TELK_12.B99.
constexpr int NUMBERED_BACKUPS = 99;
// The defaults we wrote over a file we could not read carry that file's mode, so the next start
// cannot read them either; their time beside the newest backup's tells them apart.
constexpr int OWN_DEFAULTS_SECONDS = 2;

enum class STEP { OPEN_EXISTING, CREATE, WRITE };

// The system's errors in the words the failure report uses.
std::string_view words_for(int error, STEP at) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EISDIR:
      return "Path/File access error";
    case EROFS:
    case ETXTBSY:
    case EAGAIN:
    case EBUSY:
      return "Permission denied";
    case EMFILE:
    case ENFILE:
    case EMLINK:
      return "Too many files";
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      // No room while making the file is no room for its directory entry.
      return at == STEP::CREATE ? "Too many files" : "Disk full";
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return "Path not found";
    case ENOMEDIUM:
      return "Disk not ready";
    case ENXIO:
    case ENODEV:
      return "Device unavailable";
    case EMEDIUMTYPE:
      return "Disk-media error";
    default:
      return "Device I/O error";
  }
}

FILE_FAILURE failure(int error, STEP at) {
  return {words_for(error, at), error};
}

// While the file is written, a signal that would end the program waits until the old or the new
// file is whole and no temporary file is left, and a write past the file size limit fails instead of ending the
// program.
class SIGNALS_HELD {
 public:
  SIGNALS_HELD() {
    // Every signal sent from outside whose default ends the program; faults (SIGSEGV and the
    // like) cannot wait, and SIGINT and SIGQUIT only ask for a break.
    sigset_t held;
    sigemptyset(&held);
    for (const int signal_number : {SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                                    SIGIO, SIGPWR, SIGXCPU, SIGSTKFLT}) {
      sigaddset(&held, signal_number);
    }
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
      sigaddset(&held, signal_number);
    }
    pthread_sigmask(SIG_BLOCK, &held, &old_mask_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &old_size_limit_);
  }
  ~SIGNALS_HELD() {
    sigaction(SIGXFSZ, &old_size_limit_, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  SIGNALS_HELD(const SIGNALS_HELD&) = delete;
  SIGNALS_HELD& operator=(const SIGNALS_HELD&) = delete;

 private:
  sigset_t old_mask_{};
  struct sigaction old_size_limit_ {};
};

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

// Writes at an offset; `done` counts the bytes that reached the file even when it fails.
int write_at(int fd, std::string_view bytes, off_t offset, std::size_t& done) {
  done = 0;
  while (done < bytes.size()) {
    const ssize_t written =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return EIO;
    done += static_cast<std::size_t>(written);
  }
  return 0;
}

// Devices and some file systems cannot flush; that is no failure of the save.
int flush(int fd) {
  if (::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP) return 0;
  return errno;
}

// Linux frees the handle even when close is interrupted, and the bytes were flushed before.
int close_checked(int fd) {
  return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

// A descriptor closed on every way out; the way that succeeds closes it checked.
class OPEN_FD {
 public:
  explicit OPEN_FD(int fd) : fd_(fd) {}
  ~OPEN_FD() {
    if (fd_ >= 0) ::close(fd_);
  }
  OPEN_FD(const OPEN_FD&) = delete;
  OPEN_FD& operator=(const OPEN_FD&) = delete;
  int get() const { return fd_; }
  int close() { return close_checked(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string join(const std::string& done, const std::string& part) {
  if (done.empty()) return part;
  return done.back() == '/' ? done + part : done + "/" + part;
}

struct TARGET {
  std::string path;
  bool exists = false;
  struct stat status {};
  bool through_link = false;
  bool planted = false;  // a link of another user somewhere on the way
};

// Only our own links and root's are trusted: another user's link could aim a root-run editor at
// any file of the system.
bool may_follow(const struct stat& link_status) {
  return link_status.st_uid == ::geteuid() || link_status.st_uid == 0;
}

// Follows the name step by step to the file it means, so links stay links; every link met on
// the way, the directories' too, must be one we may follow.
int resolve(const std::string& name, TARGET& out) {
  out = {};
  std::string done;  // the path so far, free of links
  std::string rest = name;
  int hops = 0;
  for (;;) {
    if (!rest.empty() && rest.front() == '/') {
      done = "/";
      rest.erase(0, rest.find_first_not_of('/') == std::string::npos
                        ? rest.size()
                        : rest.find_first_not_of('/'));
    }
    const auto slash = rest.find('/');
    const std::string part = rest.substr(0, slash);
    rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    const auto more = rest.find_first_not_of('/');
    rest = more == std::string::npos ? std::string() : rest.substr(more);
    const bool last = rest.empty();
    const std::string path = part.empty() ? (done.empty() ? "." : done) : join(done, part);
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
      if (errno != ENOENT || !last) return errno;
      out.path = path;
      return 0;
    }
    if (S_ISLNK(status.st_mode)) {
      out.through_link = true;
      if (!may_follow(status)) {
        out.planted = true;
        return EACCES;
      }
      if (++hops > LINK_HOPS) return ELOOP;
      std::string link(static_cast<std::size_t>(status.st_size) + 256, '\0');
      const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
      if (length < 0) return errno;
      if (static_cast<std::size_t>(length) >= link.size()) return ENAMETOOLONG;
      link.resize(static_cast<std::size_t>(length));
      if (link.empty()) return ENOENT;
      rest = last ? link : link + "/" + rest;
      continue;
    }
    if (last) {
      out.path = path;
      out.exists = true;
      out.status = status;
      return 0;
    }
    if (!S_ISDIR(status.st_mode)) return ENOTDIR;
    done = path;
  }
}

// Opens without waiting for the other end of a pipe; never adopts a terminal as the controlling
// one, never follows a link in the last step.
int open_now(const std::string& path, int flags, mode_t mode = 0) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, mode);
  } while (fd < 0 && errno == EINTR);
  const int now = fd >= 0 ? ::fcntl(fd, F_GETFL) : -1;
  if (now >= 0) ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
  return fd;
}

// The open file is still the one that was looked at: a regular file of the same inode.
bool same_file(int fd, const struct stat& seen) {
  struct stat now {};
  return ::fstat(fd, &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == seen.st_dev &&
         now.st_ino == seen.st_ino;
}

// A link planted by another user, a device, a pipe or a socket: never read nor written.
FILE_FAILURE refusal() {
  return failure(EACCES, STEP::OPEN_EXISTING);
}

// What may not be in the file's place at all; nothing when a regular file or nothing is there.
std::optional<FILE_FAILURE> refuse_kind(const TARGET& file) {
  if (!file.exists || S_ISREG(file.status.st_mode)) return std::nullopt;
  if (S_ISDIR(file.status.st_mode)) return failure(EISDIR, STEP::OPEN_EXISTING);
  return refusal();
}

// Another program's record lock on the file; the save keeps off it.
bool locked_by_another(const std::string& path) {
  const int fd = open_now(path, O_RDONLY);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  const bool locked = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return locked;
}

// Which existing files may be written at all; nothing when they may.
std::optional<FILE_FAILURE> refuse_writing(const TARGET& file) {
  if (auto refused = refuse_kind(file)) return refused;
  // No write bit at all is the operator's read-only mark; a rename would pass it even for root.
  if ((file.status.st_mode & 0222) == 0) return failure(EACCES, STEP::OPEN_EXISTING);
  if (::faccessat(AT_FDCWD, file.path.c_str(), W_OK, AT_EACCESS) != 0)
    return failure(errno, STEP::OPEN_EXISTING);
  if (locked_by_another(file.path)) return failure(EAGAIN, STEP::OPEN_EXISTING);
  return std::nullopt;
}

// Room and the size limit are asked for before a byte changes; this is all the guard a file we
// may not read back has.
int room_for(int fd, std::size_t size, std::size_t old_size) {
  struct rlimit size_limit {};
  if (::getrlimit(RLIMIT_FSIZE, &size_limit) == 0 && size_limit.rlim_cur != RLIM_INFINITY &&
      size > size_limit.rlim_cur)
    return EFBIG;
  if (size > old_size && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 &&
      (errno == ENOSPC || errno == EDQUOT))
    return errno;
  return 0;
}

// A whole file from its start into `bytes`; false where it cannot all be read.
bool read_whole(int fd, std::size_t size, std::string& bytes) {
  bytes.assign(size, '\0');
  for (std::size_t got = 0; got < size;) {
    const ssize_t n = ::pread(fd, bytes.data() + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// The old content and length back over whatever part of the new bytes went in.
void put_back(int fd, const std::string& old) {
  std::size_t ignored = 0;
  (void)write_at(fd, old, 0, ignored);
  (void)!::ftruncate(fd, static_cast<off_t>(old.size()));
  (void)::fsync(fd);
}

// A new file made where the directory takes no temporary one; a failure leaves no file.
std::optional<FILE_FAILURE> create_in_place(const TARGET& file, std::string_view bytes) {
  OPEN_FD fd(open_now(file.path, O_WRONLY | O_CREAT | O_EXCL, 0666));
  if (fd.get() < 0) return failure(errno, STEP::CREATE);
  int error = write_all(fd.get(), bytes);
  if (error == 0) error = flush(fd.get());
  if (error == 0) error = fd.close();
  if (error != 0) {
    ::unlink(file.path.c_str());
    return failure(error, STEP::WRITE);
  }
  return std::nullopt;
}

// Overwrites the file without cutting it first. Where the old file is longer, a 0x1A follows the
// new line, so until the old tail is cut off no reader takes it for part of the line. Any step
// that fails puts the whole old content and length back, if we could read them.
std::optional<FILE_FAILURE> rewrite_in_place(const TARGET& file, std::string_view bytes) {
  if (!file.exists) return create_in_place(file, bytes);
  int opened = open_now(file.path, O_RDWR);
  // Write-only for us: the old bytes cannot be kept, but still nothing is cut in advance.
  if (opened < 0 && errno == EACCES) opened = open_now(file.path, O_WRONLY);
  OPEN_FD fd(opened);
  if (fd.get() < 0) return failure(errno, STEP::OPEN_EXISTING);
  struct stat now {};
  if (::fstat(fd.get(), &now) != 0) return failure(errno, STEP::WRITE);
  if (!S_ISREG(now.st_mode)) return refusal();
  const auto old_size = static_cast<std::size_t>(now.st_size);
  if (int error = room_for(fd.get(), bytes.size() + 1, old_size))
    return failure(error, STEP::WRITE);
  std::string old;
  const bool old_known = old_size <= FILE_READ_LIMIT && read_whole(fd.get(), old_size, old);
  std::string line(bytes);
  if (old_size > bytes.size()) line += '\x1A';
  std::size_t written = 0;
  int error = write_at(fd.get(), line, 0, written);
  if (error == 0) error = flush(fd.get());
  if (error == 0 && old_size > bytes.size() &&
      ::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0)
    error = errno;
  if (error == 0 && old_size > bytes.size()) error = flush(fd.get());
  if (error != 0) {
    if (old_known) put_back(fd.get(), old);
    return failure(error, STEP::WRITE);
  }
  if (int closing = fd.close()) {
    // The handle is gone; the old bytes go back through a new one.
    if (old_known) {
      OPEN_FD again(open_now(file.path, O_WRONLY));
      if (again.get() >= 0 && same_file(again.get(), now)) put_back(again.get(), old);
    }
    return failure(closing, STEP::WRITE);
  }
  return std::nullopt;
}

struct REPLACE_OUTCOME {
  bool done;  // false: this way is closed, write in place instead
  std::optional<FILE_FAILURE> failed;
};

constexpr REPLACE_OUTCOME IN_PLACE{false, std::nullopt};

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

// Ours: "." + the file's name + "." + 16 hex digits + ".tmp".
bool is_temporary_name(std::string_view entry, std::string_view base) {
  constexpr std::size_t HEX = 16;
  if (entry.size() != 1 + base.size() + 1 + HEX + 4) return false;
  if (entry.front() != '.' || entry.substr(1, base.size()) != base) return false;
  if (entry[1 + base.size()] != '.' || entry.substr(entry.size() - 4) != ".tmp") return false;
  const std::string_view hex = entry.substr(base.size() + 2, HEX);
  return hex.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The new file's bytes, not yet in the directory: unnamed where the file system allows, so a
// killed run leaves nothing behind. Its writer holds a lock on it for as long as it lives, so a
// later start knows a named one left by a killed run from one being written.
struct TEMPORARY {
  int fd = -1;
  int holder = -1;  // keeps the lock while `fd` is closed before the rename
  std::string name;  // empty while unnamed
  std::string directory;

  std::string proc_path() const { return "/proc/self/fd/" + std::to_string(fd); }
  TEMPORARY() = default;
  TEMPORARY(const TEMPORARY&) = delete;
  TEMPORARY& operator=(const TEMPORARY&) = delete;
  // Every way out that has not made it the file leaves nothing behind.
  ~TEMPORARY() {
    if (!name.empty()) ::unlink(name.c_str());
    if (fd >= 0) ::close(fd);
    if (holder >= 0) ::close(holder);
  }
  std::string random_name(const std::string& base) const {
    return directory + "." + base + "." + random_suffix() + ".tmp";
  }
  void lock() {
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    holder = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  }
  // Closes the handle written through, checked; the lock stays with `holder`.
  int close_written() { return close_checked(std::exchange(fd, -1)); }
};

// Opens the temporary beside the file; errno tells why when it fails.
bool open_temporary(TEMPORARY& temp, const std::string& base, mode_t mode) {
  const std::string dir = temp.directory.empty() ? "." : temp.directory;
  // Giving an unnamed file a name later needs /proc for an ordinary user.
  if (::access("/proc/self/fd", X_OK) == 0) {
    temp.fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (temp.fd >= 0) {
      temp.lock();
      return true;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  }
  for (int attempt = 0; attempt < TEMP_NAME_TRIES; ++attempt) {
    const std::string name = temp.random_name(base);
    temp.fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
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

// The old file's owner, mode, access lists, extended attributes and chattr flags on the new
// one; false where any of them cannot be read whole or kept.
bool carry_over(const TARGET& file, const TEMPORARY& temp) {
  const bool owner_differs = file.status.st_uid != ::geteuid() || file.status.st_gid != ::getegid();
  if (owner_differs && ::fchown(temp.fd, file.status.st_uid, file.status.st_gid) != 0) return false;
  if (::fchmod(temp.fd, file.status.st_mode & 07777) != 0) return false;
  // Unreadable for us, the file still opens for writing, and its attributes read through that.
  int source = open_now(file.path, O_RDONLY);
  if (source < 0 && errno == EACCES) source = open_now(file.path, O_WRONLY);
  if (source < 0) return false;
  bool kept =
      same_file(source, file.status) &&
      perm_copy_fd(file.path.c_str(), source, file.path.c_str(), temp.fd, nullptr) == 0 &&
      attr_copy_fd(file.path.c_str(), source, file.path.c_str(), temp.fd, nullptr, nullptr) == 0;
  int flags = 0;
  if (kept && ::ioctl(source, FS_IOC_GETFLAGS, &flags) == 0) {
    const int wanted = flags & FS_FL_USER_MODIFIABLE;
    // An immutable or append-only file is not ours to replace.
    if ((wanted & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0) {
      kept = false;
    } else if (wanted != 0) {
      int have = 0;
      kept = ::ioctl(temp.fd, FS_IOC_GETFLAGS, &have) == 0 &&
             (have = have | wanted, ::ioctl(temp.fd, FS_IOC_SETFLAGS, &have) == 0);
    }
  } else if (kept && errno != ENOTTY && errno != ENOTSUP && errno != EINVAL) {
    kept = false;  // flags there may be, but unknown
  }
  ::close(source);
  return kept;
}

// A temporary file beside the target holding the bytes, flushed and carrying the old file's
// metadata. `done` false: this way is closed.
REPLACE_OUTCOME prepare_temporary(const TARGET& file, std::string_view bytes, TEMPORARY& temp) {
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
        return IN_PLACE;
      default:
        return {true, failure(errno, STEP::CREATE)};
    }
  }
  if (file.exists && !carry_over(file, temp)) return IN_PLACE;
  int error = write_all(temp.fd, bytes);
  if (error == 0) error = flush(temp.fd);
  if (error != 0) return {true, failure(error, STEP::WRITE)};
  return {true, std::nullopt};
}

// Gives the unnamed temporary a name of its own; errno tells why when it fails.
bool name_temporary(TEMPORARY& temp, const std::string& name) {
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

// Puts the temporary in the file's place with one rename, or links it there for a new file.
// Every failure reported leaves the old state: the old file, or no file.
REPLACE_OUTCOME publish(const TARGET& file, TEMPORARY& temp) {
  if (temp.name.empty()) {
    if (!file.exists) {
      if (!name_temporary(temp, file.path)) {
        const int error = errno;
        temp.name.clear();
        if (error == EACCES || error == EPERM || error == ENOENT) return IN_PLACE;
        return {true, failure(error, STEP::CREATE)};
      }
      if (int closing = temp.close_written()) return {true, failure(closing, STEP::WRITE)};
      temp.name.clear();  // it is the file now
      flush_directory(temp.directory);
      return {true, std::nullopt};
    }
    const std::string base = file.path.substr(temp.directory.size());
    bool named = false;
    for (int attempt = 0; attempt < TEMP_NAME_TRIES && !named; ++attempt) {
      named = name_temporary(temp, temp.random_name(base));
      if (!named && errno != EEXIST) break;
    }
    if (!named) {
      const int error = errno;
      if (error == EACCES || error == EPERM || error == EEXIST || error == ENOENT) return IN_PLACE;
      return {true, failure(error, STEP::CREATE)};
    }
  }
  if (int closing = temp.close_written()) return {true, failure(closing, STEP::WRITE)};
  if (::rename(temp.name.c_str(), file.path.c_str()) != 0) {
    const int error = errno;
    if (error == EACCES || error == EPERM || error == EBUSY) return IN_PLACE;
    return {true, failure(error, STEP::CREATE)};
  }
  temp.name.clear();
  flush_directory(temp.directory);
  return {true, std::nullopt};
}

std::optional<FILE_FAILURE> save_to(const TARGET& file, std::string_view bytes) {
  // A rename would split hard links.
  if (!file.exists || file.status.st_nlink == 1) {
    TEMPORARY temp;
    REPLACE_OUTCOME outcome = prepare_temporary(file, bytes, temp);
    if (outcome.done && !outcome.failed) outcome = publish(file, temp);
    if (outcome.done) return outcome.failed;
  }
  return rewrite_in_place(file, bytes);
}

// The whole content of a file, or nothing where it cannot be read or is too long to compare.
std::optional<std::string> content_of(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  const auto size = static_cast<std::size_t>(status.st_size);
  std::string bytes;
  if (size > FILE_READ_LIMIT || !read_whole(fd, size, bytes)) return std::nullopt;
  return bytes;
}

// The backups beside the file: TELK_12.BAK first, then TELK_12.B01 to TELK_12.B99, the highest
// number the newest. A number is never used twice while the ones below it are there.
struct BACKUPS {
  std::string directory;
  std::string first;  // TELK_12.BAK
  int newest = -1;    // -1: none; 0: the first
  std::string name(int number) const {
    if (number == 0) return directory + first;
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02d", number);
    return directory + first.substr(0, first.size() - 2) + digits;
  }
};

BACKUPS find_backups(const std::string& directory, const std::string& first) {
  BACKUPS found{directory, first};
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

// Whether the newest backup already holds exactly these bytes.
bool newest_holds(const BACKUPS& backups, const std::optional<std::string>& bytes) {
  if (!bytes || backups.newest < 0) return false;
  OPEN_FD fd(open_now(backups.name(backups.newest), O_RDONLY));
  if (fd.get() < 0) return false;
  const auto held = content_of(fd.get());
  return held && *held == *bytes;
}

// A file we could not read, that the start before us wrote as the defaults: its length is theirs
// and it was written when the newest backup was made.
bool own_defaults(const TARGET& file, const BACKUPS& backups, std::size_t defaults_size) {
  if (backups.newest < 0 || static_cast<std::size_t>(file.status.st_size) != defaults_size)
    return false;
  struct stat backup {};
  if (::lstat(backups.name(backups.newest).c_str(), &backup) != 0) return false;
  const auto apart = file.status.st_mtim.tv_sec - backup.st_ctim.tv_sec;
  return apart >= -OWN_DEFAULTS_SECONDS && apart <= OWN_DEFAULTS_SECONDS;
}

enum class KEPT { NOT_KEPT, LINKED, MOVED };

// A second name for the old file under the next backup number; where the file system has no hard
// links, the file itself moves there. Never over an existing backup.
KEPT keep_as_backup(const TARGET& file, const BACKUPS& backups, std::string& made) {
  for (int number = backups.newest + 1; number <= NUMBERED_BACKUPS; ++number) {
    made = backups.name(number);
    if (::link(file.path.c_str(), made.c_str()) == 0) return KEPT::LINKED;
    if (errno == EEXIST) continue;
    if (errno != EPERM && errno != EXDEV && errno != EMLINK && errno != ENOTSUP) break;
    if (::renameat2(AT_FDCWD, file.path.c_str(), AT_FDCWD, made.c_str(), RENAME_NOREPLACE) == 0)
      return KEPT::MOVED;
    if (errno == EEXIST) continue;
    break;
  }
  made.clear();
  return KEPT::NOT_KEPT;
}

// A copy of the old bytes under the next backup number, for a file that is written in place.
bool copy_as_backup(const TARGET& file, const std::string& old, const BACKUPS& backups,
                    std::string& name) {
  for (int number = backups.newest + 1; number <= NUMBERED_BACKUPS; ++number) {
    name = backups.name(number);
    OPEN_FD fd(open_now(name, O_WRONLY | O_CREAT | O_EXCL, 0600));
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

}  // namespace

SETTINGS_BYTES read_settings_file(const char* name,
                                  const std::function<bool(std::string_view)>& enough) {
  TARGET file;
  if (int error = resolve(name, file)) {
    if (file.planted) return {std::nullopt, refusal()};
    return {std::nullopt, failure(error, STEP::OPEN_EXISTING)};
  }
  if (!file.exists) return {};
  if (auto refused = refuse_kind(file)) return {std::nullopt, refused};
  OPEN_FD fd(open_now(file.path, O_RDONLY));
  if (fd.get() < 0) {
    // Refused access is the file's own state, and the Part's recovery takes it aside.
    if (errno == EACCES || errno == EPERM || errno == ENOENT) return {};
    return {std::nullopt, failure(errno, STEP::OPEN_EXISTING)};
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return {std::nullopt, failure(errno, STEP::OPEN_EXISTING)};
  // Something else took the name between the look and the open.
  if (!S_ISREG(opened.st_mode) || opened.st_ino != file.status.st_ino ||
      opened.st_dev != file.status.st_dev)
    return {std::nullopt, refusal()};
  std::string data;
  std::string piece;
  for (;;) {
    // Pieces grow with the data, so asking `enough` costs no more than the reading.
    piece.resize(std::max(FIRST_PIECE, data.size()));
    const ssize_t got = ::read(fd.get(), piece.data(), piece.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {std::nullopt, failure(errno, STEP::OPEN_EXISTING)};
    if (got == 0) break;
    const std::string_view part(piece.data(), static_cast<std::size_t>(got));
    // Nothing from the first 0x1A on is ever read.
    const bool cut = append_visible(data, part);
    // What lies past the limit is never part of the record.
    const bool past_limit = data.size() > FILE_READ_LIMIT;
    if (past_limit) data.resize(FILE_READ_LIMIT);
    if (cut || past_limit || enough(data)) break;
  }
  if (int error = fd.close()) return {std::nullopt, failure(error, STEP::OPEN_EXISTING)};
  return {std::move(data), std::nullopt};
}

std::optional<FILE_FAILURE> write_settings_file(const char* name, std::string_view bytes) {
  const SIGNALS_HELD held;
  TARGET file;
  if (int error = resolve(name, file))
    return file.planted ? refusal() : failure(error, STEP::OPEN_EXISTING);
  if (file.exists) {
    if (auto refused = refuse_writing(file)) return refused;
  }
  return save_to(file, bytes);
}

std::optional<FILE_FAILURE> replace_unloadable_file(const char* name, const char* backup,
                                                    std::string_view bytes, LOAD_WRITES* wrote) {
  const SIGNALS_HELD held;
  LOAD_WRITES ignored;
  LOAD_WRITES& told = wrote != nullptr ? *wrote : ignored;
  const auto written = [&told](std::optional<FILE_FAILURE> failed, std::string kept) {
    if (!failed) told = {true, std::move(kept)};
    return failed;
  };
  TARGET file;
  if (int error = resolve(name, file))
    return file.planted ? refusal() : failure(error, STEP::OPEN_EXISTING);
  // A missing file is made, at the end of a link of ours too.
  if (!file.exists) return written(save_to(file, bytes), "");
  if (auto refused = refuse_writing(file)) {
    // A read-only medium keeps its file; the editor starts on the defaults.
    if (refused->error_number == EROFS) return std::nullopt;
    return refused;
  }
  const BACKUPS backups = find_backups(directory_of(file.path), backup);
  std::optional<std::string> old;
  {
    OPEN_FD reader(open_now(file.path, O_RDONLY));
    if (reader.get() >= 0 && same_file(reader.get(), file.status)) old = content_of(reader.get());
  }
  if (!old && own_defaults(file, backups, bytes.size())) return std::nullopt;
  const bool kept_already = newest_holds(backups, old);
  if (file.status.st_nlink == 1) {
    TEMPORARY temp;
    const REPLACE_OUTCOME prepared = prepare_temporary(file, bytes, temp);
    if (prepared.done) {
      // Where the new file cannot be made, the old one stays as it is.
      if (prepared.failed) return std::nullopt;
      std::string made;
      const KEPT kept = kept_already ? KEPT::NOT_KEPT : keep_as_backup(file, backups, made);
      if (!kept_already && kept == KEPT::NOT_KEPT) return std::nullopt;
      TARGET now = file;
      now.exists = kept != KEPT::MOVED;
      const REPLACE_OUTCOME outcome = publish(now, temp);
      if (outcome.done && !outcome.failed)
        return written(std::nullopt, kept_already ? backups.name(backups.newest) : made);
      // Never left without the file: the old one comes back where the new one could not go.
      if (kept == KEPT::LINKED) ::unlink(made.c_str());
      if (kept == KEPT::MOVED) (void)::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD,
                                                  file.path.c_str(), RENAME_NOREPLACE);
      if (outcome.done) return outcome.failed;
    }
  }
  // Hard links stay together, and attributes that cannot be carried stay on the file: the old
  // bytes are copied aside and the defaults written in place.
  if (!old) return std::nullopt;
  std::string copy;
  if (!kept_already && !copy_as_backup(file, *old, backups, copy)) return std::nullopt;
  auto failed = rewrite_in_place(file, bytes);
  // The old bytes are still in their place; a second copy of them is no backup.
  if (failed && !copy.empty()) ::unlink(copy.c_str());
  return written(failed, kept_already ? backups.name(backups.newest) : copy);
}

void remove_stale_temporaries(const char* name) {
  TARGET file;
  if (resolve(name, file) != 0) return;
  const std::string directory = directory_of(file.path);
  const std::string base = file.path.substr(directory.size());
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_temporary_name(entry->d_name, base)) continue;
    const std::string path = directory + entry->d_name;
    OPEN_FD fd(open_now(path, O_RDONLY));
    struct stat status {};
    // Only our own, and only once no writer holds it.
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
      continue;
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && same_file(fd.get(), named)) ::unlink(path.c_str());
  }
  ::closedir(dir);
}

}  // namespace telk
