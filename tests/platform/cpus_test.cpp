// The CPUs a program counts as its own: every CPU of its affinity mask, wherever it stands in
// the mask, and no other.
#include "platform/cpus.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <array>
#include <iostream>
#include <thread>
#include <vector>

namespace {

// Masks of 1, 2 and 3 CPUs as the host lays them out, with CPUs in the first byte, further on
// in a byte of their own, and past the first 64; the thread's own mask set to as many CPUs as
// it may use, read back through the host.
TEST(UsableCpus, CountsEveryCpuOfTheAffinityMask) {
  const std::vector<std::vector<int>> cases = {{0}, {5}, {0, 9}, {6, 7}, {3, 64, 1000}, {0, 1, 2}};
  for (const std::vector<int>& cpus : cases) {
    std::array<unsigned char, 128> mask{};  // 1024 CPUs, the size of the host's cpu_set_t
    for (int cpu : cpus) {
      unsigned char& byte = mask[static_cast<std::size_t>(cpu / 8)];
      byte = static_cast<unsigned char>(byte | 1u << (cpu % 8));
    }
    EXPECT_EQ(platform::UsableCpusIn(mask), cpus.size()) << "CPU " << cpus.front() << " first";
  }
  // No mask from the host: the machine's CPUs, at least one.
  const unsigned hardware = std::thread::hardware_concurrency();
  EXPECT_EQ(platform::UsableCpusIn({}), hardware > 0 ? hardware : 1);
  EXPECT_EQ(platform::UsableCpusIn(std::array<unsigned char, 8>{}), hardware > 0 ? hardware : 1);

  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(platform::UsableCpus(), static_cast<unsigned>(CPU_COUNT(&allowed)));
  for (int count = 1; count <= 3; ++count) {
    if (CPU_COUNT(&allowed) < count) {
      std::cout << "this process may use " << CPU_COUNT(&allowed) << " CPUs: no mask of " << count
                << " set on a thread\n";
      continue;
    }
    // A thread's mask is its own: the test's other threads keep theirs.
    unsigned seen = 0;
    bool set = false;
    std::thread([&] {
      cpu_set_t mask;
      CPU_ZERO(&mask);
      for (int cpu = 0, taken = 0; taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
          CPU_SET(cpu, &mask);
          ++taken;
        }
      }
      set = sched_setaffinity(0, sizeof mask, &mask) == 0;
      seen = platform::UsableCpus();
    }).join();
    ASSERT_TRUE(set) << "the host refused a mask of " << count << " CPUs";
    EXPECT_EQ(seen, static_cast<unsigned>(count));
  }
}

}  // namespace
