#pragma once
// The kept versions of the settings file without the screen: --backups lists them, --restore
// puts one back through the same steps as a save (the hold, the guard, the present version kept
// first).

#include <string>

#include "editor/arguments.hpp"

namespace telk {

// --backups: one line each, the newest first. Returns the exit status.
int list_kept_versions(bool utf8);

// --restore NAME, and with --dry-run what it would change. Returns the exit status.
int restore_kept_version(const arguments_decision& decision, bool utf8);

// Where keeping the present file as a backup would put it now, as --dry-run tells it: "TELK_12.CFG
// would be kept first as TELK_12.B02", or why it would not be kept.
std::string present_version_plan();

}  // namespace telk
