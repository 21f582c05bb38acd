/*
 * Repeats write until the buffer is empty, and can turn a failure into the program's final report.
 */
#include "platform/descriptor.hpp"

#include <unistd.h>

#include <cerrno>

#include "platform/runtime_error.hpp"

namespace platform {

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Without this, a write that takes nothing would leave the view unchanged and the loop could
    // spin forever.
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

void WriteAllOrReport(int fd, std::string_view bytes, std::string_view name) {
  const int error = WriteAll(fd, bytes);
  if (error != 0) RuntimeError("write to", name, error);
}

}  // namespace platform
