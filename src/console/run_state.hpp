#pragma once
// What the console's parts share for the run: one run_state, which OPEN_CONSOLE starts afresh
// as a whole, and the steps each part offers the others. Presenting frames and the size notice
// (presenting.cpp), timing and decoding input (console_input.cpp), the ways out (ways_out.cpp)
// and the tune player's life (sound_life.cpp) each keep to their own fields.

#include <chrono>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "keyboard/input_queue.hpp"
#include "screen/render.hpp"
#include "terminal/terminal.hpp"

namespace telk::console_parts {

// The sound side starts with the first frame and, once stopped at the close, stays stopped.
enum class sound_stage { not_started, started, stopped };

struct run_state {
  CONSOLE_STATE console;
  terminal_io* terminal = nullptr;
  shown_screen shown;
  bool clear_pending = false;
  entry_cursor_mode entry_cursor = entry_cursor_mode::hidden;
  // Bytes read from the keyboard and not taken yet, with the gaps in their arrival.
  input_queue input;
  std::string arriving;         // what one read brings, before it joins the queue
  bool key_after_pause = true;  // the key last taken came after a pause, not inside a paste
  bool unshown = false;         // a key has been taken since the last frame
  // A key the decoder dropped came after a pause: so did the one behind it.
  bool pause_unclaimed = false;
  std::chrono::steady_clock::time_point unshown_since;
  bool break_waiting = false;
  bool too_small = false;
  // The window size and the rows needed that the size notice on the terminal was made for.
  int notice_rows = 0;
  int notice_columns = 0;
  int notice_needed = 0;
  // An Esc came joined to a character once: a multiplexer's long Esc wait may be the cause.
  bool esc_glued = false;
  // What the start wrote, for the line a quit at the notice leaves.
  std::string quit_note;
  sound_stage sound = sound_stage::not_started;
  bool shape_in_restore = false;   // the restore bytes put the user's cursor shape back
  bool colour_in_restore = false;  // and the user's cursor colour
  // Asked with the first frame: a terminal that tells its cursor's colour takes OSC 12.
  bool cursor_colour_asked = false;
  bool cursor_colour_told = false;
};

extern run_state run;

// presenting.cpp
void present();
// The screen's last frame, and the bytes that leave the cursor where it stands after it.
std::string last_frame();

// console_input.cpp
bool keys_waiting();
// Reacts to what a wait for input brought besides bytes.
void handle(input_event event);
// Takes in whatever the terminal has now, without waiting; top_up only while few keys wait.
void pump();
void top_up();
void wait_for_input();
bool frame_overdue();
void present_when_due();
enum class taken_input { nothing, key, ctrl_break, dropped };
taken_input take_key(std::string& key);

// ways_out.cpp
// The sound stopped, `last_bytes` sent and the terminal given back; the program goes on.
void give_back(std::string_view last_bytes);
// ... and out with `status`, `message` on standard error after the restore.
[[noreturn]] void leave(int status, std::string_view last_bytes, std::string_view message);
[[noreturn]] void quit_from_notice();
[[noreturn]] void terminal_gone();

// sound_life.cpp
void sound_with_console();
void sound_with_first_frame();
void sound_on_esc_byte();
void sound_before_bell();
void sound_end();

}  // namespace telk::console_parts
