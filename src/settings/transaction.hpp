#pragma once
// The one way the editor and every option reach the settings file. Opening takes the hold, reads
// the file once and keeps the very bytes that were parsed; saving never writes over a version
// that is not kept: one written meanwhile by another program, or one that did not load, goes to
// the next backup first, and the file is looked at again right before the new one takes its
// place. Neither the screen nor the options keep a sequence of their own.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "settings/config.hpp"
#include "settings/settings_hold.hpp"

namespace telk {

class settings_store;

// What the file held when it was opened, untranslated.
struct settings_snapshot {
  bool exists = false;
  std::string bytes;  // from the file's start, raw (NULs and 0x1A as they are), up to the limit
  bool whole = true;  // false: the file goes on past the reading limit
};

// Who opens the file, which decides the hold and what happens to a file that does not load.
enum class open_purpose {
  look,     // --print, --get, --check, --dry-run: no hold, nothing is ever written
  edit,     // the editor's start: the hold; a file that does not load is set aside for the
            // defaults, or left as it is (and kept by the save) where it cannot be set aside
  update,   // --set: the hold; a file that does not load is refused, a missing one is made
  restore,  // --restore: the hold; whatever the file holds is kept as a backup by the save
};

enum class open_state {
  loaded,      // the record is the file's
  missing,     // no file; the record holds the defaults (edit: the start wrote them)
  damaged,     // read and settled, but does not load; the record holds the defaults
  unsettled,   // still changing after every look; the record holds the defaults
  too_large,   // its values are not within the first 4 MiB; the record holds the defaults
  unreadable,  // there, but we may not read it; the record holds the defaults
  refused,     // not to be touched or not readable at all; `failure` says why
  held,        // another process has it; `holder` names it
};

struct settings_opened {
  open_state state = open_state::missing;
  CONFIG_RECORD record;
  std::optional<file_failure> failure;    // refused, or edit's start could not write
  std::optional<settings_holder> holder;  // held
  load_writes wrote;                      // edit: what the start wrote
};

struct save_options {
  // --restore: the present version goes to a backup even when it is the one opened.
  bool keep_current = false;
};

struct settings_saved {
  // Nothing was written: the file and any other version stay as they were.
  std::optional<file_failure> failed;
  bool changed_meanwhile = false;  // the file was no longer what was opened
  bool removed_meanwhile = false;  // it was gone, and the save made it again
  bool created = false;            // there was no file; the save made it
  std::string kept_as;             // the backup now holding the version written over, if any
};

// The line standard error gets after a save (at most 80 columns), empty when there is nothing to
// tell; and the line for a failed save, without the program's name.
std::string saved_notice(const settings_saved& saved);

class settings_transaction {
 public:
  // The real file, TELK_12.CFG in the current directory.
  settings_transaction();
  // Any store; tests give one that fails where they ask.
  explicit settings_transaction(settings_store& store);
  ~settings_transaction();
  settings_transaction(const settings_transaction&) = delete;
  settings_transaction& operator=(const settings_transaction&) = delete;

  // The hold alone, for a caller that must know before anything else (the editor, before it
  // draws); nothing when it is ours, the holder when another process has it.
  std::optional<settings_holder> take_hold();
  // Once. The hold (not for `look`, taken here unless taken before) lives as long as the
  // transaction.
  settings_opened open(open_purpose purpose);

  // The record in the file's form. Only after an open that was not refused nor held, and never
  // for `look`.
  settings_saved save(const CONFIG_RECORD& record, save_options options = {});
  // The same for a line of the file's bytes as they are (a backup put back).
  settings_saved save_bytes(std::string_view bytes, save_options options = {});

  const settings_snapshot& snapshot() const { return snapshot_; }

 private:
  struct version;  // the file as the open read it, with what tells it apart
  std::unique_ptr<settings_store> own_store_;  // the real one, when no other was given
  settings_store* store_;
  std::unique_ptr<version> opened_;
  bool held_ = false;
  open_purpose purpose_ = open_purpose::look;
  open_state state_ = open_state::missing;
  settings_snapshot snapshot_;
  bool snapshot_kept_ = true;  // false: the opened bytes are not in any backup and did not load
};

// LOAD_CONFIG and SAVE_CONFIG each in a transaction of their own, for one call alone.
std::optional<file_failure> LOAD_CONFIG(CONFIG_RECORD& record, load_writes* wrote = nullptr);
std::optional<file_failure> SAVE_CONFIG(const CONFIG_RECORD& record);

}  // namespace telk
