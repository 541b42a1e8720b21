#include "settings/in_place.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "settings/file_steps.hpp"

namespace telk::file_steps {
namespace {

// Room and the size limit for exactly the bytes to be written are asked for before a byte
// changes; this is all the guard a file we may not read back has.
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

// The old content and length back over whatever part of the new bytes went in.
void put_back(int fd, const std::string& old) {
  std::size_t ignored = 0;
  (void)write_at(fd, old, 0, ignored);
  (void)!::ftruncate(fd, static_cast<off_t>(old.size()));
  (void)::fsync(fd);
}

// A new file made where the directory takes no temporary one; a failure leaves no file.
replace_outcome create_in_place(const link_target& file, std::string_view bytes) {
  open_fd fd(open_now(file.path, O_WRONLY | O_CREAT | O_EXCL, 0666));
  if (fd.get() < 0 && errno == EEXIST) return replace_outcome::changed();
  if (fd.get() < 0) return replace_outcome::failed(failure(errno, file_step::create));
  int error = write_all(fd.get(), bytes);
  if (error == 0) error = flush(fd.get());
  if (error == 0) error = fd.close();
  if (error != 0) {
    ::unlink(file.path.c_str());
    return replace_outcome::failed(failure(error, file_step::write));
  }
  return replace_outcome::done();
}

}  // namespace

// Where the old file is longer, a 0x1A follows the new line, so until the old tail is cut off no
// reader takes it for part of the line. Any step that fails puts the whole old content and
// length back, if we could read them.
replace_outcome rewrite_in_place(const link_target& file, std::string_view bytes,
                                 const in_place_check& still_expected) {
  const auto failed = [](file_failure why) { return replace_outcome::failed(why); };
  if (!file.exists) return create_in_place(file, bytes);
  int opened = open_now(file.path, O_RDWR);
  // Write-only for us: the old bytes cannot be kept, but still nothing is cut in advance.
  if (opened < 0 && errno == EACCES) opened = open_now(file.path, O_WRONLY);
  open_fd fd(opened);
  if (fd.get() < 0) return failed(failure(errno, file_step::open_existing));
  struct stat now {};
  if (::fstat(fd.get(), &now) != 0) return failed(failure(errno, file_step::write));
  if (!S_ISREG(now.st_mode)) return failed(refusal());
  if (now.st_ino != file.status.st_ino || now.st_dev != file.status.st_dev ||
      !still_expected(fd.get()))
    return replace_outcome::changed();
  const auto old_size = static_cast<std::size_t>(now.st_size);
  std::string line(bytes);
  if (old_size > bytes.size()) line += '\x1A';
  if (int error = room_for(fd.get(), line.size(), old_size))
    return failed(failure(error, file_step::write));
  std::string old;
  const bool old_known = old_size <= file_read_limit && read_whole(fd.get(), old_size, old);
  std::size_t written = 0;
  int error = write_at(fd.get(), line, 0, written);
  if (error == 0) error = flush(fd.get());
  if (error == 0 && old_size > bytes.size() &&
      ::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0)
    error = errno;
  if (error == 0 && old_size > bytes.size()) error = flush(fd.get());
  if (error != 0) {
    if (old_known) put_back(fd.get(), old);
    return failed(failure(error, file_step::write));
  }
  if (int closing = fd.close()) {
    // The handle is gone; the old bytes go back through a new one.
    if (old_known) {
      open_fd again(open_now(file.path, O_WRONLY));
      if (again.get() >= 0 && same_file(again.get(), now)) put_back(again.get(), old);
    }
    return failed(failure(closing, file_step::write));
  }
  return replace_outcome::done();
}

}  // namespace telk::file_steps
