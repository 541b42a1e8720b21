#pragma once
// Runs the built program as a script would, through the tests' one runner: in a given
// directory, standard input from /dev/null, the outputs kept, the environment with some variables
// set or taken away.

#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/test_directory.hpp"

namespace telk::testing {

struct program_run {
  int status = -1;  // exit status, or -1 when it did not exit by itself
  std::string out;
  std::string err;
};

// `environment`: a value sets the variable, nothing takes it away.
inline program_run run_program(
    const std::vector<std::string>& arguments, const std::filesystem::path& directory,
    const std::map<std::string, std::optional<std::string>>& environment = {},
    const std::string& program = TELK_BINARY) {
  run_options options;
  options.directory = directory;
  for (const auto& [name, value] : environment) {
    if (value)
      options.environment.emplace_back(name, *value);
    else
      options.unset.push_back(name);
  }
  std::vector<std::string> command{program};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const run_result run = run_program(command, options);
  return {run.status, run.output, run.errors};
}

// The names in a directory, sorted, but the hold's lock files (".NAME.lock"), which stay by
// design: what a start or a save left there besides. (The settings tests' room has the same.)
inline std::vector<std::string> names_in(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename();
    if (name.size() > 5 && name.front() == '.' && name.ends_with(".lock")) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace telk::testing
