#pragma once
// What the settings transaction needs of the file system, as steps it puts in order; the real
// store works on TELK_12.CFG through the link policy, tests give one that fails any step.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "settings/config.hpp"
#include "settings/settings_hold.hpp"
#include "settings/transaction.hpp"

namespace telk {

// The file as one read found it.
struct store_read {
  settings_snapshot snapshot;
  // Must be neither read nor written (a link planted by another user, a device, a pipe, a
  // socket), or a failure to read that says nothing of the bytes (a disk error, no free handle).
  std::optional<file_failure> refused;
  bool unreadable = false;  // there, but we may not read it
  bool cut = false;         // the bytes stop where they settled the record; the file goes on
  // Which file it was, for a file whose bytes say too little (unreadable, cut, or past the limit).
  unsigned long long device = 0, inode = 0, size = 0;
  long long modified_ns = 0;
};

// Whether two reads found the same version of the file: the same bytes, and for a file whose
// bytes say too little, the same file unchanged.
bool same_version(const store_read& a, const store_read& b);

// What putting new bytes in the file's place came to.
struct store_replaced {
  std::optional<file_failure> failed;  // nothing was written
  bool changed = false;   // the file was no longer as expected right before: nothing was written
  std::string kept_as;    // the backup that holds the version written over
  bool other = false;     // that version came in at the very moment of the replace
  bool not_kept = false;  // failed: a version to keep could not be kept
};

class settings_store {
 public:
  settings_store() = default;
  virtual ~settings_store() = default;
  settings_store(const settings_store&) = delete;
  settings_store& operator=(const settings_store&) = delete;

  // The one-editor hold on the file, for as long as the store lives; the holder where another
  // process has it.
  virtual std::optional<settings_holder> hold() = 0;
  // Temporary files that a killed save left and no one holds any more go.
  virtual void tidy() = 0;
  // The file's bytes from its start, up to its end or settings_read_limit.
  virtual store_read read() = 0;
  // The wait between two looks at a file that may be being written.
  virtual void pause() = 0;
  // The bytes in the file's place, unless it no longer is `expected`: that is checked after the
  // new content is written and flushed, right before it replaces the file. With `keep`, the
  // version written over goes to the next backup (or is found in the newest one) first, and
  // where it cannot be kept nothing is written. Another version met at the very moment of the
  // replace is always kept.
  virtual store_replaced replace(std::string_view bytes, const store_read& expected, bool keep) = 0;
};

// TELK_12.CFG in the current directory.
std::unique_ptr<settings_store> make_file_store();

}  // namespace telk
