// The multiplication kernels against GMP's mpn_mul / mpn_sqr, with each leaf: every size from 1
// to 640 limbs, unbalanced pairs, sizes around each threshold (including the smallest threshold,
// which takes the recursion all the way down), and carry-heavy operands. Guard limbs around the
// product and behind the scratch show any write outside the stated areas.
#include "arith/kernels/kernels.hpp"

#include <gmp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "arith/kernels/leaf.hpp"
#include "tests/arith/fixture.hpp"

namespace arith::kernels {
namespace {

using Limbs = std::vector<Limb>;

constexpr std::size_t kMaxTested = 640;
constexpr Limb kGuardLimb = 0x5AC3'96E1'0F7B'D24Aull;
constexpr std::size_t kGuardLimbs = 4;

// Operand shapes: plain random limbs, and the ones that keep carries running (all ones, sparse
// limbs of 0 / 1 / 2^63 / all ones, a zero top limb).
enum class Shape { kRandom, kAllOnes, kSparse, kZeroTop };
constexpr Shape kShapes[] = {Shape::kRandom, Shape::kAllOnes, Shape::kSparse, Shape::kZeroTop};

Limbs MakeOperand(std::mt19937_64& rng, std::size_t n, Shape shape) {
  Limbs out(n);
  for (auto& limb : out) {
    switch (shape) {
      case Shape::kRandom:
      case Shape::kZeroTop:
        limb = rng();
        break;
      case Shape::kAllOnes:
        limb = ~Limb{0};
        break;
      case Shape::kSparse: {
        constexpr Limb kPicks[] = {0, 0, 0, 0, 1, Limb{1} << 63, ~Limb{0}};
        limb = kPicks[rng() % std::size(kPicks)];
        break;
      }
    }
  }
  if (shape == Shape::kZeroTop) out.back() = 0;
  return out;
}

// A product area of `n` limbs with guard limbs on both sides, filled with the guard pattern.
struct Area {
  explicit Area(std::size_t n) : n_(n), limbs_(n + 2 * kGuardLimbs, kGuardLimb) {}
  Limb* data() { return limbs_.data() + kGuardLimbs; }
  bool GuardsIntact() const {
    for (std::size_t i = 0; i < kGuardLimbs; ++i) {
      if (limbs_[i] != kGuardLimb || limbs_[kGuardLimbs + n_ + i] != kGuardLimb) return false;
    }
    return true;
  }
  Limbs Value() const {
    return Limbs(limbs_.begin() + kGuardLimbs, limbs_.begin() + kGuardLimbs + n_);
  }

 private:
  std::size_t n_;
  Limbs limbs_;
};

Limbs GmpMul(const Limbs& u, const Limbs& v) {
  Limbs out(u.size() + v.size());
  mpn_mul(out.data(), u.data(), static_cast<mp_size_t>(u.size()), v.data(),
          static_cast<mp_size_t>(v.size()));
  return out;
}

Limbs GmpSqr(const Limbs& u) {
  Limbs out(2 * u.size());
  mpn_sqr(out.data(), u.data(), static_cast<mp_size_t>(u.size()));
  return out;
}

// The straightforward product, sharing nothing with the kernels but the 128-bit type: each limb
// product u[i] v[j] added in at limb i + j, its carry run up limb by limb.
Limbs SchoolbookProduct(const Limbs& u, const Limbs& v) {
  Limbs out(u.size() + v.size(), 0);
  const auto add_at = [&out](std::size_t at, Limb x) {
    for (; x != 0; ++at) {
      out[at] += x;
      x = out[at] < x ? 1 : 0;
    }
  };
  for (std::size_t i = 0; i < u.size(); ++i) {
    for (std::size_t j = 0; j < v.size(); ++j) {
      const auto t = static_cast<detail::Wide>(u[i]) * v[j];
      add_at(i + j, static_cast<Limb>(t));
      add_at(i + j + 1, static_cast<Limb>(t >> 64));
    }
  }
  return out;
}

// acc += x B^at, the carry run up limb by limb; acc has room for the sum.
void AddInto(Limbs& acc, const Limbs& x, std::size_t at) {
  Limb carry = 0;
  for (std::size_t i = at; i < acc.size(); ++i) {
    const Limb addend = i - at < x.size() ? x[i - at] : 0;
    const auto t = static_cast<detail::Wide>(acc[i]) + addend + carry;
    acc[i] = static_cast<Limb>(t);
    carry = static_cast<Limb>(t >> 64);
  }
}

// r + u (v0 + v1 B) + c as u.size() + 2 limbs (the row pair), and r + v0 v1 + B u (v0 + v1 B)
// as u.size() + 3 limbs (a square's row pair), the straightforward way.
Limbs SchoolbookAddMul2(const Limbs& r, const Limbs& u, Limb v0, Limb v1, Limb c) {
  Limbs out = SchoolbookProduct(u, {v0, v1});
  AddInto(out, r, 0);
  AddInto(out, {c}, 0);
  return out;
}
Limbs SchoolbookAddMul2Square(const Limbs& r, const Limbs& u, Limb v0, Limb v1) {
  Limbs out(u.size() + 3, 0);
  AddInto(out, SchoolbookProduct(u, {v0, v1}), 1);
  AddInto(out, SchoolbookProduct({v0}, {v1}), 0);
  AddInto(out, r, 0);
  return out;
}

// How a product is formed in one comparison.
enum class Route { kBasecase, kRecursive, kNoScratchArgument };

// The kernel's product of u and v (u.size() >= v.size(); v == nullptr squares u) by `route`,
// with `threshold` for the recursive route; fails the test if a guard was written.
Limbs Product(const Limbs& u, const Limbs* v, Route route, std::size_t threshold) {
  const std::size_t vn = v ? v->size() : u.size();
  Area product(u.size() + vn);
  Area scratch(ScratchLimbs(u.size()));
  std::span<Limb> work(scratch.data(), ScratchLimbs(u.size()));
  switch (route) {
    case Route::kBasecase:
      if (v) MulBasecase(product.data(), u.data(), u.size(), v->data(), vn);
      if (!v) SqrBasecase(product.data(), u.data(), u.size());
      break;
    case Route::kRecursive:
      if (v)
        MultiplyWithThreshold(product.data(), u.data(), u.size(), v->data(), vn, work, threshold);
      if (!v) SquareWithThreshold(product.data(), u.data(), u.size(), work, threshold);
      break;
    case Route::kNoScratchArgument:
      if (v) Multiply(product.data(), u.data(), u.size(), v->data(), vn);
      if (!v) Square(product.data(), u.data(), u.size());
      break;
  }
  EXPECT_TRUE(product.GuardsIntact()) << "a limb outside the product was written";
  EXPECT_TRUE(scratch.GuardsIntact()) << "a limb outside the scratch bound was written";
  return product.Value();
}

std::string Describe(std::size_t un, std::size_t vn, Shape shape, std::size_t threshold) {
  return "un=" + std::to_string(un) + " vn=" + std::to_string(vn) +
         " shape=" + std::to_string(static_cast<int>(shape)) +
         " threshold=" + std::to_string(threshold);
}

// The fast leaf's row pairs where this build has them (the test that calls them runs only
// where the CPU has them too); the portable build never calls these.
#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
Limb FastRowPair(Limb* rp, const Limb* up, std::size_t n, Limb v0, Limb v1, Limb c) {
  return detail::FastLeaf::AddMul2(rp, up, n, v0, v1, c);
}
Limb FastSquareRowPair(Limb* rp, const Limb* up, std::size_t n, Limb v0, Limb v1) {
  return detail::FastLeaf::AddMul2Square(rp, up, n, v0, v1);
}
#else
Limb FastRowPair(Limb*, const Limb*, std::size_t, Limb, Limb, Limb) {
  ADD_FAILURE() << "no fast leaf in this build";
  return 0;
}
Limb FastSquareRowPair(Limb*, const Limb*, std::size_t, Limb, Limb) {
  ADD_FAILURE() << "no fast leaf in this build";
  return 0;
}
#endif

// Runs every test once with each leaf; the fast leaf is skipped where the CPU lacks it.
class KernelsTest : public ::testing::TestWithParam<Leaf> {
 protected:
  void SetUp() override {
    if (GetParam() == Leaf::kFast && !FastLeafAvailable())
      GTEST_SKIP() << "no fast leaf here (no BMI2/ADX, or the portable build)";
    ASSERT_EQ(SelectLeaf(GetParam()), GetParam());
  }
  void TearDown() override { SelectLeaf(Leaf::kFast); }

  const std::uint64_t seed_ = testing::TestSeed();
  std::mt19937_64 rng_{seed_};
  const ::testing::ScopedTrace trace_{__FILE__, __LINE__,
                                      "ARITH_TEST_SEED=" + std::to_string(seed_)};
};

TEST_P(KernelsTest, SquaresMatchGmpAtEverySize) {
  const int rounds = testing::Iterations(1);
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t n = 1; n <= kMaxTested; ++n) {
      const Shape shape = kShapes[(n + static_cast<std::size_t>(round)) % std::size(kShapes)];
      const Limbs u = MakeOperand(rng_, n, shape);
      const Limbs expected = GmpSqr(u);
      ASSERT_EQ(Product(u, nullptr, Route::kBasecase, 0), expected) << Describe(n, n, shape, 0);
      ASSERT_EQ(Product(u, nullptr, Route::kRecursive, kKaratsubaSquareThreshold), expected)
          << Describe(n, n, shape, kKaratsubaSquareThreshold);
    }
  }
}

TEST_P(KernelsTest, ProductsMatchGmpAtEverySizeBalancedAndNot) {
  const int rounds = testing::Iterations(1);
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t un = 1; un <= kMaxTested; ++un) {
      const Shape shape = kShapes[(un + static_cast<std::size_t>(round)) % std::size(kShapes)];
      // Equal lengths, a random shorter one, one limb, and both sides of the point (about
      // un / 2) where the recursion turns from splitting both operands to cutting the long one.
      const std::size_t half = (un + 1) / 2;
      const std::size_t lengths[] = {un, 1 + rng_() % un, 1, half, std::min(un, half + 1)};
      for (const std::size_t vn : lengths) {
        const Limbs u = MakeOperand(rng_, un, shape);
        const Limbs v = MakeOperand(rng_, vn, kShapes[rng_() % std::size(kShapes)]);
        const Limbs expected = GmpMul(u, v);
        ASSERT_EQ(Product(u, &v, Route::kBasecase, 0), expected) << Describe(un, vn, shape, 0);
        ASSERT_EQ(Product(u, &v, Route::kRecursive, kKaratsubaMultiplyThreshold), expected)
            << Describe(un, vn, shape, kKaratsubaMultiplyThreshold);
      }
    }
  }
}

// Small thresholds put many recursion levels, odd halves and unbalanced pieces under sizes
// that are cheap to test; the chosen thresholds are tested at the sizes around them and their
// doubles, where a level starts or stops.
TEST_P(KernelsTest, RecursionMatchesGmpAroundThresholds) {
  std::vector<std::pair<std::size_t, std::size_t>> cases;  // (threshold, size)
  for (const std::size_t threshold : std::initializer_list<std::size_t>{2, 3, 4, 5, 8}) {
    for (std::size_t n = 1; n <= 100; ++n) cases.emplace_back(threshold, n);
  }
  for (const std::size_t threshold : {kKaratsubaMultiplyThreshold, kKaratsubaSquareThreshold}) {
    for (const std::size_t base : {threshold, 2 * threshold - 1, 4 * threshold - 3}) {
      for (std::size_t n = base - 2; n <= base + 2; ++n) cases.emplace_back(threshold, n);
    }
  }
  for (const auto& [threshold, n] : cases) {
    for (const Shape shape : kShapes) {
      const Limbs u = MakeOperand(rng_, n, shape);
      ASSERT_EQ(Product(u, nullptr, Route::kRecursive, threshold), GmpSqr(u))
          << Describe(n, n, shape, threshold);
      const std::size_t vn = 1 + rng_() % n;
      const Limbs v = MakeOperand(rng_, vn, shape);
      for (const Limbs* w : {&u, &v}) {  // balanced, and a random shorter one
        ASSERT_EQ(Product(u, w, Route::kRecursive, threshold), GmpMul(u, *w))
            << Describe(n, w->size(), shape, threshold);
      }
    }
  }
}

// The entry points with a scratch on the stack, on the wide build's sizes and beyond
// kStackScratchLimbs (where they fall back to the basecases), and the same array given as both
// operands.
TEST_P(KernelsTest, FixedScratchEntryPointsMatchGmp) {
  for (const std::size_t n : std::initializer_list<std::size_t>{
           1, 2, kKaratsubaSquareThreshold - 1, kKaratsubaSquareThreshold, 100, 151, 156, 157, 158,
           kStackScratchLimbs, kStackScratchLimbs + 1, 2 * kStackScratchLimbs + 3}) {
    for (const Shape shape : kShapes) {
      const Limbs u = MakeOperand(rng_, n, shape);
      const Limbs square = GmpSqr(u);
      ASSERT_EQ(Product(u, nullptr, Route::kNoScratchArgument, 0), square)
          << Describe(n, n, shape, 0);
      ASSERT_EQ(Product(u, &u, Route::kNoScratchArgument, 0), square) << Describe(n, n, shape, 0);
      const Limbs v = MakeOperand(rng_, 1 + rng_() % n, shape);
      ASSERT_EQ(Product(u, &v, Route::kNoScratchArgument, 0), GmpMul(u, v))
          << Describe(n, v.size(), shape, 0);
    }
  }
}

// The two-row passes of the active leaf, AddMul2 and AddMul2Square, against the
// straightforward form: every row length from 1 to 70 (odd and even, each residue of the fast
// leaf's three-step entry) and the thresholds' lengths, random and carry-heavy operands,
// random and extreme multipliers and carries. The limb above the addend is written whatever
// it held, and the one after it is left alone.
TEST_P(KernelsTest, RowPairsMatchTheStraightforwardForm) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 1; n <= 70; ++n) lengths.push_back(n);
  for (const std::size_t n : {kKaratsubaMultiplyThreshold, kKaratsubaSquareThreshold,
                              std::size_t{100}, std::size_t{157}, std::size_t{160}}) {
    lengths.insert(lengths.end(), {n - 1, n, n + 1});
  }
  const Limb kOnes = ~Limb{0};
  const bool fast = GetParam() == Leaf::kFast;
  const int rounds = testing::Iterations(8);
  for (int round = 0; round < rounds; ++round) {
    for (const std::size_t n : lengths) {
      const Shape shape = kShapes[rng_() % std::size(kShapes)];
      const Limbs u = MakeOperand(rng_, n, shape);
      const Limbs r = MakeOperand(rng_, n + 1, kShapes[rng_() % std::size(kShapes)]);
      const bool extreme = round % 2 == 1;
      const Limb v0 = extreme ? kOnes : rng_();
      const Limb v1 = extreme ? kOnes : rng_();
      const Limb c = extreme ? kOnes : rng_() >> (rng_() % 64);
      const std::string where = "n=" + std::to_string(n) +
                                " shape=" + std::to_string(static_cast<int>(shape)) +
                                " round=" + std::to_string(round);

      Area pair(n + 1);
      std::copy(r.begin(), r.end() - 1, pair.data());
      const Limb pair_top =
          fast ? FastRowPair(pair.data(), u.data(), n, v0, v1, c)
               : detail::PortableLeaf::AddMul2(pair.data(), u.data(), n, v0, v1, c);
      Limbs got = pair.Value();
      got.push_back(pair_top);
      ASSERT_EQ(got, SchoolbookAddMul2(Limbs(r.begin(), r.end() - 1), u, v0, v1, c))
          << "AddMul2 " << where;
      ASSERT_TRUE(pair.GuardsIntact()) << "AddMul2 " << where;

      Area square(n + 2);
      std::copy(r.begin(), r.end(), square.data());
      const Limb square_top =
          fast ? FastSquareRowPair(square.data(), u.data(), n, v0, v1)
               : detail::PortableLeaf::AddMul2Square(square.data(), u.data(), n, v0, v1);
      got = square.Value();
      got.push_back(square_top);
      ASSERT_EQ(got, SchoolbookAddMul2Square(r, u, v0, v1)) << "AddMul2Square " << where;
      ASSERT_TRUE(square.GuardsIntact()) << "AddMul2Square " << where;
    }
  }
}

// The basecases, whose rows go two at a time, against the straightforward product, limb for
// limb: every length from 1 to 170 (past the wide build's longest square, 157 limbs, and the
// thresholds below which the recursion hands its parts to them), each with all four operand
// shapes, and a multiply by a shorter operand of every parity.
TEST_P(KernelsTest, BasecasesMatchTheStraightforwardProduct) {
  const int rounds = testing::Iterations(1);
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t n = 1; n <= 170; ++n) {
      for (const Shape shape : kShapes) {
        const Limbs u = MakeOperand(rng_, n, shape);
        ASSERT_EQ(Product(u, nullptr, Route::kBasecase, 0), SchoolbookProduct(u, u))
            << Describe(n, n, shape, 0);
        const Limbs v = MakeOperand(rng_, 1 + rng_() % n, kShapes[rng_() % std::size(kShapes)]);
        ASSERT_EQ(Product(u, &v, Route::kBasecase, 0), SchoolbookProduct(u, v))
            << Describe(n, v.size(), shape, 0);
      }
    }
  }
}

// Karatsuba squaring, which adds its middle term in place, against the straightforward
// product: every length from 1 to 170 with the chosen threshold and with small ones that put
// many levels, odd halves and empty high parts (a length of 3 splits into 2 and 1) under
// cheap sizes, and the entry point with its scratch on the stack.
TEST_P(KernelsTest, RecursiveSquaresMatchTheStraightforwardProduct) {
  for (std::size_t n = 1; n <= 170; ++n) {
    for (const std::size_t threshold :
         {std::size_t{2}, std::size_t{3}, std::size_t{7}, kKaratsubaSquareThreshold}) {
      const Shape shape = kShapes[(n + threshold) % std::size(kShapes)];
      const Limbs u = MakeOperand(rng_, n, shape);
      ASSERT_EQ(Product(u, nullptr, Route::kRecursive, threshold), SchoolbookProduct(u, u))
          << Describe(n, n, shape, threshold);
    }
    const Limbs u = MakeOperand(rng_, n, kShapes[n % std::size(kShapes)]);
    ASSERT_EQ(Product(u, nullptr, Route::kNoScratchArgument, 0), SchoolbookProduct(u, u))
        << Describe(n, n, kShapes[n % std::size(kShapes)], 0);
  }
}

// The operands are only read.
TEST_P(KernelsTest, OperandsAreLeftAlone) {
  const Limbs u = MakeOperand(rng_, 157, Shape::kRandom);
  const Limbs v = MakeOperand(rng_, 120, Shape::kRandom);
  Limbs u_copy = u, v_copy = v;
  Limbs product(2 * u.size());
  Multiply(product.data(), u_copy.data(), u.size(), v_copy.data(), v.size());
  Square(product.data(), u_copy.data(), u.size());
  EXPECT_EQ(u_copy, u);
  EXPECT_EQ(v_copy, v);
}

INSTANTIATE_TEST_SUITE_P(Leaves, KernelsTest, ::testing::Values(Leaf::kPortable, Leaf::kFast),
                         [](const ::testing::TestParamInfo<Leaf>& leaf) {
                           return leaf.param == Leaf::kFast ? "Fast" : "Portable";
                         });

// Limb values at the edges of the 32-bit halves.
constexpr Limb kHalvesEdges[] = {
    0,       1, 0xFFFF'FFFFull, 0x1'0000'0000ull, 0x1'0000'0001ull, Limb{1} << 63, ~Limb{0} - 1,
    ~Limb{0}};

// The portable leaf's product by 32-bit halves (its form for WebAssembly) and the one this
// build uses, against the 128-bit product, word for word: every combination of the values at
// the halves' edges, then random operands, some cut short to put zeros in the high half.
TEST(KernelsProductTest, HalvesFormMatchesTheWideProduct) {
  const auto expect_product = [](Limb a, Limb b, Limb c, Limb d) {
    const auto t = static_cast<detail::Wide>(a) * b + c + d;
    const bool same = detail::MulAddByHalves(a, b, c, d) == t && detail::MulAdd(a, b, c, d) == t;
    EXPECT_TRUE(same) << std::hex << a << " * " << b << " + " << c << " + " << d;
    return same;
  };
  const auto& kEdges = kHalvesEdges;
  for (const Limb a : kEdges) {
    for (const Limb b : kEdges) {
      for (const Limb c : kEdges) {
        for (const Limb d : kEdges) ASSERT_TRUE(expect_product(a, b, c, d));
      }
    }
  }
  testing::SeededRandom random("KernelsProductTest.HalvesFormMatchesTheWideProduct");
  const auto draw = [&random] {
    const Limb x = random.rng();
    return random.rng() % 4 == 0 ? x >> (random.rng() % 64) : x;
  };
  const int rounds = testing::Iterations(1 << 20);
  for (int i = 0; i < rounds; ++i) {
    const Limb a = draw(), b = draw(), c = draw(), d = draw();
    ASSERT_TRUE(expect_product(a, b, c, d)) << random.Trace();
  }
}

// The portable leaf's row pair by 32-bit halves (its form for WebAssembly) against the one
// with 128-bit products, limb for limb and the returned limb: row lengths 1 to 9 (both ends of
// the two-step loop pass) and 40, every limb, multiplier and carry either a halves' edge value
// or random; the first round all ones, every half sum at its bound. The limb above the addend
// is written whatever it held.
TEST(KernelsProductTest, HalvesRowPairMatchesTheWideOne) {
  testing::SeededRandom random("KernelsProductTest.HalvesRowPairMatchesTheWideOne");
  const auto draw = [&random](bool all_ones) {
    if (all_ones) return ~Limb{0};
    return random.rng() % 2 == 0 ? kHalvesEdges[random.rng() % std::size(kHalvesEdges)]
                                 : random.rng();
  };
  const int rounds = testing::Iterations(4000);
  for (int round = 0; round < rounds; ++round) {
    for (const std::size_t n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 40}) {
      const bool all_ones = round == 0;
      Limbs u(n);
      Limbs wide(n + 1);
      for (auto& limb : u) limb = draw(all_ones);
      for (auto& limb : wide) limb = draw(all_ones);
      const Limb v0 = draw(all_ones), v1 = draw(all_ones), c = draw(all_ones);
      Limbs halves = wide;
      halves[n] = ~wide[n];
      const Limb wide_top = detail::PortableLeaf::AddMul2(wide.data(), u.data(), n, v0, v1, c);
      const Limb halves_top = detail::AddMul2ByHalves(halves.data(), u.data(), n, v0, v1, c);
      ASSERT_EQ(halves, wide) << "n=" << n << " round=" << round << " " << random.Trace();
      ASSERT_EQ(halves_top, wide_top) << "n=" << n << " round=" << round << " " << random.Trace();
    }
  }
}

TEST(KernelsLeafTest, SelectionFollowsTheCpuCheck) {
  EXPECT_EQ(SelectLeaf(Leaf::kPortable), Leaf::kPortable);
  EXPECT_EQ(ActiveLeaf(), Leaf::kPortable);
  EXPECT_EQ(SelectLeaf(Leaf::kFast), FastLeafAvailable() ? Leaf::kFast : Leaf::kPortable);
#if defined(__x86_64__) && defined(__BMI2__) && defined(__ADX__) && !defined(NUMTOOLKIT_PORTABLE)
  EXPECT_TRUE(FastLeafAvailable());
#endif
}

}  // namespace
}  // namespace arith::kernels
