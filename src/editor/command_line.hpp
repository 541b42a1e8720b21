#pragma once
// The settings without the screen: --print, --get, --set (and --dry-run) and --check, for
// scripts and a board's start script.

#include "editor/arguments.hpp"

namespace telk {

// Runs a PRINT, GET, SET or CHECK decision in the current directory; returns the exit status.
int RUN_WITHOUT_SCREEN(const ARGUMENTS_DECISION& decision);

// Shell quoting that `eval` in a POSIX shell turns back into exactly the text.
std::string shell_quoted(std::string_view text);

}  // namespace telk
