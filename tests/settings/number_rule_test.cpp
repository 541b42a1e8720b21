#include "settings/number_rule.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace telk {
namespace {

struct RULE_CASE {
  std::string text;
  NUMBER_STATUS status;
  double value;
};

constexpr auto OK = NUMBER_STATUS::OK;
constexpr auto MISMATCH = NUMBER_STATUS::TYPE_MISMATCH;
constexpr auto OVER = NUMBER_STATUS::OVERFLOW;

TEST(NumberRule, Table) {
  const RULE_CASE cases[] = {
      // decimal, blanks and exponents
      {"007", OK, 7},
      {"+5", OK, 5},
      {"-0.4", OK, -0.4},
      {"1.5", OK, 1.5},
      {"1E1", OK, 10},
      {"1d2", OK, 100},
      {"2.5e-1", OK, 0.25},
      {".5", OK, 0.5},
      {"12AB", OK, 12},
      {"1.5.3", OK, 1.5},
      {"1E", OK, 1},
      {" \t\n42", OK, 42},
      {"1 2\t3\n4\r5", OK, 12345},
      {"- 5", OK, -5},
      {"1 E 2", OK, 100},
      // no digits
      {"", OK, 0},
      {"ABC", OK, 0},
      {"-", OK, 0},
      {".", OK, 0},
      {"E5", OK, 0},
      // other bases, as 16-bit and 32-bit patterns
      {"&HFFFF", OK, -1},
      {"&hff", OK, 255},
      {"&H7FFF", OK, 32767},
      {"&H8000", OK, -32768},
      {"&H10000", OK, 65536},
      {"&H0000FFFF", OK, -1},
      {"&HFFFFFFFF", OK, -1},
      {"&H80000000", OK, -2147483648.0},
      {"&H100000000", OVER, 0},
      {"&O17", OK, 15},
      {"&o777", OK, 511},
      {"&17", OK, 15},
      {"&178", OK, 15},
      {"&", OK, 0},
      {"&H", OK, 0},
      {"&H 10", OK, 0},
      {"  &H10", OK, 16},
      // type characters
      {"5%", OK, 5},
      {"12 %", OK, 12},
      {"-32768%", OK, -32768},
      {"32767%", OK, 32767},
      {"32768%", MISMATCH, 0},
      {"1.5%", MISMATCH, 0},
      {"1E1%", MISMATCH, 0},
      {"&HFFFF%", OK, -1},
      {"&H10000%", MISMATCH, 0},
      {"2147483647&", OK, 2147483647},
      {"-2147483648&", OK, -2147483648.0},
      {"2147483648&", MISMATCH, 0},
      {"1.5&", MISMATCH, 0},
      {"1.5!", OK, 1.5},
      {"1.5#", OK, 1.5},
      {"7%junk", OK, 7},
      // the range of double precision
      {"1.7976931348623157E308", OK, 1.7976931348623157e308},
      {"1E309", OVER, 0},
      {"-1D400", OVER, 0},
      {"1" + std::string(400, '0'), OVER, 0},
      {"1E99999999999999999999999", OVER, 0},
      {"0E99999999999999999999999", OK, 0},
      {"1E-400", OK, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text: " + c.text);
    const NUMBER_VALUE got = number_rule(c.text);
    EXPECT_EQ(got.status, c.status);
    if (c.status == OK) {
      EXPECT_EQ(got.value, c.value);
    }
  }
}

// The value must be the correctly rounded double, which digit-by-digit accumulation misses.
TEST(NumberRule, DecimalIsCorrectlyRounded) {
  EXPECT_EQ(number_rule("0.1").value, 0.1);
  EXPECT_EQ(number_rule("9007199254740993").value, 9007199254740992.0);
  EXPECT_EQ(number_rule("2.2250738585072014E-308").value, 2.2250738585072014e-308);
  EXPECT_EQ(number_rule("123456789012345678901234567890").value, 123456789012345678901234567890.0);
  EXPECT_EQ(number_rule("0." + std::string(30, '0') + "1E31").value, 1.0);
}

TEST(FitNumber, HalvesGoToTheEvenNeighbour) {
  struct FIT_CASE {
    double value;
    std::int64_t lowest, highest;
    std::optional<std::int64_t> expected;
  };
  const FIT_CASE cases[] = {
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
