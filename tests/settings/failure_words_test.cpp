// The report's words for the system's errors: the public table, and the one step that changes them.
#include "settings/failure_words.hpp"

#include <gtest/gtest.h>

#include <set>

namespace telk {
namespace {

TEST(FailureWords, EachErrorHasItsWords) {
  for (const failure_word& row : failure_words) {
    SCOPED_TRACE(row.error);
    EXPECT_EQ(words_for(row.error, file_step::open_existing), row.words);
    EXPECT_EQ(words_for(row.error, file_step::write), row.words);
  }
  // No room while making a file is no room for its directory entry.
  for (const int error : {ENOSPC, EDQUOT, EFBIG})
    EXPECT_EQ(words_for(error, file_step::create), "Too many files");
  EXPECT_EQ(words_for(EACCES, file_step::create), "Path/File access error");
  for (const int other : {EIO, ENOMEM, EINVAL, EREMOTEIO, 0})
    EXPECT_EQ(words_for(other, file_step::write), "Device I/O error");
}

TEST(FailureWords, EveryWordOfTheFileTableButTheDrivesOwnFaultIsGiven) {
  std::set<std::string_view> given{other_failure_words};
  for (const failure_word& row : failure_words) given.insert(row.words);
  EXPECT_EQ(given, (std::set<std::string_view>{"Path/File access error", "Permission denied",
                                               "Too many files", "Disk full", "Path not found",
                                               "Disk not ready", "Device unavailable",
                                               "Disk-media error", "Device I/O error"}));
}

}  // namespace
}  // namespace telk
