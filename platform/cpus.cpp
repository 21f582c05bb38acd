#include "platform/cpus.hpp"

#include <sched.h>

#include <bit>
#include <thread>

namespace platform {

unsigned UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return UsableCpusIn({});
  return UsableCpusIn({reinterpret_cast<const unsigned char*>(&set), sizeof set});
}

unsigned UsableCpusIn(std::span<const unsigned char> mask) {
  unsigned count = 0;
  for (const unsigned char byte : mask) count += static_cast<unsigned>(std::popcount(byte));
  if (count > 0) return count;
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

}  // namespace platform
