// The real terminal: raw mode for the run, given back on every way out, signals turned into
// input events, and the terminal's size and abilities.

#include <dlfcn.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "keyboard/keys.hpp"
#include "screen/sequences.hpp"
#include "sound/sound.hpp"
#include "terminal/ending_signals.hpp"
#include "terminal/exit_status.hpp"
#include "terminal/input_reader.hpp"
#include "terminal/line_speed.hpp"
#include "terminal/stderr_aside.hpp"
#include "terminal/terminal.hpp"
#include "terminal/terminal_choice.hpp"
#include "terminal/terminfo_entry.hpp"

namespace telk {
namespace {

constexpr std::size_t restore_length = 128;
constexpr int foreground_look_ms = 100;
// Autowrap comes back on whatever else the restore holds.
constexpr std::string_view autowrap_on = sequences::autowrap_on;

// Cursor keys in normal mode and autowrap off, whenever the terminal is taken.
const std::string keys_normal_and_no_wrap =
    std::string(sequences::cursor_keys_normal) + std::string(sequences::autowrap_off);

// The bytes that give the terminal back.
struct terminal_restore {
  char bytes[restore_length];
  std::size_t length;
};

// All the terminal side keeps between calls, in one place. The signal handlers read it too:
// what they read changes only through lock-free atomics, or before they are installed.
struct terminal_side {
  termios original{};
  termios raw_mode{};
  int signal_pipe[2] = {-1, -1};
  // Two restore buffers, so a signal never reads one half-written.
  terminal_restore restores[2]{};
  std::atomic<int> restore_in_use{0};
  std::atomic<bool> given_back{false};
  // The terminal was given back for a stop; it is taken again only in the foreground.
  std::atomic<bool> stopped_out{false};
  // The window's height, for the line the shell gets after an end by a signal.
  std::atomic<int> window_rows{25};
  // A crash from a stack overflow still needs a stack for its handler.
  alignas(16) char crash_stack[64 * 1024];
};
terminal_side side;

// False when the terminal is gone. Async-signal-safe.
bool write_all_raw(const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd out{STDOUT_FILENO, POLLOUT, 0};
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

// Async-signal-safe: only write, sigprocmask and tcsetattr.
void give_back_terminal() {
  const terminal_restore& restore = side.restores[side.restore_in_use.load()];
  write_all_raw(restore.bytes, restore.length);
  write_all_raw(autowrap_on.data(), autowrap_on.size());
  sigset_t ttou;
  sigset_t old;
  sigemptyset(&ttou);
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
  write_all_raw(bytes, length);
}

// Termination and crashes: the terminal back first, then the signal's own default. Every
// catchable signal is held meanwhile (the handler's mask), so a second one cannot cut the
// restore short; the first one is the one the program ends by.
void on_fatal(int signal_number) {
  stop_sound_now();
  if (!side.given_back.exchange(true)) {
    fresh_line_below();
    give_back_terminal();
  }
  bring_stderr_back();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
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
  pthread_sigmask(SIG_BLOCK, &all, &old);
  stop_sound_now();
  if (!side.given_back.exchange(true)) {
    fresh_line_below();
    give_back_terminal();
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
    give_back_terminal();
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

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// A file of at most 32 KiB (a compiled terminfo entry's limit), read whole; false where it
// cannot be opened or is larger.
bool read_small_file(const std::string& path, std::string& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  char buffer[32768 + 1];
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (got == sizeof buffer) break;
  }
  ::close(fd);
  if (got == 0 || got == sizeof buffer) return false;
  bytes.assign(buffer, got);
  return true;
}

// What terminfo says of a capability: 1 has it, 0 lacks it, -1 unknown.
struct terminfo_library {
  int repeat = -1;
  int erase_characters = -1;
  int back_colour_erase = -1;
  int cursor_colour = -1;
};

// The entry file read by us where it is found whole; the library only where it is not (a
// hashed database, an entry we cannot read).
std::optional<terminfo_library> read_terminfo_file() {
  const auto term = environment("TERM");
  if (!term) return std::nullopt;
  for (const std::string& path : terminfo_paths(
           *term, {environment("TERMINFO"), environment("HOME"), environment("TERMINFO_DIRS")})) {
    std::string bytes;
    if (!read_small_file(path, bytes)) continue;
    const std::optional<terminfo_caps> caps = parse_terminfo(bytes);
    if (!caps) return std::nullopt;
    return terminfo_library{caps->repeat, caps->erase_characters, caps->back_colour_erase,
                            caps->cursor_colour};
  }
  return std::nullopt;
}

terminfo_library read_terminfo() {
  if (const auto from_file = read_terminfo_file()) return *from_file;
  terminfo_library info;
  void* library = dlopen("libtinfo.so.6", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) library = dlopen("libncursesw.so.6", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return info;
  using setupterm_fn = int (*)(const char*, int, int*);
  using tigetstr_fn = char* (*)(const char*);
  using tigetflag_fn = int (*)(const char*);
  auto* setup = reinterpret_cast<setupterm_fn>(dlsym(library, "setupterm"));
  auto* get = reinterpret_cast<tigetstr_fn>(dlsym(library, "tigetstr"));
  auto* flag = reinterpret_cast<tigetflag_fn>(dlsym(library, "tigetflag"));
  int status = 0;
  if (setup != nullptr && get != nullptr && flag != nullptr &&
      setup(nullptr, STDOUT_FILENO, &status) == 0) {
    auto has = [&](const char* name) {
      char* value = get(name);
      return value != nullptr && value != reinterpret_cast<char*>(-1) ? 1 : 0;
    };
    info.repeat = has("rep");
    info.erase_characters = has("ech");
    info.cursor_colour = has("Cs");
    const int bce = flag("bce");
    info.back_colour_erase = bce < 0 ? -1 : bce;
  }
  return info;
}

// A window size from the environment, read as atoi reads it (blanks and a plus sign before the
// digits, anything after them left), but a number too large for an int is no size either.
int size_from_environment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  std::string_view value(text);
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) {
    value.remove_prefix(1);
  }
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  int number = 0;
  const auto result = std::from_chars(value.data(), value.data() + value.size(), number);
  return result.ec == std::errc{} && number > 0 ? number : fallback;
}

class posix_terminal final : public terminal_io {
 public:
  posix_terminal() {
    const terminal_facts facts = terminal_facts_from_environment();
    facts_ = facts;
    refusal_ = choose_terminal(facts).refusal;
  }

  // After the terminal is taken: the terminfo look-up is slow enough for keys to be typed
  // meanwhile, which the line discipline would have changed (CR to LF) or eaten (Backspace).
  void learn() {
    const terminfo_library info = read_terminfo();
    facts_.repeat = info.repeat;
    facts_.erase_characters = info.erase_characters;
    facts_.back_colour_erase = info.back_colour_erase;
    facts_.cursor_colour = info.cursor_colour;
    caps_ = choose_terminal(facts_).caps;
    read_size();
  }

  const std::string& refusal() const { return refusal_; }

  // Raw mode, the signals and the key reader; where one of them cannot be had (no free file
  // handle, say), the terminal is given back as it was and errno says why.
  bool start() {
    if (tcgetattr(STDIN_FILENO, &side.original) != 0) return false;
    if (take()) return true;
    const int error = errno;
    restore();
    errno = error;
    return false;
  }

  bool take() {
    escape_wait_ms_ = sequence_wait_ms(line_baud(cfgetispeed(&side.original)));
    side.raw_mode = side.original;
    // As cfmakeraw, but a line BREAK is marked (0xFF 0 0) so it can stand for Ctrl-Break.
    side.raw_mode.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | ISTRIP | INLCR | IGNCR |
                                                    ICRNL | IXON | IXOFF | IGNPAR | INPCK);
    side.raw_mode.c_iflag |= PARMRK;
    side.raw_mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    side.raw_mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    side.raw_mode.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    side.raw_mode.c_cflag |= CS8;
    side.raw_mode.c_cc[VMIN] = 1;
    side.raw_mode.c_cc[VTIME] = 0;
    if (pipe2(side.signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    set_restore(std::string(sequences::reset_attributes) + std::string(sequences::show_cursor));
    // Typed-ahead keys stay queued: TCSANOW, not TCSAFLUSH.
    if (tcsetattr(STDIN_FILENO, TCSANOW, &side.raw_mode) != 0) return false;
    // Read and timed from now on, whatever the program is busy with.
    if (!start_input_reader(STDIN_FILENO, &side.stopped_out)) return false;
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
    for_each_ending_signal([](int signal_number, signal_cause) {
      install(signal_number, on_fatal, SA_ONSTACK, true);
    });
    ::signal(SIGPIPE, SIG_IGN);
    static const bool exit_restores = std::atexit(restore_at_exit) == 0;
    (void)exit_restores;
    // Cursor keys in normal mode (an earlier program may have left them in application mode),
    // where SS3 C/D can only be PuTTY's Ctrl-Right/Left; they are left so at the end.
    write(keys_normal_and_no_wrap);
    put_stderr_aside();
    return true;
  }

  void write(std::string_view bytes) override {
    // Continued in the background, the shell owns the screen: nothing is drawn until the
    // terminal is ours again (the foreground's continue repaints everything).
    if (side.stopped_out.load()) return;
    // Once the terminal is gone, the input side ends the run.
    if (!output_gone_) output_gone_ = !write_all_raw(bytes.data(), bytes.size());
  }

  input_event wait_input(std::string& bytes, int timeout_ms, bool keys_wanted) override {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      // Stopped and continued in the background, the keys wait for the foreground (a read
      // would stop the program again). A shell's fg sends no continue to a job that runs,
      // so the foreground is looked for now and then.
      const bool away = side.stopped_out.load();
      int wait = timeout_ms;
      if (away && (wait < 0 || wait > foreground_look_ms)) wait = foreground_look_ms;
      pollfd fds[2] = {{side.signal_pipe[0], POLLIN, 0}, {input_reader_fd(), POLLIN, 0}};
      const int count = ::poll(fds, keys_wanted && !away ? 2 : 1, wait);
      if (count < 0) {
        if (errno == EINTR) continue;
        return input_event::ended;
      }
      if (count == 0) {
        if (away && tcgetpgrp(STDIN_FILENO) == getpgrp()) {
          resume();
          return input_event::resumed;
        }
        if (away && (timeout_ms < 0 || clock::now() < deadline)) continue;
        return input_event::none;
      }
      if ((fds[0].revents & POLLIN) != 0) {
        char what = 0;
        if (::read(side.signal_pipe[0], &what, 1) == 1) {
          switch (what) {
            case 'B':
              return input_event::ctrl_break;
            case 'W':
              read_size();
              return input_event::resize;
            case 'C':
              resume();
              return input_event::resumed;
            default:
              break;
          }
        }
      }
      if (keys_wanted && !away && fds[1].revents != 0) {
        input_piece piece;
        if (take_input_piece(piece)) {
          bytes += piece.bytes;
          arrival_ = piece.arrival;
          return input_event::bytes;
        }
        if (input_ended()) return input_event::ended;
      }
      if (timeout_ms == 0) return input_event::none;
    }
  }

  terminal_caps caps() const override { return caps_; }
  // Keys come as UTF-8 unless the terminal is a code page 437 one: a locale that says neither
  // is most often one that did not travel over SSH, in front of a UTF-8 terminal.
  bool utf8_input() const override { return caps_.glyphs != glyph_mode::cp437; }
  int row_count() const override { return rows_; }
  int column_count() const override { return columns_; }
  bool is_real() const override { return true; }
  int escape_wait_ms() const override { return escape_wait_ms_; }
  std::chrono::steady_clock::time_point arrival() const override { return arrival_; }

  void set_restore(std::string_view bytes) override {
    const int spare = 1 - side.restore_in_use.load();
    terminal_restore& restore = side.restores[spare];
    restore.length = bytes.size() < restore_length ? bytes.size() : restore_length;
    std::memcpy(restore.bytes, bytes.data(), restore.length);
    side.restore_in_use.store(spare);
  }

  void restore() override {
    // A signal now waits for the restore to end, then ends the program as it would have.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    stop_input_reader();
    if (!side.given_back.exchange(true)) give_back_terminal();
    bring_stderr_back();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

 private:
  void read_size() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
      rows_ = size.ws_row;
      columns_ = size.ws_col;
      side.window_rows.store(rows_);
      return;
    }
    rows_ = size_from_environment("LINES", 25);
    columns_ = size_from_environment("COLUMNS", 80);
    side.window_rows.store(rows_);
  }

  // Back from a stop: raw mode again when we are in the foreground, and the size anew, since
  // a resize may have passed unseen.
  void resume() {
    if (side.stopped_out.load() && tcgetpgrp(STDIN_FILENO) == getpgrp()) {
      tcsetattr(STDIN_FILENO, TCSANOW, &side.raw_mode);
      side.stopped_out.store(false);
      side.given_back.store(false);
      write(keys_normal_and_no_wrap);
    }
    read_size();
  }

  terminal_facts facts_;
  std::string refusal_;
  terminal_caps caps_;
  std::chrono::steady_clock::time_point arrival_;
  int rows_ = 25;
  int columns_ = 80;
  bool output_gone_ = false;
  int escape_wait_ms_ = esc_timeout_ms;
};

}  // namespace

terminal_facts terminal_facts_from_environment() {
  terminal_facts facts;
  facts.term = environment("TERM");
  facts.telk_charset = environment("TELK_CHARSET");
  facts.colorterm = environment("COLORTERM");
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const std::optional<std::string> value = environment(name);
    if (value && !value->empty()) {
      facts.locale_name = *value;
      break;
    }
  }
  facts.locale_loaded = std::setlocale(LC_CTYPE, "") != nullptr;
  if (facts.locale_loaded) facts.codeset = nl_langinfo(CODESET);
  return facts;
}

terminal_io* open_posix_terminal() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return nullptr;
  static posix_terminal terminal;
  if (!terminal.refusal().empty()) {
    // Before raw mode and before the settings file: nothing has been touched.
    std::fprintf(stderr, "%s\n", terminal.refusal().c_str());
    std::exit(usage_status);
  }
  if (!terminal.start()) {
    // A terminal it is, but the program cannot take it: nothing has been read or written.
    std::fprintf(stderr,
                 "telk-cfg: the terminal cannot be taken: %s; nothing was read or written\n",
                 std::strerror(errno));
    std::exit(failure_status);
  }
  terminal.learn();
  return &terminal;
}

}  // namespace telk
