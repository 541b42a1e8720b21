/*
 * Runs each test body in a forked child that points descriptor 2 at a pseudo-terminal or a pipe,
 * calls the functions under test around some writes, then reads the other end. The child turns
 * what arrived into an exit status, which the parent compares with 0.
 */
#include "terminal/stderr_aside.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace telk {
namespace {

// The child still holds the writing end open, so no end of file comes; 200 ms of silence ends the
// reading instead.
std::string drain(int fd) {
  std::string got;
  char block[256];
  pollfd in{fd, POLLIN, 0};
  while (poll(&in, 1, 200) > 0) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n <= 0) break;
    got.append(block, static_cast<std::size_t>(n));
  }
  return got;
}

void say(const char* text) {
  [[maybe_unused]] const ssize_t n =
      write(STDERR_FILENO, text, std::char_traits<char>::length(text));
}

// In a child, since standard error itself is moved; the body's result is the exit status.
template <typename body_type>
int in_child(body_type body) {
  const pid_t pid = fork();
  // _exit skips the exit handlers and stdio buffers copied from the parent, which would otherwise
  // run or be flushed twice.
  if (pid == 0) _exit(body());
  int status = -1;
  waitpid(pid, &status, 0);
  // 100 stands for a child that did not exit normally, apart from the bodies' own 0, 1, 10 and 11.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(StderrAside, ATerminalsStandardErrorIsAsideUntilBroughtBack) {
  EXPECT_EQ(in_child([] {
              const int master = posix_openpt(O_RDWR | O_NOCTTY);
              if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 10;
              const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
              if (slave < 0 || dup2(slave, STDERR_FILENO) < 0) return 11;
              put_stderr_aside();
              put_stderr_aside();  // a second call must not lose the terminal
              say("library noise ");
              bring_stderr_back();
              bring_stderr_back();
              say("after the restore");
              return drain(master) == "after the restore" ? 0 : 1;
            }),
            0);
}

TEST(StderrAside, ARedirectedStandardErrorIsLeftAlone) {
  EXPECT_EQ(in_child([] {
              int pipe_fds[2];
              if (pipe(pipe_fds) != 0 || dup2(pipe_fds[1], STDERR_FILENO) < 0) return 10;
              put_stderr_aside();
              say("kept ");
              bring_stderr_back();
              say("too");
              return drain(pipe_fds[0]) == "kept too" ? 0 : 1;
            }),
            0);
}

}  // namespace
}  // namespace telk
