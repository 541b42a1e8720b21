#include "console/console.hpp"
#include "console/failure.hpp"
#include "editor/editor.hpp"
#include "settings/guarded_save.hpp"
#include "sound/sound.hpp"
#include "sound/tune.hpp"

namespace telk {
namespace {

constexpr std::string_view TUNE = "T240L64MLO4EGEGEGCFCFCFGEGEGE";

std::string repeated(std::string_view glyph, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += glyph;
  return text;
}

}  // namespace

std::string SAVE_PROMPT(const CONFIG_RECORD& config, const FILE_SNAPSHOT* loaded) {
  SET_COLOR(15, 4);
  // Keys typed ahead hold frames back; the tune and the question each show at their moment.
  FLUSH_SCREEN();
  PLAY_TUNE("X" + music_reference(std::string(TUNE)));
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
  FLUSH_SCREEN();
  for (;;) {
    const std::string key = AWAIT_KEY();
    if (key == "Y" || key == "y") {
      if (!loaded) {
        if (const auto failure = SAVE_CONFIG(config)) FATAL_ERROR(failure->words, SAVE_ADDRESS);
        return {};
      }
      const GUARDED_SAVE save = save_config_over(config, *loaded);
      if (save.failed) FATAL_ERROR(save.failed->words, SAVE_ADDRESS);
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
