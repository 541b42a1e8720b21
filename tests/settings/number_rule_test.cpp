/*
 * Checks two conversions against tables of literal cases: number_rule turns text into a double
 * with a status, and fit_number rounds a double to an integer within given bounds. Values are
 * compared exactly, without a tolerance, because the rounding itself is under test. The table
 * loops use EXPECT under a SCOPED_TRACE, so a failing row is named and the rows after it still
 * run.
 */
#include "settings/number_rule.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace telk {
namespace {

struct rule_case {
  std::string text;
  number_status status;
  double value;
};

constexpr auto ok = number_status::ok;
constexpr auto mismatch = number_status::type_mismatch;
constexpr auto over = number_status::overflow;

TEST(NumberRule, Table) {
  // In the rows for other bases the value, not the count of digits, picks the width: &HFFFF and
  // &H0000FFFF both fit 16 bits and give -1, while &H10000 needs 32 bits and gives 65536. A type
  // character ends the number, so 7%junk is 7, and a value its type cannot hold is a mismatch, as
  // with 32768%.
  const rule_case cases[] = {
      // decimal, blanks and exponents
      {"007", ok, 7},
      {"+5", ok, 5},
      {"-0.4", ok, -0.4},
      {"1.5", ok, 1.5},
      {"1E1", ok, 10},
      {"1d2", ok, 100},
      {"2.5e-1", ok, 0.25},
      {".5", ok, 0.5},
      {"12AB", ok, 12},
      {"1.5.3", ok, 1.5},
      {"1E", ok, 1},
      {" \t\n42", ok, 42},
      {"1 2\t3\n4\r5", ok, 12345},
      {"- 5", ok, -5},
      {"1 E 2", ok, 100},
      // no digits
      {"", ok, 0},
      {"ABC", ok, 0},
      {"-", ok, 0},
      {".", ok, 0},
      {"E5", ok, 0},
      // other bases, as 16-bit and 32-bit patterns
      {"&HFFFF", ok, -1},
      {"&hff", ok, 255},
      {"&H7FFF", ok, 32767},
      {"&H8000", ok, -32768},
      {"&H10000", ok, 65536},
      {"&H0000FFFF", ok, -1},
      {"&HFFFFFFFF", ok, -1},
      {"&H80000000", ok, -2147483648.0},
      {"&H100000000", over, 0},
      {"&O17", ok, 15},
      {"&o777", ok, 511},
      {"&17", ok, 15},
      {"&178", ok, 15},
      {"&", ok, 0},
      {"&H", ok, 0},
      {"&H 10", ok, 0},
      {"  &H10", ok, 16},
      // type characters
      {"5%", ok, 5},
      {"12 %", ok, 12},
      {"-32768%", ok, -32768},
      {"32767%", ok, 32767},
      {"32768%", mismatch, 0},
      {"1.5%", mismatch, 0},
      {"1E1%", mismatch, 0},
      {"&HFFFF%", ok, -1},
      {"&H10000%", mismatch, 0},
      {"2147483647&", ok, 2147483647},
      {"-2147483648&", ok, -2147483648.0},
      {"2147483648&", mismatch, 0},
      {"1.5&", mismatch, 0},
      {"1.5!", ok, 1.5},
      {"1.5#", ok, 1.5},
      {"7%junk", ok, 7},
      // the range of double precision
      {"1.7976931348623157E308", ok, 1.7976931348623157e308},
      {"1E309", over, 0},
      {"-1D400", over, 0},
      {"1" + std::string(400, '0'), over, 0},
      {"1E99999999999999999999999", over, 0},
      {"0E99999999999999999999999", ok, 0},
      {"1E-400", ok, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text: " + c.text);
    const number_value got = number_rule(c.text);
    EXPECT_EQ(got.status, c.status);
    // Rows that expect a mismatch or an overflow carry 0 as a filler, which is not compared.
    if (c.status == ok) {
      EXPECT_EQ(got.value, c.value);
    }
  }
}

// The value must be the correctly rounded double, which digit-by-digit accumulation misses.
TEST(NumberRule, DecimalIsCorrectlyRounded) {
  EXPECT_EQ(number_rule("0.1").value, 0.1);
  // This is 2^53 + 1, halfway between two doubles; the tie goes to the even one, 2^53.
  EXPECT_EQ(number_rule("9007199254740993").value, 9007199254740992.0);
  EXPECT_EQ(number_rule("2.2250738585072014E-308").value, 2.2250738585072014e-308);
  EXPECT_EQ(number_rule("123456789012345678901234567890").value, 123456789012345678901234567890.0);
  // The 1 stands in the 31st decimal place, and E31 brings it back to exactly 1.
  EXPECT_EQ(number_rule("0." + std::string(30, '0') + "1E31").value, 1.0);
}

TEST(FitNumber, HalvesGoToTheEvenNeighbour) {
  struct fit_case {
    double value;
    std::int64_t lowest, highest;
    std::optional<std::int64_t> expected;
  };
  // Rounding comes before the bounds: 32767.5 becomes 32768 and is refused, while -32768.5 becomes
  // -32768 and still fits. Infinity and NaN have no integer, hence nullopt.
  const fit_case cases[] = {
      {2.5, -32768, 32767, 2},
      {3.5, -32768, 32767, 4},
      {-0.5, -32768, 32767, 0},
      {-1.5, -32768, 32767, -2},
      {1.5, -32768, 32767, 2},
      {-0.4, -32768, 32767, 0},
      {0.5000000000000001, -32768, 32767, 1},
      {32767.4, -32768, 32767, 32767},
      {32767.5, -32768, 32767, std::nullopt},
      {-32768.5, -32768, 32767, -32768},
      {-32769, -32768, 32767, std::nullopt},
      {40000, -32768, 32767, std::nullopt},
      {2147483647, -2147483648LL, 2147483647, 2147483647},
      {-2147483648.5, -2147483648LL, 2147483647, -2147483648LL},
      {2147483647.5, -2147483648LL, 2147483647, std::nullopt},
      {std::numeric_limits<double>::infinity(), -32768, 32767, std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), -32768, 32767, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(fit_number(c.value, c.lowest, c.highest), c.expected);
  }
}

}  // namespace
}  // namespace telk
