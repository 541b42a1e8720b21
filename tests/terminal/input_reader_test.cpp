// The key reader's thread against a keyboard that has more to give than the program takes: it
// holds back past its limit, and sleeps while the program is stopped out of the foreground.
#include "terminal/input_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/run_program.hpp"

namespace telk {
namespace {

using std::chrono::steady_clock;
using testing::in_child;

// Writes without blocking until no room has come for a whole second; gives the bytes taken.
std::size_t write_until_held(int fd, std::size_t most) {
  const std::string block(4096, 'k');
  std::size_t written = 0;
  while (written < most) {
    const ssize_t n = ::write(fd, block.data(), block.size());
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    pollfd out{fd, POLLOUT, 0};
    if (::poll(&out, 1, 1000) <= 0) break;
  }
  return written;
}

double cpu_seconds() {
  rusage used{};
  ::getrusage(RUSAGE_SELF, &used);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(used.ru_utime) + seconds(used.ru_stime);
}

std::size_t take_all(std::size_t expected) {
  std::size_t taken = 0;
  const auto give_up = steady_clock::now() + std::chrono::seconds(30);
  while (taken < expected && steady_clock::now() < give_up) {
    pollfd ready{input_reader_fd(), POLLIN, 0};
    ::poll(&ready, 1, 100);
    input_piece piece;
    while (take_input_piece(piece)) taken += piece.bytes.size();
  }
  return taken;
}

// A paste far larger than the program takes in: the reader stops reading at its limit, so the
// rest stays in the kernel and its writer is held back; taken, all of it comes through.
TEST(InputReader, AHugePasteIsHeldBackNotReadIntoMemory) {
  // The reader starts once a process, so each case runs in a child.
  const std::string said = in_child([] {
    int keyboard[2];
    if (::pipe2(keyboard, O_NONBLOCK) != 0) return std::string("pipe failed");
    static std::atomic<bool> hold{false};
    if (!start_input_reader(keyboard[0], &hold)) return std::string("no reader");
    constexpr std::size_t paste = 4 * 1024 * 1024;
    const std::size_t held_at = write_until_held(keyboard[1], paste);
    std::string result = held_at < 1024 * 1024 ? "held" : "read " + std::to_string(held_at);
    // Taking the pieces lets the rest in.
    std::thread rest([&] {
      const int blocking = ::fcntl(keyboard[1], F_GETFL) & ~O_NONBLOCK;
      ::fcntl(keyboard[1], F_SETFL, blocking);
      const std::string block(paste - held_at, 'k');
      (void)!::write(keyboard[1], block.data(), block.size());
    });
    const std::size_t taken = take_all(paste);
    rest.join();
    return result + " taken=" + std::to_string(taken);
  });
  EXPECT_EQ(said, "held taken=4194304");
}

// Stopped out of the foreground, with keys waiting: the reader neither reads them nor spins;
// back in the foreground, they come as typed.
TEST(InputReader, StoppedOutWithKeysWaitingItSleeps) {
  const std::string said = in_child([] {
    int keyboard[2];
    if (::pipe2(keyboard, O_NONBLOCK) != 0) return std::string("pipe failed");
    static std::atomic<bool> hold{true};
    if (!start_input_reader(keyboard[0], &hold)) return std::string("no reader");
    (void)!::write(keyboard[1], "abc", 3);
    const double before = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // A spinning reader takes most of a core in that second; a sleeping one next to nothing.
    const double used = cpu_seconds() - before;
    input_piece piece;
    std::string result = used < 0.1 ? "slept" : "spun " + std::to_string(used);
    result += take_input_piece(piece) ? " read while held" : "";
    hold.store(false);
    return result + " then " + std::to_string(take_all(3));
  });
  EXPECT_EQ(said, "slept then 3");
}

}  // namespace
}  // namespace telk
