#pragma once
// Writing the file through itself, for hard links and for files whose attributes cannot be
// carried to a new one: nothing is cut in advance, and a failure puts the old file back.

#include <functional>
#include <string_view>

#include "settings/config.hpp"
#include "settings/link_policy.hpp"
#include "settings/replace.hpp"

namespace telk::file_steps {

// Whether the file open at the handle still holds the version the save was made against.
using in_place_check = std::function<bool(int fd)>;

// A missing file is made; an existing one is overwritten and then cut to the new length, once
// `still_expected` has found it as it was (else nothing is written: changed).
replace_outcome rewrite_in_place(const link_target& file, std::string_view bytes,
                                 const in_place_check& still_expected);

}  // namespace telk::file_steps
