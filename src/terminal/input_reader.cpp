#include "terminal/input_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>

namespace telk {
namespace {

// Past this much unread input the thread waits, so a huge paste stays in the kernel's buffer
// and its writer is held back, as without the thread.
constexpr std::size_t most_waiting = 64 * 1024;
constexpr int hold_look_ms = 100;

// Never destroyed: the thread may still run while the program exits.
struct byte_reader {
  int fd = -1;
  const std::atomic<bool>* hold = nullptr;
  int ready[2] = {-1, -1};  // a byte in it while pieces wait or the input ended
  int wake[2] = {-1, -1};   // to stop the thread's wait
  std::mutex lock;
  std::deque<input_piece> pieces;
  std::size_t waiting = 0;
  bool ended = false;
  std::atomic<bool> stopping{false};
};
byte_reader* reader = nullptr;

void signal_ready() {
  const char one = 1;
  [[maybe_unused]] const ssize_t n = ::write(reader->ready[1], &one, 1);
}

void drain(int fd) {
  char buffer[64];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

bool full() {
  std::lock_guard<std::mutex> guard(reader->lock);
  return reader->waiting >= most_waiting;
}

void* read_keyboard(void*) {
  while (!reader->stopping.load()) {
    const bool held = reader->hold->load() || full();
    pollfd fds[2] = {{reader->wake[0], POLLIN, 0}, {reader->fd, POLLIN, 0}};
    const int count = ::poll(fds, held ? 1 : 2, held ? hold_look_ms : -1);
    if (count < 0 && errno != EINTR) break;
    if (count <= 0) continue;
    if ((fds[0].revents & POLLIN) != 0) drain(reader->wake[0]);
    if (held || fds[1].revents == 0 || reader->stopping.load() || reader->hold->load()) continue;
    char buffer[4096];
    const ssize_t n = ::read(reader->fd, buffer, sizeof buffer);
    const auto arrival = std::chrono::steady_clock::now();
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    std::lock_guard<std::mutex> guard(reader->lock);
    if (n <= 0) {
      reader->ended = true;
      signal_ready();
      break;
    }
    reader->pieces.push_back({std::string(buffer, static_cast<std::size_t>(n)), arrival});
    reader->waiting += static_cast<std::size_t>(n);
    signal_ready();
  }
  return nullptr;
}

}  // namespace

bool start_input_reader(int fd, const std::atomic<bool>* hold) {
  if (reader != nullptr) return true;
  auto* r = new byte_reader;
  r->fd = fd;
  r->hold = hold;
  if (pipe2(r->ready, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(r->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    return false;
  }
  reader = r;
  // Every signal goes to the main thread, whose handlers give the terminal back in order.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  pthread_t thread;
  const bool started = pthread_create(&thread, nullptr, read_keyboard, nullptr) == 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (!started) {
    reader = nullptr;
    return false;
  }
  pthread_detach(thread);
  return true;
}

int input_reader_fd() {
  return reader != nullptr ? reader->ready[0] : -1;
}

bool take_input_piece(input_piece& piece) {
  if (reader == nullptr) return false;
  bool was_full = false;
  {
    std::lock_guard<std::mutex> guard(reader->lock);
    drain(reader->ready[0]);
    if (reader->pieces.empty()) {
      if (reader->ended) signal_ready();  // the end stays to be seen
      return false;
    }
    was_full = reader->waiting >= most_waiting;
    piece = std::move(reader->pieces.front());
    reader->pieces.pop_front();
    reader->waiting -= piece.bytes.size();
    if (!reader->pieces.empty() || reader->ended) signal_ready();
  }
  if (was_full) {
    const char one = 1;
    [[maybe_unused]] const ssize_t n = ::write(reader->wake[1], &one, 1);
  }
  return true;
}

bool input_ended() {
  if (reader == nullptr) return false;
  std::lock_guard<std::mutex> guard(reader->lock);
  return reader->ended && reader->pieces.empty();
}

void stop_input_reader() {
  if (reader == nullptr) return;
  reader->stopping.store(true);
  const char one = 1;
  [[maybe_unused]] const ssize_t n = ::write(reader->wake[1], &one, 1);
}

}  // namespace telk
