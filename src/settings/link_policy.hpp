#pragma once
// Which file the name means, and whether it may be touched at all: links are followed only when
// ours or root's, at every step of the path, and only a regular file is a settings file.

#include <sys/stat.h>

#include <optional>
#include <string>

#include "settings/config.hpp"

namespace telk::file_steps {

struct link_target {
  std::string path;  // free of links
  bool exists = false;
  struct stat status {};
  bool through_link = false;
  bool planted = false;  // a link of another user somewhere on the way
};

// 0, or the error that stopped the walk (EACCES with `planted` for another user's link, which
// is the refusal's own failure).
int resolve(const std::string& name, link_target& out);

// Makes the directory the current one under the same rule: 0, or the error (EACCES with
// `planted` for another user's link on the way).
int enter_directory(const std::string& name, bool& planted);

// A link planted by another user, a device, a pipe or a socket: never read nor written.
file_failure refusal();
// What may not be in the file's place at all; nothing when a regular file or nothing is there.
std::optional<file_failure> refuse_kind(const link_target& file);
// Which existing files may be written at all; nothing when they may.
std::optional<file_failure> refuse_writing(const link_target& file);

}  // namespace telk::file_steps
