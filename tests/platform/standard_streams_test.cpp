// The stand-ins for standard streams closed at start, in child processes started without them:
// a file opened afterwards gets a descriptor above the three, a closed stream still fails as a
// closed one in the way it is used, and an open stream is left as it is.
#include "platform/standard_streams.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "tests/platform/child_process.hpp"

namespace {

using platform::testing::ChildOptions;
using platform::testing::RunChild;

// What the child finds wrong, as its exit status.
enum Fault {
  kFileTookAStream = 10,
  kStreamOpened = 11,  // nothing was closed, yet a descriptor was taken
  kStreamUsable = 12,  // a closed stream was read or written, or failed otherwise than closed
  kStreamInherited = 13,
};

// A use of a closed stream in its own direction fails with "Bad file descriptor".
bool FailsAsClosed(int fd) {
  char byte = 'x';
  const ssize_t n = fd == 0 ? ::read(fd, &byte, 1) : ::write(fd, &byte, 1);
  return n < 0 && errno == EBADF;
}

TEST(StandardStreams, AClosedStreamLendsNoDescriptorAndStaysClosed) {
  const std::vector<std::vector<int>> cases = {{}, {0}, {1}, {2}, {0, 1, 2}};
  for (const std::vector<int>& closed : cases) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    ChildOptions options;
    for (int fd : closed) options.CloseStream(fd);
    const auto run = RunChild(
        [&closed] {
          const int lowest_free = ::open("/dev/null", O_RDONLY);
          ::close(lowest_free);
          platform::HoldClosedStandardStreams();
          const int file = ::open("/dev/null", O_RDONLY);
          if (file <= 2) ::_exit(kFileTookAStream);
          if (closed.empty() && file != lowest_free) ::_exit(kStreamOpened);
          for (int fd : closed) {
            if (!FailsAsClosed(fd)) ::_exit(kStreamUsable);
            if ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) ::_exit(kStreamInherited);
          }
          // The streams that were open still reach the test.
          [[maybe_unused]] const ssize_t out = ::write(1, "out", 3);
          [[maybe_unused]] const ssize_t err = ::write(2, "err", 3);
        },
        options);
    EXPECT_EQ(run.exit_status, 0);
    const auto is_closed = [&closed](int fd) {
      return std::find(closed.begin(), closed.end(), fd) != closed.end();
    };
    EXPECT_EQ(run.out, is_closed(1) ? "" : "out");
    EXPECT_EQ(run.err, is_closed(2) ? "" : "err");
  }
}

}  // namespace
