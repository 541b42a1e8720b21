#include "editor/command_line.hpp"

#include <sys/stat.h>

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
#include "settings/guarded_save.hpp"
#include "settings/settings_hold.hpp"
#include "terminal/exit_status.hpp"
#include "terminal/terminal.hpp"
#include "terminal/terminal_choice.hpp"

namespace telk {
namespace {

// The screen's own choice of glyphs, made without a terminal: names go out and come in as UTF-8
// where the screen would send UTF-8, as the raw code page bytes otherwise.
struct name_encoding {
  bool utf8 = false;
  std::string refusal;
};

name_encoding names_charset() {
  terminal_facts facts = terminal_facts_from_environment();
  // No terminal is needed here, so a missing or dumb TERM only means no code page terminal.
  if (!facts.term || facts.term->empty() || *facts.term == "dumb") facts.term = "vt100";
  const terminal_choice choice = choose_terminal(facts);
  return {choice.caps.glyphs == glyph_mode::utf8, choice.refusal};
}

void complain(const std::string& line) {
  std::fprintf(stderr, "telk-cfg: %s\n", line.c_str());
}

int written(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return done_status;
  complain(std::string("cannot write to standard output: ") + std::strerror(errno));
  return failure_status;
}

// The record the editor would start with; the defaults, with a word on standard error, where
// the file does not load (the editor would write them then, this writes nothing).
std::optional<CONFIG_RECORD> record_as_editor_starts(bool& loads) {
  const config_reading reading = read_config_only();
  if (reading.refused) {
    complain(std::string(settings_file) + ": " + std::string(reading.refused->words) +
             " (a link planted by another user, or not a plain file); nothing was read");
    return std::nullopt;
  }
  loads = reading.record.has_value();
  return reading.record.value_or(CONFIG_RECORD{});
}

std::string field_name(int field) {
  return std::string(setting_fields[static_cast<std::size_t>(field)].name);
}

int check() {
  const config_reading reading = read_config_only();
  const std::string file = settings_file;
  if (reading.refused) {
    complain(file + ": " + std::string(reading.refused->words) +
             ": a link planted by another user, or not a plain file");
    return failure_status;
  }
  if (reading.record) {
    // Loaded as they are, so no failure: a script may warn.
    for (const std::string& line : values_the_screen_cannot_set(*reading.record))
      complain(file + ": " + line);
    return done_status;
  }
  const file_snapshot snapshot = take_snapshot(settings_file);
  if (!snapshot.exists) {
    complain(file + " is missing" +
             (snapshot.error != 0 ? std::string(": ") + std::strerror(snapshot.error) : ""));
    return failure_status;
  }
  if (!reading.bytes) {
    struct stat status {};
    std::string why = snapshot.error != 0 ? std::strerror(snapshot.error) : "cannot be read";
    if (::stat(settings_file, &status) == 0 && S_ISDIR(status.st_mode))
      why = "is a directory";
    else if (snapshot.taken)
      why = "is longer than the 4 MB a settings file may take";
    complain(file + " does not load: " + why);
    return failure_status;
  }
  const std::string& bytes = snapshot.taken ? snapshot.bytes : *reading.bytes;
  const auto fault = diagnose_config(bytes);
  if (!fault) {
    complain(file + " does not load");
    return failure_status;
  }
  const std::string name = field_name(fault->field);
  const std::string at = " at byte " + std::to_string(fault->at);
  std::string why;
  if (fault->words == "Input past end of file")
    why = "the data end before " + name + at;
  else if (fault->words == "Overflow")
    why = name + at + " does not fit its field";
  else
    why = name + at + " carries a type character its value does not fit";
  complain(file + " does not load: " + why + " (" + std::string(fault->words) + ")");
  return failure_status;
}

struct planned_step {
  CONFIG_RECORD record;
  bool ok = false;
};

// All the values or none: the first that breaks its rule is named and nothing is set.
planned_step apply_all(CONFIG_RECORD record, const arguments_decision& decision, bool utf8) {
  for (const auto& [name, value] : decision.values) {
    const setting_field& setting = *field_named(name);
    // What --get shows goes back unchanged, whatever the entry could type.
    if (value == shown_bytes(field_value(record, setting), utf8)) continue;
    std::string why;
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

int set(const arguments_decision& decision, bool utf8) {
  std::optional<settings_hold> hold;
  if (!decision.dry_run) {
    hold.emplace();
    if (hold->holder) {
      complain(already_open_words(*hold->holder));
      return failure_status;
    }
  }
  bool loads = false;
  const auto start = record_as_editor_starts(loads);
  if (!start) return failure_status;
  const planned_step planned = apply_all(*start, decision, utf8);
  if (!planned.ok) return usage_status;
  if (decision.dry_run) {
    std::string line = format_config(planned.record);
    line.resize(line.size() - 2);  // the CR LF
    std::string out;
    if (!loads)
      out += std::string("# ") + settings_file + " does not load: the defaults would be written" +
             " first\n# " + present_version_plan() + "\n";
    out += shown_bytes(line, utf8) + "\n";
    for (const setting_field& setting : setting_fields) {
      const std::string before = field_value(*start, setting);
      const std::string after = field_value(planned.record, setting);
      if (before == after) continue;
      out += std::string(setting.name) + "=" + shell_quoted(shown_bytes(after, utf8)) + "  # was " +
             shell_quoted(shown_bytes(before, utf8)) + "\n";
    }
    return written(out);
  }
  // As the editor: the load writes the defaults where the file does not load, then the edits.
  CONFIG_RECORD record;
  if (const auto failure = LOAD_CONFIG(record)) {
    complain(std::string(settings_file) + " could not be loaded: " + std::string(failure->words));
    return failure_status;
  }
  const file_snapshot loaded = take_snapshot(settings_file);
  const planned_step applied = apply_all(record, decision, utf8);
  if (!applied.ok) return usage_status;
  const guarded_save save = save_config_over(applied.record, loaded);
  if (save.failed) {
    complain(std::string(settings_file) +
             " could not be written: " + std::string(save.failed->words) + " (" +
             std::strerror(save.failed->error_number) + ")");
    return failure_status;
  }
  if (const std::string notice = guarded_save_notice(save); !notice.empty())
    std::fprintf(stderr, "%s\n", notice.c_str());
  return done_status;
}

}  // namespace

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

int run_without_screen(const arguments_decision& decision) {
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
  bool loads = false;
  const auto record = record_as_editor_starts(loads);
  if (!record) return failure_status;
  if (!loads)
    complain(std::string(settings_file) +
             " does not load; these are the defaults the editor would start with (see --check)");
  std::string out;
  for (const setting_field& setting : setting_fields) {
    const std::string value = shown_bytes(field_value(*record, setting), charset.utf8);
    if (decision.choice == arguments_choice::get) {
      if (setting.name == decision.name) out = value + "\n";
    } else {
      out += std::string(setting.name) + "=" + shell_quoted(value) + "\n";
    }
  }
  return written(out);
}

}  // namespace telk
