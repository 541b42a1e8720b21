#pragma once
// What the settings store needs of the file system; the only place that touches files.

#include <optional>
#include <string>
#include <string_view>

#include "settings/config.hpp"

namespace telk {

// The file's bytes up to its first 0x1A; nothing when it cannot be opened, read or closed.
std::optional<std::string> read_settings_file(const char* name);

// Replaces the file's content with the bytes. Where the system allows it the new bytes go to a
// temporary file that is renamed over the old one, so a failure leaves the old bytes in place.
std::optional<FILE_FAILURE> write_settings_file(const char* name, std::string_view bytes);

}  // namespace telk
