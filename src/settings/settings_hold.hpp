#pragma once
// One editor per settings file. The hold is a listening Unix socket in the abstract namespace,
// named after the directory the file is in (its device and inode): it leaves no file behind and
// goes with the process however that ends, so no stale hold can stay. The holder is found by
// connecting to it and asking the system who listens.

#include <sys/types.h>

#include <optional>
#include <string>

namespace telk {

struct SETTINGS_HOLDER {
  pid_t pid = 0;  // 0 when the system did not say (another pid namespace)
  uid_t uid = 0;
  bool known = false;  // false: the hold is taken, but its holder could not be asked
};

class SETTINGS_HOLD {
 public:
  // Takes the hold on the directory; `holder` is set when another process has it.
  explicit SETTINGS_HOLD(const char* directory = ".");
  ~SETTINGS_HOLD();
  SETTINGS_HOLD(const SETTINGS_HOLD&) = delete;
  SETTINGS_HOLD& operator=(const SETTINGS_HOLD&) = delete;

  std::optional<SETTINGS_HOLDER> holder;

 private:
  int fd_ = -1;
};

// "process 1234 (user alice)", for the one line that refuses a second editor.
std::string holder_words(const SETTINGS_HOLDER& holder);

}  // namespace telk
