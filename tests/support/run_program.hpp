#pragma once
// Runs a program as a child and waits for it: the one way the tests start the built editor,
// a copy of a test binary, or a command such as setpriv.

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace telk::testing {

struct run_options {
  std::filesystem::path directory;                               // empty: the current one
  std::vector<std::pair<std::string, std::string>> environment;  // set on top of ours
  std::vector<std::string> unset;                                // taken away from ours
  std::string input = "/dev/null";
  // Where standard output and standard error go: a file, or when empty, the result's text.
  std::string output_file;
  std::string error_file;
  bool error_with_output = false;  // standard error into the same place as the output
};

struct run_result {
  int status = -1;  // the exit status; -1 when it ended otherwise (wait_status says how)
  int wait_status = 0;
  std::string output;
  std::string errors;
};

inline run_result run_program(const std::vector<std::string>& command,
                              const run_options& options = {}) {
  run_result result;
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  if (::pipe(out) != 0 || ::pipe(err) != 0) return result;
  const pid_t pid = ::fork();
  if (pid < 0) return result;
  if (pid == 0) {
    const auto put = [](const std::string& file, int flags, int fd) {
      const int opened = ::open(file.c_str(), flags, 0644);
      if (opened < 0 || ::dup2(opened, fd) < 0) ::_exit(126);
      ::close(opened);
    };
    // Files named relative to the directory the program runs in.
    if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) ::_exit(126);
    put(options.input, O_RDONLY, 0);
    if (options.output_file.empty()) {
      ::dup2(out[1], 1);
    } else {
      put(options.output_file, O_WRONLY | O_CREAT | O_TRUNC, 1);
    }
    if (options.error_with_output) {
      ::dup2(1, 2);
    } else if (options.error_file.empty()) {
      ::dup2(err[1], 2);
    } else {
      put(options.error_file, O_WRONLY | O_CREAT | O_TRUNC, 2);
    }
    for (const int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    for (const std::string& name : options.unset) ::unsetenv(name.c_str());
    for (const auto& [name, value] : options.environment) {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // Both pipes at once, so a child that fills one while we read the other cannot stall.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&result.output, &result.errors};
  for (int open_pipes = 2; open_pipes > 0;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char chunk[4096];
      const ssize_t got = ::read(fds[k].fd, chunk, sizeof chunk);
      if (got > 0) {
        texts[k]->append(chunk, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[k].fd);
        fds[k].fd = -1;
        --open_pipes;
      }
    }
  }
  while (::waitpid(pid, &result.wait_status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(result.wait_status)) result.status = WEXITSTATUS(result.wait_status);
  return result;
}

// A command in a directory with some variables set: its status and its output and errors
// together, as a helper process of a test writes them.
struct child_result {
  int exit_status;
  std::string output;
};

inline child_result run_child(const std::vector<std::string>& command,
                              const std::filesystem::path& cwd,
                              const std::vector<std::pair<std::string, std::string>>& env) {
  run_options options;
  options.directory = cwd;
  options.environment = env;
  options.error_with_output = true;
  const run_result run = run_program(command, options);
  return {run.status, run.output};
}

// Everything a pipe gives until every writer has closed it.
inline std::string read_until_closed(int fd) {
  std::string bytes;
  char chunk[4096];
  for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) != 0;) {
    if (got > 0)
      bytes.append(chunk, static_cast<std::size_t>(got));
    else if (errno != EINTR)
      break;
  }
  return bytes;
}

// A child process of the test, for limits and signals that must not touch the test itself; its
// result is what `action` returns there.
template <typename action_type>
std::string in_child(action_type action) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    const std::string said = action();
    (void)!::write(out[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string said = read_until_closed(out[0]);
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  return said;
}

}  // namespace telk::testing
