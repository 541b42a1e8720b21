// The editor's benchmark: runs the real telk-cfg in an 80 x 25 pseudo-terminal, drives it
// through a fixed script, records every byte it writes and when, and prints one table: the
// bytes of each step beside an ncurses program painting the same screens and beside a lower
// bound, the start-up time, key-to-echo, the tune's timing and the peak memory. It reports; it
// never fails on a figure.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "frames_file.hpp"
#include "lower_bound.hpp"
#include "support/screen_model.hpp"
#include "terminal/terminal.hpp"

namespace {

namespace fs = std::filesystem;
using bench::model_screen;
using bench::screen_model;
using bench::terminal_state;
using bench_clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The figures the program is held to: the tune's own timing and the byte and echo targets.
constexpr double box_ms = 260.90;   // the tune's foreground call returns: 152 ticks
constexpr double tune_ms = 278.06;  // the whole tune: 162 ticks
constexpr double box_target_ms = 1.0;
// A lone Esc counts only once the wait for the rest of a sequence is over.
constexpr double esc_box_ms = box_ms + telk::esc_timeout_ms;
constexpr double echo_target_ms = 1.0;
constexpr double bytes_bound_ratio = 1.10;
// A held key: the typematic rate of 30 a second, for 2 s; its last frame is due this soon.
constexpr milliseconds repeat_every{1000 / 30};
constexpr int held_repeats = 60;
constexpr double held_last_frame_target_ms = 50.0;
// Line speeds whose cost each step's bytes are shown at: bytes a second, 10 bits a byte.
constexpr double slow_line = 9600 / 10.0;
constexpr double fast_line = 115200 / 10.0;
constexpr std::size_t long_paste_bytes = 10 << 20;
constexpr milliseconds paste_give_up{60000};

int start_runs = 41;  // of each program, interleaved
int echo_keys = 100;
int tune_runs = 21;
// Sent after Esc, inside the tune but well past the lone-Esc wait: a key the question refuses.
constexpr milliseconds refused_key_after{80};

double ms(bench_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

struct output_chunk {
  bench_clock::time_point at;
  std::string bytes;
};

struct child_process {
  pid_t pid = -1;
  int master = -1;
  int marker = -1;  // read end of descriptor 3 in the child, or -1
  bench_clock::time_point started;
  bool ended = false;  // the pty gave end of file
  long max_rss_kib = 0;
  std::string last_bytes;  // the end of the output before, where a question may have begun
};

// xterm answers OSC 12's question with its cursor's colour, and so does the terminal here.
void answer_questions(child_process& child, std::string_view bytes) {
  static constexpr std::string_view question = "\x1b]12;?";
  static constexpr std::string_view answer = "\x1b]12;rgb:0000/0000/0000\x1b\\";
  child.last_bytes += bytes;
  for (std::size_t at = 0; (at = child.last_bytes.find(question, at)) != std::string::npos;
       at += question.size()) {
    [[maybe_unused]] const ssize_t n = write(child.master, answer.data(), answer.size());
  }
  if (child.last_bytes.size() >= question.size())
    child.last_bytes.erase(0, child.last_bytes.size() - (question.size() - 1));
}

struct bench_setup {
  std::string editor;
  std::string curses;  // empty: not built
  std::string directory;
  std::vector<std::string> editor_env;
  std::vector<std::string> curses_env;
  std::string strip_from_curses[2];  // alternate-screen bytes to leave out, where tic failed
};

child_process spawn(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, const std::string& directory,
                    bool marker) {
  child_process child;
  winsize size{};
  size.ws_row = bench::screen_rows;
  size.ws_col = bench::screen_columns;
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    std::perror("openpty");
    std::exit(2);
  }
  int pipe_fds[2] = {-1, -1};
  if (marker && pipe2(pipe_fds, O_CLOEXEC) != 0) {
    std::perror("pipe");
    std::exit(2);
  }
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = env;
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  child.started = bench_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // Out of the way of 0 to 3 first, whatever numbers they had.
    const int terminal = fcntl(slave, F_DUPFD, 10);
    const int marker_fd = marker ? fcntl(pipe_fds[1], F_DUPFD, 10) : -1;
    setsid();
    ioctl(terminal, TIOCSCTTY, 0);
    dup2(terminal, 0);
    dup2(terminal, 1);
    dup2(terminal, 2);
    if (marker_fd >= 0) dup2(marker_fd, 3);
    close_range(marker_fd >= 0 ? 4 : 3, ~0U, 0);
    if (chdir(directory.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(slave);
  if (marker) {
    close(pipe_fds[1]);
    child.marker = pipe_fds[0];
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  child.pid = pid;
  child.master = master;
  return child;
}

// One read of what has arrived, waiting until `deadline` at most.
std::optional<output_chunk> read_some(child_process& child, bench_clock::time_point deadline) {
  if (child.ended) return std::nullopt;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline - bench_clock::now()).count();
    pollfd fd{child.master, POLLIN, 0};
    const int n = poll(&fd, 1, left > 0 ? static_cast<int>(left) + 1 : 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    char buffer[65536];
    const ssize_t got = read(child.master, buffer, sizeof buffer);
    const auto at = bench_clock::now();
    if (got > 0) {
      answer_questions(child, std::string_view(buffer, static_cast<std::size_t>(got)));
      return output_chunk{at, std::string(buffer, static_cast<std::size_t>(got))};
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    child.ended = true;  // EIO: the last holder of the terminal has gone
    return std::nullopt;
  }
}

// Everything up to a pause of `idle` after the first byte (which may take up to `first`).
std::vector<output_chunk> collect(child_process& child, milliseconds idle,
                                  milliseconds first = milliseconds(5000)) {
  std::vector<output_chunk> chunks;
  auto deadline = bench_clock::now() + first;
  while (auto chunk = read_some(child, deadline)) {
    chunks.push_back(std::move(*chunk));
    deadline = chunks.back().at + idle;
  }
  return chunks;
}

std::string joined(const std::vector<output_chunk>& chunks) {
  std::string all;
  for (const auto& c : chunks) all += c.bytes;
  return all;
}

void send(child_process& child, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(child.master, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Waits for the child's end, taking its peak memory.
void finish(child_process& child, bool terminate) {
  if (terminate) kill(child.pid, SIGTERM);
  // A child that keeps writing is stopped all the same.
  const auto give_up = bench_clock::now() + milliseconds(5000);
  while (!child.ended && bench_clock::now() < give_up &&
         read_some(child, std::min(bench_clock::now() + milliseconds(2000), give_up))) {
  }
  if (!child.ended) kill(child.pid, SIGKILL);  // stuck: the figures are taken anyway
  int status = 0;
  rusage usage{};
  if (wait4(child.pid, &status, 0, &usage) == child.pid) child.max_rss_kib = usage.ru_maxrss;
  close(child.master);
  if (child.marker >= 0) close(child.marker);
}

bool wait_marker(child_process& child) {
  pollfd fd{child.marker, POLLIN, 0};
  if (poll(&fd, 1, 5000) <= 0) return false;
  char byte = 0;
  return read(child.marker, &byte, 1) == 1;
}

// What the pty holds now, without waiting: the painter wrote it before its marker.
std::string drain(child_process& child) {
  std::string all;
  while (auto chunk = read_some(child, bench_clock::now())) all += chunk->bytes;
  return all;
}

std::string strip(std::string bytes, const bench_setup& setup) {
  for (const auto& s : setup.strip_from_curses) {
    if (s.empty()) continue;
    for (std::size_t at; (at = bytes.find(s)) != std::string::npos;) bytes.erase(at, s.size());
  }
  return bytes;
}

struct stats {
  double median = 0, low = 0, high = 0, q1 = 0, q3 = 0;
  std::size_t count = 0;
};

stats stats_of(std::vector<double> v) {
  stats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  auto at = [&v](double q) {
    const double pos = q * static_cast<double>(v.size() - 1);
    const auto i = static_cast<std::size_t>(pos);
    const double frac = pos - static_cast<double>(i);
    return i + 1 < v.size() ? v[i] * (1 - frac) + v[i + 1] * frac : v[i];
  };
  s.median = at(0.5);
  s.q1 = at(0.25);
  s.q3 = at(0.75);
  s.low = v.front();
  s.high = v.back();
  s.count = v.size();
  return s;
}

// The screen as a program of ncurses would draw it: blanks between two stretches of text of one
// colour take that colour (a single space that of the text before it), as a text and its spaces are
// written in one colour; every other blank is plain. A blank's own colour cannot be seen, and this
// choice depends on nothing else on the screen, so an unseen difference seldom costs ncurses a
// byte.
model_screen for_ncurses(model_screen s) {
  for (int row = 0; row < bench::screen_rows; ++row) {
    auto at = [&s, row](int column) -> bench::screen_cell& {
      return s.cells[static_cast<std::size_t>(row * bench::screen_columns + column)];
    };
    for (int first = 0; first < bench::screen_columns;) {
      if (at(first).glyph != U' ') {
        ++first;
        continue;
      }
      const bench::screen_cell run = at(first);
      int end = first;
      while (end < bench::screen_columns && at(end).glyph == U' ' && at(end).bg == run.bg &&
             at(end).blink == run.blink)
        ++end;
      int fg = 7;
      if (first > 0 && end < bench::screen_columns) {
        const bench::screen_cell& left = at(first - 1);
        const bench::screen_cell& right = at(end);
        // One space between words of two colours goes with the word before it.
        if (left.glyph != U' ' && right.glyph != U' ' &&
            (left.fg == right.fg || end - first == 1) && left.bg == run.bg && right.bg == run.bg &&
            left.blink == run.blink && right.blink == run.blink) {
          fg = left.fg;
        }
      }
      for (int c = first; c < end; ++c) at(c).fg = fg;
      first = end;
    }
  }
  return s;
}

terminal_state state_of(const screen_model& model) {
  const model_screen s = model.screen();
  terminal_state t;
  t.row = s.cursor_row;
  t.column = s.cursor_column;
  t.pen_known = model.pen_known();
  t.pen = model.pen();
  t.cursor_shown = s.cursor_shown;
  t.cursor_shape = s.cursor_shape;
  t.cursor_colour = s.cursor_colour;
  return t;
}

struct step_row {
  const char* name = "";
  std::string keys;  // empty for the start
  int repeats = 0;   // above 0: the keys are sent this many times, repeat_every apart
  bool to_end = false;
  long bytes = 0;
  long curses_bytes = -1;
  long bound = 0;
  std::string sent_bytes, curses_sent;
  double response_ms = 0;  // key to the last byte of the step
  model_screen screen;
  // What a viewer must see, in order: the screen after each repeat of a held key, else the last.
  std::vector<model_screen> screens;
  terminal_state before;
  double last_frame_ms = -1;  // a held key: its last key to its last byte
};

std::string fixed(double value, int decimals, bool sign = false);

step_row step(const char* name, std::string keys) {
  step_row s;
  s.name = name;
  s.keys = std::move(keys);
  return s;
}

step_row held(const char* name, std::string key, int repeats) {
  step_row s = step(name, std::move(key));
  s.repeats = repeats;
  return s;
}

std::string repeated(std::string_view text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// How long bytes take on a serial line of this many bytes a second.
std::string line_ms(long bytes, double per_second) {
  return fixed(1000.0 * static_cast<double>(bytes) / per_second, 1);
}

std::string here() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  return fs::path(path).parent_path().string();
}

// A terminfo entry like xterm-256color without the alternate screen, so ncurses paints on the
// normal screen as the editor does.
bool make_terminfo(const std::string& directory) {
  const std::string source = directory + "/bench.ti";
  std::FILE* f = std::fopen(source.c_str(), "w");
  if (f == nullptr) return false;
  std::fputs(
      "telk-bench|xterm-256color without the alternate screen,\n\tsmcup@, rmcup@, "
      "use=xterm-256color,\n",
      f);
  std::fclose(f);
  const std::string command =
      "tic -x -o '" + directory + "/terminfo' '" + source + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

void print_row(const char* figure, const std::string& ours, const std::string& theirs,
               const std::string& ratio, const std::string& bound, const std::string& bound_ratio,
               const std::string& target, const std::string& result) {
  std::printf("%-34s %10s %10s %7s %8s %7s  %-24s %s\n", figure, ours.c_str(), theirs.c_str(),
              ratio.c_str(), bound.c_str(), bound_ratio.c_str(), target.c_str(), result.c_str());
}

// The bytes as C-style text, for --bytes.
std::string visible(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0x1B) {
      out += "\\e";
    } else if (b < 0x20 || b == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::string fixed(double value, int decimals, bool sign) {
  char text[64];
  if (sign) {
    std::snprintf(text, sizeof text, "%+.*f", decimals, value);
  } else {
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
  }
  return text;
}

// Sends the step's key again and again, repeat_every apart, as a held key repeats. The bytes that
// arrive before the next repeat belong to the one before, and the screen after each repeat must
// be shown: the lower bound is the sum of each repeat's own.
void run_held(child_process& run, screen_model& model, step_row& step) {
  auto account = [&model, &step](const std::string& bytes) {
    const model_screen before = model.screen();
    const terminal_state state = state_of(model);
    model.feed(bytes);
    step.screens.push_back(model.screen());
    step.bound += bench::lower_bound_bytes(before, step.screens.back(), state);
    step.bytes += static_cast<long>(bytes.size());
    step.sent_bytes += bytes;
  };
  const auto first = bench_clock::now();
  bench_clock::time_point last_sent;
  for (int k = 0; k < step.repeats; ++k) {
    std::string bytes;
    while (auto chunk = read_some(run, first + k * repeat_every)) bytes += chunk->bytes;
    if (k > 0) account(bytes);
    last_sent = bench_clock::now();
    send(run, step.keys);
  }
  const std::vector<output_chunk> chunks = collect(run, milliseconds(150), milliseconds(1000));
  account(joined(chunks));
  if (!chunks.empty()) step.last_frame_ms = ms(chunks.back().at - last_sent);
  step.screen = model.screen();
}

// A paste of `bytes` characters into the sysop's name: from the first byte sent to the moment the
// program has read the last (the terminal's input queue is empty). The pty is written and read in
// turn, so that neither side waits on the other; a program that takes longer than paste_give_up
// is left. Then Enter, after a pause, so that it is not part of the paste (a refused paste drops
// the keys that come with it). Gives the milliseconds (-1 when left), the bells heard on the way
// and how many of the characters the screen shows once the entry has ended.
struct pasted_run {
  double ms = -1;
  int bells = 0;
  int shown = 0;
};

int count_glyphs(const model_screen& screen, char32_t glyph) {
  return static_cast<int>(
      std::count_if(screen.cells.begin(), screen.cells.end(),
                    [glyph](const bench::screen_cell& c) { return c.glyph == glyph; }));
}

pasted_run long_paste(const bench_setup& setup, const std::string& work, std::size_t bytes) {
  child_process c = spawn(setup.editor, {}, setup.editor_env, work, false);
  screen_model model;
  model.feed(joined(collect(c, milliseconds(150))));
  send(c, "\r");
  model.feed(joined(collect(c, milliseconds(150))));
  // The name comes back upper-cased.
  const int before = count_glyphs(model.screen(), U'P');
  std::string during;
  // The slave side too, to see what the program has not read yet.
  const int slave = open(ptsname(c.master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  const auto unread = [slave] {
    int waiting = 0;
    return slave >= 0 && ioctl(slave, FIONREAD, &waiting) == 0 ? waiting : -1;
  };
  const auto take_output = [&] {
    char buffer[65536];
    const ssize_t got = read(c.master, buffer, sizeof buffer);
    if (got <= 0) return;
    answer_questions(c, std::string_view(buffer, static_cast<std::size_t>(got)));
    during.append(buffer, static_cast<std::size_t>(got));
    model.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
  };
  const std::string paste(bytes, 'p');
  const auto sent = bench_clock::now();
  const auto give_up = sent + paste_give_up;
  for (std::size_t done = 0; done < paste.size() && bench_clock::now() < give_up;) {
    pollfd fd{c.master, POLLIN | POLLOUT, 0};
    if (poll(&fd, 1, 5000) <= 0) break;
    if ((fd.revents & POLLIN) != 0) take_output();
    if ((fd.revents & POLLOUT) != 0) {
      const ssize_t n =
          write(c.master, paste.data() + done, std::min<std::size_t>(65536, paste.size() - done));
      if (n > 0) done += static_cast<std::size_t>(n);
    }
  }
  // Taken once the queue stays empty for 5 ms: a write's bytes reach the queue a moment later.
  std::optional<bench_clock::time_point> taken_at;
  for (int empty_ms = 0; empty_ms < 5 && bench_clock::now() < give_up;) {
    const int waiting = unread();
    if (waiting < 0) break;
    if (waiting == 0 && empty_ms++ == 0) taken_at = bench_clock::now();
    if (waiting != 0) empty_ms = 0;
    pollfd fd{c.master, POLLIN, 0};
    if (poll(&fd, 1, 1) > 0) take_output();
  }
  if (slave >= 0) close(slave);
  // The entry has ended when the pointer is back in front of the name.
  auto ended = [&model] { return model.screen().at(11, 12).glyph == U'►'; };
  if (taken_at) {
    model.feed(joined(collect(c, milliseconds(100))));
    send(c, "\r");
    while (!ended()) {
      auto chunk = read_some(c, bench_clock::now() + milliseconds(5000));
      if (!chunk) break;
      during += chunk->bytes;
      model.feed(chunk->bytes);
    }
  }
  pasted_run result;
  result.bells = static_cast<int>(std::count(during.begin(), during.end(), '\a'));
  result.shown = count_glyphs(model.screen(), U'P') - before;
  if (ended() && taken_at) result.ms = ms(*taken_at - sent);
  finish(c, true);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  bench_setup setup;
  const std::string dir = here();
  bool show_bytes = false;
  for (; argc > 1 && argv[1][0] == '-'; --argc, ++argv) {
    if (std::strcmp(argv[1], "--bytes") == 0) {
      show_bytes = true;
    } else if (std::strcmp(argv[1], "--quick") == 0) {
      start_runs = 5;
      echo_keys = 20;
      tune_runs = 3;
    } else {
      std::fprintf(stderr, "usage: telk-bench [--bytes] [--quick] [path/to/telk-cfg]\n");
      return 2;
    }
  }
  setup.editor =
      argc > 1 ? argv[1] : (fs::path(dir) / ".." / "telk-cfg").lexically_normal().string();
  setup.curses = (fs::path(dir) / "telk-bench-curses").string();
  if (access(setup.editor.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "telk-bench: no editor at %s (build it first, or name it)\n",
                 setup.editor.c_str());
    return 2;
  }
  if (access(setup.curses.c_str(), X_OK) != 0) setup.curses.clear();

  char scratch[] = "/tmp/telk-bench-XXXXXX";
  if (mkdtemp(scratch) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  setup.directory = scratch;
  setup.editor_env = {"PATH=/usr/bin:/bin", "HOME=" + setup.directory, "TERM=xterm-256color",
                      "LANG=C.UTF-8"};
  setup.curses_env = setup.editor_env;
  if (make_terminfo(setup.directory)) {
    setup.curses_env[2] = "TERM=telk-bench";
    setup.curses_env.push_back("TERMINFO=" + setup.directory + "/terminfo");
  } else {
    setup.strip_from_curses[0] = "\x1b[?1049h\x1b[22;0;0t";
    setup.strip_from_curses[1] = "\x1b[?1049l\x1b[23;0;0t";
  }
  const std::string frames_path = setup.directory + "/frames.txt";
  const std::string first_frame_path = setup.directory + "/first-frame.txt";
  // The settings file lives here; the first run writes its defaults.
  const std::string work = setup.directory + "/board";
  mkdir(work.c_str(), 0755);

  // --- The script, once, with every byte kept ---
  std::vector<step_row> steps = {
      step("first frame", ""),
      step("pointer move (Down)", "\x1b[B"),
      step("pointer move (Up)", "\x1b[A"),
      step("40 Downs in one write", repeated("\x1b[B", 40)),
      held("Down held, 30 a second for 2 s", "\x1b[B", held_repeats),
      step("Enter: the name entry opens", "\r"),
      step("one character typed", "j"),
      step("pasted name, 40 characters", "ohn of the night owl board, sysop since."),
      step("Enter: the entry ends", "\r"),
      step("Esc: tune, then the save box", "\x1b"),
      step("n: the closing screen", "n"),
  };
  steps.back().to_end = true;
  screen_model model;
  child_process run = spawn(setup.editor, {}, setup.editor_env, work, false);
  int unknown = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    step_row& step = steps[i];
    step.before = state_of(model);
    if (i == 0) {
      step.before.screen_known = false;
      step.before.cursor_known = false;
      step.before.pen_known = false;
      step.before.cursor_shown = true;
    }
    if (step.repeats > 0) {
      run_held(run, model, step);
      continue;
    }
    const auto sent = bench_clock::now();
    if (!step.keys.empty()) send(run, step.keys);
    std::vector<output_chunk> chunks;
    if (step.to_end) {
      while (auto c = read_some(run, bench_clock::now() + milliseconds(3000))) chunks.push_back(*c);
    } else {
      chunks = collect(run, milliseconds(150));
    }
    const std::string bytes = joined(chunks);
    step.bytes = static_cast<long>(bytes.size());
    step.sent_bytes = bytes;
    if (!chunks.empty()) step.response_ms = ms(chunks.back().at - (i == 0 ? run.started : sent));
    const model_screen before = model.screen();
    model.feed(bytes);
    step.screen = model.screen();
    step.screens = {step.screen};
    step.bound = bench::lower_bound_bytes(before, step.screen, step.before);
  }
  finish(run, false);
  unknown += model.unknown_sequences();
  const long script_rss = run.max_rss_kib;

  // --- The same screens through ncurses ---
  std::string curses_note;
  long curses_rss = 0;
  if (!setup.curses.empty()) {
    std::vector<model_screen> screens;
    for (const step_row& s : steps) {
      for (const model_screen& screen : s.screens) screens.push_back(for_ncurses(screen));
    }
    bench::write_frames(frames_path, screens);
    bench::write_frames(first_frame_path, {screens.front()});
    child_process painter = spawn(setup.curses, {frames_path}, setup.curses_env, work, true);
    screen_model check;
    int mismatched = 0;
    bool first = true;
    for (std::size_t i = 0; i < steps.size() && curses_note.empty(); ++i) {
      steps[i].curses_bytes = 0;
      for (const model_screen& screen : steps[i].screens) {
        if (!first) send(painter, "n");
        first = false;
        if (!wait_marker(painter)) {
          curses_note = "the ncurses painter stopped early";
          break;
        }
        const std::string bytes = strip(drain(painter), setup);
        steps[i].curses_bytes += static_cast<long>(bytes.size());
        steps[i].curses_sent += bytes;
        check.feed(bytes);
        if (!(check.screen() == screen)) ++mismatched;
      }
    }
    send(painter, "q");
    finish(painter, false);
    curses_rss = painter.max_rss_kib;
    if (check.unknown_sequences() > 0 || mismatched > 0) {
      curses_note = "ncurses screens differ at " + std::to_string(mismatched) + " steps, " +
                    std::to_string(check.unknown_sequences()) + " sequences not understood";
    }
    if (check.alternate_screen_used()) curses_note += " (ncurses used the alternate screen)";
  }

  // --- Start-up, interleaved ---
  std::vector<double> editor_start, curses_start;
  long editor_rss = script_rss;
  for (int r = 0; r < start_runs; ++r) {
    for (int k = 0; k < 2; ++k) {
      const bool editor_turn = (k == 0) == (r % 2 == 0);
      if (!editor_turn && setup.curses.empty()) continue;
      child_process c =
          editor_turn ? spawn(setup.editor, {}, setup.editor_env, work, false)
                      : spawn(setup.curses, {first_frame_path}, setup.curses_env, work, false);
      const auto chunks = collect(c, milliseconds(60));
      if (!chunks.empty())
        (editor_turn ? editor_start : curses_start).push_back(ms(chunks.back().at - c.started));
      finish(c, true);
      if (editor_turn) editor_rss = std::max(editor_rss, c.max_rss_kib);
    }
  }

  // --- Key to echo in the sysop's name entry ---
  std::vector<double> echo;
  {
    child_process c = spawn(setup.editor, {}, setup.editor_env, work, false);
    collect(c, milliseconds(150));
    send(c, "\r");
    collect(c, milliseconds(150));
    for (int k = 0; k < echo_keys; ++k) {
      const auto sent = bench_clock::now();
      send(c, "a");
      const auto chunks = collect(c, milliseconds(30), milliseconds(1000));
      if (!chunks.empty()) echo.push_back(ms(chunks.back().at - sent));
      send(c, "\x7f");
      collect(c, milliseconds(30), milliseconds(1000));
    }
    finish(c, true);
    editor_rss = std::max(editor_rss, c.max_rss_kib);
  }

  // --- The tune: Esc to the box, and a refused key's bell after it ---
  std::vector<double> box, bell_ms, box_to_bell;
  for (int r = 0; r < tune_runs; ++r) {
    child_process c = spawn(setup.editor, {}, setup.editor_env, work, false);
    collect(c, milliseconds(150));
    const auto esc = bench_clock::now();
    send(c, "\x1b");
    bool refused_sent = false;
    std::optional<bench_clock::time_point> box_at, bell_at;
    const auto give_up = esc + milliseconds(3000);
    while (!bell_at && bench_clock::now() < give_up) {
      const auto wake = refused_sent ? give_up : esc + refused_key_after;
      auto chunk = read_some(c, wake);
      if (!refused_sent && bench_clock::now() >= esc + refused_key_after) {
        send(c, "x");
        refused_sent = true;
      }
      if (!chunk) continue;
      if (!box_at) box_at = chunk->at;
      if (chunk->bytes.find('\a') != std::string::npos) bell_at = chunk->at;
    }
    if (box_at) box.push_back(ms(*box_at - esc));
    if (bell_at) bell_ms.push_back(ms(*bell_at - esc));
    if (box_at && bell_at) box_to_bell.push_back(ms(*bell_at - *box_at));
    collect(c, milliseconds(50), milliseconds(50));
    send(c, "n");
    finish(c, false);
    editor_rss = std::max(editor_rss, c.max_rss_kib);
  }

  // --- A long paste into a name ---
  const pasted_run pasted = long_paste(setup, work, long_paste_bytes);

  // --- The table ---
  auto f2 = [](double v) { return fixed(v, 2); };
  auto ratio = [](double a, double b) { return b > 0 ? fixed(a / b, 2) : std::string("-"); };
  auto verdict = [](bool met) { return std::string(met ? "met" : "MISSED"); };
  std::printf(
      "telk-cfg benchmark: %s in an 80x25 pseudo-terminal, TERM=xterm-256color, LANG=C.UTF-8\n",
      setup.editor.c_str());
  std::printf("ncurses: %s\n\n", setup.curses.empty()
                                     ? "not built (ncursesw missing), its column is empty"
                                     : "ncursesw painting the same screens, no alternate screen");
  print_row("bytes per step", "telk-cfg", "ncurses", "ratio", "bound", "ratio", "target", "");
  long total = 0, total_curses = 0, total_bound = 0;
  const std::string bytes_target = "<= ncurses, <= " + fixed(bytes_bound_ratio, 2) + " bound";
  for (const step_row& s : steps) {
    const bool has_curses = s.curses_bytes >= 0;
    const auto bytes = static_cast<double>(s.bytes);
    // Nothing to send is met only by sending nothing.
    const bool met = (!has_curses || s.bytes <= s.curses_bytes) &&
                     bytes <= bytes_bound_ratio * static_cast<double>(s.bound);
    print_row(s.name, std::to_string(s.bytes), has_curses ? std::to_string(s.curses_bytes) : "-",
              has_curses ? ratio(bytes, static_cast<double>(s.curses_bytes)) : "-",
              std::to_string(s.bound), ratio(bytes, static_cast<double>(s.bound)), bytes_target,
              verdict(met));
    total += s.bytes;
    total_curses += std::max(0L, s.curses_bytes);
    total_bound += s.bound;
  }
  print_row("all steps", std::to_string(total),
            setup.curses.empty() ? "-" : std::to_string(total_curses),
            ratio(static_cast<double>(total), static_cast<double>(total_curses)),
            std::to_string(total_bound),
            ratio(static_cast<double>(total), static_cast<double>(total_bound)), "", "");
  std::printf("\n");
  print_row("a step's bytes on a line (ms)", "9600 bd", "", "", "115200", "", "", "");
  for (const step_row& s : steps) {
    print_row(s.name, line_ms(s.bytes, slow_line), "", "", line_ms(s.bytes, fast_line), "", "", "");
  }
  std::printf("  at 10 bits a byte: 960 and 11,520 bytes a second\n\n");
  print_row("times (ms)", "telk-cfg", "ncurses", "ratio", "timing", "diff", "target", "");
  const stats se = stats_of(editor_start);
  const stats sc = stats_of(curses_start);
  print_row("start-up, exec to first frame", f2(se.median), sc.count ? f2(sc.median) : "-",
            sc.count ? ratio(se.median, sc.median) : "-", "", "", "<= ncurses (median)",
            sc.count ? verdict(se.median <= sc.median) : "-");
  std::printf(
      "  %zu + %zu interleaved runs; telk-cfg %.2f..%.2f (IQR %.2f..%.2f), ncurses %.2f..%.2f (IQR "
      "%.2f..%.2f)\n",
      se.count, sc.count, se.low, se.high, se.q1, se.q3, sc.low, sc.high, sc.q1, sc.q3);
  for (const step_row& s : steps) {
    if (s.repeats == 0) continue;
    print_row("held key: last key to last frame", fixed(s.last_frame_ms, 2), "", "", "", "",
              "<= 50 ms",
              verdict(s.last_frame_ms >= 0 && s.last_frame_ms <= held_last_frame_target_ms));
    std::printf("  %d repeats %lld ms apart, each drawn before the next arrives\n", s.repeats,
                static_cast<long long>(repeat_every.count()));
  }
  print_row("10 MB pasted into a name", pasted.ms < 0 ? "> 60000" : fixed(pasted.ms, 0), "", "", "",
            "", "a few seconds", verdict(pasted.ms >= 0 && pasted.ms <= 5000));
  std::printf(
      "  %zu characters, to the last one read; then Enter after a pause: the name shows %d of "
      "them, %d bells\n",
      long_paste_bytes, pasted.shown, pasted.bells);
  const stats ke = stats_of(echo);
  print_row("key to echo, median", fixed(ke.median, 3), "", "", "", "", "< 1 ms",
            verdict(ke.median < echo_target_ms));
  print_row("key to echo, worst", fixed(ke.high, 3), "", "", "", "", "< 1 ms",
            verdict(ke.high < echo_target_ms));
  std::printf(
      "  %zu keys typed one by one into the sysop's name, each to the last byte of its echo\n",
      ke.count);
  const stats sb = stats_of(box);
  print_row("Esc to the save box, median", f2(sb.median), "", "", f2(esc_box_ms),
            fixed(sb.median - esc_box_ms, 2, true), "within 1 ms of timing",
            verdict(std::abs(sb.median - esc_box_ms) <= box_target_ms));
  std::printf(
      "  %zu runs: %.2f..%.2f (IQR %.2f..%.2f); a lone Esc is taken after %d ms without a\n"
      "  following byte (up to 50 ms on a slow serial line), the tune starts then\n",
      sb.count, sb.low, sb.high, sb.q1, sb.q3, telk::esc_timeout_ms);
  const stats sl = stats_of(bell_ms);
  const double esc_bell_ms = tune_ms + telk::esc_timeout_ms;
  print_row("Esc to the bell after it, median", f2(sl.median), "", "", f2(esc_bell_ms),
            fixed(sl.median - esc_bell_ms, 2, true), "", "");
  std::printf("  %zu runs: %.2f..%.2f (IQR %.2f..%.2f); a refused key sent %lld ms after Esc\n",
              sl.count, sl.low, sl.high, sl.q1, sl.q3,
              static_cast<long long>(refused_key_after.count()));
  const stats sbb = stats_of(box_to_bell);
  print_row("save box to the bell, median", f2(sbb.median), "", "", f2(tune_ms - box_ms),
            fixed(sbb.median - (tune_ms - box_ms), 2, true), "", "");
  std::printf("  %zu runs: %.2f..%.2f (the tune's last 10 ticks, sounded after the call returns)\n",
              sbb.count, sbb.low, sbb.high);
  std::printf("\n");
  print_row(
      "peak memory (KiB, ru_maxrss)", std::to_string(editor_rss),
      curses_rss ? std::to_string(curses_rss) : "-",
      curses_rss ? ratio(static_cast<double>(editor_rss), static_cast<double>(curses_rss)) : "-",
      "", "", "", "");
  std::printf(
      "  telk-cfg: the most of all its runs (the whole script: %ld); ncurses: its painter over the "
      "script\n",
      script_rss);
  if (show_bytes) {
    for (const step_row& s : steps) {
      std::printf("\n%s\n  telk-cfg: %s\n  ncurses:  %s\n", s.name, visible(s.sent_bytes).c_str(),
                  visible(s.curses_sent).c_str());
    }
  }
  if (unknown > 0)
    std::printf("note: %d sequences from telk-cfg not understood by the screen model\n", unknown);
  if (!curses_note.empty()) {
    std::printf("note: %s\n", curses_note.c_str());
  } else if (!setup.curses.empty()) {
    std::printf(
        "ncurses' screens, read back through the same screen model, equal telk-cfg's at every "
        "step\n");
  }
  std::error_code ignored;
  fs::remove_all(setup.directory, ignored);
  return 0;
}
