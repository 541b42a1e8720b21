#pragma once
// The settings record and its one-line file "TELK_12.CFG" in the current directory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telk {

inline constexpr const char* settings_file = "TELK_12.CFG";
// Where a file that cannot be loaded is kept before the defaults take its place; later ones go
// to TELK_12.B01 to TELK_12.B99, the highest number the newest.
inline constexpr const char* backup_file = "TELK_12.BAK";
// Far beyond any line the editor writes: reading never goes past it, and a file whose five values
// are not within it is no settings file. Its words for people: "4 MiB".
inline constexpr std::size_t settings_read_limit = std::size_t{4} << 20;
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
struct file_failure {
  std::string_view words;
  int error_number;
};

// What the editor's start wrote.
struct load_writes {
  bool defaults = false;  // the defaults went to the file
  std::string backup;     // where the old file is kept; empty when there was none
};

// The file's exact bytes for a record: one line ended by CR LF. A name holding a double quote,
// which quotes cannot carry, is written bare where that reads back the same.
std::string format_config(const CONFIG_RECORD& record);

// The record a file's bytes hold; nothing when the read fails for any reason (data ending before
// the fifth field, a number that does not fit its field, a refused type character).
std::optional<CONFIG_RECORD> parse_config(std::string_view bytes);

// The same for the first bytes of a file; `settled` when no bytes after them could change it.
struct config_prefix {
  std::optional<CONFIG_RECORD> record;
  bool settled = false;
};
config_prefix parse_config_prefix(std::string_view bytes);

// Why bytes do not load: which field (0 to 4, in file order), where the reader was in them when
// that field began, and the words of the failure.
struct config_fault {
  int field = 0;
  std::size_t at = 0;
  std::string_view words;
};
// Nothing when the bytes load. `bytes` as they are in the file; `at` counts in them.
std::optional<config_fault> diagnose_config(std::string_view bytes);

// Appends what the reader sees of the bytes: those before the first 0x1A, every NUL left out;
// true when a 0x1A ended them.
bool append_visible(std::string& data, std::string_view bytes);

}  // namespace telk
