/*
 * Both lookups scan the failure_words table, and the first row with the error decides.
 */
#include "settings/failure_words.hpp"

namespace telk {

std::string_view words_for(int error, file_step at) {
  for (const failure_word& row : failure_words) {
    if (row.error != error) continue;
    // The test is on the row's words, so EFBIG changes here as ENOSPC and EDQUOT do.
    if (at == file_step::create && row.words == "Disk full") return "Too many files";
    return row.words;
  }
  return other_failure_words;
}

std::string explained(std::string_view words, int error) {
  for (const failure_word& row : failure_words)
    if (row.error == error) return std::string(words) + " (" + std::string(row.why) + ")";
  return std::string(words);
}

}  // namespace telk
