#include "terminal/stderr_aside.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace telk {
namespace {

// The terminal's standard error while it is aside; -1 when nothing is held.
std::atomic<int> held{-1};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

void put_stderr_aside() {
  if (held.load() >= 0 || !isatty(STDERR_FILENO)) return;
  const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0) return;
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0 || dup2(null, STDERR_FILENO) < 0) {
    if (null >= 0) close(null);
    close(saved);
    return;
  }
  close(null);
  held.store(saved);
}

void bring_stderr_back() {
  const int saved = held.exchange(-1);
  if (saved < 0) return;
  dup2(saved, STDERR_FILENO);
  close(saved);
}

}  // namespace telk
