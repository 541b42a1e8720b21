#pragma once
// The settings without the screen: --print, --get, --set (and --dry-run) and --check, for
// scripts and a board's start script.

#include <string>
#include <string_view>

#include "editor/arguments.hpp"

namespace telk {

// Runs a print, get, set or check decision in the current directory; returns the exit status.
int run_without_screen(const arguments_decision& decision);

// One line on standard error, behind the program's name.
void complain(const std::string& line);

// The text on standard output; the exit status says whether it all got there.
int written(const std::string& text);

// Shell quoting that `eval` in a POSIX shell turns back into exactly the text.
std::string shell_quoted(std::string_view text);

}  // namespace telk
