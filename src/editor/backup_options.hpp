#pragma once
// The kept versions of the settings file without the screen: --backups lists them, --restore
// puts one back through the same steps as a save (the hold, the guard, the present version kept
// first).

#include "editor/arguments.hpp"

namespace telk {

// --backups: one line each, the newest first. Returns the exit status.
int list_kept_versions(bool utf8);

// --restore NAME, and with --dry-run what it would change. Returns the exit status.
int restore_kept_version(const arguments_decision& decision, bool utf8);

}  // namespace telk
