#include <optional>

#include "console/console.hpp"
#include "console/failure.hpp"
#include "editor/editor.hpp"
#include "settings/transaction.hpp"
#include "sound/sound.hpp"
#include "sound/tune.hpp"

namespace telk {
namespace {

constexpr std::string_view tune = "T240L64MLO4EGEGEGCFCFCFGEGEGE";

std::string repeated(std::string_view glyph, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += glyph;
  return text;
}

enum class answer { save, leave };

// The keys that answer the question; every other key, Esc included, beeps.
constexpr struct {
  std::string_view key;
  answer given;
} answer_keys[] = {
    {"Y", answer::save},
    {"y", answer::save},
    {"N", answer::leave},
    {"n", answer::leave},
};

std::optional<answer> answer_to(std::string_view key) {
  for (const auto& row : answer_keys) {
    if (row.key == key) return row.given;
  }
  return std::nullopt;
}

}  // namespace

std::string SAVE_PROMPT(const CONFIG_RECORD& config, settings_transaction* file) {
  SET_COLOR(15, 4);
  // Keys typed ahead hold frames back; the tune and the question each show at their moment.
  flush_screen();
  // By reference, with "X", as this program has always handed its tune over: the player plays the
  // referenced text in place, so the effect is the tune's own.
  PLAY_TUNE("X" + music_reference(std::string(tune)));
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
    const std::optional<answer> given = answer_to(await_key());
    if (given == answer::save) {
      if (!file) {
        if (const auto failure = SAVE_CONFIG(config)) fatal_error(failure->words, save_address);
        return {};
      }
      const settings_saved saved = file->save(config);
      if (saved.failed) fatal_error(saved.failed->words, save_address);
      return saved_notice(saved);
    }
    if (given == answer::leave) return {};
    BEEP();
  }
}

void EXIT_SCREEN() {
  SET_COLOR(7, 0);
  CLEAR_SCREEN();
  MOVE_CURSOR(1, 1);
  PUT_TEXT(cp437_text("╔" + repeated("═", 78) + "╗"), true);
  draw_title_lines(3);
  // The sides go on rows 2 to 6, so the title lines on rows 3 to 5 keep a blank row above and
  // below.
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
