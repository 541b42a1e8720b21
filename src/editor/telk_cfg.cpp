#include <cstdio>
#include <string>

#include "console/console.hpp"
#include "console/failure.hpp"
#include "editor/editor.hpp"
#include "settings/settings_hold.hpp"
#include "settings/transaction.hpp"

namespace telk {

int TELK_CFG(terminal_io* terminal) {
  // A second editor on the same file is turned away before it draws or writes anything.
  settings_transaction file;
  if (const auto holder = file.take_hold()) {
    std::fprintf(stderr, "telk-cfg: %s\n", already_open_words(*holder).c_str());
    return failure_status;
  }
  OPEN_CONSOLE(terminal);
  SET_COLOR(7, 0);
  CLEAR_SCREEN();
  // LOAD_CONFIG: the transaction keeps what it read, so Y keeps a version written meanwhile by
  // the board or by hand.
  const settings_opened opened = file.open(open_purpose::edit);
  if (opened.failure) fatal_error(opened.failure->words, load_address);
  CONFIG_RECORD config = opened.record;
  if (opened.wrote.defaults) {
    config = default_record();
    set_quit_note(std::string("at start the defaults were written to ") + settings_file +
                  (opened.wrote.backup.empty()
                       ? std::string()
                       : " and the old file kept as " + opened.wrote.backup));
  }
  draw_screen(config);
  const std::string notice = EDIT_LOOP(config, &file);
  EXIT_SCREEN();
  if (!notice.empty()) std::fprintf(stderr, "%s\n", notice.c_str());
  return done_status;
}

}  // namespace telk
