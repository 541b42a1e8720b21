#pragma once
// A fresh temporary directory as the current one, for tests of whole runs; the old current
// directory comes back and the temporary one goes at the end.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace telk::testing {

class test_directory {
 public:
  explicit test_directory(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary directory");
    path = pattern;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path);
  }
  ~test_directory() {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(path);
  }
  test_directory(const test_directory&) = delete;
  test_directory& operator=(const test_directory&) = delete;

  std::filesystem::path path;

 private:
  std::filesystem::path previous_;
};

// A whole file's bytes; empty when it cannot be read.
inline std::string file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace telk::testing
