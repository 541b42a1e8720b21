/*
 * Maps an error number to words; the first matching row wins.
 */
#include "settings/failure_words.hpp"

namespace telk {

std::string_view words_for(int error, file_step at) {
  for (const failure_word& row : failure_words) {
    if (row.error != error) continue;
    // Compares the row's words, so rewording them in the table disables this case.
    if (at == file_step::create && row.words == "Disk full") return "Too many files";
    return row.words;
  }
  return other_failure_words;
}

}  // namespace telk
