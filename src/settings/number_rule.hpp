#pragma once
// Turning a text into a number, as the settings file and the data file number entry read it.

#include <cstdint>
#include <optional>
#include <string_view>

namespace telk {

enum class number_status { ok, type_mismatch, overflow };

struct number_value {
  number_status status;
  double value;  // as written, not yet rounded; 0 unless the status is ok
};

// Decimal with blanks ignored, a sign, a point and an E or D exponent; &H hex, &O or & octal as
// 16-bit or 32-bit patterns; one type character % & ! #. Text without digits is 0. A value
// beyond double precision, or a hex/octal one beyond 32 bits, is overflow.
number_value number_rule(std::string_view text);

// Rounds halves to the even neighbour and checks the range; nothing means "Overflow".
std::optional<std::int64_t> fit_number(double value, std::int64_t lowest, std::int64_t highest);

}  // namespace telk
