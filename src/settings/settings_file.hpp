#pragma once
// What the settings store needs of the file system; the only place that touches files.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "settings/config.hpp"

namespace telk {

// What reading the file found.
struct settings_bytes {
  // The bytes up to the first 0x1A, NULs left out, or as far as `enough` asked; nothing when
  // the file is missing or we may not read it.
  std::optional<std::string> bytes;
  // Set for a file that must be neither read nor written (a link planted by another user, a
  // device, a pipe, a socket), and for a failure to read that says nothing of the file's bytes
  // (a disk error, no free handle). The caller ends the program with it.
  std::optional<file_failure> refused;
};

// Reads in growing pieces until `enough` says the bytes so far decide the record, the file ends,
// or the reader's limit of 4 MiB is reached (what lies behind it is never read).
settings_bytes read_settings_file(const char* name,
                                  const std::function<bool(std::string_view)>& enough);

// Replaces the file's content with the bytes. Where the system allows it the new bytes go to a
// temporary file that is renamed over the old one, so a failure leaves the old bytes in place.
std::optional<file_failure> write_settings_file(const char* name, std::string_view bytes);

// Keeps `bytes` (another's version of the file) under the next backup name beside it, with the
// file's owner and mode; nothing new when the newest backup holds them already. `kept_as` names
// the backup that holds them.
std::optional<file_failure> keep_backup_copy(const char* name, const char* backup,
                                             std::string_view bytes, std::string& kept_as);

// At start, for a file whose bytes were read in full and do not load, or that we may not read:
// the old file is first kept under the next backup name (`backup`, then its extension's last two
// letters numbered 01 to 99), then the bytes take its place. Where no backup can be made, where
// the newest backup is what an earlier start wrote here, or on a read-only medium, nothing is
// written and no failure is given. A missing file is created, at the end of a link too.
std::optional<file_failure> replace_unloadable_file(const char* name, const char* backup,
                                                    std::string_view bytes,
                                                    load_writes* wrote = nullptr);

// At start: our own temporary files beside the settings file that no writer holds any more, left
// by a run that was killed in the middle of a save, are removed.
void remove_stale_temporaries(const char* name);

}  // namespace telk
