#pragma once
// How the program ends, for a script to tell: the operator's own end (the closing screen or a
// break), a failure (a report, a lost terminal, a quit with nothing saved), or a command line or
// terminal the editor cannot use, refused before anything is touched.

namespace telk {

inline constexpr int done_status = 0;
inline constexpr int failure_status = 1;
inline constexpr int usage_status = 2;

}  // namespace telk
