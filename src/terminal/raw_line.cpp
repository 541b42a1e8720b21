#include "terminal/raw_line.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "screen/sequences.hpp"
#include "terminal/ending_signals.hpp"
#include "terminal/stderr_aside.hpp"
#include "terminal/terminal.hpp"

namespace telk {
namespace {

constexpr std::size_t restore_length = 128;
// Autowrap comes back on whatever else the restore holds.
constexpr std::string_view autowrap_on = sequences::autowrap_on;

struct terminal_restore {
  char bytes[restore_length];
  std::size_t length;
};

// All the line side keeps between calls, in one place, for the handlers too.
struct line_side {
  termios original{};
  termios raw_mode{};
  int signal_pipe[2] = {-1, -1};
  // Two buffers: the one in use is never written, so a signal never reads one half-written.
  terminal_restore restores[2]{};
  std::atomic<int> restore_in_use{0};
  std::atomic<bool> given_back{false};
  // Given back for a stop; taken again only in the foreground.
  std::atomic<bool> stopped_out{false};
  std::atomic<int> window_rows{25};
  std::atomic<void (*)()> ending_hook{nullptr};
  // A stack overflow's SIGSEGV finds no stack left for its handler but this one.
  alignas(16) char crash_stack[64 * 1024];
};
line_side side;
static_assert(std::atomic<void (*)()>::is_always_lock_free);

void run_ending_hook() {
  void (*const hook)() = side.ending_hook.load();
  if (hook != nullptr) hook();
}

// The restore's bytes and the line's settings; SIGTTOU is held so that a program sent to the
// background meanwhile is not stopped halfway. Async-signal-safe: write, sigprocmask, tcsetattr.
void give_back_now() {
  const terminal_restore& restore = side.restores[side.restore_in_use.load()];
  write_all(STDOUT_FILENO, restore.bytes, restore.length);
  write_all(STDOUT_FILENO, autowrap_on.data(), autowrap_on.size());
  sigset_t ttou;
  sigset_t old;
  sigemptyset(&ttou);
  sigemptyset(&old);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old);
  tcsetattr(STDIN_FILENO, TCSADRAIN, &side.original);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void notify(char what) {
  const int saved = errno;
  [[maybe_unused]] const ssize_t n = ::write(side.signal_pipe[1], &what, 1);
  errno = saved;
}

void on_break(int) {
  notify('B');
}
void on_resize(int) {
  notify('W');
}
void on_continue(int) {
  notify('C');
}

// Column 1 of a fresh line below the editor's rows, so the shell's words start on their own.
void fresh_line_below() {
  const int row_count = side.window_rows.load();
  int row = row_count < 25 ? row_count : 25;
  char bytes[16] = {sequences::carriage_return_byte};
  std::size_t length = 1;
  for (const char c : sequences::csi) bytes[length++] = c;
  char digits[4];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + row % 10);
    row /= 10;
  } while (row > 0 && count < 4);
  while (count > 0) bytes[length++] = digits[--count];
  for (const char c : {sequences::parameter_separator, '1', sequences::cursor_position_final,
                       sequences::carriage_return_byte, sequences::line_feed_byte})
    bytes[length++] = c;
  write_all(STDOUT_FILENO, bytes, length);
}

// Termination and crashes: the terminal back first, then the signal's own default. Every
// catchable signal is held meanwhile (the handler's mask), so a second one cannot cut the
// restore short; the first one is the one the program ends by. This is the one place below the
// console that ends the process: the signal's end cannot be handed back to anyone.
void on_fatal(int signal_number) {
  run_ending_hook();
  if (!side.given_back.exchange(true)) {
    fresh_line_below();
    give_back_now();
  }
  bring_stderr_back();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
  // Held by the handler's mask until now: let it through, and it ends the process.
  sigset_t only_this;
  sigfillset(&only_this);
  sigdelset(&only_this, signal_number);
  sigprocmask(SIG_SETMASK, &only_this, nullptr);
  _exit(128 + signal_number);  // not reached: the default action ends the process
}

// exit() called from anywhere, a sound plugin's too, is one more way out: the terminal back.
void restore_at_exit() {
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  sigemptyset(&old);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  run_ending_hook();
  if (!side.given_back.exchange(true)) {
    fresh_line_below();
    give_back_now();
  }
  bring_stderr_back();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// A stop asked for from outside (Ctrl-Z typed is only a key): the terminal back, then stop.
// SIGSTOP, not SIGTSTP: the kernel discards a SIGTSTP in an orphaned process group, and the
// program would run on in a terminal it has given back. SIGCONT brings the terminal back. The
// sound needs no stop: the stopped process feeds the device nothing, and it plays on after.
void on_suspend(int) {
  const int saved = errno;
  if (!side.given_back.exchange(true)) {
    give_back_now();
    side.stopped_out.store(true);
  }
  ::raise(SIGSTOP);
  errno = saved;
}

void install(int signal_number, void (*handler)(int), int flags, bool hold_all = false) {
  struct sigaction action {};
  action.sa_handler = handler;
  if (hold_all) {
    sigfillset(&action.sa_mask);
  } else {
    sigemptyset(&action.sa_mask);
  }
  action.sa_flags = flags;
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

bool write_all(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd out{fd, POLLOUT, 0};
        ::poll(&out, 1, 100);
        continue;
      }
      return false;
    }
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

bool record_line() {
  return tcgetattr(STDIN_FILENO, &side.original) == 0;
}

speed_t recorded_input_speed() {
  return cfgetispeed(&side.original);
}

bool take_line() {
  side.raw_mode = side.original;
  // As cfmakeraw, but a line BREAK is marked (0xFF 0 0) so it can stand for Ctrl-Break.
  side.raw_mode.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | ISTRIP | INLCR | IGNCR | ICRNL |
                                                  IXON | IXOFF | IGNPAR | INPCK);
  side.raw_mode.c_iflag |= PARMRK;
  side.raw_mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  side.raw_mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  side.raw_mode.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  side.raw_mode.c_cflag |= CS8;
  side.raw_mode.c_cc[VMIN] = 1;
  side.raw_mode.c_cc[VTIME] = 0;
  if (side.signal_pipe[0] < 0 && pipe2(side.signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    return false;
  }
  // Typed-ahead keys stay queued: TCSANOW, not TCSAFLUSH.
  return tcsetattr(STDIN_FILENO, TCSANOW, &side.raw_mode) == 0;
}

void install_signal_handlers() {
  install(SIGINT, on_break, SA_RESTART);
  install(SIGQUIT, on_break, SA_RESTART);
  install(SIGWINCH, on_resize, SA_RESTART);
  install(SIGCONT, on_continue, SA_RESTART);
  install(SIGTSTP, on_suspend, SA_RESTART);
  stack_t stack{};
  stack.ss_sp = side.crash_stack;
  stack.ss_size = sizeof side.crash_stack;
  sigaltstack(&stack, nullptr);
  // Not SA_RESETHAND: a second signal that came between the kernel's reset and the
  // handler's mask would end the program at once, with the terminal still raw.
  for_each_ending_signal(
      [](int signal_number, signal_cause) { install(signal_number, on_fatal, SA_ONSTACK, true); });
  // A write to a closed pipe or socket (a sound server gone) fails with EPIPE instead.
  ::signal(SIGPIPE, SIG_IGN);
  static const bool exit_restores = std::atexit(restore_at_exit) == 0;
  (void)exit_restores;
}

int signal_fd() {
  return side.signal_pipe[0];
}

bool retake_line() {
  if (!side.stopped_out.load() || tcgetpgrp(STDIN_FILENO) != getpgrp()) return false;
  tcsetattr(STDIN_FILENO, TCSANOW, &side.raw_mode);
  side.stopped_out.store(false);
  side.given_back.store(false);
  return true;
}

bool line_stopped_out() {
  return side.stopped_out.load();
}

const std::atomic<bool>* line_stopped_out_flag() {
  return &side.stopped_out;
}

void set_restore_bytes(std::string_view bytes) {
  const int spare = 1 - side.restore_in_use.load();
  terminal_restore& restore = side.restores[spare];
  restore.length = bytes.size() < restore_length ? bytes.size() : restore_length;
  std::memcpy(restore.bytes, bytes.data(), restore.length);
  side.restore_in_use.store(spare);
}

void give_back_line() {
  if (!side.given_back.exchange(true)) give_back_now();
  bring_stderr_back();
}

void note_window_rows(int rows) {
  side.window_rows.store(rows);
}

void set_ending_hook(void (*hook)()) {
  side.ending_hook.store(hook);
}

}  // namespace telk
