#pragma once
// What the settings store needs of the file system; the only place that touches files.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "settings/config.hpp"

namespace telk {

// What reading the file found.
struct SETTINGS_BYTES {
  // The bytes up to the first 0x1A, NULs left out, or as far as `enough` asked; nothing when
  // the file is missing or cannot be opened, read or closed.
  std::optional<std::string> bytes;
  // Set for a file that must be neither read nor written: a link planted by another user, or a
  // terminal. The caller ends the program with it.
  std::optional<FILE_FAILURE> refused;
};

// Reads in growing pieces until `enough` says the bytes so far decide the record, the file ends,
// or the reader's limit is passed (then the file counts as unreadable).
SETTINGS_BYTES read_settings_file(const char* name,
                                  const std::function<bool(std::string_view)>& enough);

// Replaces the file's content with the bytes. Where the system allows it the new bytes go to a
// temporary file that is renamed over the old one, so a failure leaves the old bytes in place.
std::optional<FILE_FAILURE> write_settings_file(const char* name, std::string_view bytes);

// At start, for a file that could not be loaded: an existing regular file is first renamed to
// `backup` beside it, then the bytes take its place; where no backup can be made nothing is
// written and no failure is given. A missing file is created. Links into anything but a regular
// file, and dangling links, are refused.
std::optional<FILE_FAILURE> replace_unloadable_file(const char* name, const char* backup,
                                                    std::string_view bytes);

}  // namespace telk
