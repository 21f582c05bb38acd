/*
 * Repeats the host's write until every byte is taken or a write fails, and can turn that failure
 * into the run-time error report.
 */
#include "platform/descriptor.hpp"

#include <unistd.h>

#include <cerrno>

#include "platform/runtime_error.hpp"

namespace platform {

int WriteAll(int fd, std::string_view bytes, std::size_t* written) {
  const std::size_t size = bytes.size();
  int error = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0) {
      error = EIO;
      break;
    }
    // A write may take only a part: with 4 of 10 bytes taken, the next round offers the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (written != nullptr) *written = size - bytes.size();
  return error;
}

void WriteAllOrReport(int fd, std::string_view bytes, std::string_view name) {
  const int error = WriteAll(fd, bytes);
  if (error != 0) RuntimeError("write to", name, error);
}

}  // namespace platform
