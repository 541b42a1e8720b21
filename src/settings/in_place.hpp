#pragma once
// Writing the file through itself, for hard links and for files whose attributes cannot be
// carried to a new one: nothing is cut in advance, and a failure puts the old file back.

#include <optional>
#include <string_view>

#include "settings/config.hpp"
#include "settings/link_policy.hpp"

namespace telk::file_steps {

// A missing file is made; an existing one is overwritten and then cut to the new length.
std::optional<file_failure> rewrite_in_place(const link_target& file, std::string_view bytes);

}  // namespace telk::file_steps
