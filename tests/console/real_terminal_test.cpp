// The console on a real pseudo-terminal, in a child process: what raw mode does to the line's
// settings, and what the terminal gets back on the ways out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>

#include "console/console.hpp"

namespace telk {
namespace {

struct pty_pair {
  int master = -1;
  int slave = -1;  // the test's own handle, so the line's settings can be read
  std::string name;
  pty_pair() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    name = ::ptsname(master);
    slave = ::open(name.c_str(), O_RDWR | O_NOCTTY);
  }
  ~pty_pair() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
  pty_pair(const pty_pair&) = delete;
  pty_pair& operator=(const pty_pair&) = delete;
};

struct run_result {
  pid_t pid = -1;
  int ready = -1;  // the child writes one byte here once it waits for keys
};

// The console opened on the given lines (input, output) in a child of its own session; once it
// is up, the child does `then` (waits for a key unless told otherwise).
run_result start_console(
    const std::string& input, const std::string& output,
    const std::function<void(int ready)>& then = [](int) { (void)await_key(); }) {
  int ready[2];
  if (::pipe(ready) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Nothing of the test's own: a master still open here would keep a line from hanging up.
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != ready[1]) ::close(fd);
    ::setsid();
    const int in = ::open(input.c_str(), O_RDWR | O_NOCTTY);
    const int out = ::open(output.c_str(), O_RDWR | O_NOCTTY);
    const int null = ::open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || null < 0) ::_exit(90);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(null, 2);
    ::setenv("TERM", "xterm-256color", 1);
    ::setenv("LANG", "C.UTF-8", 1);
    ::unsetenv("LC_ALL");
    OPEN_CONSOLE();
    flush_screen();
    (void)!::write(ready[1], "R", 1);
    then(ready[1]);
    ::_exit(91);
  }
  ::close(ready[1]);
  return {pid, ready[0]};
}

// Reads the screen side until `done` says so, so the child never blocks on a full line. A child
// that never gets there is a fault: after a minute the test stops looking.
std::string drain(int master, const std::function<bool()>& done) {
  std::string got;
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "the program never got there";
      break;
    }
    pollfd fd{master, POLLIN, 0};
    if (::poll(&fd, 1, 100) > 0) {
      char chunk[4096];
      const ssize_t n = ::read(master, chunk, sizeof chunk);
      if (n > 0) got.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // The kernel hands a write on to this side a moment later: what was written before `done`
  // has come once the line has been quiet for a while.
  for (pollfd fd{master, POLLIN, 0}; ::poll(&fd, 1, 200) > 0;) {
    char chunk[4096];
    const ssize_t n = ::read(master, chunk, sizeof chunk);
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return got;
}

bool ready_said(int ready) {
  pollfd fd{ready, POLLIN, 0};
  if (::poll(&fd, 1, 0) <= 0) return false;
  char c = 0;
  return ::read(ready, &c, 1) >= 0;
}

// A child that did not end on its own leaves no process behind.
void finish(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// True once the child has ended; its status then in `status`.
bool ended(pid_t pid, int& status) {
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

// Raw mode changes how bytes are taken, never the line itself: its speed, its receiver, its
// modem control stay; a serial terminal would hang up at start without them.
TEST(RealTerminal, RawModeKeepsTheLinesOwnSettings) {
  pty_pair pty;
  ASSERT_GE(pty.slave, 0);
  termios line{};
  ASSERT_EQ(::tcgetattr(pty.slave, &line), 0);
  ::cfsetispeed(&line, B9600);
  ::cfsetospeed(&line, B9600);
  line.c_cflag |= CREAD | CLOCAL | HUPCL;
  line.c_lflag |= ICANON | ECHO | ISIG;
  ASSERT_EQ(::tcsetattr(pty.slave, TCSANOW, &line), 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);

  const run_result run = start_console(pty.name, pty.name);
  ASSERT_GT(run.pid, 0);
  drain(pty.master, [&] { return ready_said(run.ready); });
  termios during{};
  ASSERT_EQ(::tcgetattr(pty.slave, &during), 0);
  ::kill(run.pid, SIGTERM);
  int status = -1;  // neither exited nor signalled until it ends
  const std::string after_words = drain(pty.master, [&] { return ended(run.pid, status); });
  ::close(run.ready);
  if (!WIFEXITED(status) && !WIFSIGNALED(status)) finish(run.pid);
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave, &after), 0);

  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);  // raw indeed
  EXPECT_EQ(::cfgetispeed(&during), ::cfgetispeed(&before));
  EXPECT_EQ(::cfgetospeed(&during), ::cfgetospeed(&before));
  constexpr tcflag_t line_flags = CREAD | CLOCAL | HUPCL | CBAUD;
  EXPECT_EQ(during.c_cflag & line_flags, before.c_cflag & line_flags);
  EXPECT_EQ(during.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  // And all of it is given back at the end.
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_NE(after_words.find("\x1b[?25h"), std::string::npos);
}

// Keyboard and screen on separate lines: when the keyboard's line goes, the screen still gets
// its cursor and line wrap back.
TEST(RealTerminal, LostInputStillGivesTheScreenBack) {
  pty_pair keyboard;
  pty_pair screen;
  ASSERT_GE(keyboard.slave, 0);
  ASSERT_GE(screen.slave, 0);
  const run_result run = start_console(keyboard.name, screen.name);
  ASSERT_GT(run.pid, 0);
  const std::string first = drain(screen.master, [&] { return ready_said(run.ready); });
  ASSERT_NE(first.find("\x1b[?25l"), std::string::npos);  // the cursor hidden while it runs
  ::close(keyboard.slave);
  keyboard.slave = -1;
  ::close(keyboard.master);  // the keyboard's line hangs up
  keyboard.master = -1;
  int status = -1;
  const std::string last = drain(screen.master, [&] { return ended(run.pid, status); });
  ::close(run.ready);
  if (!WIFEXITED(status) && !WIFSIGNALED(status)) finish(run.pid);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(last.find("\x1b[?25h"), std::string::npos) << last;
  EXPECT_NE(last.find("\x1b[?7h"), std::string::npos) << last;
}

// The line's settings now, to compare with those it had before the program took it.
std::string line_settings(int fd) {
  termios now{};
  if (::tcgetattr(fd, &now) != 0) return "none";
  return std::to_string(now.c_iflag) + " " + std::to_string(now.c_oflag) + " " +
         std::to_string(now.c_lflag) + " " + std::to_string(now.c_cflag);
}

// The deepest a call chain can go: each call holds a page the compiler cannot take away.
[[gnu::noinline]] int overflow(int depth) {
  volatile char page[4096];
  page[0] = static_cast<char>(depth);
  const int deeper = depth < (1 << 30) ? overflow(depth + 1) : 0;
  return deeper + page[0];
}

// A program's own fault ends it as the fault does, but first gives the terminal back: also a
// stack overflow, whose handler has no stack left but its own, and a write to a pipe nobody
// reads (a sound server gone), which is a failed write and no end at all.
TEST(RealTerminal, FaultsGiveTheTerminalBack) {
  const struct {
    const char* what;
    std::function<void(int)> fault;
    bool survives;
    int signal_number;
  } cases[] = {
      {"stack overflow",
       [](int) {
         // A bounded stack, whatever the shell's limit, and no core file of it.
         const rlimit stack{8 << 20, 8 << 20};
         const rlimit no_core{0, 0};
         ::setrlimit(RLIMIT_STACK, &stack);
         ::setrlimit(RLIMIT_CORE, &no_core);
         (void)overflow(0);
       },
       false, SIGSEGV},
      {"write to a closed pipe",
       [](int ready) {
         int gone[2];
         if (::pipe(gone) != 0) ::_exit(92);
         ::close(gone[0]);
         if (::write(gone[1], "x", 1) < 0 && errno == EPIPE) (void)!::write(ready, "P", 1);
         (void)await_key();
       },
       true, SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pty_pair pty;
    ASSERT_GE(pty.slave, 0);
    const std::string before = line_settings(pty.slave);
    const run_result run = start_console(pty.name, pty.name, c.fault);
    ASSERT_GT(run.pid, 0);
    // All the child writes, from its first frame on: a fault may come before the line settles.
    std::string seen = drain(pty.master, [&] { return ready_said(run.ready); });
    int status = -1;
    if (c.survives) {
      // Still at work, and said so: the write failed, the program went on.
      std::string said;
      seen += drain(pty.master, [&] {
        char got = 0;
        pollfd fd{run.ready, POLLIN, 0};
        if (::poll(&fd, 1, 0) > 0 && ::read(run.ready, &got, 1) == 1) said += got;
        return !said.empty() || ended(run.pid, status);
      });
      EXPECT_EQ(said, "P");
      ::kill(run.pid, SIGTERM);
    }
    seen += drain(pty.master, [&] { return status != -1 || ended(run.pid, status); });
    ::close(run.ready);
    if (!WIFEXITED(status) && !WIFSIGNALED(status)) finish(run.pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number) << status;
    EXPECT_EQ(line_settings(pty.slave), before);
    EXPECT_NE(seen.find("\x1b[?25h"), std::string::npos) << seen;
  }
}

// Stopped from outside, the terminal is given back; ended while stopped (a shell's kill %1:
// SIGTERM, then SIGCONT), it is not given back a second time over what the shell has written.
TEST(RealTerminal, AnEndWhileStoppedWritesNothingMore) {
  pty_pair pty;
  ASSERT_GE(pty.slave, 0);
  const std::string before = line_settings(pty.slave);
  const run_result run = start_console(pty.name, pty.name);
  ASSERT_GT(run.pid, 0);
  drain(pty.master, [&] { return ready_said(run.ready); });
  ::kill(run.pid, SIGTSTP);
  int status = -1;
  bool stopped = false;
  const std::string at_stop = drain(pty.master, [&] {
    stopped = ::waitpid(run.pid, &status, WUNTRACED | WNOHANG) == run.pid && WIFSTOPPED(status);
    return stopped || (status != -1 && !WIFSTOPPED(status));
  });
  ASSERT_TRUE(stopped) << status;
  EXPECT_EQ(line_settings(pty.slave), before);
  EXPECT_NE(at_stop.find("\x1b[?25h"), std::string::npos) << at_stop;
  ::kill(run.pid, SIGTERM);
  ::kill(run.pid, SIGCONT);
  status = -1;
  const std::string after = drain(pty.master, [&] { return ended(run.pid, status); });
  ::close(run.ready);
  if (!WIFEXITED(status) && !WIFSIGNALED(status)) finish(run.pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(after, "");
  EXPECT_EQ(line_settings(pty.slave), before);
}

}  // namespace
}  // namespace telk
