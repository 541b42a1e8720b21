#pragma once
// The settings without the screen: --print, --get, --set (and --dry-run) and --check, for
// scripts and a board's start script.

#include "editor/arguments.hpp"

namespace telk {

// Runs a print, get, set or check decision in the current directory; returns the exit status.
int run_without_screen(const arguments_decision& decision);

// Shell quoting that `eval` in a POSIX shell turns back into exactly the text.
std::string shell_quoted(std::string_view text);

}  // namespace telk
