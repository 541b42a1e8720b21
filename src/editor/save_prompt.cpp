#include "console/console.hpp"
#include "console/failure.hpp"
#include "editor/editor.hpp"
#include "settings/guarded_save.hpp"
#include "sound/sound.hpp"
#include "sound/tune.hpp"

namespace telk {
namespace {

std::string repeated(std::string_view glyph, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += glyph;
  return text;
}

}  // namespace

std::string SAVE_PROMPT(const CONFIG_RECORD& config, const file_snapshot* loaded) {
  SET_COLOR(15, 4);
  // Keys typed ahead hold frames back; the tune and the question each show at their moment.
  flush_screen();
  PLAY_TUNE("X" + music_reference(std::string(editor_tune)));
  MOVE_CURSOR(13, 30);
  PUT_TEXT(cp437_text("╔" + repeated("═", 21) + "╗"), true);
  MOVE_CURSOR(14, 30);
  PUT_TEXT(cp437_text("║ "), false);
  SET_COLOR(14, 4);
  PUT_TEXT("SAVE CHANGES (Y/N)?", false);
  SET_COLOR(15, 4);
  PUT_TEXT(cp437_text(" ║"), true);
  MOVE_CURSOR(15, 30);
  PUT_TEXT(cp437_text("╚" + repeated("═", 21) + "╝"), true);
  flush_screen();
  for (;;) {
    const std::string key = await_key();
    if (key == "Y" || key == "y") {
      if (!loaded) {
        if (const auto failure = SAVE_CONFIG(config)) fatal_error(failure->words, save_address);
        return {};
      }
      const guarded_save save = save_config_over(config, *loaded);
      if (save.failed) fatal_error(save.failed->words, save_address);
      return guarded_save_notice(save);
    }
    if (key == "N" || key == "n") return {};
    BEEP();
  }
}

void EXIT_SCREEN() {
  SET_COLOR(7, 0);
  CLEAR_SCREEN();
  MOVE_CURSOR(1, 1);
  PUT_TEXT(cp437_text("╔" + repeated("═", 78) + "╗"), true);
  draw_title_lines(3);
  for (int row = 2; row <= 6; ++row) {
    MOVE_CURSOR(row, 1);
    PUT_TEXT(cp437_text("║"), true);
    MOVE_CURSOR(row, 80);
    PUT_TEXT(cp437_text("║"), true);
  }
  MOVE_CURSOR(7, 1);
  PUT_TEXT(cp437_text("╚" + repeated("═", 78) + "╝"), true);
  PUT_TEXT("", true);
  CLOSE_CONSOLE();
}

}  // namespace telk
