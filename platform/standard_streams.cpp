#include "platform/standard_streams.hpp"

#include <fcntl.h>

#include <cerrno>

#include "platform/runtime_error.hpp"

namespace platform {
namespace {

constexpr char kNullDevice[] = "/dev/null";

struct StandInFor {
  int fd;
  int direction;  // the way the stream is never used
  const char* operation;
};

constexpr StandInFor kStandIns[] = {
    {0, O_WRONLY, "open for writing"},
    {1, O_RDONLY, "open for reading"},
    {2, O_RDONLY, "open for reading"},
};

bool IsClosed(int fd) { return ::fcntl(fd, F_GETFD) < 0 && errno == EBADF; }

}  // namespace

void HoldClosedStandardStreams() {
  // In ascending order: every lower stream is open by the time a stream's stand-in is opened,
  // so the lowest free descriptor, the one the host hands out, is that stream's own.
  for (const StandInFor& stand_in : kStandIns) {
    if (!IsClosed(stand_in.fd)) continue;
    int fd;
    do {
      // Close-on-exec: a program started from this one finds the stream closed, as it was here.
      fd = ::open(kNullDevice, stand_in.direction | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) RuntimeError(stand_in.operation, kNullDevice, errno);
  }
}

}  // namespace platform
