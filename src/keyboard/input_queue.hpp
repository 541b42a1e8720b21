#pragma once
// The keyboard's bytes as they arrived, with the gaps in their arrival: bytes that came longer
// than the Esc wait after the ones before, while those still waited, never join them in one key.
// Pure: it is handed the bytes and the times they came, and never reads or waits itself.

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace telk {

class input_queue {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  // Bytes read at `when`; `wait` is how long the bytes of one key may come apart.
  void arrived(std::string_view bytes, time_point when, duration wait);
  // Bytes not taken yet, and those of them that may form the next key: none past a gap.
  std::size_t waiting() const { return bytes_.size() - front_; }
  bool empty() const { return waiting() == 0; }
  std::string_view next_bytes() const;
  // A gap follows the next bytes: nothing more can join them.
  bool gap_ahead() const { return !gaps_.empty(); }
  // Whether the next bytes came longer than the Esc wait after the ones before them, waiting
  // or not: a key there was typed after a pause, not as part of a paste.
  bool next_after_pause();
  void take(std::size_t count);
  void drop_all();

 private:
  // Where the next byte starts, counted from the first byte ever read, as the gaps are.
  std::size_t taken_so_far() const { return base_ + front_; }

  // Taking a key only moves front_, so a long paste costs its length, not its length squared.
  std::string bytes_;
  std::size_t front_ = 0;
  std::size_t base_ = 0;  // bytes dropped from the front of bytes_ so far
  // Keys read while none are taken (a window too small) must not merge into another.
  std::deque<std::size_t> gaps_;
  std::deque<std::size_t> pauses_;  // where bytes came after a pause, taken or not before them
  time_point last_arrival_{};
};

}  // namespace telk
