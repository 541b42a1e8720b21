#include "settings/link_policy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "settings/file_steps.hpp"

namespace telk::file_steps {
namespace {

constexpr int link_hops = 40;

std::string join(const std::string& done, const std::string& part) {
  if (done.empty()) return part;
  std::string path = done;
  if (path.back() != '/') path += '/';
  path += part;
  return path;
}

// Only our own links and root's are trusted: another user's link could aim a root-run editor at
// any file of the system.
bool may_follow(const struct stat& link_status) {
  return link_status.st_uid == ::geteuid() || link_status.st_uid == 0;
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

}  // namespace

// Follows the name step by step to the file it means, so links stay links; every link met on
// the way, the directories' too, must be one we may follow.
int resolve(const std::string& name, link_target& out) {
  out = {};
  std::string done;  // the path so far, free of links
  std::string rest = name;
  int hops = 0;
  for (;;) {
    if (!rest.empty() && rest.front() == '/') {
      done.assign(1, '/');
      const auto first = rest.find_first_not_of('/');
      rest = first == std::string::npos ? std::string() : rest.substr(first);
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
      if (++hops > link_hops) return ELOOP;
      std::string link(static_cast<std::size_t>(status.st_size) + 256, '\0');
      const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
      if (length < 0) return errno;
      if (static_cast<std::size_t>(length) >= link.size()) return ENAMETOOLONG;
      link.resize(static_cast<std::size_t>(length));
      if (link.empty()) return ENOENT;
      if (!last) {
        link += '/';
        link += rest;
      }
      rest = std::move(link);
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

int enter_directory(const std::string& name, bool& planted) {
  link_target directory;
  const int error = resolve(name, directory);
  planted = directory.planted;
  if (error != 0) return error;
  if (!directory.exists) return ENOENT;
  if (!S_ISDIR(directory.status.st_mode)) return ENOTDIR;
  if (::chdir(directory.path.c_str()) != 0) return errno;
  // A step swapped for a link between the walk and the change is caught here.
  struct stat entered {};
  if (::stat(".", &entered) != 0) return errno;
  if (entered.st_dev != directory.status.st_dev || entered.st_ino != directory.status.st_ino) {
    planted = true;
    return EACCES;
  }
  return 0;
}

file_failure refusal() {
  return failure(EACCES, file_step::open_existing);
}

std::optional<file_failure> refuse_kind(const link_target& file) {
  if (!file.exists || S_ISREG(file.status.st_mode)) return std::nullopt;
  if (S_ISDIR(file.status.st_mode)) return failure(EISDIR, file_step::open_existing);
  return refusal();
}

std::optional<file_failure> refuse_writing(const link_target& file) {
  if (auto refused = refuse_kind(file)) return refused;
  // No write bit at all is the operator's read-only mark; a rename would pass it even for root.
  if ((file.status.st_mode & 0222) == 0) return failure(EACCES, file_step::open_existing);
  if (::faccessat(AT_FDCWD, file.path.c_str(), W_OK, AT_EACCESS) != 0)
    return failure(errno, file_step::open_existing);
  if (locked_by_another(file.path)) return failure(EAGAIN, file_step::open_existing);
  return std::nullopt;
}

}  // namespace telk::file_steps
