#pragma once
// A save that does not silently write over another program's change: the file's bytes are kept
// as the editor found them, and a save that finds other bytes keeps those as the backup first.

#include <optional>
#include <string>

#include "settings/config.hpp"

namespace telk {

// The file's whole bytes as they are on disk, untranslated.
struct file_snapshot {
  bool taken = false;  // false: not a plain file we can read (then nothing is compared)
  bool exists = false;
  std::string bytes;
  int error = 0;  // why it could not be read, when it exists but was not taken
};

file_snapshot take_snapshot(const char* name);

struct guarded_save {
  std::optional<file_failure> failed;         // the save itself
  bool changed_meanwhile = false;             // the file was no longer what was loaded
  bool removed_meanwhile = false;             // it was gone
  std::optional<file_failure> backup_failed;  // and its bytes could not be kept
  std::string kept_as;                        // or the backup that holds them
};

// SAVE_CONFIG, after keeping the file's present bytes as the next backup when they are no longer
// those of `loaded`. The operator asked for the save, so it is made also when that fails.
guarded_save save_config_over(const CONFIG_RECORD& record, const file_snapshot& loaded);

// The line that tells the operator, on standard error once the screen is gone; empty when there
// is nothing to tell.
std::string guarded_save_notice(const guarded_save& save);

}  // namespace telk
