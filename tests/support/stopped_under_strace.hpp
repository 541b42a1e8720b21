#pragma once
// A program run under strace that stops with SIGSTOP on its way back from the `nth` call of
// `call`, so a test can change the world at that exact point and then let it go on. strace's
// own log tells when it has stopped (the tracer stops it at every traced call, so its state
// alone does not), and which pid it is. The tracer and the program are a process group of their
// own, ended whole if the test must end them.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/test_directory.hpp"

namespace telk::testing {

class stopped_under_strace {
 public:
  // `log`: strace's log, a path of the test's own.
  stopped_under_strace(const std::vector<std::string>& command, const std::string& call, int nth,
                       std::string log)
      : log_(std::move(log)) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> words = {
        "strace",
        "-f",
        "-qq",
        "-o",
        log_,
        "-e",
        "trace=" + call,
        "-e",
        "inject=" + call + ":signal=SIGSTOP:when=" + std::to_string(nth)};
    words.insert(words.end(), command.begin(), command.end());
    tracer_ = ::fork();
    if (tracer_ == 0) {
      ::setpgid(0, 0);
      // The leak checker cannot work under a tracer, and its failure would change the status.
      ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      ::execvp("strace", argv.data());
      ::_exit(127);
    }
    ::setpgid(tracer_, tracer_);  // as the child does, whichever comes first
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~stopped_under_strace() {
    if (tracer_ > 0) end();
    if (output_ >= 0) ::close(output_);
  }
  stopped_under_strace(const stopped_under_strace&) = delete;
  stopped_under_strace& operator=(const stopped_under_strace&) = delete;

  // Waits up to 30 s for the stop; the program's pid once it has come, else 0.
  pid_t wait_for_stop() {
    constexpr const char* mark = " --- stopped by SIGSTOP ---";  // strace -f: "PID --- ..."
    for (int waited = 0; waited < 30000 && pid_ == 0; ++waited) {
      const std::string log = file_bytes(log_);
      const auto found = log.find(mark);
      if (found != std::string::npos) {
        const auto line = log.rfind('\n', found);
        pid_ = static_cast<pid_t>(
            std::strtol(log.c_str() + (line == std::string::npos ? 0 : line + 1), nullptr, 10));
      }
      if (pid_ == 0) ::usleep(1000);
    }
    return pid_;
  }

  // Lets it go on, and gives the next line it writes (empty if it ends first, or after 30 s).
  // SIGCONT is sent until it moves: one that meets the tracer still settling the stop is lost.
  std::string continued_line() {
    std::string got;
    char byte = 0;
    struct pollfd ready {
      output_, POLLIN, 0
    };
    for (int tries = 0; tries < 3000; ++tries) {
      if (pid_ > 0) ::kill(pid_, SIGCONT);
      if (::poll(&ready, 1, 10) == 1) break;
    }
    while (::poll(&ready, 1, 30000) == 1 && ::read(output_, &byte, 1) == 1 && byte != '\n')
      got += byte;
    return got;
  }

  // Closes its input, which tells a waiting program to end, and gives the tracer's wait status
  // (strace ends with the program's status); after 30 s the group is ended outright.
  int end() {
    if (input_ >= 0) ::close(std::exchange(input_, -1));
    int status = 0;
    for (int waited = 0; waited < 30000; ++waited) {
      if (::waitpid(tracer_, &status, WNOHANG) == tracer_) {
        tracer_ = -1;
        return status;
      }
      ::usleep(1000);
    }
    ::kill(-tracer_, SIGKILL);
    ::waitpid(std::exchange(tracer_, -1), &status, 0);
    return status;
  }

 private:
  std::string log_;
  pid_t tracer_ = -1;
  pid_t pid_ = 0;
  int input_ = -1;
  int output_ = -1;
};

}  // namespace telk::testing
