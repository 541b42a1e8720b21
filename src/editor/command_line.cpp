/*
 * Carries out the options that need no screen and turns each outcome into an exit status.
 * run_without_screen sends --check off first, then settles how names are encoded, then hands
 * --set, --backups and --restore to their functions; --print and --get are done in place. Those
 * that read the settings here open a settings_transaction of their own, and why_not_loaded words
 * an open that gave no record. Output for scripts goes through written, which also notices a
 * failed write; the rest goes to standard error.
 */
#include "editor/command_line.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "editor/arguments.hpp"
#include "editor/backup_options.hpp"
#include "editor/screen_ranges.hpp"
#include "editor/setting_values.hpp"
#include "screen/cp437.hpp"
#include "settings/config.hpp"
#include "settings/failure_words.hpp"
#include "settings/settings_hold.hpp"
#include "settings/transaction.hpp"
#include "terminal/exit_status.hpp"
#include "terminal/terminal.hpp"
#include "terminal/terminal_choice.hpp"

namespace telk {
namespace {

// The screen's own choice of glyphs, made without a terminal: names go out and come in as UTF-8
// where the screen would send UTF-8, as the raw code page bytes otherwise.
struct name_encoding {
  bool utf8 = false;
  // Empty when the choice can be used. Otherwise run_without_screen prints it as it stands and
  // ends with the usage status.
  std::string refusal;
};

name_encoding names_charset() {
  terminal_facts facts = terminal_facts_from_environment();
  // No terminal is needed here, so a missing or dumb TERM only means no code page terminal.
  if (!facts.term || facts.term->empty() || *facts.term == "dumb") facts.term = "vt100";
  // facts is a local copy, so a replaced TERM is seen by this call alone and the environment stays
  // as it was. Of the capabilities only the glyph mode is used.
  const terminal_choice choice = choose_terminal(facts);
  return {choice.caps.glyphs == glyph_mode::utf8, choice.refusal};
}

// The number must be a valid index into setting_fields; it is not tested here.
std::string field_name(int field) {
  return std::string(setting_fields[static_cast<std::size_t>(field)].name);
}

// Which value stops the bytes from loading, and where.
std::string fault_in(std::string_view bytes) {
  const auto fault = diagnose_config(bytes);
  // The bytes gave no record, yet no single value can be blamed.
  if (!fault) return "its values do not settle";
  const std::string name = field_name(fault->field);
  const std::string at = " at byte " + std::to_string(fault->at);
  // Words other than the two tested are told as a type character that does not fit, so a new kind
  // of fault in diagnose_config needs a branch here.
  std::string why;
  if (fault->words == "Input past end of file")
    why = "the data end before " + name + at;
  else if (fault->words == "Overflow")
    why = name + at + " does not fit its field";
  else
    why = name + at + " carries a type character its value does not fit";
  return why + " (" + std::string(fault->words) + ")";
}

// Why the opened file gives no record; empty when it loaded.
std::string why_not_loaded(const settings_opened& opened, const settings_snapshot& snapshot) {
  const std::string file = settings_file;
  // failure is read for a refused open and holder for a held one; in the other states neither is
  // touched, so a new state must not rely on them being filled.
  switch (opened.state) {
    case open_state::loaded:
      // The empty text is the sign of success that check tests for.
      return {};
    case open_state::missing:
      return file + " is missing";
    case open_state::refused:
      if (opened.failure->error_number == EACCES || opened.failure->error_number == EISDIR)
        return file + ": " + std::string(opened.failure->words) +
               " (a link planted by another user, or not a plain file)";
      return file + ": " + explained(opened.failure->words, opened.failure->error_number);
    case open_state::unreadable:
      return file + " does not load: " + std::strerror(EACCES);
    case open_state::too_large:
      return file + " does not load: larger than 4 MiB, and no settings in its first 4 MiB";
    case open_state::unsettled:
      return file + " does not load: it was still being written at every look";
    case open_state::damaged:
      return file + " does not load: " + fault_in(snapshot.bytes);
    case open_state::held:
      return already_open_words(*opened.holder);
  }
  return {};
}

int check() {
  settings_transaction file;
  const settings_opened opened = file.open(open_purpose::look);
  const std::string why = why_not_loaded(opened, file.snapshot());
  if (why.empty()) {
    // Loaded as they are, so no failure: a script may warn.
    for (const std::string& line : values_the_screen_cannot_set(opened.record))
      complain(std::string(settings_file) + ": " + line);
    return done_status;
  }
  complain(why);
  return failure_status;
}

// The result of applying the --set values. With ok false the record may already carry the values
// before the refused one, so it must not be saved.
struct planned_step {
  CONFIG_RECORD record;
  bool ok = false;
};

// All the values or none: the first that breaks its rule is named and nothing is set.
planned_step apply_all(CONFIG_RECORD record, const arguments_decision& decision, bool utf8) {
  // record came in by value, so the caller's opened.record keeps the old values that the dry run
  // compares with.
  for (const auto& [name, value] : decision.values) {
    // Dereferenced without a test, because read_arguments lets only known names into values.
    const setting_field& setting = *field_named(name);
    // What --get shows goes back unchanged, whatever the entry could type.
    if (value == shown_bytes(field_value(record, setting), utf8)) continue;
    std::string why;
    // typed_bytes tells its reason through why when it gives no bytes. Its refusal and a rule
    // broken in apply_setting then end in the same complaint.
    auto bytes = typed_bytes(value, utf8, why);
    std::optional<std::string> broken;
    if (!bytes)
      broken = why;
    else
      broken = apply_setting(record, setting, *bytes);
    if (broken) {
      complain("--set " + name + "='" + printable_argument(value) + "' refused: the value " +
               *broken + "; nothing was written");
      return {record, false};
    }
  }
  return {record, true};
}

// Each setting once: a second value for one name would silently win.
std::optional<std::string> repeated_name(const arguments_decision& decision) {
  // Compares each name with those before it: for sounds, bbs_name, sounds it stops at i = 2, j =
  // 0.
  for (std::size_t i = 0; i < decision.values.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (decision.values[i].first == decision.values[j].first) return decision.values[i].first;
  return std::nullopt;
}

// Gives the whole line as it would be written, then a line for each setting whose value differs.
// For a missing file the old values are those of the record that open returned.
std::string dry_run_text(const CONFIG_RECORD& start, const CONFIG_RECORD& planned, bool missing,
                         bool utf8) {
  std::string line = format_config(planned);
  line.resize(line.size() - 2);  // the CR LF
  std::string out;
  if (missing)
    out += std::string("# ") + settings_file + " is missing: it would be made with these values\n";
  out += shown_bytes(line, utf8) + "\n";
  for (const setting_field& setting : setting_fields) {
    const std::string before = field_value(start, setting);
    const std::string after = field_value(planned, setting);
    if (before == after) continue;
    out += std::string(setting.name) + "=" + shell_quoted(shown_bytes(after, utf8)) + "  # was " +
           shell_quoted(shown_bytes(before, utf8)) + "\n";
  }
  return out;
}

int set(const arguments_decision& decision, bool utf8) {
  // Tested before the open, so a wrong command line is answered without asking for the file.
  if (const auto name = repeated_name(decision)) {
    complain("--set " + *name + " is given twice; set each value once; nothing was written");
    return usage_status;
  }
  settings_transaction file;
  const settings_opened opened =
      file.open(decision.dry_run ? open_purpose::look : open_purpose::update);
  // A missing file does not stop --set: the values are laid over the record from open, and the
  // save makes the file.
  const bool missing = opened.state == open_state::missing;
  if (opened.state != open_state::loaded && !missing) {
    std::string why = why_not_loaded(opened, file.snapshot());
    if (opened.state != open_state::held && opened.state != open_state::refused)
      why += "; nothing was written (--check or the editor tells more)";
    complain(why);
    return failure_status;
  }
  const planned_step planned = apply_all(opened.record, decision, utf8);
  // apply_all has already complained. A refused value is a mistake in the command line, hence the
  // usage status and not the failure one.
  if (!planned.ok) return usage_status;
  if (decision.dry_run) return written(dry_run_text(opened.record, planned.record, missing, utf8));
  const settings_saved saved = file.save(planned.record);
  // Looked at first, since created and the notice below describe a save that went through.
  if (saved.failed) {
    const std::string words = explained(saved.failed->words, saved.failed->error_number);
    if (saved.changed_meanwhile)
      complain(std::string(settings_file) + " changed meanwhile and that version cannot be kept: " +
               words + "; nothing was written");
    else
      complain(std::string(settings_file) + " could not be written: " + words);
    return failure_status;
  }
  if (saved.created)
    complain(std::string(settings_file) +
             " was missing; it is made with the defaults and these values");
  // The notice goes out as it is, without the prefix that complain would put before it.
  if (const std::string notice = saved_notice(saved); !notice.empty())
    std::fprintf(stderr, "%s\n", notice.c_str());
  return done_status;
}

}  // namespace

void complain(const std::string& line) {
  std::fprintf(stderr, "telk-cfg: %s\n", line.c_str());
}

// The result of fwrite is not needed: a short write marks the stream, which ferror sees, and
// buffered text may fail only when it is flushed, as on a full disk. Callers return this status as
// their own.
int written(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return done_status;
  complain(std::string("cannot write to standard output: ") + std::strerror(errno));
  return failure_status;
}

// Inside single quotes a POSIX shell takes each character literally except the quote itself. A
// quote is therefore written as end, escaped quote, new start: it's becomes 'it'\''s'. Empty text
// gives '', which is still one word.
std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// What is not check, set, backups or restore is treated as get or, failing that, as print, so the
// caller must have dealt with edit, help, version and refused before.
int run_without_screen(const arguments_decision& decision) {
  // Runs before the encoding is chosen, so a refused character set cannot change the answer of
  // --check.
  if (decision.choice == arguments_choice::check) return check();
  const name_encoding charset = names_charset();
  if (!charset.refusal.empty()) {
    std::fprintf(stderr, "%s\n", charset.refusal.c_str());
    return usage_status;
  }
  if (decision.choice == arguments_choice::set) return set(decision, charset.utf8);
  if (decision.choice == arguments_choice::backups) return list_kept_versions(charset.utf8);
  if (decision.choice == arguments_choice::restore)
    return restore_kept_version(decision, charset.utf8);
  settings_transaction file;
  const settings_opened opened = file.open(open_purpose::look);
  // Unlike --set, a missing file is a failure here. Nothing has gone to standard output yet, so an
  // eval or $(...) around the call gets empty text and not half a list.
  if (opened.state != open_state::loaded) {
    complain(why_not_loaded(opened, file.snapshot()) + "; nothing is printed (see --check)");
    return failure_status;
  }
  const CONFIG_RECORD* record = &opened.record;
  std::string out;
  for (const setting_field& setting : setting_fields) {
    const std::string value = shown_bytes(field_value(*record, setting), charset.utf8);
    if (decision.choice == arguments_choice::get) {
      // The bare value, without quotes, as $(...) takes it literally. The name was checked by
      // read_arguments, so one of the rows matches.
      if (setting.name == decision.name) out = value + "\n";
    } else {
      // Quoted, because these lines are meant for eval, where a blank or a dollar sign in a name
      // would otherwise be acted on.
      out += std::string(setting.name) + "=" + shell_quoted(value) + "\n";
    }
  }
  return written(out);
}

}  // namespace telk
