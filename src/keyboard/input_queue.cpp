#include "keyboard/input_queue.hpp"

namespace telk {

void input_queue::arrived(std::string_view bytes, time_point when, duration wait) {
  const bool after_pause = when - last_arrival_ > wait;
  if (!empty() && after_pause) gaps_.push_back(base_ + bytes_.size());
  if (after_pause) pauses_.push_back(base_ + bytes_.size());
  last_arrival_ = when;
  bytes_.append(bytes);
}

std::string_view input_queue::next_bytes() const {
  const std::string_view left = std::string_view(bytes_).substr(front_);
  return gaps_.empty() ? left : left.substr(0, gaps_.front() - taken_so_far());
}

bool input_queue::next_after_pause() {
  const std::size_t start = taken_so_far();
  while (!pauses_.empty() && pauses_.front() < start) pauses_.pop_front();
  return !pauses_.empty() && pauses_.front() == start;
}

void input_queue::take(std::size_t count) {
  front_ += count;
  while (!gaps_.empty() && gaps_.front() <= taken_so_far()) gaps_.pop_front();
  if (front_ >= bytes_.size()) {
    base_ += bytes_.size();
    bytes_.clear();
    front_ = 0;
  } else if (front_ >= 65536 && front_ * 2 >= bytes_.size()) {
    // Let go of the taken front only once it is large and at least half of what is kept: each
    // byte is then moved about once however long the paste, and a short queue never moves.
    base_ += front_;
    bytes_.erase(0, front_);
    front_ = 0;
  }
}

void input_queue::drop_all() {
  base_ += bytes_.size();
  bytes_.clear();
  front_ = 0;
  gaps_.clear();
  pauses_.clear();
}

}  // namespace telk
