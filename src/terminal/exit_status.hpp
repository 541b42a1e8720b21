#pragma once
// How the program ends, for a script to tell: the operator's own end (the closing screen or a
// break), a failure (a report, a lost terminal, a quit with nothing saved), or a command line or
// terminal the editor cannot use, refused before anything is touched.

namespace telk {

inline constexpr int DONE_STATUS = 0;
inline constexpr int FAILURE_STATUS = 1;
inline constexpr int USAGE_STATUS = 2;

}  // namespace telk
