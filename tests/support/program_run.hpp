#pragma once
// Runs the built program as a script would: in a given directory, standard input from
// /dev/null, the outputs kept, the environment with some variables set or taken away.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/test_directory.hpp"

extern char** environ;

namespace telk::testing {

struct PROGRAM_RUN {
  int status = -1;  // exit status, or -1 when it did not exit by itself
  std::string out;
  std::string err;
};

// `environment`: a value sets the variable, nothing takes it away.
inline PROGRAM_RUN run_program(
    const std::vector<std::string>& arguments, const std::filesystem::path& directory,
    const std::map<std::string, std::optional<std::string>>& environment = {},
    const std::string& program = TELK_BINARY) {
  const std::filesystem::path outputs =
      std::filesystem::temp_directory_path() / ("telk-run-" + std::to_string(::getpid()));
  std::filesystem::create_directories(outputs);
  const std::string out_path = (outputs / "out").string();
  const std::string err_path = (outputs / "err").string();
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    if (environment.count(variable.substr(0, variable.find('='))) == 0)
      variables.push_back(variable);
  }
  for (const auto& [name, value] : environment)
    if (value) variables.push_back(name + "=" + *value);
  std::vector<char*> envp;
  for (auto& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> copies = arguments;
  std::string binary = program;
  std::vector<char*> argv{binary.data()};
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  pid_t pid = 0;
  PROGRAM_RUN result;
  const int spawned =
      posix_spawnp(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.out = file_bytes(out_path);
    result.err = file_bytes(err_path);
  }
  std::filesystem::remove_all(outputs);
  return result;
}

// The names in a directory, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace telk::testing
