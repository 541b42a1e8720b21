#pragma once
// One editor per settings file. The hold is a listening Unix socket in the abstract namespace,
// named after the directory the file is in (its device and inode): it leaves no file behind and
// goes with the process however that ends, so no stale hold can stay. The holder is found by
// connecting to it and asking the system who listens.

#include <sys/types.h>

#include <optional>
#include <string>

namespace telk {

struct settings_holder {
  pid_t pid = 0;  // 0 when the system did not say (another pid namespace)
  uid_t uid = 0;
  bool known = false;  // false: the hold is taken, but its holder could not be asked
};

class settings_hold {
 public:
  // Takes the hold on the directory; `holder` is set when another process has it.
  explicit settings_hold(const char* directory = ".");
  ~settings_hold();
  settings_hold(const settings_hold&) = delete;
  settings_hold& operator=(const settings_hold&) = delete;

  std::optional<settings_holder> holder;

 private:
  int fd_ = -1;
};

// "TELK_12.CFG is already open in process 1234 (user alice)": the one line that refuses a
// second editor or a --set.
std::string already_open_words(const settings_holder& holder);

}  // namespace telk
