#include "settings/number_rule.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace telk {
namespace {

constexpr number_value zero{number_status::ok, 0.0};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// CR too, as the rule has it, though no caller hands one over now: a file's field ends at a CR
// and an entry at Enter.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int digit_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 99;
}

// A type character after a number asks for a whole number of its width.
number_value with_type_character(std::string_view rest, bool whole, double value) {
  // Only the first leftover character counts: 12% gives 12, 1.5% and 40000% are mismatches, 40000&
  // passes, and 12abc is simply 12.
  if (rest.empty()) return {number_status::ok, value};
  const bool in_16 = value >= -32768.0 && value <= 32767.0;
  const bool in_32 = value >= -2147483648.0 && value <= 2147483647.0;
  if (rest.front() == '%' && !(whole && in_16)) return {number_status::type_mismatch, 0.0};
  if (rest.front() == '&' && !(whole && in_32)) return {number_status::type_mismatch, 0.0};
  return {number_status::ok, value};
}

// &H, &O or a bare &: digits without blanks, read as a signed 16-bit or 32-bit pattern.
number_value based_number(std::string_view text) {
  int base = 8;
  if (!text.empty() && (text.front() == 'H' || text.front() == 'h')) {
    base = 16;
    text.remove_prefix(1);
  } else if (!text.empty() && (text.front() == 'O' || text.front() == 'o')) {
    text.remove_prefix(1);
  }
  std::uint64_t pattern = 0;
  std::size_t at = 0;
  for (; at < text.size() && digit_value(text[at]) < base; ++at) {
    pattern = pattern * static_cast<unsigned>(base) + static_cast<unsigned>(digit_value(text[at]));
    // Tested after each digit, so the 64-bit pattern cannot wrap however long the text is.
    if (pattern > 0xFFFFFFFFu) return {number_status::overflow, 0.0};
  }
  if (at == 0) return zero;
  // &HFFFF gives -1 and &H8000 gives -32768, while &H10000 takes the 32-bit path and gives 65536.
  const double value = pattern <= 0xFFFFu ? static_cast<double>(static_cast<std::int16_t>(pattern))
                                          : static_cast<double>(static_cast<std::int32_t>(pattern));
  return with_type_character(text.substr(at), true, value);
}

// Exponents saturate far beyond where any double ends, so huge ones still overflow.
constexpr long long exponent_limit = 1'000'000'000'000LL;

long long saturated_add(long long a, long long b) {
  const long long sum = a + b;
  return sum > exponent_limit ? exponent_limit : sum < -exponent_limit ? -exponent_limit : sum;
}

number_value decimal_number(std::string_view written) {
  std::string text;
  // Blanks inside the number go too, so 1 2 reads as 12.
  for (char c : written)
    if (!is_blank(c)) text += c;

  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  std::string digits;
  long long exponent = 0;
  for (; at < text.size() && is_digit(text[at]); ++at) digits += text[at];
  bool whole = true;
  if (at < text.size() && text[at] == '.') {
    whole = false;
    for (++at; at < text.size() && is_digit(text[at]); ++at) {
      digits += text[at];
      // The point is folded into the exponent: 1.5E3 collects the digits 15 with exponent -1, and
      // adding 3 gives 15e2, or 1500.
      exponent = saturated_add(exponent, -1);
    }
  }
  if (digits.empty()) return zero;
  if (at < text.size() &&
      (text[at] == 'E' || text[at] == 'e' || text[at] == 'D' || text[at] == 'd')) {
    whole = false;
    ++at;
    bool exponent_negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
      exponent_negative = text[at++] == '-';
    long long written_exponent = 0;
    // Digits past the limit are still consumed, so the type character after them is found, but no
    // longer added, which prevents signed overflow.
    for (; at < text.size() && is_digit(text[at]); ++at)
      if (written_exponent < exponent_limit)
        written_exponent = written_exponent * 10 + (text[at] - '0');
    exponent = saturated_add(exponent, exponent_negative ? -written_exponent : written_exponent);
  }

  // The library converts the collected digits, so the value is correctly rounded. No decimal
  // point goes into the copy, which keeps strtod free of the locale.
  const std::string clean = (negative ? "-" : "") + digits + "e" + std::to_string(exponent);
  double value = 0.0;
  const auto [end, error] = std::from_chars(clean.data(), clean.data() + clean.size(), value);
  (void)end;
  if (error == std::errc::result_out_of_range) {
    // from_chars reports too large and too small alike; strtod gives infinity for the first and a
    // tiny value or zero, which is accepted, for the second.
    value = std::strtod(clean.c_str(), nullptr);
    if (std::isinf(value)) return {number_status::overflow, 0.0};
  } else if (error != std::errc{}) {
    return zero;
  }
  return with_type_character(std::string_view(text).substr(at), whole, value);
}

}  // namespace

number_value number_rule(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n')) ++at;
  text.remove_prefix(at);
  if (!text.empty() && text.front() == '&') return based_number(text.substr(1));
  return decimal_number(text);
}

std::optional<std::int64_t> fit_number(double value, std::int64_t lowest, std::int64_t highest) {
  if (!std::isfinite(value)) return std::nullopt;
  // Halves go to the even neighbour whatever rounding mode the process is in.
  double rounded = std::floor(value);
  const double fraction = value - rounded;
  // 2.5 floors to the even 2 and stays, 3.5 goes up to 4, and -2.5 floors to the odd -3 and goes
  // up to -2.
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(rounded, 2.0) != 0.0)) rounded += 1.0;
  // The range is tested after rounding, so 32767.5 becomes 32768 and does not fit 16 bits. The
  // test must precede the cast, which is undefined for a double out of range.
  if (rounded < static_cast<double>(lowest) || rounded > static_cast<double>(highest))
    return std::nullopt;
  return static_cast<std::int64_t>(rounded);
}

}  // namespace telk
