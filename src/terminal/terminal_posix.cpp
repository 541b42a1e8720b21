// The real terminal: the terminal_io the console runs on, over the raw line of raw_line.cpp,
// the key reader's thread and what the environment and terminfo say of the terminal.

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>

#include "screen/sequences.hpp"
#include "terminal/exit_status.hpp"
#include "terminal/input_reader.hpp"
#include "terminal/line_speed.hpp"
#include "terminal/raw_line.hpp"
#include "terminal/stderr_aside.hpp"
#include "terminal/terminal.hpp"
#include "terminal/terminal_choice.hpp"
#include "terminal/terminal_facts.hpp"

namespace telk {
namespace {

constexpr int foreground_look_ms = 100;

// Cursor keys in normal mode and autowrap off, whenever the terminal is taken.
const std::string keys_normal_and_no_wrap =
    std::string(sequences::cursor_keys_normal) + std::string(sequences::autowrap_off);

class posix_terminal final : public terminal_io {
 public:
  posix_terminal() {
    const terminal_facts facts = terminal_facts_from_environment();
    facts_ = facts;
    refusal_ = choose_terminal(facts).refusal;
    wait_note_ = multiplexer_wait_note();
  }

  // After the terminal is taken: the terminfo look-up is slow enough for keys to be typed
  // meanwhile, which the line discipline would have changed (CR to LF) or eaten (Backspace).
  void learn() {
    add_terminfo(facts_);
    caps_ = choose_terminal(facts_).caps;
    read_size();
  }

  const std::string& refusal() const { return refusal_; }

  // Raw mode, the signals and the key reader; where one of them cannot be had (no free file
  // handle, say), the terminal is given back as it was and errno says why.
  bool start() {
    if (!record_line()) return false;
    if (take()) return true;
    const int error = errno;
    restore();
    errno = error;
    return false;
  }

  bool take() {
    escape_wait_ms_ = sequence_wait_ms(line_baud(recorded_input_speed()));
    set_restore(std::string(sequences::reset_attributes) + std::string(sequences::show_cursor));
    if (!take_line()) return false;
    // Read and timed from now on, whatever the program is busy with.
    if (!start_input_reader(STDIN_FILENO, line_stopped_out_flag())) return false;
    install_signal_handlers();
    // Cursor keys in normal mode (an earlier program may have left them in application mode),
    // where SS3 C/D can only be PuTTY's Ctrl-Right/Left; they are left so at the end.
    write(keys_normal_and_no_wrap);
    put_stderr_aside();
    return true;
  }

  void write(std::string_view bytes) override {
    // Continued in the background, the shell owns the screen: nothing is drawn until the
    // terminal is ours again (the foreground's continue repaints everything).
    if (line_stopped_out()) return;
    // Once the terminal is gone, the input side ends the run.
    if (!output_gone_) output_gone_ = !write_all(STDOUT_FILENO, bytes.data(), bytes.size());
  }

  input_event wait_input(std::string& bytes, int timeout_ms, bool keys_wanted) override {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      // Stopped and continued in the background, the keys wait for the foreground (a read
      // would stop the program again). A shell's fg sends no continue to a job that runs,
      // so the foreground is looked for now and then.
      const bool away = line_stopped_out();
      int wait = timeout_ms;
      if (away && (wait < 0 || wait > foreground_look_ms)) wait = foreground_look_ms;
      pollfd fds[2] = {{signal_fd(), POLLIN, 0}, {input_reader_fd(), POLLIN, 0}};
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
        if (::read(signal_fd(), &what, 1) == 1) {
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
  std::string long_wait_note() const override { return wait_note_; }
  int escape_wait_ms() const override { return escape_wait_ms_; }
  std::chrono::steady_clock::time_point arrival() const override { return arrival_; }

  void set_restore(std::string_view bytes) override { set_restore_bytes(bytes); }

  void restore() override {
    // A signal now waits for the restore to end, then ends the program as it would have.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    sigemptyset(&old);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    stop_input_reader();
    give_back_line();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

 private:
  void read_size() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
      rows_ = size.ws_row;
      columns_ = size.ws_col;
      note_window_rows(rows_);
      return;
    }
    rows_ = size_from_environment("LINES", 25);
    columns_ = size_from_environment("COLUMNS", 80);
    note_window_rows(rows_);
  }

  // Back from a stop: raw mode again when we are in the foreground, and the size anew, since
  // a resize may have passed unseen.
  void resume() {
    if (retake_line()) write(keys_normal_and_no_wrap);
    read_size();
  }

  terminal_facts facts_;
  std::string refusal_;
  std::string wait_note_;
  terminal_caps caps_;
  std::chrono::steady_clock::time_point arrival_;
  int rows_ = 25;
  int columns_ = 80;
  bool output_gone_ = false;
  int escape_wait_ms_ = esc_timeout_ms;
};

}  // namespace

terminal_opening open_posix_terminal() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    return {nullptr, terminal_failure{usage_status,
                                      "telk-cfg: standard input and output must be a terminal"}};
  }
  static posix_terminal terminal;
  // Before raw mode and before the settings file: nothing has been touched.
  if (!terminal.refusal().empty())
    return {nullptr, terminal_failure{usage_status, terminal.refusal()}};
  if (!terminal.start()) {
    // A terminal it is, but the program cannot take it: nothing has been read or written.
    return {nullptr, terminal_failure{failure_status,
                                      std::string("telk-cfg: the terminal cannot be taken: ") +
                                          std::strerror(errno) + "; nothing was read or written"}};
  }
  terminal.learn();
  return {&terminal, std::nullopt};
}

}  // namespace telk
