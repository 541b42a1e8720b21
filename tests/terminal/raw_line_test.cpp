// The terminal's output on a line that takes it in small pieces, as a slow or busy terminal
// does: every byte goes out once, in order.
#include "terminal/raw_line.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "support/run_program.hpp"

namespace telk {
namespace {

TEST(RawLine, PartialWritesSendEveryByteOnceInOrder) {
  int line[2];
  ASSERT_EQ(::pipe2(line, O_NONBLOCK), 0);
  // The smallest pipe the kernel allows: a frame larger than it is taken in pieces.
  ASSERT_GT(::fcntl(line[1], F_SETPIPE_SZ, 4096), 0);
  std::string frame;
  for (int i = 0; frame.size() < 100'000; ++i) frame += std::to_string(i) + ",";
  std::string got;
  std::thread reader([&] {
    // Small reads with pauses, so the writer meets a pipe with a little room many times over.
    char piece[700];
    pollfd in{line[0], POLLIN, 0};
    while (::poll(&in, 1, 2000) > 0) {
      const ssize_t n = ::read(line[0], piece, sizeof piece);
      if (n <= 0) break;
      got.append(piece, static_cast<std::size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const bool sent = write_all(line[1], frame.data(), frame.size());
  ::close(line[1]);
  reader.join();
  ::close(line[0]);
  EXPECT_TRUE(sent);
  EXPECT_EQ(got.size(), frame.size());
  EXPECT_TRUE(got == frame) << "the bytes came out changed";
}

TEST(RawLine, AGoneLineIsAFailedWrite) {
  int line[2];
  ASSERT_EQ(::pipe(line), 0);
  ::close(line[0]);
  // Ignored, as the terminal side does for the run: the failure shows as a value.
  const auto old = ::signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(write_all(line[1], "abc", 3));
  ::signal(SIGPIPE, old);
  ::close(line[1]);
}

// A signal that comes while the line is full (a handler without SA_RESTART, as a library may
// install) interrupts the write: the write goes on, and no byte is lost or sent twice.
TEST(RawLine, AnInterruptedWriteGoesOn) {
  int line[2];
  ASSERT_EQ(::pipe(line), 0);
  ASSERT_GT(::fcntl(line[1], F_SETPIPE_SZ, 4096), 0);
  struct sigaction quiet {};
  quiet.sa_handler = [](int) {};
  sigemptyset(&quiet.sa_mask);
  struct sigaction old {};
  ASSERT_EQ(::sigaction(SIGALRM, &quiet, &old), 0);
  // The pipe full before the write starts, so its first call blocks with nothing written.
  const std::string before(4096, 'b');
  ASSERT_EQ(::write(line[1], before.data(), before.size()), 4096);
  std::string got;
  const pthread_t writer = ::pthread_self();
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::pthread_kill(writer, SIGALRM);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    got = testing::read_until_closed(line[0]);
  });
  const std::string frame(10'000, 'f');
  const bool sent = write_all(line[1], frame.data(), frame.size());
  ::close(line[1]);
  reader.join();
  ::close(line[0]);
  ::sigaction(SIGALRM, &old, nullptr);
  EXPECT_TRUE(sent);
  EXPECT_TRUE(got == before + frame) << got.size();
}

}  // namespace
}  // namespace telk
