// SHIF: named cases as a table (growth or not, which words are written), the write-back
// through ArithCall, and random operands against the reference form and GMP.
#include <random>

#include "tests/arith/muldiv_support.hpp"

namespace arith::testing {
namespace {

// Tests SHIF, the in-place multiplication of a number by a power of two, on each build in kBuilds.
// Results are held against two independent answers: the reference machine, which must agree on the
// returned number and the whole window, and a GMP shift, which must agree on the value. The
// routine is called both directly and through ArithCall, where the result is found through the
// updated record. Because SHIF overwrites its operand, the reference copy must be taken before the
// direct call, and the operand stored again before another one.
class ShifTest : public ::testing::TestWithParam<NamedBuild> {};

// The number is multiplied by 2^k, with its words most significant first; grows says whether the
// result needs one word more than the operand.
struct ShifCase {
  const char* name;
  Words number;
  int k;
  bool grows;
};

// Growth happens when bits leave word 1. {0x8000, 0xFFFF, 0x0001} doubled is {1, 0x0001, 0xFFFE,
// 0x0002}, four words, while {0x0001, 0xFFFF} times 16 is {0x001F, 0xFFF0}, still two.
const ShifCase kShifCases[] = {
    {"1 by 32768, no growth", {1}, 15, false},
    {"2 by 32768, growth", {2}, 15, true},
    {"by 1, unchanged", {0x1234, 0x8765}, 0, false},
    {"zero stays one word", {0}, 3, false},
    {"carries cross every word", {0x8000, 0xFFFF, 0x0001}, 1, true},
    {"top bits stay in word 1", {0x0001, 0xFFFF}, 4, false},
};

Words Shifted(const Words& number, int k) {
  Mpz value(number);
  mpz_mul_2exp(value.get(), value.get(), static_cast<mp_bitcnt_t>(k));
  return value.words();
}

TEST_P(ShifTest, NamedCases) {
  for (const ShifCase& c : kShifCases) {
    SCOPED_TRACE(c.name);
    Bench bench(GetParam().build);
    Module& m = bench.module();
    Window& w = m.window();
    const Num x = bench.Put(0, c.number);
    const auto before = bench.Slot(0);

    // The machine copies the window when constructed, so this has to come before m.Shif;
    // afterwards it would start from the shifted number.
    reference::Machine ref(m);
    const Num got = m.Shif(x, static_cast<std::uint16_t>(1u << c.k));
    EXPECT_TRUE(SameNum(got, ref.Shif(ToRef(x), static_cast<std::uint16_t>(1u << c.k))));
    EXPECT_TRUE(SameWindow(m, ref));

    EXPECT_EQ(Read(w, got), Shifted(c.number, c.k));
    EXPECT_EQ(got.offset, c.grows ? Window::At(x.offset, -1) : x.offset);
    EXPECT_EQ(got.length, x.length + (c.grows ? 1 : 0));
    // The least significant word stays put: growth lowers the offset by one word and raises the
    // length by one, which cancel out.
    EXPECT_EQ(Window::At(got.offset, got.length), Window::At(x.offset, x.length));
    if (!c.grows) {
      EXPECT_EQ(w.NumWord(x.offset, 0), 0);
    }
    // Only the operand's word 0 and magnitude words are written; a grown result's word 0 is the
    // word in front, left as it was.
    const auto after = bench.Slot(0);
    // Index of the operand's word 0 within the slot, from a byte distance halved into words.
    const int first = (x.offset - bench.SlotStart(0)) / 2;
    for (int i = 0; i < bench.SlotWords(); ++i) {
      if (i >= first && i <= first + x.length) continue;
      EXPECT_EQ(after[static_cast<std::size_t>(i)], before[static_cast<std::size_t>(i)])
          << "slot word " << i;
    }
  }
}

// Through ArithCall: operand 2 is the address of the multiplier word itself; the result stays in
// operand 1's storage, named through the caller's paragraph, two bytes lower per word of growth.
TEST_P(ShifTest, WriteBack) {
  for (const ShifCase& c : kShifCases) {
    SCOPED_TRACE(c.name);
    Bench bench(GetParam().build);
    const Num x = bench.Put(0, c.number);
    const Num multiplier = bench.Put(1, {static_cast<std::uint16_t>(1u << c.k)});
    const FarAddress op1 = FarOf(x.offset);
    // If the operand were already named through the window's paragraph, the check that the
    // caller's paragraph survives could not tell the two apart.
    ASSERT_NE(op1.paragraph, kWindowParagraph);
    // The second length is 999 here and 0 in the random test, yet both expect the plain shifted
    // value, so the result must not depend on it.
    const ArithRequest& r =
        bench.CallAt("SHIF", op1, FarOf(Window::At(multiplier.offset, 1)), x.length, 999);
    EXPECT_EQ(r.Operand1.paragraph, op1.paragraph);
    EXPECT_EQ(r.Operand1.offset, op1.offset - (c.grows ? 2 : 0));
    EXPECT_EQ(r.Length1, x.length + (c.grows ? 1 : 0));
    EXPECT_EQ(ReadAt(bench.module(), r.Operand1, r.Length1), Shifted(c.number, c.k));
    EXPECT_EQ(Read(bench.window(), multiplier), Words{static_cast<std::uint16_t>(1u << c.k)});
  }
}

TEST_P(ShifTest, RandomAgainstReferenceAndGmp) {
  const std::uint64_t seed = TestSeed();
  SCOPED_TRACE("ARITH_TEST_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  Bench bench(GetParam().build);
  Module& m = bench.module();
  const int w = m.words();
  const int iterations = Iterations(w > kStandardBuild.words ? 100 : 400);
  for (int it = 0; it < iterations; ++it) {
    SCOPED_TRACE("iteration " + std::to_string(it));
    // A quarter of the draws range up to w - 1 words, the longest number that leaves room for word
    // 0 in a w-word buffer; the rest stay at 12 words or fewer.
    const int length = rng() % 4 == 0 ? 1 + static_cast<int>(rng() % (w - 1))
                                      : 1 + static_cast<int>(rng() % std::min(w - 1, 12));
    const Words x = rng() % 16 == 0 ? Words{0} : RandomWords(rng, length);
    const int k = static_cast<int>(rng() % 16);
    const auto multiplier = static_cast<std::uint16_t>(1u << k);

    const Num a = bench.Put(0, x);
    // Built anew in each iteration because the calls of the previous one changed the window.
    reference::Machine ref(m);
    const Num got = m.Shif(a, multiplier);
    ASSERT_TRUE(SameNum(got, ref.Shif(ToRef(a), multiplier)));
    ASSERT_TRUE(SameWindow(m, ref));

    // The direct call shifted slot 0 in place, so x is stored again; otherwise ArithCall would
    // shift it a second time.
    const Num ca = bench.Put(0, x);
    const Num cm = bench.Put(1, {multiplier});
    const ArithRequest& r =
        bench.CallAt("SHIF", FarOf(ca.offset), FarOf(Window::At(cm.offset, 1)), ca.length, 0);
    ASSERT_EQ(ReadAt(m, r.Operand1, r.Length1), Shifted(x, k));
    ASSERT_EQ(Window::At(Resolve(r.Operand1), r.Length1), Window::At(ca.offset, ca.length));
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, ShifTest, ::testing::ValuesIn(kBuilds), BuildName);

}  // namespace
}  // namespace arith::testing
