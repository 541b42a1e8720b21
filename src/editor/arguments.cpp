/*
 * Turns the command line's words into a single arguments_decision. read_arguments walks the list
 * once from left to right; option_value takes apart the options that carry a value and moves the
 * index past a value given as a separate word. The first argument that is wrong ends the walk with
 * a complaint built by refused or misused. What survives is settled after the walk, in a fixed
 * order: help, version, clashes between actions, a stray --dry-run, then the choice itself. The
 * texts for help and version are constants at the end.
 */
#include "editor/arguments.hpp"

#include "editor/setting_values.hpp"
#include "settings/backups.hpp"
#include "settings/config.hpp"

namespace telk {
namespace {

// For words the program does not take at all. The complaint adds which file is edited, because
// somebody who typed a file name expects another one. The decision is a fresh one, so directories
// and values gathered before the bad argument are dropped.
arguments_decision refused(std::string_view why) {
  arguments_decision decision;
  decision.choice = arguments_choice::refused;
  decision.complaint = "telk-cfg: " + std::string(why) +
                       "; it edits TELK_12.CFG in the current directory"
                       " (see 'telk-cfg --help')";
  return decision;
}

// For an option that is known but wrongly used, so the reminder about the edited file is left out.
// The choice is the same as from refused; the two differ in their text alone.
arguments_decision misused(std::string_view why) {
  arguments_decision decision;
  decision.choice = arguments_choice::refused;
  decision.complaint = "telk-cfg: " + std::string(why) + " (see 'telk-cfg --help')";
  return decision;
}

// Joins the names in the order of setting_fields, so the complaints follow that table when a
// setting is added to it.
std::string known_names() {
  std::string names;
  for (const setting_field& setting : setting_fields) {
    if (!names.empty()) names += ", ";
    names += setting.name;
  }
  return names;
}

// An option's value, given as --option=VALUE or as the next argument.
struct option_word {
  // False means the argument is something else and the caller goes on to its next test.
  bool matched = false;
  // Set together with matched when the option stood last in the list. An empty value is another
  // case: --get= gives matched, an empty value, and missing still false.
  bool missing = false;
  std::string value;
};

// Tests arguments[at] against one option. The index moves only when the value is a separate word,
// and the loop's own step then lands behind that value. Without a match it stays put, which lets
// the caller try several options in turn on the same argument.
option_word option_value(std::span<const std::string_view> arguments, std::size_t& at,
                         std::string_view option) {
  const std::string_view argument = arguments[at];
  option_word out;
  if (argument == option) {
    out.matched = true;
    if (at + 1 >= arguments.size()) {
      out.missing = true;
    } else {
      // The next word is taken as it is, even when it begins with a dash: --get --print takes
      // --print for the name.
      out.value = std::string(arguments[++at]);
    }
  } else if (option.size() > 2 && argument.size() > option.size() &&
             argument.substr(0, option.size()) == option && argument[option.size()] == '=') {
    // The form with an equals sign is for options longer than two characters: --set=sounds=on
    // gives the value sounds=on, cut right behind the option's own equals sign. -C=x does not
    // match here; read_arguments takes it as the attached form, with =x as the directory.
    out.matched = true;
    out.value = std::string(argument.substr(option.size() + 1));
  }
  return out;
}

}  // namespace

// Works on bytes, not characters. Bytes from 0x80 up pass unchanged, so names in UTF-8 or a code
// page stay as they were typed. A backslash is not doubled, so the result is for showing and
// cannot be turned back into the argument without doubt.
std::string printable_argument(std::string_view argument) {
  static constexpr char hex_digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : argument) {
    // Where char is signed, a byte from 0x80 up would be negative: it would count as below 0x20
    // and then index hex_digits out of range.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      // High half first: the byte 0x1B gives the digits 1 and B, a tab gives 0 and 9.
      out += hex_digits[byte >> 4];
      out += hex_digits[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// A wrong argument returns at once, so a complaint wins over help wherever the two stand: --help
// --bogus is refused. Good arguments only leave marks in the locals, and no choice is made before
// the whole list is read.
arguments_decision read_arguments(std::span<const std::string_view> arguments) {
  bool help = false;
  bool version = false;
  bool options_ended = false;
  arguments_decision work;
  std::vector<std::string_view> actions;  // the options that do something, for a clash
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string_view argument = arguments[at];
    // A closing -- with nothing behind it is accepted and changes nothing. Behind it even a word
    // such as --help is refused.
    if (options_ended) {
      // Most likely a file name: editing another file than the one named would be worse.
      return refused("takes no file name or other argument, got '" + printable_argument(argument) +
                     "'");
    }
    if (argument == "--") {
      options_ended = true;
    } else if (argument == "--help" || argument == "-h") {
      help = true;
    } else if (argument == "--version") {
      version = true;
    } else if (argument == "--print" || argument == "--check" || argument == "--backups") {
      actions.push_back(argument);
    } else if (argument == "--dry-run") {
      work.dry_run = true;
    } else if (const option_word dir = option_value(arguments, at, "-C"); dir.matched) {
      if (dir.missing) return misused("-C needs a directory");
      // An empty directory can come from an unset variable in a script. It is refused here, as it
      // would not say which board is meant.
      if (dir.value.empty()) return misused("-C needs a directory, got ''");
      // Repeated -C options add up and keep their order, since each may be relative to the one
      // before.
      work.directories.push_back(dir.value);
    } else if (argument.size() > 2 && argument.substr(0, 2) == "-C") {
      // The attached form: -Cboards gives boards. A bare -C was taken by the branch above, so at
      // least one character is left here.
      work.directories.emplace_back(argument.substr(2));
    } else if (const option_word get = option_value(arguments, at, "--get"); get.matched) {
      if (get.missing) return misused("--get needs a setting's name: " + known_names());
      if (!field_named(get.value))
        return misused("no setting is named '" + printable_argument(get.value) +
                       "'; the names are " + known_names());
      // A name is stored only after it was found known, so a filled work.name marks an earlier
      // --get. Tested here, the complaint can point to --print instead of naming a clash of --get
      // with itself.
      if (!work.name.empty()) return misused("--get takes one name; use --print for all");
      work.name = get.value;
      actions.push_back("--get");
    } else if (const option_word restore = option_value(arguments, at, "--restore");
               restore.matched) {
      // A backup's own name, never a path: nothing else is put in the file's place.
      if (restore.missing || file_steps::backup_number(restore.value, backup_file) < 0)
        return misused(
            "--restore takes a backup's name, TELK_12.BAK or TELK_12.B01 to "
            "TELK_12.B99" +
            (restore.missing ? std::string()
                             : ", got '" + printable_argument(restore.value) + "'"));
      // The name has passed backup_number. Whether such a backup is there shows later, when
      // restore_kept_version looks through the listing.
      work.backup = restore.value;
      actions.push_back("--restore");
    } else if (const option_word set = option_value(arguments, at, "--set"); set.matched) {
      if (set.missing) return misused("--set needs NAME=VALUE");
      // The first equals sign parts name and value, so a value may hold more of them: bbs_name=A=B
      // sets A=B. Nothing behind the sign is a value too, the empty one.
      const auto equals = set.value.find('=');
      if (equals == std::string::npos)
        return misused("--set needs NAME=VALUE, got '" + printable_argument(set.value) + "'");
      const std::string name = set.value.substr(0, equals);
      if (!field_named(name))
        return misused("no setting is named '" + printable_argument(name) + "'; the names are " +
                       known_names());
      work.values.emplace_back(name, set.value.substr(equals + 1));
      // --set may be repeated, so it enters actions with its first value alone; a second entry
      // would be reported as a clash below.
      if (work.values.size() == 1) actions.push_back("--set");
    } else if (argument.size() > 1 && argument.front() == '-') {
      // Options without a value are compared whole, so --print=x lands here as well. A lone dash
      // is too short for this test and is refused as a file name would be.
      return refused("unknown option '" + printable_argument(argument) + "'");
    } else {
      return refused("takes no file name or other argument, got '" + printable_argument(argument) +
                     "'");
    }
  }
  // Help and version come before the clash tests, so --help --print --check still shows the help,
  // and help wins over version. The braces follow the member order of arguments_decision; a member
  // moved or put in between there changes what they fill.
  if (help) return {arguments_choice::help, {}, {}, {}, {}, false, {}};
  if (version) return {arguments_choice::version, {}, {}, {}, {}, false, {}};
  // Two entries clash even when they are the same option: --print --print is refused.
  if (actions.size() > 1)
    return misused(std::string(actions[0]) + " and " + std::string(actions[1]) +
                   " cannot be given together");
  // Without this test a lone --dry-run would leave actions empty and start the editor, which can
  // write.
  if (work.dry_run && work.values.empty() && work.backup.empty())
    return misused("--dry-run goes with --set or --restore");
  // At most one action is left here. Directories are not actions, so -C DIR alone still means
  // edit.
  if (actions.empty()) {
    work.choice = arguments_choice::edit;
  } else if (actions[0] == "--print") {
    work.choice = arguments_choice::print;
  } else if (actions[0] == "--check") {
    work.choice = arguments_choice::check;
  } else if (actions[0] == "--backups") {
    work.choice = arguments_choice::backups;
  } else if (actions[0] == "--restore") {
    work.choice = arguments_choice::restore;
  } else if (actions[0] == "--get") {
    work.choice = arguments_choice::get;
  } else {
    // What remains is --set. An option newly pushed to actions needs its own branch above, or it
    // would be run as a set.
    work.choice = arguments_choice::set;
  }
  return work;
}

// TELK_VERSION must be a string literal, since it is joined to its neighbours at compile time. The
// extern declaration in the header gives this constant its outside linkage.
const std::string_view version_text = "telk-cfg " TELK_VERSION "\n";

// A raw string, sent with its blanks and line breaks as laid out here. Names, ranges and exit
// codes in it are written by hand, so a change to the options has to be carried over.
const std::string_view help_text =
    R"(Usage: telk-cfg [-C DIR]
       telk-cfg [-C DIR] --print | --get NAME | --check
       telk-cfg [-C DIR] --set NAME=VALUE... [--dry-run]
       telk-cfg [-C DIR] --backups | --restore NAME [--dry-run]
       telk-cfg --help | --version

The configuration editor of THE TELK GENERATOR V1.2. Run it in a terminal from
the board's directory: it edits TELK_12.CFG there, on one full-screen page of
80 x 25 (80 x 24 will do), and writes the file only when you answer Y to
"SAVE CHANGES (Y/N)?". It takes no file name or other argument. Only one
editor (or --set) at a time may have a board's file; a second one is refused
with the first one's process and user. A file that another program changed
while the editor had it open is kept as a backup when Y saves (the first
free one of TELK_12.BAK and TELK_12.B01 to TELK_12.B99), and a line on
standard error says so.

Options:
  -C DIR            work on DIR's TELK_12.CFG, as make -C and git -C do
      --print       print the settings as the editor would start with them,
                    one NAME='VALUE' line each, for eval in a POSIX shell
      --get NAME    print one value alone, for $(...)
      --set NAME=VALUE   set a value as its entry on the screen would take
                    it, and save as Y does; repeat it for more values: all are
                    set or, when one is refused, none
      --dry-run     with --set or --restore: print the line it would write and
                    the values it would change (for --restore also where the
                    present version would be kept), and write nothing
      --check       exit 0 when TELK_12.CFG loads, 1 with one line saying
                    why when it does not; writes nothing, ever; values the
                    screen cannot set get a line on standard error
      --backups     list the kept versions, the newest first: each one's name,
                    when it was kept, and its line or why it does not load
      --restore NAME  put the backup NAME (TELK_12.BAK, TELK_12.B01 to
                    TELK_12.B99, as --backups lists them) back in the file's
                    place as a save does, the present version kept first as
                    a backup; a backup that does not load is refused
  -h, --help        print this help and exit
      --version     print the version and exit

Names: sysop_name, bbs_name, reserved_number, data_file_number, sounds. The
names are shown and read as the screen shows them: UTF-8 where it sends UTF-8,
the code page 437 bytes otherwise. --set takes for a name what its entry takes
(upper-cased and trimmed, at most 255 characters, no double quote); for
data_file_number a whole number from 1 to 40, read as its entry reads it; for
sounds on, off, 1 or 0. reserved_number cannot be set. A value exactly as
--get gives it leaves the setting as it is.

Keys on the screen:
  Up, Down       move the pointer over the four entries
  Enter          edit the marked entry; on SOUNDS, switch it between ON and OFF
  Esc            play the tune and ask SAVE CHANGES (Y/N)?: Y saves, N does not
Keys in an entry (it opens empty; Enter alone leaves a name empty):
  Enter          finish the entry; the number is taken only from 1 to 40
  Left, Right, Home, End, Ctrl-Left, Ctrl-Right      move
  Backspace, Del delete before / under the cursor; Ctrl-End to the line's end
  Esc, Ctrl-U    clear the line
  Ins            switch insert (block cursor) and overwrite (underline) mode
  Ctrl-C         stop without saving: *Break*, then any key ends the program
  Ctrl-B, Ctrl-F, Ctrl-E   the same as Ctrl-Left, Ctrl-Right, Ctrl-End, for
                           terminals that cannot send those (the Linux console)

Settings file:
  TELK_12.CFG    one line: "SYSOP NAME","BBS NAME",0,7,1 (the fourth value is
                 the data file number, the fifth the sounds switch); made
                 with the defaults at start when missing, and when it cannot
                 be read, after keeping it as a backup: the first free one of
                 TELK_12.BAK and TELK_12.B01 to TELK_12.B99; when all are
                 taken, the oldest backup makes room (see --backups)

Environment:
  TERM                     the terminal's type; unset or dumb is refused
  TELK_CHARSET             utf8, cp437 or ascii: how the screen's glyphs are
                           sent, when the locale does not say it right
  LC_ALL, LC_CTYPE, LANG   the locale, whose character set is used otherwise
  COLORTERM                truecolor or 24bit: 24-bit colours instead of 16
  ALSA_CONFIG_PATH, ALSA_CARD   the sound device that plays the tune (ALSA's
                           default device)
  PULSE_SERVER             the sound server, where that device is PulseAudio
                           or PipeWire

Exit status:
  0  the closing screen was reached (after Y or N), or Ctrl-C stopped an entry;
     an option did what it was asked
  1  a failure report was shown, the terminal was lost, or Ctrl-C left the
     window-size notice; another process has the file open; --check found the
     file missing or not loading; --set could not write it; --restore found
     no such backup, one that does not load, or could not put it back
  2  a refused argument or --set value, a -C DIR that cannot be entered, or a
     terminal the editor cannot use (no terminal, TERM unset or dumb, an
     unknown TELK_CHARSET)
)";

}  // namespace telk
