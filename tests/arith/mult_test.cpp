// MULT: named cases as a table, the write-back through ArithCall, and random operands against
// the reference form (every byte of the window) and against GMP (through ArithCall).
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include "arith/limbs.hpp"
#include "tests/arith/muldiv_support.hpp"

namespace arith::testing {
namespace {

class MultTest : public ::testing::TestWithParam<NamedBuild> {};

struct MultCase {
  const char* name;
  Words a;
  Words b;
  bool same_storage;  // operand 2 is operand 1's storage (squaring)
  bool zero;          // the standard build counts the product as zero
};

const MultCase kMultCases[] = {
    {"32768 squared in one storage", {32768}, {32768}, true, false},
    {"65535 by 65535", {65535}, {65535}, false, false},
    {"2 by 3, top word dropped", {2}, {3}, false, false},
    {"zero by a number", {0}, {0x1234, 0x5678}, false, true},
    {"a number by zero", {0x1234, 0x5678, 9}, {0}, false, true},
    {"leading zero word by a number", {0, 5}, {7}, false, true},
    {"a number by a leading zero word", {7}, {0, 0, 5}, false, true},
    {"3 words by 5 words",
     {0xFFFF, 0x0001, 0x8000},
     {0x1234, 0xFFFF, 0, 0xFFFF, 0x0F0F},
     false,
     false},
    {"5 words by 3 words",
     {0x1234, 0xFFFF, 0, 0xFFFF, 0x0F0F},
     {0xFFFF, 0x0001, 0x8000},
     false,
     false},
    {"all ones by all ones", {0xFFFF, 0xFFFF, 0xFFFF}, {0xFFFF, 0xFFFF}, false, false},
};

// Where the product lies and what the area around it holds, checked against GMP's value.
TEST_P(MultTest, NamedCases) {
  for (const MultCase& c : kMultCases) {
    SCOPED_TRACE(c.name);
    Bench bench(GetParam().build);
    Module& m = bench.module();
    Window& w = bench.window();
    const Num a = bench.Put(0, c.a);
    const Num b = c.same_storage ? a : bench.Put(1, c.b);
    const auto slot_a = bench.Slot(0);
    const auto slot_b = bench.Slot(1);
    const int n = a.length + b.length;
    // The product area before the cleared words keeps whatever it held.
    Fill(w, m.ProductArea(), 2 * m.words(), 0x5A5A);

    reference::Machine ref(m);
    const Num got = m.Mult(a, b);
    EXPECT_TRUE(SameNum(got, ref.Mult(ToRef(a), ToRef(b))));
    EXPECT_TRUE(SameWindow(m, ref));

    Mpz want;
    if (!c.zero) mpz_mul(want.get(), Mpz(c.a).get(), Mpz(c.b).get());
    EXPECT_EQ(Read(w, got), want.words());
    // Right-aligned: the least significant word is the area's last word.
    EXPECT_EQ(Window::At(got.offset, got.length), m.ProductEnd());
    EXPECT_EQ(w.NumWord(got.offset, 0), 0);
    if (c.zero) {
      EXPECT_EQ(got.length, 1);
    } else {
      EXPECT_TRUE(got.length == n || got.length == n - 1);
    }
    // Cleared: the n + 1 words from the full-length product's word 0; before them, untouched.
    const std::uint16_t cleared = Window::At(m.ProductEnd(), -n);
    for (std::uint16_t at = cleared; at != got.offset; at = Window::At(at, 1)) {
      EXPECT_EQ(w.Word(at), 0) << "word at 0x" << std::hex << at;
    }
    for (std::uint16_t at = m.ProductArea(); at != cleared; at = Window::At(at, 1)) {
      ASSERT_EQ(w.Word(at), 0x5A5A) << "word at 0x" << std::hex << at;
    }
    // Nothing of the operands is written, scratch words included.
    EXPECT_EQ(bench.Slot(0), slot_a);
    EXPECT_EQ(bench.Slot(1), slot_b);
  }
}

// Through ArithCall: Operand1 is the product with the module's paragraph, Length1 its length;
// the repunit build shortens operands with leading zero words and so multiplies their values.
TEST_P(MultTest, WriteBack) {
  for (const MultCase& c : kMultCases) {
    SCOPED_TRACE(c.name);
    Bench direct(GetParam().build);
    Bench bench(GetParam().build);
    const Num a = bench.Put(0, c.a);
    const Num b = c.same_storage ? a : bench.Put(1, c.b);
    const ArithRequest& r = bench.Call("MULT", a, b);
    ASSERT_EQ(r.Operand1.paragraph, kWindowParagraph);

    Mpz want;
    const bool shortened = GetParam().build.repdemo_dispatch;
    if (!c.zero || shortened) mpz_mul(want.get(), Mpz(c.a).get(), Mpz(c.b).get());
    EXPECT_EQ(ReadAt(bench.module(), r.Operand1, r.Length1), want.words());
    EXPECT_EQ(Window::At(r.Operand1.offset, r.Length1), bench.module().ProductEnd());
    if (!shortened) {
      const Num da = direct.Put(0, c.a);
      const Num got = direct.module().Mult(da, c.same_storage ? da : direct.Put(1, c.b));
      EXPECT_EQ(r.Operand1.offset, got.offset);
      EXPECT_EQ(r.Length1, got.length);
    }
  }
}

// Random operands: lengths 1 to W - 1 (mostly short), some zeros, some squares, an occasional
// operand with leading zero words; all-ones and top-bit patterns from RandomWords.
TEST_P(MultTest, RandomAgainstReferenceAndGmp) {
  const std::uint64_t seed = TestSeed();
  SCOPED_TRACE("ARITH_TEST_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  Bench bench(GetParam().build);
  Module& m = bench.module();
  const int w = m.words();
  const auto length = [&] {
    return rng() % 4 == 0 ? 1 + static_cast<int>(rng() % (w - 1))
                          : 1 + static_cast<int>(rng() % std::min(w - 1, 12));
  };
  const int iterations = Iterations(w > kStandardBuild.words ? 40 : 300);
  for (int it = 0; it < iterations; ++it) {
    SCOPED_TRACE("iteration " + std::to_string(it));
    Words x = RandomWords(rng, length());
    Words y = RandomWords(rng, length());
    if (rng() % 16 == 0) x = {0};
    if (rng() % 16 == 0) y = {0};
    const bool square = rng() % 8 == 0;
    if (square) y = x;
    Words x_raw = x;
    if (rng() % 32 == 0 && static_cast<int>(x_raw.size()) < w - 1) x_raw.insert(x_raw.begin(), 0);

    const Num a = bench.Put(0, x_raw);
    const Num b = square ? a : bench.Put(1, y);
    reference::Machine ref(m);
    const Num got = m.Mult(a, b);
    ASSERT_TRUE(SameNum(got, ref.Mult(ToRef(a), ToRef(b))));
    ASSERT_TRUE(SameWindow(m, ref));

    // Through ArithCall, in normal form, against GMP.
    const Num ca = bench.Put(0, x);
    const Num cb = square ? ca : bench.Put(1, y);
    const ArithRequest& r = bench.Call("MULT", ca, cb);
    Mpz want;
    mpz_mul(want.get(), Mpz(x).get(), Mpz(y).get());
    ASSERT_EQ(r.Operand1.paragraph, kWindowParagraph);
    ASSERT_EQ(ReadAt(m, r.Operand1, r.Length1), want.words());
    ASSERT_EQ(Window::At(r.Operand1.offset, r.Length1), m.ProductEnd());
    ASSERT_EQ(Read(m.window(), ca), x);
    ASSERT_EQ(Read(m.window(), cb), y);
  }
}

// Operands of up to eight words each are multiplied in registers, straight from the window and
// back, where each lies whole in the window with 16 bytes up to its end; the others go through
// the kernels. Lengths 1 to 9 each (the bound and one past it), operands placed next to each
// other, overlapping, as one storage (squares), at the window's first bytes (where the 16 bytes
// are not there) and at its top (where they wrap), zero and leading-zero operands, the product
// area full of junk: the routine against the reference machine, result and whole window, and
// through ArithCall (the products of nine to sixteen words go the whole way) with the record.
TEST(MultInRegisters, OperandsOfUpToEightWordsPlacedAnywhereMatchTheReference) {
  const std::uint64_t seed = TestSeed();
  SCOPED_TRACE("ARITH_TEST_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  for (const NamedBuild& build : kBuilds) {
    SCOPED_TRACE(build.name);
    std::unique_ptr<Module> module = FreshModule(build.build);
    Module& m = *module;
    Window& w = m.window();
    ArithRequest& record = m.Allocate<ArithRequest>();
    const std::uint16_t spans[] = {0, kScratch, 0xFFC0};
    for (int it = 0; it < Iterations(3000); ++it) {
      SCOPED_TRACE("iteration " + std::to_string(it));
      const int la = 1 + static_cast<int>(rng() % 9);
      const int lb = 1 + static_cast<int>(rng() % 9);
      const std::uint16_t span = spans[rng() % std::size(spans)];
      for (int i = 0; i < 32; ++i) {
        w.SetWord(static_cast<std::uint16_t>(span + 2 * i), static_cast<std::uint16_t>(rng()));
      }
      for (int i = 0; i < 2 * m.words(); ++i) {
        w.SetWord(Window::At(m.ProductArea(), i), static_cast<std::uint16_t>(rng()));
      }
      const auto place = [&](std::uint16_t at, int n) {
        Words words = RandomWords(rng, n);
        if (rng() % 16 == 0) words.assign(static_cast<std::size_t>(n), 0);  // zero, or 0 in word 1
        for (int i = 0; i < n; ++i) w.SetNumWord(at, i + 1, words[static_cast<std::size_t>(i)]);
        return Num{at, static_cast<std::uint16_t>(n)};
      };
      // At the window's start, the scalars' words before the product area (offset 40).
      const unsigned spread = span == 0 ? 6 : 20;
      const Num a = place(static_cast<std::uint16_t>(span + 2 * (rng() % spread)), la);
      Num b = a;
      const unsigned how = static_cast<unsigned>(rng() % 4);
      if (how == 1 && span != 0) {  // right after operand 1's last word, or sharing it
        b = place(Window::At(a.offset, la + static_cast<int>(rng() % 2)), lb);
      } else if (how >= 2) {
        b = place(static_cast<std::uint16_t>(span + 2 * (rng() % spread)), lb);
      }  // otherwise the same storage: a square
      {
        reference::Machine ref(m);
        const Num got = m.Mult(a, b);
        ASSERT_TRUE(SameNum(got, ref.Mult(ToRef(a), ToRef(b))));
        ASSERT_TRUE(SameWindow(m, ref));
      }
      if (build.build.repdemo_dispatch || span == 0) continue;  // operands among the scalars
      SetRequest(record, FarOf(a.offset), FarOf(b.offset), a.length, b.length, MakeName("MULT"));
      reference::Machine ref(m);
      const FarAddress address = m.Far(&record);
      const std::uint32_t want = ref.ArithCall(address);
      ASSERT_EQ(m.ArithCall(address), want);
      ASSERT_TRUE(SameWindow(m, ref));
    }
  }
}

// The reversed word copy that MULT (and ADDE, SUBT and DIVI) convert words to limbs and back
// with, against the word-by-word copy, for every run length from 0 past the steps of eight and
// four words: the same words, and nothing written beyond the run.
TEST(ReversedWordCopy, MatchesTheWordByWordCopyForEveryLength) {
  std::mt19937_64 rng(TestSeed());
  constexpr int kGuard = 8;  // guard words after the destination run
  for (int words = 0; words <= 80; ++words) {
    SCOPED_TRACE("words " + std::to_string(words));
    std::vector<std::uint16_t> src(static_cast<std::size_t>(words));
    for (auto& word : src) word = static_cast<std::uint16_t>(rng());
    std::vector<std::uint16_t> got(static_cast<std::size_t>(words + kGuard), 0xA5A5);
    std::vector<std::uint16_t> want = got;
    for (int k = 0; k < words; ++k) {
      want[static_cast<std::size_t>(k)] = src[static_cast<std::size_t>(words - 1 - k)];
    }
    limbs::CopyReversedWords(reinterpret_cast<unsigned char*>(got.data()),
                             reinterpret_cast<const unsigned char*>(src.data()), words);
    EXPECT_EQ(got, want);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, MultTest, ::testing::ValuesIn(kBuilds), BuildName);

}  // namespace
}  // namespace arith::testing
