// The terminal's output on a line that takes it in small pieces, as a slow or busy terminal
// does: every byte goes out once, in order.
#include "terminal/raw_line.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <thread>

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

}  // namespace
}  // namespace telk
