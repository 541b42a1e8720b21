#pragma once
// The settings record and its one-line file "TELK_12.CFG" in the current directory.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telk {

inline constexpr const char* SETTINGS_FILE = "TELK_12.CFG";
// The placeholder both names take in a new file.
inline constexpr std::string_view DEFAULT_NAME = "UNKNOWN";

// The settings, in file order. Names are raw code page 437 bytes.
struct CONFIG_RECORD {
  std::string SYSOP_NAME{DEFAULT_NAME};
  std::string BBS_NAME{DEFAULT_NAME};
  std::int32_t RESERVED_NUMBER = 0;  // carried through unchanged
  std::int16_t DATA_FILE_NUMBER = 1;
  std::int16_t SOUNDS = 0;  // 0 off, anything else on
  bool operator==(const CONFIG_RECORD&) const = default;
};

// A failed write: the words the failure report shows, and the system's error for diagnostics.
struct FILE_FAILURE {
  std::string_view words;
  int error_number;
};

// Fills the record from the file, silently writing and reading back the defaults when the file is
// missing or cannot be read in full. A failure comes back only when the defaults could not be
// written; the caller ends the program with it.
std::optional<FILE_FAILURE> LOAD_CONFIG(CONFIG_RECORD& record);

// Sets the record to the values of a new file and writes that file.
std::optional<FILE_FAILURE> WRITE_DEFAULTS(CONFIG_RECORD& record);

// Writes the record back; the old file survives every failure the system lets us guard.
std::optional<FILE_FAILURE> SAVE_CONFIG(const CONFIG_RECORD& record);

// The file's exact bytes for a record: one line ended by CR LF.
std::string format_config(const CONFIG_RECORD& record);

// The record a file's bytes hold; nothing when the read fails for any reason (data ending before
// the fifth field, a number that does not fit its field, a refused type character).
std::optional<CONFIG_RECORD> parse_config(std::string_view bytes);

}  // namespace telk
