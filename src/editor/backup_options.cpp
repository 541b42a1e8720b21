/*
 * Lists the kept backups of the settings file and puts one of them back, each as a command that
 * returns an exit status. Both work from list_backups, whose versions carry a name, a time and
 * either their bytes or an error number. A restore opens a settings_transaction before it lists,
 * checks the chosen version, and hands its bytes to that same transaction. Results go out through
 * written, complaints and notes through complain, so standard output holds nothing but the result.
 */
#include "editor/backup_options.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "editor/command_line.hpp"
#include "editor/setting_values.hpp"
#include "settings/backups.hpp"
#include "settings/config.hpp"
#include "settings/failure_words.hpp"
#include "settings/fields.hpp"
#include "settings/settings_hold.hpp"
#include "settings/transaction.hpp"
#include "terminal/exit_status.hpp"

namespace telk {
namespace {

// The question mark stays when localtime_r cannot turn the seconds into a date. A date with a
// four-digit year takes 19 characters and the closing zero, within the 32.
std::string local_time(const struct timespec& when) {
  struct tm parts {};
  char text[32] = "?";
  const std::time_t seconds = when.tv_sec;
  if (::localtime_r(&seconds, &parts) != nullptr)
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// The record's line as the file holds it, without its CR LF, shown as the screen would show it;
// no byte of it can drive the terminal.
std::string shown_line(const CONFIG_RECORD& record, bool utf8) {
  std::string line = format_config(record);
  line.resize(line.size() - 2);
  // Encoded first, escaped second. The bytes of a multi-byte UTF-8 character are all 0x80 or more,
  // so printable_argument leaves them whole.
  return printable_argument(shown_bytes(line, utf8));
}

// Why a version's bytes do not load, in one phrase.
std::string load_fault(std::string_view bytes) {
  // Called once parse_config has given no record. diagnose_config may still find no single fault,
  // and the phrase then stays general.
  const auto fault = diagnose_config(bytes);
  if (!fault) return "does not load";
  // The fault's field number is used as an index, so diagnose_config and setting_fields must count
  // the settings in the same order.
  const std::string name(setting_fields[static_cast<std::size_t>(fault->field)].name);
  const std::string at = " at byte " + std::to_string(fault->at);
  if (fault->words == "Input past end of file")
    return "does not load: the data end before " + name + at;
  return "does not load: " + std::string(fault->words) + " in " + name + at;
}

// The backup's line for --backups.
std::string version_line(const kept_version& version, bool utf8) {
  // A version without bytes has its reason in error; EFBIG gets words of its own that name the
  // limit. Bytes that are there but do not parse are a separate outcome, told by load_fault.
  std::string line = version.name + "  " + local_time(version.kept) + "  ";
  if (!version.bytes)
    return line + "cannot be read: " +
           (version.error == EFBIG ? std::string("larger than 4 MiB")
                                   : std::string(std::strerror(version.error)));
  const auto record = parse_config(*version.bytes);
  if (!record) return line + load_fault(*version.bytes);
  return line + "loads: " + shown_line(*record, utf8);
}

// What a restore would do with the present file first, for --dry-run.
std::string keeping_words(const keeping_plan& keeping) {
  using way = file_steps::backup_plan::way;
  const std::string file = settings_file;
  // The order of these tests matters: plan is looked at only after a refused, missing or
  // unreadable file has been answered.
  if (keeping.refused) return file + ": " + std::string(keeping.refused->words);
  if (!keeping.exists) return file + " is missing: nothing to keep first";
  if (!keeping.readable) return file + " cannot be read: it would not be replaced";
  switch (keeping.plan.what) {
    case way::held:
      return file + " is kept already as " + keeping.plan.name;
    case way::free_name:
      return file + " would be kept first as " + keeping.plan.name;
    case way::makes_room:
      return file + " would be kept first as " + keeping.plan.name +
             ", the oldest backup, which makes room";
    // Leaves the switch for the last return, the answer when no name can be had for the present
    // version.
    case way::none:
      break;
  }
  return file + " could not be kept first (" + std::string(backup_names_taken_words) +
         "): nothing would be written";
}

}  // namespace

// Plans anew at each call, so the answer holds for that moment and does not bind a later save.
std::string present_version_plan() {
  return keeping_words(plan_keeping(settings_file, backup_file));
}

int list_kept_versions(bool utf8) {
  const backup_listing listing = list_backups(settings_file, backup_file);
  // Tested before the list is looked at: a refused listing with no versions would otherwise read
  // as having no backups.
  if (listing.refused) {
    complain(std::string(settings_file) + ": " + std::string(listing.refused->words) +
             " (a link planted by another user, or a path that cannot be followed)");
    return failure_status;
  }
  // Having no backups is no failure. The remark goes to standard error and a script reading the
  // output gets nothing.
  if (listing.versions.empty()) {
    complain(std::string("no backups of ") + settings_file + " here");
    return done_status;
  }
  std::string out;
  for (const kept_version& version : listing.versions) out += version_line(version, utf8) + "\n";
  return written(out);
}

// Each check that can stop the restore comes before save_bytes. A version that is absent, cannot
// be read or does not load ends here with a complaint.
int restore_kept_version(const arguments_decision& decision, bool utf8) {
  // The hold comes first: while it is ours, no editor or --set changes the file or its backups.
  settings_transaction file;
  const settings_opened opened =
      file.open(decision.dry_run ? open_purpose::look : open_purpose::restore);
  if (opened.state == open_state::held) {
    complain(already_open_words(*opened.holder));
    return failure_status;
  }
  // Held and refused are the states that stop a restore at this point. A missing or damaged file
  // goes on, as putting a backup back is a way to mend it.
  if (opened.state == open_state::refused) {
    complain(std::string(settings_file) + ": " +
             explained(opened.failure->words, opened.failure->error_number) +
             "; nothing was written");
    return failure_status;
  }
  const backup_listing listing = list_backups(settings_file, backup_file);
  if (listing.refused) {
    complain(std::string(settings_file) + ": " + std::string(listing.refused->words) +
             " (a link planted by another user, or a path that cannot be followed)");
    return failure_status;
  }
  // Points into listing.versions, so listing has to live as long as chosen is used.
  const kept_version* chosen = nullptr;
  for (const kept_version& version : listing.versions)
    if (version.name == decision.backup) chosen = &version;
  if (chosen == nullptr) {
    complain("there is no backup " + decision.backup + " of " + settings_file + " (see --backups)");
    return failure_status;
  }
  if (!chosen->bytes) {
    complain(chosen->name + " cannot be read: " + std::strerror(chosen->error));
    return failure_status;
  }
  const std::string& bytes = *chosen->bytes;
  // The record serves as the check and for the dry run's text. What goes back is the backup's
  // bytes, not this record formatted again.
  const auto record = parse_config(bytes);
  // As a broken edit is never installed: the next start would only set it aside again.
  if (!record) {
    complain(chosen->name + " " + load_fault(bytes) + ", so it is not put back");
    return failure_status;
  }
  // Bytes are compared, not values: a file with the same settings written in another form still
  // counts as different. A snapshot that is not whole proves nothing, so the restore then goes on.
  const settings_snapshot& present = file.snapshot();
  if (present.exists && present.whole && opened.state != open_state::unreadable &&
      present.bytes == bytes) {
    complain(std::string(settings_file) + " already holds " + chosen->name +
             "; nothing was written");
    // Reached by a dry run too, which then prints no plan.
    return done_status;
  }
  // Whatever else happens, the version being put back never makes room for another.
  const file_steps::spared_backup spared(listing.directory + chosen->name);
  // spared is made before this branch and lasts to the end of the function, so it covers the dry
  // run's plan as well as the save.
  if (decision.dry_run) {
    std::string out = "# " + present_version_plan() + "\n";
    out += shown_line(*record, utf8) + "\n";
    // When the present file did not load, its record is no base for a comparison: each setting is
    // then printed, without the remark of what it was.
    const bool loaded = opened.state == open_state::loaded;
    for (const setting_field& setting : setting_fields) {
      const std::string was = field_value(opened.record, setting);
      const std::string now = field_value(*record, setting);
      if (loaded && was == now) continue;
      out += std::string(setting.name) + "=" + shell_quoted(shown_bytes(now, utf8));
      if (loaded) out += "  # was " + shell_quoted(shown_bytes(was, utf8));
      out += "\n";
    }
    return written(out);
  }
  const settings_saved saved = file.save_bytes(bytes, {.keep_current = true});
  if (saved.failed) {
    complain(std::string(settings_file) + " could not be put back: " +
             explained(saved.failed->words, saved.failed->error_number) + "; nothing was written");
    return failure_status;
  }
  // One line that fits 80 columns.
  std::string said = chosen->name + " put back";
  // Shows the name without its directory. When there is no slash, rfind gives npos, and npos + 1
  // wraps to 0, so the whole name is kept.
  if (!saved.kept_as.empty())
    said +=
        "; the replaced version is kept as " + saved.kept_as.substr(saved.kept_as.rfind('/') + 1);
  complain(said);
  return done_status;
}

}  // namespace telk
