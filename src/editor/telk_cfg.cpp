#include "console/console.hpp"
#include "console/failure.hpp"
#include "editor/editor.hpp"

namespace telk {

int TELK_CFG(TERMINAL* terminal) {
  OPEN_CONSOLE(terminal);
  SET_COLOR(7, 0);
  CLEAR_SCREEN();
  CONFIG_RECORD config;
  if (const auto failure = LOAD_CONFIG(config)) FATAL_ERROR(failure->words, LOAD_ADDRESS);
  DRAW_SCREEN(config);
  EDIT_LOOP(config);
  EXIT_SCREEN();
  return DONE_STATUS;
}

}  // namespace telk
