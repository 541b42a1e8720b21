#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>

#include "settings/settings_file.hpp"
#include "terminal/ending_signals.hpp"

namespace telk {
namespace {

// A device or pipe in the file's place may never end; a settings line is far shorter.
constexpr std::size_t DEVICE_READ_LIMIT = 64 * 1024;
// Far beyond any line the editor writes; what is longer is no settings file and goes to the
// backup rather than into memory.
constexpr std::size_t FILE_READ_LIMIT = 4 * 1024 * 1024;
constexpr std::size_t FIRST_PIECE = 4096;
constexpr int LINK_HOPS = 40;
constexpr int TEMP_NAME_TRIES = 100;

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
// file is whole and no temporary file is left, and a write past the file size limit fails instead
// of ending the program.
class SIGNALS_HELD {
 public:
  SIGNALS_HELD() {
    // Every signal sent from outside whose default ends the program; faults (SIGSEGV and the
    // like) cannot wait, and SIGINT and SIGQUIT only ask for a break.
    sigset_t held;
    sigemptyset(&held);
    for_each_ending_signal([&held](int number, SIGNAL_CAUSE cause) {
      if (cause == SIGNAL_CAUSE::OUTSIDE) sigaddset(&held, number);
    });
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

// Opens without waiting for the other end of a pipe, then blocks as usual; never adopts a
// terminal as the controlling one.
int open_now(const char* path, int flags, mode_t mode = 0) {
  const int fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// The keyboard and screen are never the settings file: reading would eat keys in raw mode.
bool is_terminal(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) && ::isatty(fd) == 1;
}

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

struct TARGET {
  std::string path;
  bool exists = false;
  struct stat status {};
  bool through_link = false;
  bool planted = false;  // a link another user put in a shared directory
};

// The kernel's rule for links in shared directories: in a sticky, world-writable directory a
// link is followed only when it belongs to us or to the directory's owner.
bool may_follow(const std::string& link, const struct stat& link_status) {
  const std::string directory = directory_of(link);
  struct stat dir {};
  if (::stat(directory.empty() ? "." : directory.c_str(), &dir) != 0) return false;
  const bool shared = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
  return !shared || link_status.st_uid == ::geteuid() || link_status.st_uid == dir.st_uid;
}

// Follows symbolic links to the file they name, so the links themselves stay.
int resolve(std::string path, TARGET& out) {
  out = {};
  for (int hop = 0; hop < LINK_HOPS; ++hop) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
      if (errno != ENOENT) return errno;
      out.path = path;
      out.exists = false;
      return 0;
    }
    if (!S_ISLNK(status.st_mode)) {
      out.path = path;
      out.exists = true;
      out.status = status;
      return 0;
    }
    out.through_link = true;
    if (!may_follow(path, status)) {
      out.planted = true;
      return EACCES;
    }
    std::string link(static_cast<std::size_t>(status.st_size) + 256, '\0');
    const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
    if (length < 0) return errno;
    if (static_cast<std::size_t>(length) >= link.size()) return ENAMETOOLONG;
    link.resize(static_cast<std::size_t>(length));
    path = !link.empty() && link.front() == '/' ? link : directory_of(path) + link;
  }
  return ELOOP;
}

// Another program's record lock on the file; the save keeps off it.
bool locked_by_another(const std::string& path) {
  const int fd = open_now(path.c_str(), O_RDONLY | O_NOFOLLOW);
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
  if (S_ISDIR(file.status.st_mode)) return failure(EISDIR, STEP::OPEN_EXISTING);
  // No write bit at all is the operator's read-only mark; a rename would pass it even for root.
  if ((file.status.st_mode & 0222) == 0) return failure(EACCES, STEP::OPEN_EXISTING);
  if (::faccessat(AT_FDCWD, file.path.c_str(), W_OK, AT_EACCESS) != 0)
    return failure(errno, STEP::OPEN_EXISTING);
  if (S_ISREG(file.status.st_mode) && locked_by_another(file.path))
    return failure(EAGAIN, STEP::OPEN_EXISTING);
  return std::nullopt;
}

// Opens the file for writing in place: an existing regular file readable too, where we may, so
// its old bytes can be kept.
int open_for_rewrite(const TARGET& file, bool regular) {
  if (!file.exists)
    return open_now(file.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (!regular) return open_now(file.path.c_str(), O_WRONLY);
  const int fd = open_now(file.path.c_str(), O_RDWR | O_NOFOLLOW);
  // Write-only for us: the old bytes cannot be kept, but still nothing is cut in advance.
  if (fd < 0 && errno == EACCES) return open_now(file.path.c_str(), O_WRONLY | O_NOFOLLOW);
  return fd;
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

// The file's first bytes into `old`; false where they cannot all be read.
bool read_front(int fd, std::string& old) {
  for (std::size_t got = 0; got < old.size();) {
    const ssize_t n = ::pread(fd, old.data() + got, old.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Overwrites the file's first bytes without cutting it first, so a failed write can put back what
// it covered; only when the whole new line is in is the old rest cut off.
std::optional<FILE_FAILURE> rewrite_in_place(const TARGET& file, std::string_view bytes) {
  const bool regular = file.exists && S_ISREG(file.status.st_mode);
  OPEN_FD fd(open_for_rewrite(file, regular));
  if (fd.get() < 0) return failure(errno, file.exists ? STEP::OPEN_EXISTING : STEP::CREATE);
  if (is_terminal(fd.get())) return failure(EACCES, STEP::OPEN_EXISTING);
  if (!regular) {
    int error = write_all(fd.get(), bytes);
    if (error == 0) error = flush(fd.get());
    if (error == 0) error = fd.close();
    if (error != 0) return failure(error, STEP::WRITE);
    return std::nullopt;
  }

  struct stat now {};
  if (::fstat(fd.get(), &now) != 0) return failure(errno, STEP::WRITE);
  const auto old_size = static_cast<std::size_t>(now.st_size);
  if (int error = room_for(fd.get(), bytes.size(), old_size)) return failure(error, STEP::WRITE);
  std::string old(std::min(old_size, bytes.size()), '\0');
  const bool old_known = read_front(fd.get(), old);
  std::size_t written = 0;
  int error = write_at(fd.get(), bytes, 0, written);
  if (error == 0) error = flush(fd.get());
  if (error == 0 && old_size > bytes.size() &&
      ::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0)
    error = errno;
  if (error == 0) error = flush(fd.get());
  if (error != 0) {
    if (old_known) {
      std::size_t ignored = 0;
      (void)write_at(fd.get(), std::string_view(old).substr(0, std::min(written, old.size())), 0,
                     ignored);
      if (written > old_size) (void)!::ftruncate(fd.get(), static_cast<off_t>(old_size));
      (void)::fsync(fd.get());
    }
    return failure(error, STEP::WRITE);
  }
  if (int closing = fd.close()) return failure(closing, STEP::WRITE);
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

// The new file's bytes, not yet in the directory: unnamed where the file system allows, so a
// killed run leaves nothing behind.
struct TEMPORARY {
  int fd = -1;
  std::string name;  // empty while unnamed
  std::string directory;

  std::string proc_path() const { return "/proc/self/fd/" + std::to_string(fd); }
  TEMPORARY() = default;
  TEMPORARY(const TEMPORARY&) = delete;
  TEMPORARY& operator=(const TEMPORARY&) = delete;
  // Every way out that has not made it the file leaves nothing behind.
  ~TEMPORARY() {
    if (fd >= 0) ::close(fd);
    if (!name.empty()) ::unlink(name.c_str());
  }
  std::string random_name(const std::string& base) const {
    return directory + "." + base + "." + random_suffix() + ".tmp";
  }
};

// Opens the temporary beside the file; errno tells why when it fails.
bool open_temporary(TEMPORARY& temp, const std::string& base, mode_t mode) {
  const std::string dir = temp.directory.empty() ? "." : temp.directory;
  // Giving an unnamed file a name later needs /proc for an ordinary user.
  if (::access("/proc/self/fd", X_OK) == 0) {
    temp.fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (temp.fd >= 0) return true;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  }
  for (int attempt = 0; attempt < TEMP_NAME_TRIES; ++attempt) {
    temp.name = temp.random_name(base);
    temp.fd = ::open(temp.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (temp.fd >= 0) return true;
    const int error = errno;
    temp.name.clear();
    errno = error;
    if (error != EEXIST) return false;
  }
  return false;
}

// The old file's owner, mode, access lists, extended attributes and chattr flags on the new
// one; false where any of them cannot be kept.
bool carry_over(const TARGET& file, const TEMPORARY& temp) {
  const bool owner_differs = file.status.st_uid != ::geteuid() || file.status.st_gid != ::getegid();
  if (owner_differs && ::fchown(temp.fd, file.status.st_uid, file.status.st_gid) != 0) return false;
  if (::fchmod(temp.fd, file.status.st_mode & 07777) != 0) return false;
  const int source = open_now(file.path.c_str(), O_RDONLY | O_NOFOLLOW);
  if (source < 0) {
    // Unreadable for us: only a file without attributes can be replaced.
    return ::listxattr(file.path.c_str(), nullptr, 0) == 0;
  }
  bool kept =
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

void flush_directory(const std::string& directory, std::optional<FILE_FAILURE>& failed) {
  const int dir_fd =
      ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  // The new bytes are in place already; only a real disk error is worth reporting here.
  const bool disk_error = ::fsync(dir_fd) != 0 && errno == EIO;
  ::close(dir_fd);
  if (disk_error && !failed) failed = failure(EIO, STEP::WRITE);
}

// Puts the temporary in the file's place with one rename, or links it there for a new file.
REPLACE_OUTCOME publish(const TARGET& file, TEMPORARY& temp) {
  if (temp.name.empty()) {
    if (!file.exists) {
      if (!name_temporary(temp, file.path)) return {true, failure(errno, STEP::CREATE)};
      temp.name.clear();  // it is the file now
      const int closing = close_checked(temp.fd);
      temp.fd = -1;
      std::optional<FILE_FAILURE> failed;
      if (closing != 0) failed = failure(closing, STEP::WRITE);
      flush_directory(temp.directory, failed);
      return {true, failed};
    }
    const std::string base = file.path.substr(temp.directory.size());
    bool named = false;
    for (int attempt = 0; attempt < TEMP_NAME_TRIES && !named; ++attempt) {
      named = name_temporary(temp, temp.random_name(base));
      if (!named && errno != EEXIST) break;
    }
    if (!named) {
      const int error = errno;
      if (error == EACCES || error == EPERM || error == EEXIST) return IN_PLACE;
      return {true, failure(error, STEP::CREATE)};
    }
  }
  if (::rename(temp.name.c_str(), file.path.c_str()) != 0) {
    const int error = errno;
    if (error == EACCES || error == EPERM || error == EBUSY) return IN_PLACE;
    return {true, failure(error, STEP::CREATE)};
  }
  temp.name.clear();
  if (int error = close_checked(temp.fd)) {
    temp.fd = -1;
    return {true, failure(error, STEP::WRITE)};
  }
  temp.fd = -1;
  std::optional<FILE_FAILURE> failed;
  flush_directory(temp.directory, failed);
  return {true, failed};
}

// A link planted in a shared directory, or one that is a terminal: never read nor written.
FILE_FAILURE refusal() {
  return failure(EACCES, STEP::OPEN_EXISTING);
}

std::optional<FILE_FAILURE> save_to(const TARGET& file, std::string_view bytes) {
  // A rename would turn a device into a plain file and split hard links.
  if (!file.exists || (S_ISREG(file.status.st_mode) && file.status.st_nlink == 1)) {
    TEMPORARY temp;
    REPLACE_OUTCOME outcome = prepare_temporary(file, bytes, temp);
    if (outcome.done && !outcome.failed) outcome = publish(file, temp);
    if (outcome.done) return outcome.failed;
  }
  return rewrite_in_place(file, bytes);
}

}  // namespace

SETTINGS_BYTES read_settings_file(const char* name,
                                  const std::function<bool(std::string_view)>& enough) {
  TARGET file;
  if (resolve(name, file) != 0) {
    if (file.planted) return {std::nullopt, refusal()};
    return {};
  }
  if (!file.exists) return {};
  OPEN_FD fd(open_now(file.path.c_str(), O_RDONLY | O_NOFOLLOW));
  if (fd.get() < 0) return {};
  if (is_terminal(fd.get())) return {std::nullopt, refusal()};
  struct stat status {};
  const bool regular = ::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode);
  const std::size_t limit = regular ? FILE_READ_LIMIT : DEVICE_READ_LIMIT;
  std::string data;
  std::string piece;
  std::size_t taken = 0;
  for (;;) {
    // Pieces grow with the data, so asking `enough` costs no more than the reading.
    piece.resize(std::max(FIRST_PIECE, data.size()));
    const ssize_t got = ::read(fd.get(), piece.data(), piece.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {};
    if (got == 0) break;
    taken += static_cast<std::size_t>(got);
    const std::string_view part(piece.data(), static_cast<std::size_t>(got));
    // Nothing from the first 0x1A on is ever read.
    if (append_visible(data, part) || enough(data)) break;
    // A device may send NULs forever; a file's NULs cost time only.
    if ((regular ? data.size() : taken) > limit) return {};
  }
  if (fd.close() != 0) return {};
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
                                                    std::string_view bytes) {
  const SIGNALS_HELD held;
  TARGET file;
  if (int error = resolve(name, file))
    return file.planted ? refusal() : failure(error, STEP::OPEN_EXISTING);
  // Nothing is made where a link points at nothing.
  if (!file.exists) return file.through_link ? refusal() : save_to(file, bytes);
  if (auto refused = refuse_writing(file)) return refused;
  if (!S_ISREG(file.status.st_mode)) {
    if (file.through_link) return refusal();
    return std::nullopt;  // a device or pipe keeps its place; the editor starts on the defaults
  }
  // The old bytes move to the backup before the new file takes the name; where that cannot be
  // done, the file stays as it is.
  TEMPORARY temp;
  const REPLACE_OUTCOME prepared = prepare_temporary(file, bytes, temp);
  if (!prepared.done || prepared.failed) return std::nullopt;
  const std::string backup_path = temp.directory + backup;
  if (::rename(file.path.c_str(), backup_path.c_str()) != 0) return std::nullopt;
  TARGET freed = file;
  freed.exists = false;
  const REPLACE_OUTCOME outcome = publish(freed, temp);
  // Never left without the file: the old one comes back where the new one could not go.
  if ((!outcome.done || outcome.failed) && ::access(file.path.c_str(), F_OK) != 0)
    (void)::rename(backup_path.c_str(), file.path.c_str());
  return outcome.failed;
}

}  // namespace telk
