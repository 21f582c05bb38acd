// MULT through each leaf of the multiplication kernels (the portable C++ form and, where the CPU
// has it, the fast one): random operands of the wide build, many of them at the lengths where
// the kernels change algorithm and up to the longest square the program makes, against the
// reference form word for word over the whole window.
#include <random>
#include <string>

#include "arith/kernels/kernels.hpp"
#include "tests/arith/muldiv_support.hpp"

namespace arith::testing {
namespace {

using kernels::Leaf;

class MultLeavesTest : public ::testing::TestWithParam<Leaf> {
 protected:
  void SetUp() override {
    if (GetParam() == Leaf::kFast && !kernels::FastLeafAvailable()) {
      GTEST_SKIP() << "no fast leaf here (no BMI2/ADX, or the portable build)";
    }
    ASSERT_EQ(kernels::SelectLeaf(GetParam()), GetParam());
  }
  void TearDown() override { kernels::SelectLeaf(Leaf::kFast); }
};

// Word lengths just below, at and above the lengths (in limbs of four words) where a kernel
// switches algorithm, and the longest operands of the wide build.
int EdgeLength(std::mt19937_64& rng) {
  const int limbs[] = {static_cast<int>(kernels::kKaratsubaMultiplyThreshold),
                       static_cast<int>(kernels::kKaratsubaSquareThreshold),
                       2 * static_cast<int>(kernels::kKaratsubaSquareThreshold), 157};
  const int words = 4 * limbs[rng() % std::size(limbs)] - 5 + static_cast<int>(rng() % 10);
  return std::min(words, kWideBuild.words - 1);
}

TEST_P(MultLeavesTest, MatchesTheReferenceWordForWord) {
  const std::uint64_t seed = TestSeed();
  SCOPED_TRACE("ARITH_TEST_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  Bench bench(kWideBuild);
  Module& m = bench.module();
  const int w = m.words();
  const int iterations = Iterations(60);
  for (int it = 0; it < iterations; ++it) {
    SCOPED_TRACE("iteration " + std::to_string(it));
    const bool square = rng() % 2 == 0;
    const int la = rng() % 2 == 0 ? EdgeLength(rng) : 1 + static_cast<int>(rng() % (w - 1));
    // Unequal operands keep the product within the area: at most 2W - 1 words in all.
    const int lb = std::min(rng() % 2 == 0 ? EdgeLength(rng) : 1 + static_cast<int>(rng() % 40),
                            2 * w - 1 - la);
    const Words x = RandomWords(rng, la);
    const Num a = bench.Put(0, x);
    const Num b = square ? a : bench.Put(1, RandomWords(rng, lb));
    Fill(m.window(), m.ProductArea(), 2 * m.words(), 0x5A5A);
    reference::Machine ref(m);
    ASSERT_TRUE(SameNum(m.Mult(a, b), ref.Mult(ToRef(a), ToRef(b))));
    ASSERT_TRUE(SameWindow(m, ref));
  }
}

std::string LeafName(const ::testing::TestParamInfo<Leaf>& param) {
  return param.param == Leaf::kFast ? "Fast" : "Portable";
}

INSTANTIATE_TEST_SUITE_P(Leaves, MultLeavesTest, ::testing::Values(Leaf::kPortable, Leaf::kFast),
                         LeafName);

}  // namespace
}  // namespace arith::testing
