#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "console/failure.hpp"
#include "editor/arguments.hpp"
#include "editor/command_line.hpp"
#include "editor/editor.hpp"
#include "settings/link_policy.hpp"

namespace {

// A help that did not reach its reader (a full disk, a closed pipe) is no success.
int print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  std::fprintf(stderr, "telk-cfg: cannot write to standard output: %s\n", std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const telk::arguments_decision decision = telk::read_arguments(arguments);
  switch (decision.choice) {
    case telk::arguments_choice::help:
      return print(telk::help_text);
    case telk::arguments_choice::version:
      return print(telk::version_text);
    case telk::arguments_choice::refused:
      std::fprintf(stderr, "%s\n", decision.complaint.c_str());
      return telk::usage_status;
    default:
      break;
  }
  // As make -C and git -C: each directory entered in turn, before anything is read.
  // Under the link rule of every other step to the file.
  for (const std::string& directory : decision.directories) {
    bool planted = false;
    if (const int error = telk::file_steps::enter_directory(directory, planted)) {
      std::fprintf(stderr, "telk-cfg: -C: cannot enter '%s': %s (see 'telk-cfg --help')\n",
                   directory.c_str(),
                   planted ? "a link there belongs to another user" : std::strerror(error));
      return telk::usage_status;
    }
  }
  if (decision.choice != telk::arguments_choice::edit) return telk::run_without_screen(decision);
  return telk::TELK_CFG();
}
