#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "settings/settings_file.hpp"

namespace telk {
namespace {

// A device or pipe in the file's place may never end; a settings line is far shorter.
constexpr std::size_t DEVICE_READ_LIMIT = 64 * 1024;
constexpr int LINK_HOPS = 40;
constexpr int TEMP_NAME_TRIES = 100;

enum class step { open_existing, create, write };

// The system's errors in the words the failure report uses.
std::string_view words_for(int error, step at) {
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
      return at == step::create ? "Too many files" : "Disk full";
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

FILE_FAILURE failure(int error, step at) {
  return {words_for(error, at), error};
}

// Opens without waiting for the other end of a pipe, then blocks as usual.
int open_now(const char* path, int flags, mode_t mode = 0) {
  const int fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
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

// Devices and some file systems cannot flush; that is no failure of the save.
int flush(int fd) {
  if (::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP) return 0;
  return errno;
}

// Linux frees the handle even when close is interrupted, and the bytes were flushed before.
int close_checked(int fd) {
  return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

struct target {
  std::string path;
  bool exists = false;
  struct stat status {};
};

// Follows symbolic links to the file they name, so the links themselves stay.
int resolve(std::string path, target& out) {
  for (int hop = 0; hop < LINK_HOPS; ++hop) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
      if (errno != ENOENT) return errno;
      out = {path, false, {}};
      return 0;
    }
    if (!S_ISLNK(status.st_mode)) {
      out = {path, true, status};
      return 0;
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
  const int fd = open_now(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  const bool locked = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return locked;
}

std::optional<FILE_FAILURE> rewrite_in_place(const target& file, std::string_view bytes) {
  const int fd = open_now(file.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return failure(errno, file.exists ? step::open_existing : step::create);
  int error = write_all(fd, bytes);
  if (error == 0) error = flush(fd);
  if (error != 0) {
    ::close(fd);
    return failure(error, step::write);
  }
  if (int closing = close_checked(fd)) return failure(closing, step::write);
  return std::nullopt;
}

struct replace_outcome {
  bool done;  // false: this way is closed, write in place instead
  std::optional<FILE_FAILURE> failed;
};

constexpr replace_outcome IN_PLACE{false, std::nullopt};

// A temporary file beside the target, flushed and renamed over it, then the directory flushed.
replace_outcome replace_by_rename(const target& file, std::string_view bytes) {
  const std::string directory = directory_of(file.path);
  const std::string base = file.path.substr(directory.size());
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < TEMP_NAME_TRIES && fd < 0; ++attempt) {
    temporary = directory + "." + base + "." + std::to_string(::getpid()) + "-" +
                std::to_string(attempt) + ".tmp";
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                file.exists ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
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
        return {true, failure(errno, step::create)};
    }
  }
  const auto give_up = [&](int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return replace_outcome{true, failure(error, step::write)};
  };
  if (file.exists) {
    // The replacement must carry the old owner and mode; where it cannot, write in place.
    const bool owner_differs =
        file.status.st_uid != ::geteuid() || file.status.st_gid != ::getegid();
    if ((owner_differs && ::fchown(fd, file.status.st_uid, file.status.st_gid) != 0) ||
        ::fchmod(fd, file.status.st_mode & 07777) != 0) {
      ::close(fd);
      ::unlink(temporary.c_str());
      return IN_PLACE;
    }
  }
  if (int error = write_all(fd, bytes)) return give_up(error);
  if (int error = flush(fd)) return give_up(error);
  if (int error = close_checked(fd)) {
    ::unlink(temporary.c_str());
    return {true, failure(error, step::write)};
  }
  if (::rename(temporary.c_str(), file.path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    if (error == EACCES || error == EPERM || error == EBUSY) return IN_PLACE;
    return {true, failure(error, step::create)};
  }
  const int dir_fd =
      ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    // The new bytes are in place already; only a real disk error is worth reporting here.
    const bool disk_error = ::fsync(dir_fd) != 0 && errno == EIO;
    ::close(dir_fd);
    if (disk_error) return {true, failure(EIO, step::write)};
  }
  return {true, std::nullopt};
}

}  // namespace

std::optional<std::string> read_settings_file(const char* name) {
  const int fd = open_now(name, O_RDONLY);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  std::string data;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || (!regular && data.size() > DEVICE_READ_LIMIT)) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    const std::string_view part(chunk, static_cast<std::size_t>(got));
    // Nothing from the first 0x1A on is ever read.
    const auto end = part.find('\x1A');
    data.append(part.substr(0, end));
    if (end != std::string_view::npos) break;
  }
  if (close_checked(fd) != 0) return std::nullopt;
  return data;
}

std::optional<FILE_FAILURE> write_settings_file(const char* name, std::string_view bytes) {
  target file;
  if (int error = resolve(name, file)) return failure(error, step::open_existing);
  if (file.exists) {
    if (S_ISDIR(file.status.st_mode)) return failure(EISDIR, step::open_existing);
    // No write bit at all is the operator's read-only mark; a rename would pass it even for root.
    if ((file.status.st_mode & 0222) == 0) return failure(EACCES, step::open_existing);
    if (::faccessat(AT_FDCWD, file.path.c_str(), W_OK, AT_EACCESS) != 0)
      return failure(errno, step::open_existing);
    if (S_ISREG(file.status.st_mode) && locked_by_another(file.path))
      return failure(EAGAIN, step::open_existing);
  }
  // A rename would turn a device into a plain file and split hard links.
  if (!file.exists || (S_ISREG(file.status.st_mode) && file.status.st_nlink == 1)) {
    const replace_outcome outcome = replace_by_rename(file, bytes);
    if (outcome.done) return outcome.failed;
  }
  return rewrite_in_place(file, bytes);
}

}  // namespace telk
