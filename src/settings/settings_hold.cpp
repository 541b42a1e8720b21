#include "settings/settings_hold.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "settings/config.hpp"

namespace telk {
namespace {

// The abstract name: a NUL, then text; its length is part of the address.
socklen_t hold_address(const char* directory, sockaddr_un& address) {
  struct stat status {};
  if (::stat(directory, &status) != 0) return 0;
  address = {};
  address.sun_family = AF_UNIX;
  const int length =
      std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "telk-cfg/%llx/%llx",
                    static_cast<unsigned long long>(status.st_dev),
                    static_cast<unsigned long long>(status.st_ino));
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 +
                                static_cast<std::size_t>(length));
}

// Who listens on the name. The holder never accepts; the connection waits in its queue, which
// is long enough for any number of editors turned away.
settings_holder ask_holder(const sockaddr_un& address, socklen_t length) {
  settings_holder holder;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return holder;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 ||
      errno == EINPROGRESS) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0) {
      holder.pid = credentials.pid;
      holder.uid = credentials.uid;
      holder.known = true;
    }
  }
  ::close(fd);
  return holder;
}

}  // namespace

settings_hold::settings_hold(const char* directory) {
  sockaddr_un address{};
  const socklen_t length = hold_address(directory, address);
  if (length == 0) return;  // the directory cannot be named: the file cannot be opened either
  // A holder that ends between our two steps frees the name; then it is ours to take.
  for (int attempt = 0; attempt < 3; ++attempt) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;  // no Unix sockets here: edit without the hold rather than not at all
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
        ::listen(fd_, SOMAXCONN) == 0)
      return;
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    if (error != EADDRINUSE) return;
    holder = ask_holder(address, length);
    if (holder->known) return;
  }
}

settings_hold::~settings_hold() {
  if (fd_ >= 0) ::close(fd_);
}

std::string already_open_words(const settings_holder& holder) {
  const std::string open_in = std::string(settings_file) + " is already open in ";
  if (!holder.known) return open_in + "another process";
  std::string user = std::to_string(holder.uid);
  if (const passwd* entry = ::getpwuid(holder.uid)) user = entry->pw_name;
  const std::string process =
      holder.pid > 0 ? "process " + std::to_string(holder.pid) : "a process of another container";
  return open_in + process + " (user " + user + ")";
}

}  // namespace telk
