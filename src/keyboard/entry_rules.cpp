#include "keyboard/entry_rules.hpp"

namespace telk {

std::string normalised_name(std::string line) {
  // Only a to z: letters above 127 keep their case.
  for (char& c : line) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // Blanks (32) alone; other characters at the ends stay.
  const std::size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const std::size_t last = line.find_last_not_of(' ');
  return line.substr(first, last - first + 1);
}

}  // namespace telk
