// The leaf the kernels choose at start, against this test's own reading of the CPU: the fast
// leaf exactly where cpuid reports both BMI2 and ADX. A binary of its own, so that no other
// test has selected a leaf before this one looks. The portable build, and any machine other
// than x86-64, has the portable leaf only.
#include <gtest/gtest.h>

#include "arith/kernels/kernels.hpp"

#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
#include <cpuid.h>
#endif

namespace arith::kernels {
namespace {

#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
// CPUID leaf 7, subleaf 0: EBX bit 8 is BMI2, bit 19 is ADX.
bool CpuHasBmi2AndAdx() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ebx >> 8 & 1u) != 0 && (ebx >> 19 & 1u) != 0;
}
#endif

const char* Name(Leaf leaf) { return leaf == Leaf::kFast ? "fast" : "portable"; }

TEST(LeafAtStart, FastExactlyWhereTheCpuHasBmi2AndAdx) {
#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
  const bool fast = CpuHasBmi2AndAdx();
  EXPECT_EQ(FastLeafAvailable(), fast);
  EXPECT_STREQ(Name(ActiveLeaf()), Name(fast ? Leaf::kFast : Leaf::kPortable))
      << "cpuid " << (fast ? "reports" : "lacks") << " BMI2 and ADX";
#else
  EXPECT_FALSE(FastLeafAvailable());
  EXPECT_STREQ(Name(ActiveLeaf()), Name(Leaf::kPortable));
  EXPECT_STREQ(Name(SelectLeaf(Leaf::kFast)), Name(Leaf::kPortable))
      << "the fast leaf was selected in a build without it";
#endif
}

}  // namespace
}  // namespace arith::kernels
