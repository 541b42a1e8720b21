#include "settings/failure_words.hpp"

namespace telk {

std::string_view words_for(int error, FILE_STEP at) {
  for (const FAILURE_WORD& row : FAILURE_WORDS) {
    if (row.error != error) continue;
    if (at == FILE_STEP::CREATE && row.words == "Disk full") return "Too many files";
    return row.words;
  }
  return OTHER_FAILURE_WORDS;
}

}  // namespace telk
