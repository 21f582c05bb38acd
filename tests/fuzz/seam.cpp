#include "tests/fuzz/seam.hpp"

#include <sys/types.h>

#include <cstddef>

extern "C" {
ssize_t __real_write(int fd, const void* buffer, std::size_t size);
[[noreturn]] void __real__exit(int status);
[[noreturn]] void __real__Exit(int status);
}

namespace fuzz {
namespace {

bool armed = false;
std::vector<std::string> writes;
void (*exit_hook)() = nullptr;

}  // namespace

void ArmCapture() {
  writes.clear();
  armed = true;
}
void DisarmCapture() { armed = false; }
const std::vector<std::string>& CapturedWrites() { return writes; }
void SetExitHook(void (*hook)()) { exit_hook = hook; }

}  // namespace fuzz

extern "C" {

ssize_t __wrap_write(int fd, const void* buffer, std::size_t size) {
  if (fuzz::armed && fd == 1) {
    fuzz::writes.emplace_back(static_cast<const char*>(buffer), size);
    return static_cast<ssize_t>(size);
  }
  return __real_write(fd, buffer, size);
}

[[noreturn]] void __wrap__exit(int status) {
  if (fuzz::armed) {
    fuzz::armed = false;
    throw fuzz::FatalEnd{status};
  }
  if (fuzz::exit_hook != nullptr) fuzz::exit_hook();
  __real__exit(status);
}

[[noreturn]] void __wrap__Exit(int status) {
  if (fuzz::exit_hook != nullptr) fuzz::exit_hook();
  __real__Exit(status);
}

}  // extern "C"
