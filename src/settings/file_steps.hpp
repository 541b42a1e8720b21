#pragma once
// The settings side's small file steps. Its one error convention: a step gives the system's
// error number, 0 for success; only the entry points turn it into words (file_failure).

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "settings/config.hpp"
#include "settings/failure_words.hpp"

namespace telk::file_steps {

// As much of a file as the settings side ever reads or copies.
inline constexpr std::size_t file_read_limit = settings_read_limit;

file_failure failure(int error, file_step at);

// Opens without waiting for the other end of a pipe; never adopts a terminal as the controlling
// one, never follows a link in the last step. -1 and errno on failure.
int open_now(const std::string& path, int flags, mode_t mode = 0);

// The open file is still the one that was looked at: a regular file of the same inode.
bool same_file(int fd, const struct stat& seen);

int write_all(int fd, std::string_view bytes);
// Writes at an offset; `done` counts the bytes that reached the file even when it fails.
int write_at(int fd, std::string_view bytes, off_t offset, std::size_t& done);
// Devices and some file systems cannot flush; that is no failure of the save.
int flush(int fd);
// Linux frees the handle even when close is interrupted, and the bytes were flushed before.
int close_checked(int fd);
// A whole file of `size` bytes from its start; false where it cannot all be read.
bool read_whole(int fd, std::size_t size, std::string& bytes);

// The directory part of a path with its slash, or empty for the current directory.
std::string directory_of(const std::string& path);

// A descriptor closed on every way out; the way that succeeds closes it checked.
class open_fd {
 public:
  explicit open_fd(int fd) : fd_(fd) {}
  ~open_fd();
  open_fd(const open_fd&) = delete;
  open_fd& operator=(const open_fd&) = delete;
  int get() const { return fd_; }
  int close();

 private:
  int fd_;
};

}  // namespace telk::file_steps
