/*
 * Diverts write and _exit calls by one shared flag: while it is set, descriptor 1 fills a list and
 * descriptor 2 or an exit becomes an exception; other calls reach the real functions.
 */
#include "tests/fuzz/seam.hpp"

#include <sys/types.h>

#include <cstddef>

extern "C" {
ssize_t __real_write(int fd, const void* buffer, std::size_t size);
[[noreturn]] void __real__exit(int status);
}

namespace fuzz {
namespace {

bool armed = false;
std::vector<std::string> writes;

}  // namespace

void ArmCapture() {
  writes.clear();
  armed = true;
}
void DisarmCapture() { armed = false; }
const std::vector<std::string>& CapturedWrites() { return writes; }

}  // namespace fuzz

extern "C" {

ssize_t __wrap_write(int fd, const void* buffer, std::size_t size) {
  if (fuzz::armed && fd == 1) {
    fuzz::writes.emplace_back(static_cast<const char*>(buffer), size);
    return static_cast<ssize_t>(size);
  }
  if (fuzz::armed && fd == 2) {
    // Disarmed before the throw, so output and exits during unwinding or in the handler reach the
    // host again.
    fuzz::armed = false;
    throw fuzz::RuntimeReport{std::string(static_cast<const char*>(buffer), size)};
  }
  return __real_write(fd, buffer, size);
}

[[noreturn]] void __wrap__exit(int status) {
  if (fuzz::armed) {
    fuzz::armed = false;
    throw fuzz::FatalEnd{status};
  }
  __real__exit(status);
}

}  // extern "C"
