#include <cstdio>
#include <string>

#include "console/console.hpp"
#include "console/failure.hpp"
#include "editor/editor.hpp"
#include "settings/guarded_save.hpp"
#include "settings/settings_hold.hpp"

namespace telk {

int TELK_CFG(TERMINAL* terminal) {
  // A second editor on the same file is turned away before it draws or writes anything.
  const SETTINGS_HOLD hold;
  if (hold.holder) {
    std::fprintf(stderr, "telk-cfg: %s is already open in %s\n", SETTINGS_FILE,
                 holder_words(*hold.holder).c_str());
    return FAILURE_STATUS;
  }
  OPEN_CONSOLE(terminal);
  SET_COLOR(7, 0);
  CLEAR_SCREEN();
  CONFIG_RECORD config;
  LOAD_WRITES wrote;
  if (const auto failure = LOAD_CONFIG(config, &wrote)) FATAL_ERROR(failure->words, LOAD_ADDRESS);
  if (wrote.defaults) {
    SET_QUIT_NOTE(
        std::string("at start the defaults were written to ") + SETTINGS_FILE +
        (wrote.backup.empty() ? std::string() : " and the old file kept as " + wrote.backup));
  }
  // What the save compares with, to keep a version written meanwhile by the board or by hand.
  const FILE_SNAPSHOT loaded = take_snapshot(SETTINGS_FILE);
  DRAW_SCREEN(config);
  const std::string notice = EDIT_LOOP(config, &loaded);
  EXIT_SCREEN();
  if (!notice.empty()) std::fprintf(stderr, "%s\n", notice.c_str());
  return DONE_STATUS;
}

}  // namespace telk
