// Runs one settings operation in the current directory between two marks a tracer can see, then
// prints the failure's words and the record: the fault tests inject errors into the calls
// between the marks.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "settings/config.hpp"
#include "settings/settings_hold.hpp"
#include "settings/transaction.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string_view action = argv[1];
  if (action == "hold") {
    // Whether it holds the file; it keeps the hold until standard input ends.
    const telk::settings_hold hold;
    std::printf("%s\n", hold.held() && !hold.holder ? "held" : "not held");
    std::fflush(stdout);
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
  }
  const telk::CONFIG_RECORD saved{"NEW SYSOP", "NEW BOARD", -5, 12, 1};
  telk::CONFIG_RECORD record;
  // Marks for the tracer: the calls between them are the ones under test.
  [[maybe_unused]] const int start_mark = ::access("/telk-fault-marker", F_OK);
  std::optional<telk::file_failure> failure;
  if (action == "load") {
    failure = telk::LOAD_CONFIG(record);
  } else if (action == "save") {
    failure = telk::SAVE_CONFIG(saved);
  } else {
    return 2;
  }
  [[maybe_unused]] const int end_mark = ::access("/telk-fault-end", F_OK);
  const std::string words = failure ? std::string(failure->words) : "none";
  std::printf("%s\n%s", words.c_str(), telk::format_config(record).c_str());
  std::fflush(stdout);
  return 0;
}
