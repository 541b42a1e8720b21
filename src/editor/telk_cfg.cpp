#include <cstdio>
#include <string>

#include "console/console.hpp"
#include "console/failure.hpp"
#include "editor/editor.hpp"
#include "settings/guarded_save.hpp"
#include "settings/settings_hold.hpp"

namespace telk {

int TELK_CFG(terminal_io* terminal) {
  // A second editor on the same file is turned away before it draws or writes anything.
  const settings_hold hold;
  if (hold.holder) {
    std::fprintf(stderr, "telk-cfg: %s\n", already_open_words(*hold.holder).c_str());
    return failure_status;
  }
  OPEN_CONSOLE(terminal);
  SET_COLOR(7, 0);
  CLEAR_SCREEN();
  CONFIG_RECORD config;
  load_writes wrote;
  if (const auto failure = LOAD_CONFIG(config, &wrote)) fatal_error(failure->words, load_address);
  if (wrote.defaults) {
    set_quit_note(
        std::string("at start the defaults were written to ") + settings_file +
        (wrote.backup.empty() ? std::string() : " and the old file kept as " + wrote.backup));
  }
  // What the save compares with, to keep a version written meanwhile by the board or by hand.
  const file_snapshot loaded = take_snapshot(settings_file);
  draw_screen(config);
  const std::string notice = EDIT_LOOP(config, &loaded);
  EXIT_SCREEN();
  if (!notice.empty()) std::fprintf(stderr, "%s\n", notice.c_str());
  return done_status;
}

}  // namespace telk
