#include "platform/cpus.hpp"

#if defined(__linux__)
#include <sched.h>
#endif

#include <bit>
#include <thread>

namespace platform {

unsigned UsableCpus() {
#if defined(__linux__)
  // The affinity mask, where the host has one: a process confined to some CPUs uses those.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return UsableCpusIn({});
  return UsableCpusIn({reinterpret_cast<const unsigned char*>(&set), sizeof set});
#else
  // Elsewhere (a browser's threads among them) the CPUs the host reports.
  return UsableCpusIn({});
#endif
}

unsigned UsableCpusIn(std::span<const unsigned char> mask) {
  unsigned count = 0;
  for (const unsigned char byte : mask) count += static_cast<unsigned>(std::popcount(byte));
  if (count > 0) return count;
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

}  // namespace platform
