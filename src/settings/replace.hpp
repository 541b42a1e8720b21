#pragma once
// Replacing the file by renaming a new one over it: the new file is written beside the old one,
// flushed and given the old one's owner, mode, access lists, attributes and chattr flags first.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "settings/config.hpp"
#include "settings/link_policy.hpp"

namespace telk::file_steps {

// What a way of writing came to: done, failed with the words to show, closed, so that the file
// is to be written another way (in place), or changed: the file was no longer the version the
// save was made against, and nothing was written.
struct replace_outcome {
  enum class stage { done, failed, closed, changed };
  stage state;
  file_failure failure{};
  static replace_outcome done() { return {stage::done}; }
  static replace_outcome failed(file_failure why) { return {stage::failed, why}; }
  static replace_outcome closed() { return {stage::closed}; }
  static replace_outcome changed() { return {stage::changed}; }
};

// How the replace makes sure it writes over nothing it was not meant to.
struct version_guard {
  // Whether the file at the path is still the version the save was made against.
  std::function<bool(const std::string& path)> still_expected;
  // Keeps the file now at the path as a backup; the backup's name.
  std::function<std::optional<file_failure>(const std::string& path, std::string& kept_as)>
      keep_displaced;
  bool keep_expected = false;  // the version written over is to be kept even when expected
};

// What the replace kept: the version written over, and whether it was another than expected.
struct displaced_version {
  std::string kept_as;
  bool other = false;
};

// The new file's bytes, not yet in the directory: unnamed where the file system allows, so a
// killed run leaves nothing behind. Its writer holds a lock on it for as long as it lives, so a
// later start knows a named one left by a killed run from one being written.
struct temporary_file {
  int fd = -1;
  int holder = -1;   // keeps the lock while `fd` is closed before the rename
  std::string name;  // empty while unnamed
  std::string directory;

  temporary_file() = default;
  temporary_file(const temporary_file&) = delete;
  temporary_file& operator=(const temporary_file&) = delete;
  // Every way out that has not made it the file leaves nothing behind.
  ~temporary_file();
  std::string proc_path() const;
  std::string random_name(const std::string& base) const;
  void lock();
  // Closes the handle written through, checked; the lock stays with `holder`.
  int close_written();
};

// The old file's owner, mode, access lists, extended attributes and chattr flags on the new
// one; false where any of them cannot be read whole or kept (then some may have been given).
bool carry_over(const link_target& file, int fd);

// A temporary file beside the target holding the bytes, flushed and carrying the old file's
// metadata.
replace_outcome prepare_temporary(const link_target& file, std::string_view bytes,
                                  temporary_file& temp);

// Puts the temporary in the file's place, or links it there for a new file, after `guard` found
// the file as expected. Where the system can, the two trade places in one step and the one
// displaced is looked at again: another version there is kept, or where it cannot be, traded
// back and the save fails. Every failure leaves the old state.
replace_outcome publish(const link_target& file, temporary_file& temp, const version_guard& guard,
                        displaced_version& displaced);

// Ours: "." + the file's name + "." + 16 hex digits + ".tmp".
bool is_temporary_name(std::string_view entry, std::string_view base);

}  // namespace telk::file_steps
