// Input: the keyboard's bytes read in with the times they came, and decoded into keys, a
// sequence cut short given the Esc wait for its rest.

#include <chrono>
#include <string>

#include "console/run_state.hpp"
#include "keyboard/keys.hpp"
#include "screen/render.hpp"

namespace telk::console_parts {
namespace {

// While keys wait, frames are held back, but never longer than this after the first change.
constexpr auto frame_at_least_every = std::chrono::milliseconds(50);
constexpr char esc_byte = '\x1b';

std::chrono::milliseconds escape_wait() {
  return std::chrono::milliseconds(run.terminal->escape_wait_ms());
}

// Keys are read also while the window is too small, so Ctrl-C can end the run there.
input_event read_input(int timeout_ms) {
  run.arriving.clear();
  const input_event event = run.terminal->wait_input(run.arriving, timeout_ms, true);
  if (event == input_event::bytes) {
    // When they came, not when they were read: the program may have been busy.
    run.input.arrived(run.arriving, run.terminal->arrival(), escape_wait());
    // An Esc may be the key that plays the tune: its device gets ready while we wait to see.
    if (run.arriving.find(esc_byte) != std::string::npos) sound_on_esc_byte();
    if (run.too_small && run.arriving.find('\x03') != std::string::npos) quit_from_notice();
  }
  return event;
}

// Esc and one plain character in one key: an Alt chord, or an Esc and the key typed after it
// that a multiplexer's long wait has joined.
bool esc_glued_to_a_character(std::string_view bytes) {
  return bytes.size() == 2 && bytes[0] == esc_byte && bytes[1] >= ' ' && bytes[1] <= '~';
}

}  // namespace

bool keys_waiting() {
  return !run.input.empty();
}

void handle(input_event event) {
  switch (event) {
    case input_event::ctrl_break:
      run.break_waiting = true;
      return;
    case input_event::resize:
    case input_event::resumed:
      run.shown = shown_screen{};
      run.too_small = false;
      present();
      return;
    case input_event::ended:
      terminal_gone();
    case input_event::none:
    case input_event::bytes:
      return;
  }
}

// 64 reads take in far more than any burst a person or a paste sends between two looks (each
// read brings up to the reader's 4 KiB), yet a stream that never pauses cannot keep the program
// here: its keys get taken, and shown, between the rounds.
void pump() {
  for (int round = 0; round < 64; ++round) {
    const input_event event = read_input(0);
    if (event == input_event::none) return;
    handle(event);
  }
}

// With plenty of keys waiting there is no need to look for more: a long paste is then read as
// it is taken, not all into memory, and without a system call for every key.
void top_up() {
  constexpr std::size_t enough_waiting = 4096;
  if (run.input.waiting() < enough_waiting) pump();
}

void wait_for_input() {
  handle(read_input(-1));
}

// A frame is due when the keys taken so far are all there is, or when a stream that never
// pauses has gone unshown for long enough.
bool frame_overdue() {
  return run.unshown && run.terminal->now() - run.unshown_since >= frame_at_least_every;
}

void present_when_due() {
  if (!keys_waiting() || frame_overdue()) present();
}

// The next key from the bytes read; a sequence cut short waits a moment for its rest.
taken_input take_key(std::string& key) {
  if (run.too_small || !keys_waiting()) return taken_input::nothing;
  // A burst that begins with a key the decoder drops is still a new burst.
  run.key_after_pause = run.input.next_after_pause() || run.pause_unclaimed;
  run.pause_unclaimed = false;
  const bool utf8 = run.terminal->utf8_input();
  decoded_key decoded = decode_key(run.input.next_bytes(), utf8, false);
  if (decoded.kind == decode_kind::need_more) {
    const auto deadline = run.terminal->now() + escape_wait();
    while (decoded.kind == decode_kind::need_more) {
      // Rounded up: a wait cut to whole milliseconds would end early, at 0 for the last one.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - run.terminal->now());
      if (left.count() <= 0 || run.input.gap_ahead()) {
        decoded = decode_key(run.input.next_bytes(), utf8, true);
        break;
      }
      handle(read_input(static_cast<int>(left.count())));
      decoded = decode_key(run.input.next_bytes(), utf8, false);
    }
  }
  if (decoded.kind == decode_kind::key &&
      esc_glued_to_a_character(run.input.next_bytes().substr(0, decoded.consumed)))
    run.esc_glued = true;
  run.input.take(decoded.consumed);
  if (!run.unshown) {
    run.unshown = true;
    run.unshown_since = run.terminal->now();
  }
  switch (decoded.kind) {
    case decode_kind::key:
      key = decoded.key;
      return taken_input::key;
    case decode_kind::ctrl_break:
      return taken_input::ctrl_break;
    case decode_kind::answer:
      run.cursor_colour_told = run.cursor_colour_told || tells_cursor_colour(decoded.key);
      return taken_input::dropped;
    case decode_kind::dropped:
    case decode_kind::need_more:
      run.pause_unclaimed = run.key_after_pause;
      return taken_input::dropped;
  }
  return taken_input::dropped;
}

}  // namespace telk::console_parts
