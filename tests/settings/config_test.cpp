/*
 * Checks the settings line in both directions: format_config turns a record into bytes, and
 * parse_config turns bytes into a record or into nothing when it refuses them. Fixed examples come
 * first, as exact bytes and as a table of file shapes. Random records and an exhaustive set of
 * short names then go through the writer and back through the reader, and the last test cuts lines
 * at each position to check parse_config_prefix against parse_config. The tests share no state, so
 * their order is free.
 */
#include "settings/config.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "record_printer.hpp"

namespace telk {
namespace {

using namespace std::string_literals;

// The last two numbers are 16 bits wide, so an argument such as 32768 would wrap to -32768 at the
// call, before the record is built. Out-of-range values must therefore be tested as text.
CONFIG_RECORD record_of(std::string sysop, std::string bbs, std::int32_t reserved,
                        std::int16_t data_file, std::int16_t sounds) {
  return {std::move(sysop), std::move(bbs), reserved, data_file, sounds};
}

TEST(ConfigWriter, ExactBytes) {
  EXPECT_EQ(format_config(record_of("JOHN", "THE BOARD", 0, 7, 1)),
            "\"JOHN\",\"THE BOARD\",0,7,1\r\n");
  // 6 and 11 bytes for the quoted names, 3 digits, 4 commas and CR LF make 26.
  EXPECT_EQ(format_config(record_of("JOHN", "THE BOARD", 0, 7, 1)).size(), 26u);
  EXPECT_EQ(format_config(CONFIG_RECORD{}), "\"UNKNOWN\",\"UNKNOWN\",0,1,0\r\n");
  EXPECT_EQ(format_config(record_of("", "", -2147483648, -32768, 32767)),
            "\"\",\"\",-2147483648,-32768,32767\r\n");
  // Commas, blanks and line ends inside a name are written unchanged, because the quotes around it
  // keep them part of the field.
  EXPECT_EQ(format_config(record_of(" A, B ", "x\r\ny", 2147483647, 0, -1)),
            "\" A, B \",\"x\r\ny\",2147483647,0,-1\r\n");
}

struct read_case {
  const char* label;
  // A std::string can hold NUL bytes, but only a literal with the s suffix carries them in; a
  // plain literal would end at the first one.
  std::string bytes;
  // Empty when the reader must refuse the bytes.
  std::optional<CONFIG_RECORD> expected;
};

TEST(ConfigReader, FileShapes) {
  const auto board = record_of("JOHN", "THE BOARD", 0, 7, 1);
  // Numbers round halves to even, so 2.5 and 1.5 both give 2, and the range is checked after
  // rounding: 32767.5 becomes 32768 and is refused. Text that starts with no number gives 0. In
  // the row with X behind a closing quote, X becomes the second name, "B" is read as the number 0,
  // then 5 and 7 follow and the last 1 is left over. The NUL row splits its literal because \0
  // directly before 7 would be read as one octal escape.
  const read_case cases[] = {
      {"the saved line", "\"JOHN\",\"THE BOARD\",0,7,1\r\n", board},
      {"no line end", "\"JOHN\",\"THE BOARD\",0,7,1", board},
      {"LF alone", "\"JOHN\",\"THE BOARD\",0,7,1\n", board},
      {"five lines", "\"JOHN\"\r\n\"THE BOARD\"\r\n0\r\n7\r\n1\r\n", board},
      {"sixth value and more lines", "\"JOHN\",\"THE BOARD\",0,7,1,99\r\nmore\r\n", board},
      {"0x1A after the fifth field", "\"JOHN\",\"THE BOARD\",0,7,1\x1A\"garbage", board},
      {"0x1A cuts off a field", "\"JOHN\",\"THE BOARD\",0,7\x1A,1\r\n", std::nullopt},
      {"0x1A inside a name ends the data", "\"JO\x1AHN\",\"THE BOARD\",0,7,1\r\n", std::nullopt},
      {"NUL bytes count for nothing",
       "\"JO\0HN\",\"THE BOARD\"\0,0,\0"
       "7,1\r\0\n"s,
       board},
      {"blanks around the commas", "\"JOHN\" , \"THE BOARD\" , 0 , 7 , 1\r\n", board},
      {"numbers parted by blanks", "\"JOHN\",\"THE BOARD\",0 7   1\r\n", board},
      {"empty file", "", std::nullopt},
      {"spaces alone", "     ", std::nullopt},
      {"CR LF alone", "\r\n", std::nullopt},
      {"four values", "\"JOHN\",\"THE BOARD\",0,7\r\n", std::nullopt},
      {"quoted name without its closing quote", "\"JOHN,THE BOARD,0,7,1\r\n", std::nullopt},
      {"quoted names keep commas, spaces and line ends", "\" A, B \",\"X\r\nY\",0,7,1\r\n",
       record_of(" A, B ", "X\r\nY", 0, 7, 1)},
      {"plain names trimmed, small letters kept", "  john smith  ,\t the board\t ,0,7,1\r\n",
       record_of("john smith", "the board\t", 0, 7, 1)},
      {"plain name ended by a line end", "john\r\nthe board\r\n0\r\n7\r\n1\r\n",
       record_of("john", "the board", 0, 7, 1)},
      {"LF and a CR behind it do not end a plain name", "jo\nhn,the\n\rboard,0,7,1",
       record_of("john", "theboard", 0, 7, 1)},
      {"plain field beginning with a quote", "\t\"JO\"HN,\t\"BOARD,0,7,1",
       record_of("JO", "BOARD", 0, 7, 1)},
      {"byte behind a closing quote starts the next field", "\"A\"X,\"B\",5,7,1",
       record_of("A", "X", 0, 5, 7)},
      {"empty names", "\"\",,0,7,1", record_of("", "", 0, 7, 1)},
      {"number texts", "\"A\",\"B\",007,+5,1.5\r\n", record_of("A", "B", 7, 5, 2)},
      {"halves to even", "\"A\",\"B\",2.5,-0.4,1E1\r\n", record_of("A", "B", 2, 0, 10)},
      {"letters and empty numbers", "\"A\",\"B\",12AB,,ABC\r\n", record_of("A", "B", 12, 0, 0)},
      {"LF inside a number", "\"A\",\"B\",0,1\n2\n\r3,1", record_of("A", "B", 0, 123, 1)},
      {"hexadecimal pattern", "\"A\",\"B\",&HFFFFFFFF,&HFFFF,&O7", record_of("A", "B", -1, -1, 7)},
      {"unchecked ranges kept", "\"A\",\"B\",0,99,5", record_of("A", "B", 0, 99, 5)},
      {"data file 0", "\"A\",\"B\",0,0,0", record_of("A", "B", 0, 0, 0)},
      {"32-bit extremes", "\"A\",\"B\",-2147483648,-32768,32767",
       record_of("A", "B", -2147483648, -32768, 32767)},
      {"data file number above 16 bits", "\"A\",\"B\",0,32768,1", std::nullopt},
      {"sounds below 16 bits", "\"A\",\"B\",0,7,-32769", std::nullopt},
      {"rounds out of its field", "\"A\",\"B\",0,32767.5,1", std::nullopt},
      {"reserved beyond 32 bits", "\"A\",\"B\",2147483648,7,1", std::nullopt},
      {"reserved beyond double precision", "\"A\",\"B\",1E999,7,1", std::nullopt},
      {"refused type character", "\"A\",\"B\",40000%,7,1", std::nullopt},
      {"fraction with %", "\"A\",\"B\",0,7,1.5%", std::nullopt},
      {"accepted type characters", "\"A\",\"B\",40000&,7%,1.5#", record_of("A", "B", 40000, 7, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(parse_config(c.bytes), c.expected);
  }
}

// Any record whose names avoid the three bytes the file cannot carry survives a write and a read.
TEST(ConfigReader, RoundTripsGeneratedRecords) {
  // A fixed seed repeats the same engine output on each run, so a failing record can be
  // reproduced.
  std::mt19937 random(20240612);
  const auto pick = [&](int lowest, int highest) {
    return std::uniform_int_distribution<int>(lowest, highest)(random);
  };
  // Six bytes, matching the index range 0 to 5 below; change both together.
  const std::string awkward = " ,\r\n\t\"";
  const auto name = [&] {
    std::string text(static_cast<std::size_t>(pick(0, 40)), ' ');
    for (char& c : text) {
      // Draws again until the byte is neither a quote nor 0x1A. NUL cannot come up, as the range
      // starts at 1.
      do {
        c = static_cast<char>(pick(0, 9) < 3 ? awkward[static_cast<std::size_t>(pick(0, 5))]
                                             : pick(1, 255));
      } while (c == '"' || c == '\x1A');
    }
    return text;
  };
  // Gives each limit a quarter of the draws, since a uniform draw over 32 bits would almost never
  // hit one.
  const auto edge = [&](int lowest, int highest) {
    switch (pick(0, 3)) {
      case 0:
        return lowest;
      case 1:
        return highest;
      default:
        return pick(lowest, highest);
    }
  };
  for (int i = 0; i < 2000; ++i) {
    // Braces evaluate their items from left to right, so the draws happen in a fixed order;
    // function arguments would not promise that.
    const CONFIG_RECORD record{name(), name(), edge(INT32_MIN, INT32_MAX),
                               static_cast<std::int16_t>(edge(-32768, 32767)),
                               static_cast<std::int16_t>(edge(-32768, 32767))};
    const std::string bytes = format_config(record);
    const auto back = parse_config(bytes);
    // ASSERT leaves the test when back is empty, which keeps the dereference below valid.
    ASSERT_EQ(back, record) << "bytes: " << bytes;
    ASSERT_EQ(format_config(*back), bytes);
  }
}

// Every name the reader can give, from a bare or a quoted field in either place, is written in a
// form that reads back as the same record: all names of up to four bytes over the bytes that
// matter to the reader.
TEST(ConfigWriter, EveryNameTheReaderGivesReadsBack) {
  // The length 8 covers the literal, and NUL is appended separately, giving nine bytes.
  const std::string alphabet = std::string("A\" ,\t\r\n\x1A", 8) + '\0';
  std::vector<std::string> texts{""};
  // Each round extends the texts of the previous length, held in from up to to, by one byte: 1 + 9
  // + 81 + 729 + 6561 = 7381 texts.
  for (std::size_t from = 0, length = 1; length <= 4; ++length) {
    const std::size_t to = texts.size();
    // Uses indexes because push_back may move the vector's storage.
    for (std::size_t i = from; i < to; ++i)
      for (char c : alphabet) texts.push_back(texts[i] + c);
    from = to;
  }
  std::size_t with_quote = 0;
  for (const std::string& text : texts) {
    for (const std::string& line : {text + ",\"B\",0,7,1\r\n", "\"" + text + "\",\"B\",0,7,1\r\n",
                                    "A," + text + ",0,7,1\r\n", "A,\"" + text + "\",0,7,1\r\n"}) {
      const auto read = parse_config(line);
      if (!read) continue;
      if ((read->SYSOP_NAME + read->BBS_NAME).find('"') != std::string::npos) ++with_quote;
      const std::string written = format_config(*read);
      ASSERT_EQ(parse_config(written), read)
          << ::testing::PrintToString(line) << " written as " << ::testing::PrintToString(written);
    }
  }
  // Guards against a loop that passes because hardly any name with a quote was read.
  EXPECT_GT(with_quote, 100u);
  // Names without a quote keep the quoted form byte for byte; one with a quote goes bare.
  EXPECT_EQ(format_config(record_of("JO\"HN", "THE BOARD", 0, 7, 1)),
            "JO\"HN,\"THE BOARD\",0,7,1\r\n");
}

// Reading may stop as soon as the bytes so far decide the record: whatever follows them reads the
// same, and a file cut anywhere short of that is not settled.
TEST(ConfigReader, PrefixSettlesOnlyWhenTheRestCannotMatter) {
  const std::string text_lines[] = {
      "\"JOHN\",\"THE BOARD\",0,7,1\r\n",  "JOHN,BOARD,0,7,1 ,9",
      "\"A\"\r\n\"B\"\r\n1\r\n2\r\n3\r\n", "\"A\",\"B\",0,40000,1\r\n",
      "\"A\",\"B\",0,7,1.5%,\r\n",         "\"A\",\"B\",1 2 3 4"};
  // The NUL tail needs the count constructor, as a literal would give an empty string.
  const std::string tails[] = {"", "9", "\r\n", ",", "\"", "x\x1A", std::string(1, '\0')};
  for (const std::string& line : text_lines) {
    for (std::size_t cut = 0; cut <= line.size(); ++cut) {
      const std::string prefix = line.substr(0, cut);
      const config_prefix read = parse_config_prefix(prefix);
      // Must hold for unsettled prefixes too.
      EXPECT_EQ(read.record, parse_config(prefix));
      if (!read.settled) continue;
      for (const std::string& tail : tails)
        EXPECT_EQ(parse_config(prefix + tail), read.record)
            << ::testing::PrintToString(prefix) << " + " << ::testing::PrintToString(tail);
    }
  }
  EXPECT_TRUE(parse_config_prefix("\"JOHN\",\"THE BOARD\",0,7,1\r").settled);
  // A refusal can be settled as well: the comma ends 40000, which is already beyond 16 bits.
  EXPECT_TRUE(parse_config_prefix("\"A\",\"B\",0,40000,").settled);
  // Another digit could still follow, turning 1 into 12.
  EXPECT_FALSE(parse_config_prefix("\"JOHN\",\"THE BOARD\",0,7,1").settled);
  EXPECT_FALSE(parse_config_prefix("\"JOHN\",\"THE BOARD\",0,7,").settled);
}

}  // namespace
}  // namespace telk
