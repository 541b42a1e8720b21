/*
 * Wraps the system calls so that interrupted calls and short transfers stay hidden from callers.
 * The transfer loops carry on after the bytes already moved, and open_fd owns a descriptor until
 * its close or destructor gives it up. After open_now fails, the caller reads errno itself.
 */
#include "settings/file_steps.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace telk::file_steps {

file_failure failure(int error, file_step at) {
  return {words_for(error, at), error};
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    // No progress and no errno: returning an error here keeps the loop from spinning forever.
    if (written == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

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

int flush(int fd) {
  if (::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP) return 0;
  return errno;
}

int close_checked(int fd) {
  return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

int open_now(const std::string& path, int flags, mode_t mode) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, mode);
  } while (fd < 0 && errno == EINTR);
  // Non-blocking is wanted for the open alone, so it is cleared again; after a failed open no
  // fcntl runs, and errno survives.
  const int now = fd >= 0 ? ::fcntl(fd, F_GETFL) : -1;
  if (now >= 0) ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
  return fd;
}

bool same_file(int fd, const struct stat& seen) {
  struct stat now {};
  return ::fstat(fd, &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == seen.st_dev &&
         now.st_ino == seen.st_ino;
}

bool read_whole(int fd, std::size_t size, std::string& bytes) {
  bytes.assign(size, '\0');
  for (std::size_t got = 0; got < size;) {
    const ssize_t n = ::pread(fd, bytes.data() + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before size bytes; the buffer keeps its full length, with zeros
    // after what was read.
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

open_fd::~open_fd() {
  if (fd_ >= 0) ::close(fd_);
}

int open_fd::close() {
  // The member becomes -1 first, so the destructor cannot close a number the system may have given
  // out again.
  return close_checked(std::exchange(fd_, -1));
}

}  // namespace telk::file_steps
