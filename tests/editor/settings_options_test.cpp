// The settings without the screen, run as the built program: --set writes what Y writes after
// the same edits on the screen, --get gives back what --set takes, --check and --dry-run write
// nothing, and -C picks the directory.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "editor/editor.hpp"
#include "editor/setting_values.hpp"
#include "screen/cp437.hpp"
#include "support/fake_terminal.hpp"
#include "support/program_run.hpp"
#include "support/root_only.hpp"
#include "support/stopped_under_strace.hpp"
#include "support/test_directory.hpp"
#include "support/typed_keys.hpp"

namespace telk {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;
using testing::names_in;
using testing::run_program;
using namespace testing::typed_keys;
using namespace std::string_literals;

// Runs the settings options as child processes in scratch directories and compares exit status,
// both output streams, the file's bytes and the directory listing with what is expected. For --set
// the expectation comes from the editor itself: the same edits are typed on a fake terminal in
// this process first. The tests use bare names such as TELK_12.CFG, which works because a
// test_directory is also the working directory while it is the newest one. The last tests take the
// file's hold directly, or change the file behind an open editor.
const std::map<std::string, std::optional<std::string>> utf8_environment = {
    {"LC_ALL", "C.UTF-8"}, {"TELK_CHARSET", "utf8"}};
// The round trip test tells the two environments apart by LC_ALL being exactly C, so that entry
// has to stay. With these settings values pass as the code page's own bytes, such as 82, instead
// of as UTF-8.
const std::map<std::string, std::optional<std::string>> raw_environment = {
    {"LC_ALL", "C"}, {"LANG", std::nullopt}, {"TELK_CHARSET", std::nullopt}};

// Binary mode keeps CR LF and stray control bytes as given. An existing file is cut to nothing
// first, and the temporary stream closes at the end of the statement, so the bytes are there for
// the program started next.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

struct screen_edit {
  std::string_view setting;
  std::string typed;
};

// One change told twice, as edits for the screen and as arguments for --set. Both lists have to
// mean the same thing in the same order, since the test compares what the two leave behind.
struct set_case {
  std::string file;  // empty: no file
  std::vector<screen_edit> edits;
  std::vector<std::string> sets;
};

// The keys that make the edits on the screen, then Esc and Y.
std::vector<std::string> keys_for(const std::vector<screen_edit>& edits) {
  std::vector<std::string> keys;
  std::size_t at = 0;
  for (const screen_edit& edit : edits) {
    const setting_field* field = field_named(edit.setting);
    for (; FIELD_ROWS[at] != field; at = (at + 1) % FIELD_ROWS.size()) keys.push_back(down);
    keys.push_back(enter);
    // Enter alone toggles a switch; the other entries take a line.
    if (field->entry != entry_kind::on_off) {
      keys.push_back(edit.typed);
      keys.push_back(enter);
    }
  }
  keys.push_back(esc);
  keys.push_back("Y");
  return keys;
}

TEST(SetOption, WritesTheBytesTheEditorsSaveWritesAfterTheSameEdits) {
  const std::string board = "\"JOHN\",\"THE BOARD\",0,7,1\r\n";
  const std::string long_name(255, 'x');
  const std::vector<set_case> cases = {
      {board, {{"sysop_name", "  jane doe  "}}, {"sysop_name=  jane doe  "}},
      {board,
       {{"bbs_name", "caf\xc3\xa9 \xc3\x84 board"}},
       {"bbs_name=caf\xc3\xa9 \xc3\x84 board"}},
      {board, {{"sysop_name", ""}}, {"sysop_name="}},
      {board, {{"sysop_name", "a\tb"}}, {"sysop_name=a\tb"}},
      {board, {{"bbs_name", long_name}}, {"bbs_name=" + long_name}},
      // Glyphs of the code page, that of 01 included (Ctrl-A, which the entry types), 7F's too.
      {board,
       {{"sysop_name", "\xe2\x96\x91\xe2\x96\x88\xe2\x98\xba\xe2\x8c\x82"}},
       {"sysop_name=\xe2\x96\x91\xe2\x96\x88\xe2\x98\xba\xe2\x8c\x82"}},
      {board, {{"bbs_name", "a\x01\x16"}}, {"bbs_name=a\x01\x16"}},
      {board, {{"data_file_number", "1 2"}}, {"data_file_number=1 2"}},
      {board, {{"data_file_number", "&H1F"}}, {"data_file_number=&H1F"}},
      {board, {{"data_file_number", "39.5"}}, {"data_file_number=39.5"}},
      {board, {{"data_file_number", "7.4"}}, {"data_file_number=7.4"}},
      {board, {{"data_file_number", " 1E1 "}}, {"data_file_number= 1E1 "}},
      {board, {{"data_file_number", "12AB"}}, {"data_file_number=12AB"}},
      {board, {{"sounds", ""}}, {"sounds=off"}},
      {"\"A\",\"B\",0,7,5\r\n", {{"sounds", ""}}, {"sounds=0"}},
      {"\"A\",\"B\",0,7,0\r\n", {{"sounds", ""}}, {"sounds=on"}},
      // A hand-made file: what is not edited is written back as it was read.
      {" john , my board ,1.5,3,0\n", {{"data_file_number", "4"}}, {"data_file_number=4"}},
      {"\"A\",\"B\",-2147483648,7,1\r\n",
       {{"sysop_name", "sysop"}, {"data_file_number", "40"}, {"sounds", ""}, {"bbs_name", "b b"}},
       {"sysop_name=sysop", "data_file_number=40", "sounds=off", "bbs_name=b b"}},
  };
  for (const set_case& c : cases) {
    std::string shown;
    for (const auto& s : c.sets) shown += "[" + s + "]";
    SCOPED_TRACE(shown);
    testing::test_directory screen_room("telk-set-screen");
    if (!c.file.empty()) write_file("TELK_12.CFG", c.file);
    // The tune takes no real time.
    testing::fake_time time;
    testing::fake_terminal terminal(&time.clock);
    for (const std::string& key : keys_for(c.edits)) terminal.type(key);
    int status = -1;
    try {
      status = TELK_CFG(&terminal);
    } catch (const testing::script_ended&) {
      ADD_FAILURE() << "the screen did not take the keys of " << shown;
      continue;
    }
    ASSERT_EQ(status, 0) << shown;
    const std::string by_screen = file_bytes("TELK_12.CFG");
    const std::string backup_by_screen = file_bytes("TELK_12.BAK");

    testing::test_directory set_room("telk-set-option");
    if (!c.file.empty()) write_file("TELK_12.CFG", c.file);
    std::vector<std::string> arguments;
    for (const auto& s : c.sets) {
      arguments.push_back("--set");
      arguments.push_back(s);
    }
    const testing::program_run run = run_program(arguments, set_room.path, utf8_environment);
    EXPECT_EQ(run.status, 0) << shown << ": " << run.err;
    EXPECT_EQ(run.out + run.err, "") << shown;
    EXPECT_EQ(file_bytes("TELK_12.CFG"), by_screen) << shown;
    EXPECT_EQ(file_bytes("TELK_12.BAK"), backup_by_screen) << shown;
    EXPECT_EQ(names_in(set_room.path), names_in(screen_room.path)) << shown;
  }
}

// A file that is not there is made as the editor makes it, and said so; one that does not load,
// or names given twice, are refused with nothing written.
TEST(SetOption, AMissingFileIsMadeAndAnUnloadableOneOrATwiceGivenNameRefused) {
  const std::string board = "\"JOHN\",\"THE BOARD\",0,7,1\r\n";
  struct refusal_case {
    std::string file;  // empty: none
    std::vector<std::string> sets;
    int status;
    std::string said;  // a part of the one line on standard error
    std::string after;
  };
  const refusal_case cases[] = {
      {"",
       {"data_file_number=5"},
       0,
       "was missing; it is made",
       "\"UNKNOWN\",\"UNKNOWN\",0,1,0\r\n"},
      {"not a settings line",
       {"sysop_name=x"},
       1,
       "nothing was written (--check",
       "not a settings line"},
      {"\"JOHN SMITH\",\"MY OWN BOARD\",0,7\r\n",
       {"sounds=1"},
       1,
       "the data end before sounds",
       "\"JOHN SMITH\",\"MY OWN BOARD\",0,7\r\n"},
      {board, {"data_file_number=3", "data_file_number=4"}, 2, "given twice", board},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.sets.back());
    testing::test_directory room("telk-set-refusals");
    if (!c.file.empty()) write_file("TELK_12.CFG", c.file);
    std::vector<std::string> arguments;
    for (const auto& s : c.sets) {
      arguments.push_back("--set");
      arguments.push_back(s);
    }
    const testing::program_run run = run_program(arguments, room.path, utf8_environment);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    std::string after = c.after;
    if (c.status == 0) after.replace(after.find(",1,0"), 4, ",5,0");
    EXPECT_EQ(file_bytes("TELK_12.CFG"), after);
    EXPECT_EQ(names_in(room.path), std::vector<std::string>{"TELK_12.CFG"});
  }
}

TEST(SetOption, ARefusedValueNamesItsSettingAndWritesNothing) {
  const std::string board = "\"JOHN\",\"THE BOARD\",0,7,1\r\n";
  const std::vector<std::vector<std::string>> cases = {
      {"sysop_name=JO\"HN"},
      {"bbs_name=A\x1a"},
      {"bbs_name=" + std::string(256, 'x')},
      {"bbs_name=" + std::string(250, 'x') + "\t"},  // the tab's blanks pass the limit
      {"sysop_name=A\x02"},                          // Ctrl-B moves the cursor in an entry
      {"sysop_name=\xe2\x99\xaa"},                   // the glyph of 0D, which is Enter
      {"sysop_name=A\x7f"},
      {"sysop_name=\xce\xb1"},      // alpha is 224, which prefixes the keyboard's extended keys
      {"sysop_name=\xe2\x82\xac"},  // the euro sign has no place in the code page
      {"sysop_name=\xc2\xa0"},      // 255 comes as an extended key, which an entry beeps at
      {"sysop_name=\xff"},          // no UTF-8
      {"data_file_number=0"},
      {"data_file_number=41"},
      {"data_file_number=40.6"},
      {"data_file_number=1E9"},
      {"data_file_number=7.5%"},
      {"data_file_number=ABC"},
      {"data_file_number="},
      {"sounds=5"},
      {"sounds=yes"},
      {"reserved_number=1"},
      // All or none.
      {"sysop_name=FINE", "data_file_number=99"},
  };
  for (const auto& sets : cases) {
    testing::test_directory room("telk-set-refused");
    write_file("TELK_12.CFG", board);
    std::vector<std::string> arguments;
    for (const auto& s : sets) {
      arguments.push_back("--set");
      arguments.push_back(s);
    }
    const testing::program_run run = run_program(arguments, room.path, utf8_environment);
    const std::string& refused = sets.back();
    const std::string name = refused.substr(0, refused.find('='));
    EXPECT_EQ(run.status, 2) << refused;
    EXPECT_EQ(run.out, "") << refused;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("--set " + name + "="), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find_first_of("\x01\x1a\x1b"), std::string::npos) << run.err;
    EXPECT_EQ(file_bytes("TELK_12.CFG"), board) << refused;
    EXPECT_EQ(names_in(room.path), std::vector<std::string>{"TELK_12.CFG"}) << refused;
  }
}

// The characters a name entry types, by the entry's key table: the control codes 1, 4, 15 to 17,
// 19 and 22 to 26, and 32 to 254 but for 224, 240 and 253, which the keyboard drops; a name then
// refuses the quote and 1A, which its file line cannot carry.
bool name_takes(int byte) {
  const bool control = byte == 1 || byte == 4 || (byte >= 15 && byte <= 17) || byte == 19 ||
                       (byte >= 22 && byte <= 26);
  const bool character = byte >= 32 && byte <= 254 && byte != 224 && byte != 240 && byte != 253;
  return (control || character) && byte != '"' && byte != 0x1A;
}

std::string upper_cased(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Every character's glyph typed into the sysop name, each as its own key.
TEST(NameEntry, TypesTheCharactersOfTheKeyTableAndNoOthers) {
  testing::fake_time time;
  testing::test_directory room("telk-name-characters");
  testing::fake_terminal terminal(&time.clock);
  terminal.type(enter);
  std::string typed;
  std::size_t beeps = 0;
  // From 33: the blank would be trimmed. The control codes are keys of their own in an entry.
  for (int byte = 33; byte <= 255; ++byte) {
    terminal.type(utf8_of(cp437_glyphs[static_cast<std::size_t>(byte)]));
    if (name_takes(byte)) typed += static_cast<char>(byte);
    // The quote is refused, 255 beeps; the keyboard drops the others without a sound.
    beeps += byte == '"' || byte == 255;
  }
  for (const std::string& key : {enter, esc, std::string("Y")}) terminal.type(key);
  EXPECT_EQ(TELK_CFG(&terminal), 0);
  EXPECT_EQ(file_bytes("TELK_12.CFG"), "\"" + upper_cased(typed) + "\",\"UNKNOWN\",0,1,0\r\n");
  EXPECT_EQ(terminal.bells(), beeps);
}

// A script outside a UTF-8 locale gives a name as raw code page bytes: --set takes those an entry
// types (a Tab types its blanks) and refuses the rest, DEL among them, which is Backspace there.
TEST(SetOption, TakesTheRawBytesOfANameThatAnEntryTypes) {
  const std::string board = "\"JOHN\",\"THE BOARD\",0,7,1\r\n";
  std::string low, high;
  std::vector<int> refused;
  for (int byte = 1; byte <= 255; ++byte) {
    if (byte == '\t' || (name_takes(byte) && byte != 0x7F))
      (byte < 128 ? low : high) += static_cast<char>(byte);
    else
      refused.push_back(byte);
  }
  testing::test_directory room("telk-set-raw");
  write_file("TELK_12.CFG", board);
  const testing::program_run taken = run_program(
      {"--set", "sysop_name=" + low, "--set", "bbs_name=" + high}, room.path, raw_environment);
  EXPECT_EQ(taken.status, 0) << taken.err;
  const std::size_t tab_at = low.find('\t');
  std::string stored = low;
  stored.replace(tab_at, 1, std::string(8 - tab_at % 8, ' '));
  EXPECT_EQ(file_bytes("TELK_12.CFG"),
            "\"" + upper_cased(stored) + "\",\"" + high + "\",0,7,1\r\n");
  for (const int byte : refused) {
    write_file("TELK_12.CFG", board);
    const std::string value = "sysop_name=A" + std::string(1, static_cast<char>(byte)) + "B";
    const testing::program_run run = run_program({"--set", value}, room.path, raw_environment);
    EXPECT_EQ(run.status, 2) << "byte " << byte << ": " << run.err;
    EXPECT_EQ(file_bytes("TELK_12.CFG"), board) << "byte " << byte;
  }
}

// A board's cron job often has no locale and TERM=dumb or none: the options need no terminal.
TEST(Options, WorkWithoutALocaleAndWithoutAFullScreenTerminal) {
  const std::string board = "\"JOHN\",\"THE BOARD\",0,7,1\r\n";
  for (const std::optional<std::string>& term :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("dumb")}) {
    const std::string shown = term ? "TERM='" + *term + "'" : "no TERM";
    auto environment = raw_environment;
    environment["TERM"] = term;
    testing::test_directory room("telk-cron");
    write_file("TELK_12.CFG", board);
    const testing::program_run printed = run_program({"--print"}, room.path, environment);
    EXPECT_EQ(printed.status, 0) << shown << ": " << printed.err;
    EXPECT_EQ(printed.out,
              "sysop_name='JOHN'\nbbs_name='THE BOARD'\nreserved_number='0'\n"
              "data_file_number='7'\nsounds='1'\n")
        << shown;
    const testing::program_run got = run_program({"--get", "bbs_name"}, room.path, environment);
    EXPECT_EQ(got.status, 0) << shown << ": " << got.err;
    EXPECT_EQ(got.out, "THE BOARD\n") << shown;
    const testing::program_run set = run_program(
        {"--set", "sysop_name=jane \x82", "--set", "data_file_number=12"}, room.path, environment);
    EXPECT_EQ(set.status, 0) << shown << ": " << set.err;
    EXPECT_EQ(file_bytes("TELK_12.CFG"), "\"JANE \x82\",\"THE BOARD\",0,12,1\r\n") << shown;
  }
}

// Files whose names the reader gives, each in its own odd way.
const std::vector<std::string> odd_files = {
    "\"JOHN\",\"THE BOARD\",0,7,1\r\n",
    " john smith , my board ,2147483647,0,5\r\n",
    "\"  spaced  \",\"A,B\",-2147483648,99,-1\r\n",
    "JO\"HN,\"B\"\"C\",0,1,0\r\n",
    "\"A\r\nB\",\"\",0,1,0\r\n",
    "\"AB\n\",\"\n\",0,1,0\r\n",
    "\"\x82\xff\xe1\x7f\",\"\x01\x07\x1b[2J\",0,1,0\r\n",
    "\tA\tB\t,'q' $(x) `y` \\z,0,1,0\r\n",
    "\"" + std::string(300, 'n') + "\",\"x\",0,1,0\r\n",
};

// The shell carries the value from --get to --set, as an operator's script would. The settings go
// through it one after another on the same file, so a value bent by one step shows in the
// comparison after it.
TEST(GetOption, WhatItGivesSetTakesBackUnchanged) {
  for (const auto& environment : {utf8_environment, raw_environment}) {
    const bool raw = environment.at("LC_ALL") == "C";
    // A file listed in odd_files has to load, because the tests take the record straight out of
    // parse_config.
    for (const std::string& file : odd_files) {
      testing::test_directory room("telk-round-trip");
      write_file("TELK_12.CFG", file);
      // What Y writes with no edits.
      const std::string normal = format_config(*parse_config(file));
      // reserved_number belongs here although 1 is refused for it elsewhere: giving back the
      // number it already holds must pass.
      for (const char* name :
           {"sysop_name", "bbs_name", "reserved_number", "data_file_number", "sounds"}) {
        // $(...) drops the line ends a value ends with; raw bytes can carry one.
        const std::string value = field_value(*parse_config(file), *field_named(name));
        // A raw name AB with a line feed behind it would reach --set as AB, so the comparison
        // could not hold. In the UTF-8 environment the same file is not skipped.
        if (raw && !value.empty() && value.back() == '\n') continue;
        // The inner double quotes keep a value such as the one with blanks around spaced in a
        // single argument. The program's path comes in through B, so it needs no quoting of its
        // own.
        const std::string script =
            std::string("\"$B\" --set ") + name + "=\"$(\"$B\" --get " + name + ")\"";
        auto with_binary = environment;
        with_binary["B"] = TELK_BINARY;
        const testing::program_run run =
            run_program({"-c", script}, room.path, with_binary, "/bin/sh");
        EXPECT_EQ(run.status, 0) << name << " in " << file << ": " << run.err;
        // The first --set already turns the odd spelling into the normal form, and the four after
        // it must leave that form as it is. The original bytes would be the wrong thing to compare
        // with.
        EXPECT_EQ(file_bytes("TELK_12.CFG"), normal) << name << (raw ? " raw" : " utf8");
      }
    }
  }
}

// Checks that the quoting of --print survives a real shell, with values holding quotes, $(x),
// backquotes, backslashes and line ends. A mistake there could run part of a name as a command.
TEST(PrintOption, EvalInAShellGivesBackEachValue) {
  for (const auto& environment : {utf8_environment, raw_environment}) {
    for (const std::string& file : odd_files) {
      testing::test_directory room("telk-print");
      write_file("TELK_12.CFG", file);
      auto with_binary = environment;
      with_binary["B"] = TELK_BINARY;
      const testing::program_run printed = run_program({"--print"}, room.path, environment);
      EXPECT_EQ(printed.status, 0);
      EXPECT_EQ(printed.err, "");
      for (const char* name :
           {"sysop_name", "bbs_name", "reserved_number", "data_file_number", "sounds"}) {
        // --get ends the value with one line feed and the printf in the script does the same, so
        // the two outputs can be compared byte for byte, even for a value that ends in line feeds
        // itself.
        const testing::program_run got = run_program({"--get", name}, room.path, environment);
        // The exact value, without $(...) taking line ends off.
        const std::string script =
            std::string("eval \"$(\"$B\" --print)\"; printf '%s\\n' \"$") + name + "\"";
        const testing::program_run shell =
            run_program({"-c", script}, room.path, with_binary, "/bin/sh");
        EXPECT_EQ(shell.out, got.out) << name << " in " << file;
      }
      // Reading leaves even an oddly spelt file as it was, not in the normal form that a --set
      // would give it.
      EXPECT_EQ(file_bytes("TELK_12.CFG"), file);
      EXPECT_EQ(names_in(room.path), std::vector<std::string>{"TELK_12.CFG"});
    }
  }
  // The names as the screen shows them: UTF-8 glyphs, or the code page's bytes.
  testing::test_directory room("telk-print-glyphs");
  write_file("TELK_12.CFG", "\"\x82\x01\",\"\xdb\",0,7,1\r\n");
  EXPECT_EQ(run_program({"--print"}, room.path, utf8_environment).out,
            "sysop_name='\xc3\xa9\xe2\x98\xba'\nbbs_name='\xe2\x96\x88'\nreserved_number='0'\n"
            "data_file_number='7'\nsounds='1'\n");
  EXPECT_EQ(run_program({"--get", "sysop_name"}, room.path, raw_environment).out, "\x82\x01\n");
  // TELK_CHARSET decides over the locale: LC_ALL asks for UTF-8 here, yet the block glyph comes
  // out as the single byte DB.
  EXPECT_EQ(run_program({"--get", "bbs_name"}, room.path,
                        {{"LC_ALL", "C.UTF-8"}, {"TELK_CHARSET", "cp437"}})
                .out,
            "\xdb\n");
}

TEST(CheckOption, TellsWhetherTheFileLoadsAndWritesNothing) {
  const struct {
    std::string file;  // "-": none; "/": a directory in its place
    int status;
    std::string said;
  } cases[] = {
      {"\"JOHN\",\"THE BOARD\",0,7,1\r\n", 0, ""},
      {" john , board ,1.5,0,99\n", 0,
       "telk-cfg: TELK_12.CFG: data_file_number is 0, outside the 1 to 40 the screen takes\n"
       "telk-cfg: TELK_12.CFG: sounds is 99, not the 0 or 1 the screen sets (it counts as on)\n"},
      {"-", 1, "TELK_12.CFG is missing"},
      {"/", 1, "Path/File access error"},
      {"", 1, "the data end before sysop_name at byte 0"},
      {"\"A\",\"B\"", 1, "the data end before reserved_number at byte 7"},
      {"\"A\",\"B\",0,1\x1a,0\r\n", 1, "the data end before sounds at byte 11"},
      {"\"A\",\"B\",0,99999,1\r\n", 1, "data_file_number at byte 10 does not fit its field"},
      {"\"A\",\0\0\"B\",9E99,1,1\r\n"s, 1, "reserved_number at byte 10 does not fit its field"},
      {"\"A\",\"B\",0,1.5%,1\r\n", 1, "data_file_number at byte 10 carries a type character"},
      {"\"A,B,0,1,0\r\n", 1, "the data end before bbs_name at byte 12"},
  };
  for (const auto& c : cases) {
    testing::test_directory room("telk-check");
    if (c.file == "/")
      fs::create_directory("TELK_12.CFG");
    else if (c.file != "-")
      write_file("TELK_12.CFG", c.file);
    const auto before = names_in(room.path);
    const testing::program_run run = run_program({"--check"}, room.path, utf8_environment);
    EXPECT_EQ(run.status, c.status) << c.file;
    EXPECT_EQ(run.out, "") << c.file;
    if (c.status == 0) {
      EXPECT_EQ(run.err, c.said) << c.file;
    } else {
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
    EXPECT_EQ(names_in(room.path), before) << c.file;
    if (c.file != "-" && c.file != "/") {
      EXPECT_EQ(file_bytes("TELK_12.CFG"), c.file);
    }
  }
}

TEST(CheckOption, AFileTheUserMayNotReadDoesNotLoad) {
  TELK_NEEDS_ROOT("reads the file as another user (uid 65534)");
  testing::test_directory room("telk-check-unreadable");
  fs::permissions(room.path, fs::perms::all);
  write_file("TELK_12.CFG", "\"JOHN\",\"THE BOARD\",0,7,1\r\n");
  fs::permissions("TELK_12.CFG", fs::perms::owner_read | fs::perms::owner_write);
  // As an ordinary user: root reads any file.
  const testing::program_run run =
      run_program({"--reuid=65534", "--regid=65534", "--clear-groups", TELK_BINARY, "--check"},
                  room.path, {}, "setpriv");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "telk-cfg: TELK_12.CFG does not load: Permission denied\n");
  EXPECT_EQ(names_in(room.path), std::vector<std::string>{"TELK_12.CFG"});
}

// Past the reading limit nothing is read and nothing made up: zeros, or a sparse 20 GiB file
// (read in full it would take many seconds).
TEST(CheckOption, AFileOverTheLimitIsSaidToBeSo) {
  for (const off_t size : {off_t{5'000'000}, off_t{20} << 30}) {
    SCOPED_TRACE(size);
    testing::test_directory room("telk-check-large");
    write_file("TELK_12.CFG", "");
    ASSERT_EQ(::truncate("TELK_12.CFG", size), 0);
    const testing::program_run run = run_program({"--check"}, room.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("larger than 4 MiB"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("at byte"), std::string::npos) << run.err;
    const testing::program_run get = run_program({"--get", "sysop_name"}, room.path);
    EXPECT_EQ(get.status, 1);
    EXPECT_EQ(get.out, "");
  }
}

// The line --set gives says what happened, from real errors: no free handle, a read-only mount.
TEST(SetOption, AFailureSaysWhatHappened) {
  const std::string board = "\"JOHN\",\"THE BOARD\",0,7,1\r\n";
  struct word_case {
    std::string name;
    std::string shell;  // run before the program, in its directory
    std::string said;
  };
  const word_case cases[] = {
      // One handle free below the limit: enough to start, not to read the file as well.
      {"handles", "n=3; while [ -e /proc/$$/fd/$n ]; do n=$((n + 1)); done; ulimit -n $((n + 1))",
       "Too many files (no file handle is free)"},
      {"read-only", "mount --bind . . && mount -o remount,bind,ro . && cd .",
       "Permission denied (the file system is read-only)"},
  };
  for (const word_case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::test_directory room("telk-set-words");
    write_file("TELK_12.CFG", board);
    std::vector<std::string> command{"-c", c.shell + " && exec \"$0\" --set sounds=off",
                                     TELK_BINARY};
    std::string program = "sh";
    if (c.name == "read-only") {
      if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
      command.insert(command.begin(), {"-m", "sh"});
      program = "unshare";
    }
    const testing::program_run run = run_program(command, room.path, {}, program);
    if (c.name == "read-only" && run.err.find("unshare:") != std::string::npos)
      GTEST_SKIP() << run.err;
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_EQ(file_bytes("TELK_12.CFG"), board);
    EXPECT_EQ(names_in(room.path), std::vector<std::string>{"TELK_12.CFG"});
  }
}

// -C follows a link on its way only when it is ours or root's, as every other step does.
TEST(DirectoryOption, ALinkOfAnotherUserIsNotEntered) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  testing::test_directory room("telk-dir-planted");
  fs::create_directories("victim");
  const std::string board = "\"JOHN\",\"VICTIM\",0,7,1\r\n";
  write_file("victim/TELK_12.CFG", board);
  fs::create_directory_symlink(room.path / "victim", "planted");
  ASSERT_EQ(::lchown("planted", 65534, 65534), 0);
  for (const std::string& way : {"planted"s, "planted/."s}) {
    SCOPED_TRACE(way);
    const testing::program_run run = run_program({"-C", way, "--set", "bbs_name=taken"}, room.path);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("another user"), std::string::npos) << run.err;
    EXPECT_EQ(file_bytes("victim/TELK_12.CFG"), board);
  }
}

TEST(DryRun, ShowsTheLineAndTheChangesAndWritesNothing) {
  testing::test_directory room("telk-dry-run");
  const std::string board = "\"JOHN\",\"THE BOARD\",0,7,1\r\n";
  write_file("TELK_12.CFG", board);
  const testing::program_run run =
      run_program({"--dry-run", "--set", "data_file_number=12", "--set", "sysop_name=jo'e \xc3\xa9",
                   "--set", "sounds=on"},
                  room.path, utf8_environment);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "\"JO'E \xc3\xa9\",\"THE BOARD\",0,12,1\n"
            "sysop_name='JO'\\''E \xc3\xa9'  # was 'JOHN'\n"
            "data_file_number='12'  # was '7'\n");
  EXPECT_EQ(file_bytes("TELK_12.CFG"), board);
  EXPECT_EQ(names_in(room.path), std::vector<std::string>{"TELK_12.CFG"});
  // A file that does not load: the defaults would be written first, but nothing is now.
  write_file("TELK_12.CFG", "junk");
  const testing::program_run junk =
      run_program({"--set", "sounds=on", "--dry-run"}, room.path, utf8_environment);
  // As the real run: refused, with the same line.
  EXPECT_EQ(junk.status, 1);
  EXPECT_EQ(junk.out, "");
  EXPECT_NE(junk.err.find("nothing was written"), std::string::npos) << junk.err;
  EXPECT_EQ(file_bytes("TELK_12.CFG"), "junk");
  EXPECT_EQ(names_in(room.path), std::vector<std::string>{"TELK_12.CFG"});
}

// `v=$(telk-cfg --get ...)` must not take a placeholder for the file's value.
TEST(PrintOption, AFileThatIsMissingOrDoesNotLoadPrintsNothingAndFails) {
  for (const std::string file : {"-", "junk"}) {
    for (const std::vector<std::string>& option :
         {std::vector<std::string>{"--print"}, std::vector<std::string>{"--get", "sysop_name"}}) {
      SCOPED_TRACE(file + " " + option[0]);
      testing::test_directory room("telk-print-defaults");
      if (file != "-") write_file("TELK_12.CFG", file);
      const auto before = names_in(room.path);
      const testing::program_run run = run_program(option, room.path, utf8_environment);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_NE(run.err.find(file == "-" ? "is missing" : "does not load"), std::string::npos)
          << run.err;
      EXPECT_EQ(names_in(room.path), before);
    }
  }
}

// A failed write gives status 1, where a refused value gives 2, so a script can tell the two
// apart.
TEST(SetOption, AFileThatCannotBeWrittenIsAFailureAndKeepsItsBytes) {
  testing::test_directory room("telk-set-read-only");
  const std::string board = "\"JOHN\",\"THE BOARD\",0,7,1\r\n";
  write_file("TELK_12.CFG", board);
  // No write bit is the operator's read-only mark, which the save keeps even for root.
  fs::permissions("TELK_12.CFG", fs::perms::owner_read | fs::perms::group_read);
  const testing::program_run run = run_program({"--set", "sounds=off"}, room.path);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Path/File access error"), std::string::npos) << run.err;
  EXPECT_EQ(file_bytes("TELK_12.CFG"), board);
  EXPECT_EQ(names_in(room.path), std::vector<std::string>{"TELK_12.CFG"});
}

// Covers -C with its argument apart and joined, and several in a row, where each relative path
// starts from the one before: boards and then one means boards/one.
TEST(DirectoryOption, WorksInTheDirectoryGivenAsMakeAndGitDo) {
  testing::test_directory room("telk-dir");
  fs::create_directories("boards/one");
  write_file("boards/one/TELK_12.CFG", "\"JOHN\",\"ONE\",0,7,1\r\n");
  EXPECT_EQ(run_program({"-C", "boards", "-C", "one", "--get", "bbs_name"}, room.path).out,
            "ONE\n");
  EXPECT_EQ(run_program({"-Cboards/one", "--set", "bbs_name=two"}, room.path).status, 0);
  EXPECT_EQ(file_bytes("boards/one/TELK_12.CFG"), "\"JOHN\",\"TWO\",0,7,1\r\n");
  // The child starts in the root directory, so the file can be found through the absolute path
  // alone.
  EXPECT_EQ(run_program({"-C", (room.path / "boards/one").string(), "--check"}, "/").status, 0);
  // A path that does not exist and one that names a file are both refused with status 2, before
  // anything is printed.
  for (const std::string missing : {"nowhere", "boards/one/TELK_12.CFG"}) {
    const testing::program_run run = run_program({"-C", missing, "--print"}, room.path);
    EXPECT_EQ(run.status, 2) << missing;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("'" + missing + "'"), std::string::npos) << run.err;
  }
  // Before the editor: refused there for want of a terminal, not for the directory.
  EXPECT_EQ(run_program({"-C", "boards"}, room.path).err.find("-C"), std::string::npos);
  // Shows that the step through boards left no settings file or backup on the way.
  EXPECT_EQ(names_in(room.path / "boards"), std::vector<std::string>{"one"});
  EXPECT_EQ(names_in(room.path / "boards/one"), std::vector<std::string>{"TELK_12.CFG"});
}

// Named as the system names why, not as a planted link.
TEST(DirectoryOption, ADirectoryTheUserMayNotEnterIsSaidToBeSo) {
  TELK_NEEDS_ROOT("enters the directory as another user (uid 65534)");
  testing::test_directory room("telk-dir-closed");
  fs::permissions(room.path, fs::perms::all);
  fs::create_directory("closed");
  fs::permissions("closed", fs::perms::owner_all | fs::perms::others_read);
  const testing::program_run run = run_program(
      {"--reuid=65534", "--regid=65534", "--clear-groups", TELK_BINARY, "-C", "closed", "--check"},
      room.path, {}, "setpriv");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "telk-cfg: -C: cannot enter 'closed': Permission denied (see 'telk-cfg --help')\n");
}

// The directory of -C swapped for a link after the walk looked at it and before the program
// went in: the program is stopped there by strace, and the directory it entered is not the one
// it walked, so it refuses.
TEST(DirectoryOption, ADirectorySwappedForALinkAsItIsEnteredIsRefused) {
  if (run_program({"-V"}, fs::current_path(), {}, "strace").status != 0)
    GTEST_SKIP() << "strace is not installed";
  testing::test_directory room("telk-dir-swapped");
  fs::create_directories("board");
  fs::create_directories("other");
  write_file("board/TELK_12.CFG", "\"JOHN\",\"REAL\",0,7,1\r\n");
  write_file("other/TELK_12.CFG", "\"JOHN\",\"OTHER\",0,7,1\r\n");
  const std::vector<std::string> arguments = {"-C", "board", "--get", "bbs_name"};

  // Which of its stat calls is the walk's last look at the directory, just before it goes in.
  std::vector<std::string> traced = {"-qq",      "-o", "trace.log", "-e", "trace=newfstatat,chdir",
                                     TELK_BINARY};
  traced.insert(traced.end(), arguments.begin(), arguments.end());
  // No leak check under a tracer, where it cannot work and would change the exit status.
  ASSERT_EQ(run_program(traced, room.path, {{"ASAN_OPTIONS", "detect_leaks=0"}}, "strace").out,
            "REAL\n");
  std::istringstream text_lines(file_bytes("trace.log"));
  fs::remove("trace.log");
  int looks = 0;
  int last_look = 0;
  for (std::string line; std::getline(text_lines, line);) {
    if (line.rfind("newfstatat(", 0) == 0) ++looks;
    if (line.rfind("chdir(\"board\")", 0) == 0) {
      last_look = looks;
      break;
    }
  }
  ASSERT_GT(last_look, 0) << "no look at the directory before it was entered";

  std::vector<std::string> command = {TELK_BINARY};
  command.insert(command.end(), arguments.begin(), arguments.end());
  testing::stopped_under_strace program(command, "newfstatat", last_look, "stops.log");
  ASSERT_GT(program.wait_for_stop(), 0) << "the program never stopped after its look";
  fs::rename("board", "board.real");
  fs::create_directory_symlink("other", "board");
  EXPECT_EQ(program.continued_line(), "");
  const int status = program.end();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
}  // namespace telk

namespace telk {
namespace {

// The board rewrites the file while the editor is open: Y still saves, the board's version is
// kept as the backup, and standard error says so once the screen is gone.
TEST(ChangedMeanwhile, YKeepsTheOtherVersionAsTheBackupAndSaysSo) {
  // The first pass overwrites the file under the editor, the second removes it. Both must end with
  // the editor's own record on disk, and they differ in the backup and the message.
  for (const bool removed : {false, true}) {
    testing::test_directory room("telk-meanwhile");
    write_file("TELK_12.CFG", "\"JOHN\",\"THE BOARD\",0,7,1\r\n");
    testing::fake_terminal terminal;
    const std::vector<std::string> keys = {down, down, enter, "9", enter, esc, "Y"};
    std::size_t next = 0;
    terminal.keys_at_wait = [&] {
      // By the first wait the editor has read the file, so a change made here comes after loading
      // and before the first key.
      if (next == 0) {
        if (removed)
          fs::remove("TELK_12.CFG");
        else
          write_file("TELK_12.CFG", "\"BOARD'S OWN\",\"X\",5,3,0\r\n");
      }
      return next < keys.size() ? keys[next++] : std::string();
    };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(TELK_CFG(&terminal), 0);
    const std::string said = ::testing::internal::GetCapturedStderr();
    // JOHN and the edited 9 are saved, with nothing mixed in from the other version.
    EXPECT_EQ(file_bytes("TELK_12.CFG"), "\"JOHN\",\"THE BOARD\",0,9,1\r\n");
    if (removed) {
      EXPECT_FALSE(fs::exists("TELK_12.BAK"));
      EXPECT_EQ(said, "telk-cfg: TELK_12.CFG was removed while open; the save made it again\n");
    } else {
      EXPECT_EQ(file_bytes("TELK_12.BAK"), "\"BOARD'S OWN\",\"X\",5,3,0\r\n");
      EXPECT_EQ(said,
                "telk-cfg: TELK_12.CFG changed while open; that version is kept as TELK_12.BAK\n");
    }
  }
  // Unchanged, or N: nothing to keep and nothing said.
  for (const std::string answer : {"Y", "N"}) {
    testing::test_directory room("telk-unchanged");
    write_file("TELK_12.CFG", "\"JOHN\",\"THE BOARD\",0,7,1\r\n");
    testing::fake_terminal terminal;
    terminal.type(esc);
    terminal.type(answer);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(TELK_CFG(&terminal), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(names_in(room.path), std::vector<std::string>{"TELK_12.CFG"});
  }
}

}  // namespace
}  // namespace telk
