#include "platform/cpus.hpp"

#if defined(__linux__)
#include <sched.h>
#endif

#include <thread>

namespace platform {

unsigned UsableCpus() {
#if defined(__linux__)
  // The affinity mask, where the host has one: a process confined to some CPUs uses those.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  // Elsewhere (a browser's threads among them) the CPUs the host reports.
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

}  // namespace platform
