#include "console/console.hpp"
#include "console/failure.hpp"
#include "editor/editor.hpp"

#include <string>

namespace telk {

int TELK_CFG(TERMINAL* terminal) {
  OPEN_CONSOLE(terminal);
  SET_COLOR(7, 0);
  CLEAR_SCREEN();
  CONFIG_RECORD config;
  LOAD_WRITES wrote;
  if (const auto failure = LOAD_CONFIG(config, &wrote)) FATAL_ERROR(failure->words, LOAD_ADDRESS);
  if (wrote.defaults) {
    SET_QUIT_NOTE(std::string("at start the defaults were written to ") + SETTINGS_FILE +
                  (wrote.backup.empty() ? std::string()
                                        : " and the old file kept as " + wrote.backup));
  }
  DRAW_SCREEN(config);
  EDIT_LOOP(config);
  EXIT_SCREEN();
  return DONE_STATUS;
}

}  // namespace telk
