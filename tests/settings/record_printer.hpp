#pragma once
// Readable test failures: a record shows as the line it would be written as.

#include <gtest/gtest.h>

#include <ostream>

#include "settings/config.hpp"

namespace telk {

inline void PrintTo(const CONFIG_RECORD& record, std::ostream* out) {
  *out << ::testing::PrintToString(format_config(record));
}

}  // namespace telk
