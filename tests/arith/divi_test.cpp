// DIVI: named cases as a table (where quotient and remainder lie, what the dividend's storage
// holds afterwards, the divisor at its place), the write-back through ArithCall, and random
// operand pairs, some built to reach the rare paths of the long division (in its words and in
// its 64-bit limbs), against the reference form (every byte of the window) and against GMP
// (through ArithCall), with each leaf of the kernels; the short division's two forms of a
// value's division by one word against each other; and the limb division on its own: its
// steps against GMP, its two forms of the product's subtraction against each other, its
// windows that add the divisor back, and random divisions against GMP.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "arith/kernels/kernels.hpp"
#include "arith/limbs.hpp"
#include "arith/long_division.hpp"
#include "arith/short_division.hpp"
#include "tests/arith/muldiv_support.hpp"

namespace arith::testing {
namespace {

class DiviTest : public ::testing::TestWithParam<NamedBuild> {};

// Which of the routine's cases a division takes.
enum class Path { kByZero, kZeroDividend, kSmaller, kShort, kLong };

struct DiviCase {
  const char* name;
  const char* dividend;
  const char* divisor;
  Path path;
  bool top_equal = false;      // a window's top word equals the divisor's word 1
  bool add_back = false;       // a window goes negative and gets the divisor back
  bool front_cleared = false;  // the dividend grows during normalisation
};

const DiviCase kDiviCases[] = {
    {"2^47 by 2^31 + 1", "140737488355328", "2147483649", Path::kLong, true},
    {"four words by three, add-back", "8662262856134533990", "260840821992027", Path::kLong, false,
     true},
    // T = 0x87654321, D = T x 2^160 + 1 (12 words, 3 limbs of 64 bits), N = 0xBEEF x T x 2^160:
    // the top limbs of N are exactly 0xBEEF times the top two limbs of D, so the trial limb
    // 0xBEEF passes the two-limb test, and D's lowest limb 1 makes 0xBEEF x D exceed N; the
    // same holds for the top words, so both forms add back. Quotient 0xBEEE, remainder D - 0xBEEF.
    {"twelve-word divisor, 64-bit limb add-back",
     "162272872138770397582840505771368949308914293237078710837837824",
     "3319889362277673389039065974577404392661762581826115731457", Path::kLong, false, true},
    {"k = 15, the dividend grows", "281470681808895", "65537", Path::kLong, false, false, true},
    {"growth only when shifting back", "2097151", "1048577", Path::kLong},
    {"exact, remainder zero", "340282366920938463463374607431768211455", "18446744073709551615",
     Path::kLong},
    {"a number by itself", "340282366920938463463374607431768211455",
     "340282366920938463463374607431768211455", Path::kLong},
    {"7 by 10", "7", "10", Path::kSmaller},
    {"equal lengths, smaller in the last word", "327680", "327681", Path::kSmaller},
    {"0 by 5", "0", "5", Path::kZeroDividend},
    {"a number by 0", "79228162514264337593543950335", "0", Path::kByZero},
    {"0 by 0", "0", "0", Path::kByZero},
    {"one-word divisor", "1208907372870555465154560", "7", Path::kShort},
    {"one-word divisor, remainder zero", "7000000000000000000000000", "7", Path::kShort},
    {"one word by itself", "77", "77", Path::kShort},
};

void CheckQuotientAndRemainder(const Words& n, const Words& d, const Words& q, const Words& r) {
  Mpz want_q, want_r;
  mpz_tdiv_qr(want_q.get(), want_r.get(), Mpz(n).get(), Mpz(d).get());
  EXPECT_EQ(q, want_q.words());
  EXPECT_EQ(r, want_r.words());
  Mpz check;
  mpz_mul(check.get(), Mpz(q).get(), Mpz(d).get());
  mpz_add(check.get(), check.get(), Mpz(r).get());
  EXPECT_TRUE(check == Mpz(n)) << "Q x D + R = " << check.str();
  EXPECT_LT(mpz_cmp(Mpz(r).get(), Mpz(d).get()), 0) << "R < D";
  EXPECT_TRUE(NormalForm(q));
  EXPECT_TRUE(NormalForm(r));
}

TEST_P(DiviTest, NamedCases) {
  for (const DiviCase& c : kDiviCases) {
    SCOPED_TRACE(c.name);
    Bench bench(GetParam().build);
    Module& m = bench.module();
    Window& w = m.window();
    const Words n = Mpz(c.dividend).words();
    const Words d = Mpz(c.divisor).words();
    const Num x = bench.Put(0, n);
    const Num y = bench.Put(1, d);
    const auto dividend_before = bench.Slot(0);
    const auto divisor_before = bench.Slot(1);
    Fill(w, m.QuotientArea(), m.words(), 0x5A5A);

    reference::Machine ref(m);
    const DivResult got = m.Divi(x, y);
    const reference::Division want = ref.Divi(ToRef(x), ToRef(y));
    EXPECT_TRUE(SameNum(got.quotient, want.quotient));
    EXPECT_TRUE(SameNum(got.remainder, want.remainder));
    EXPECT_TRUE(SameWindow(m, ref));
    EXPECT_EQ(got.by_zero, c.path == Path::kByZero);
    EXPECT_EQ(ref.counts().top_equal > 0, c.top_equal);
    EXPECT_EQ(ref.counts().add_back > 0, c.add_back);
    EXPECT_EQ(ref.counts().long_divisions > 0, c.path == Path::kLong);

    const Words q = Read(w, got.quotient);
    const Words r = Read(w, got.remainder);
    const int slot_first = (x.offset - bench.SlotStart(0)) / 2;  // dividend's word 0 in its slot
    const auto dividend_after = bench.Slot(0);
    const auto divisor_after = bench.Slot(1);

    if (c.path == Path::kByZero) {
      const Num block{Window::At(m.QuotientArea(), -1), m.words()};
      EXPECT_EQ(got.quotient, block);
      EXPECT_EQ(got.remainder, block);
      EXPECT_EQ(block.offset, m.ProductEnd());  // word 0 is the product area's last word
      EXPECT_EQ(q, Words(m.words(), 0xFFFF));
      EXPECT_EQ(dividend_after, dividend_before);
      EXPECT_EQ(divisor_after, divisor_before);
      continue;
    }
    CheckQuotientAndRemainder(n, d, q, r);
    // The divisor keeps its value and place; of its slot only word 0 may change (to 0).
    for (int i = 0; i < bench.SlotWords(); ++i) {
      const auto at = static_cast<std::size_t>(i);
      if (Window::At(bench.SlotStart(1), i) == y.offset) {
        EXPECT_TRUE(divisor_after[at] == 0 || divisor_after[at] == divisor_before[at]);
      } else {
        EXPECT_EQ(divisor_after[at], divisor_before[at]) << "divisor slot word " << i;
      }
    }
    switch (c.path) {
      case Path::kZeroDividend:
        EXPECT_EQ(got.quotient, x);
        EXPECT_EQ(got.remainder, x);
        break;
      case Path::kSmaller:
        EXPECT_EQ(got.quotient, (Num{Window::At(m.QuotientEnd(), -1), 1}));
        EXPECT_EQ(got.remainder, x);
        break;
      case Path::kShort:
        // Every dividend word but the last two as it was; the remainder one word long.
        EXPECT_EQ(got.remainder, (Num{Window::At(x.offset, x.length - 1), 1}));
        EXPECT_EQ(w.NumWord(got.remainder.offset, 0), 0);
        for (int i = 0; i < bench.SlotWords(); ++i) {
          if (i >= slot_first + x.length - 1 && i <= slot_first + x.length) continue;
          if (i == slot_first && x.length == 1) continue;
          EXPECT_EQ(dividend_after[static_cast<std::size_t>(i)],
                    dividend_before[static_cast<std::size_t>(i)])
              << "dividend slot word " << i;
        }
        break;
      case Path::kLong: {
        // Zeros in front of the remainder, which ends where the dividend ended.
        EXPECT_EQ(Window::At(got.remainder.offset, got.remainder.length),
                  Window::At(x.offset, x.length));
        for (int at = Window::At(x.offset, 1); at < got.remainder.offset; at += 2) {
          EXPECT_EQ(w.Word(static_cast<std::uint16_t>(at)), 0)
              << "dividend word at 0x" << std::hex << at;
        }
        EXPECT_EQ(dividend_after[static_cast<std::size_t>(slot_first - 1)],
                  c.front_cleared ? 0 : dividend_before[static_cast<std::size_t>(slot_first - 1)]);
        break;
      }
      case Path::kByZero:
        break;
    }
    if (c.path != Path::kZeroDividend) {
      EXPECT_EQ(Window::At(got.quotient.offset, got.quotient.length), m.QuotientEnd());
    }
  }
}

// Through ArithCall, operands named through the program's data paragraph: Operand1/Length1 the
// quotient with paragraph P, Operand2/Length2 the remainder with operand 1's paragraph; after a
// division by zero both name the block through P.
TEST_P(DiviTest, WriteBack) {
  for (const DiviCase& c : kDiviCases) {
    SCOPED_TRACE(c.name);
    Bench direct(GetParam().build);
    Bench bench(GetParam().build);
    const Words n = Mpz(c.dividend).words();
    const Words d = Mpz(c.divisor).words();
    const DivResult want = direct.module().Divi(direct.Put(0, n), direct.Put(1, d));
    const Num x = bench.Put(0, n);
    const Num y = bench.Put(1, d);
    const FarAddress op1 = FarOf(x.offset);
    ASSERT_NE(op1.paragraph, kWindowParagraph);
    const ArithRequest& r = bench.CallAt("DIVI", op1, FarOf(y.offset), x.length, y.length);

    EXPECT_EQ(r.Operand1, (FarAddress{want.quotient.offset, kWindowParagraph}));
    EXPECT_EQ(r.Length1, want.quotient.length);
    if (want.by_zero) {
      EXPECT_EQ(r.Operand2, (FarAddress{want.remainder.offset, kWindowParagraph}));
    } else {
      EXPECT_EQ(r.Operand2.paragraph, op1.paragraph);
      EXPECT_EQ(r.Operand2.offset, want.remainder.offset - (x.offset - op1.offset));
      EXPECT_EQ(Resolve(r.Operand2), want.remainder.offset);
    }
    EXPECT_EQ(r.Length2, want.remainder.length);
    EXPECT_EQ(ReadAt(bench.module(), r.Operand1, r.Length1), Read(direct.window(), want.quotient));
    EXPECT_EQ(ReadAt(bench.module(), r.Operand2, r.Length2), Read(direct.window(), want.remainder));
  }
}

// Operand pairs for the random test.
struct Pair {
  Words dividend;
  Words divisor;
  bool in_product_area = false;  // the dividend is a product still lying in the product area
};

Mpz RandomBelowPower(std::mt19937_64& rng, int words, int clear_low_bits) {
  if (words == 0) return Mpz();
  Words out(static_cast<std::size_t>(words));
  for (auto& word : out) word = rng() % 3 == 0 ? 0xFFFF : static_cast<std::uint16_t>(rng());
  out.back() = static_cast<std::uint16_t>(out.back() & ~((1u << clear_low_bits) - 1));
  return Mpz(out);
}

// N' = window * 65536^s + low, shifted right by k together with the normalised divisor D', so
// that the division meets `window` as one of its windows after normalisation by k.
Pair Unnormalised(std::mt19937_64& rng, const Mpz& window, const Mpz& normalised, int s, int k) {
  Mpz n;
  mpz_mul_2exp(n.get(), window.get(), static_cast<mp_bitcnt_t>(16 * s));
  mpz_add(n.get(), n.get(), RandomBelowPower(rng, s, k).get());
  Mpz d = normalised;
  mpz_tdiv_q_2exp(n.get(), n.get(), static_cast<mp_bitcnt_t>(k));
  mpz_tdiv_q_2exp(d.get(), d.get(), static_cast<mp_bitcnt_t>(k));
  return {n.words(), d.words()};
}

// A window whose top three words are exactly q times the divisor's top two words while the
// divisor's lower words are not zero: the trial word passes the two-word test and is one too
// large, so the add-back runs.
Pair AddBackPair(std::mt19937_64& rng, int w) {
  const int k = static_cast<int>(rng() % 16);
  const int l2 = 3 + static_cast<int>(rng() % std::min(w - 5, 10));
  const int s = static_cast<int>(rng() % (w - 1 - l2));  // l2 + 1 + s <= w - 1 words
  Mpz top(Words{static_cast<std::uint16_t>(0x8000 | rng()), static_cast<std::uint16_t>(rng())});
  Mpz low = RandomBelowPower(rng, l2 - 2, k);
  if (mpz_sgn(low.get()) == 0) mpz_set_ui(low.get(), 1ul << k);
  Mpz d;
  mpz_mul_2exp(d.get(), top.get(), static_cast<mp_bitcnt_t>(16 * (l2 - 2)));
  mpz_add(d.get(), d.get(), low.get());
  Mpz window;
  mpz_mul_ui(window.get(), top.get(), 1 + rng() % 65535);
  mpz_mul_2exp(window.get(), window.get(), static_cast<mp_bitcnt_t>(16 * (l2 - 2)));
  return Unnormalised(rng, window, d, s, k);
}

// A window of 65536 x D' - y: its top word equals the divisor's word 1.
Pair TopEqualPair(std::mt19937_64& rng, int w) {
  const int k = static_cast<int>(rng() % 16);
  const int l2 = 2 + static_cast<int>(rng() % std::min(w - 4, 10));
  const int s = static_cast<int>(rng() % (w - 1 - l2));
  Mpz d = RandomBelowPower(rng, l2, k);
  mpz_setbit(d.get(), static_cast<mp_bitcnt_t>(16 * l2 - 1));
  Mpz y = RandomBelowPower(rng, l2 - 1, 0);
  if (mpz_sgn(y.get()) == 0) mpz_set_ui(y.get(), 1);
  Mpz window;
  mpz_mul_2exp(window.get(), d.get(), 16);
  mpz_sub(window.get(), window.get(), y.get());
  return Unnormalised(rng, window, d, s, k);
}

// The windows of the long division's 64-bit limbs (after the normalising shift s) that reach
// its rare paths; B = 2^64, (d1, d0) the normalised divisor's top two limbs.
enum class LimbWindow {
  kTopLimbsEqual,  // a remainder whose top two limbs are (d1, d0): its next quotient limb B - 1
  kAddBack,        // a window q (d1, d0) B^(t - 2): the 3-by-2 quotient q, one too large
  kPlain,          // random limbs
};

// A dividend and divisor whose normalised forms meet `window` as one of the windows: D' of t
// limbs (top bit set, lowest s bits 0), N' = (Q D' B + W) B^below + low for kAddBack (W the
// window; W / B < D' is the remainder before it), N' = (Q D' + R) B^below + low for
// kTopLimbsEqual (R < D' the remainder before the window), Q of `above` random limbs; both
// shifted right by s, which the division's normalisation undoes. below >= 1, so that a window
// follows R.
struct LimbPair {
  Mpz dividend;
  Mpz divisor;
};
Mpz RandomLimbs(std::mt19937_64& rng, int count, int clear_low_bits) {
  Mpz out;
  for (int i = 0; i < count; ++i) {
    mpz_mul_2exp(out.get(), out.get(), 64);
    const std::uint64_t patterns[] = {0, ~std::uint64_t{0}, rng(), rng()};
    mpz_add_ui(out.get(), out.get(), patterns[rng() % 4]);
  }
  mpz_tdiv_q_2exp(out.get(), out.get(), static_cast<mp_bitcnt_t>(clear_low_bits));
  mpz_mul_2exp(out.get(), out.get(), static_cast<mp_bitcnt_t>(clear_low_bits));
  return out;
}
LimbPair LimbWindowPair(std::mt19937_64& rng, LimbWindow window, int t, int below, int above) {
  const int s = static_cast<int>(rng() % 64);
  Mpz d = RandomLimbs(rng, t, s);
  mpz_setbit(d.get(), static_cast<mp_bitcnt_t>(64 * t - 1));
  Mpz top;  // (d1, d0)
  mpz_tdiv_q_2exp(top.get(), d.get(), static_cast<mp_bitcnt_t>(64 * (t - 2)));
  if (window != LimbWindow::kPlain) mpz_setbit(d.get(), static_cast<mp_bitcnt_t>(s));  // low > 0
  Mpz low_d;  // the divisor's limbs below (d1, d0)
  mpz_tdiv_r_2exp(low_d.get(), d.get(), static_cast<mp_bitcnt_t>(64 * (t - 2)));
  Mpz n;
  mpz_mul(n.get(), RandomLimbs(rng, above, 0).get(), d.get());
  switch (window) {
    case LimbWindow::kTopLimbsEqual: {
      Mpz r;
      mpz_mul_2exp(r.get(), top.get(), static_cast<mp_bitcnt_t>(64 * (t - 2)));
      Mpz y = RandomLimbs(rng, t - 2, 0);
      mpz_mod(y.get(), y.get(), low_d.get());
      mpz_add(r.get(), r.get(), y.get());
      mpz_add(n.get(), n.get(), r.get());
      break;
    }
    case LimbWindow::kAddBack: {
      mpz_mul_2exp(n.get(), n.get(), 64);
      Mpz w;
      mpz_mul_ui(w.get(), top.get(), rng() % 2 ? ~0ul - rng() % 4 : 1 + rng() % 0xFFFFFFFFul);
      mpz_mul_2exp(w.get(), w.get(), static_cast<mp_bitcnt_t>(64 * (t - 2)));
      mpz_add(n.get(), n.get(), w.get());
      break;
    }
    case LimbWindow::kPlain:
      mpz_mul_2exp(n.get(), n.get(), 64);
      mpz_add(n.get(), n.get(), RandomLimbs(rng, t + 1, 0).get());
      break;
  }
  mpz_mul_2exp(n.get(), n.get(), static_cast<mp_bitcnt_t>(64 * below));
  mpz_add(n.get(), n.get(), RandomLimbs(rng, below, s).get());
  mpz_tdiv_q_2exp(n.get(), n.get(), static_cast<mp_bitcnt_t>(s));
  mpz_tdiv_q_2exp(d.get(), d.get(), static_cast<mp_bitcnt_t>(s));
  return {n, d};
}

// A LimbWindowPair for DIVI in a build of w words: the dividend at most w - 1 words, so at
// most (w - 1) / 4 limbs in t + above + below (plus one for kAddBack's window).
Pair LimbWindowWords(std::mt19937_64& rng, int w, LimbWindow window) {
  const int most = (w - 1) / 4 - 1;  // limbs for t + above + below
  const int t = 3 + static_cast<int>(rng() % std::min(most - 3, 12));
  const int below = 1 + static_cast<int>(rng() % (most - t));
  const int above = static_cast<int>(rng() % (most - t - below + 1));
  const LimbPair pair = LimbWindowPair(rng, window, t, below, above);
  return {pair.dividend.words(), pair.divisor.words()};
}

Pair RandomPair(std::mt19937_64& rng, int w) {
  const auto length = [&](int most) {
    return rng() % 4 == 0 ? 1 + static_cast<int>(rng() % most)
                          : 1 + static_cast<int>(rng() % std::min(most, 12));
  };
  switch (rng() % 13) {
    case 11:
      return LimbWindowWords(rng, w, LimbWindow::kTopLimbsEqual);
    case 12:
      return LimbWindowWords(rng, w, LimbWindow::kAddBack);
    // A product reduced where it lies in the product area: up to 2W - 4 words, and a divisor
    // long enough that the quotient's m + 1 words (normalisation may add one) are at most
    // W - 1, so that its word 0 stays inside the quotient area.
    case 10: {
      const Words n = RandomWords(rng, 1 + static_cast<int>(rng() % (2 * w - 4)));
      const int l1 = static_cast<int>(n.size());
      const int least = std::max(1, l1 - w + 3);
      const int most = std::min(l1, w - 1);
      return {n, RandomWords(rng, least + static_cast<int>(rng() % (most - least + 1))), true};
    }
    case 0:
      return AddBackPair(rng, w);
    case 1:
      return TopEqualPair(rng, w);
    case 2: {  // D x Q + R with R < D
      const Words d = RandomWords(rng, length(w - 2));
      const int room = w - 1 - static_cast<int>(d.size());
      const Words q = RandomWords(rng, 1 + static_cast<int>(rng() % room));
      Mpz n;
      mpz_mul(n.get(), Mpz(d).get(), Mpz(q).get());
      if (rng() % 3 != 0) {
        Mpz r(RandomWords(rng, static_cast<int>(d.size())));
        mpz_mod(r.get(), r.get(), Mpz(d).get());
        mpz_add(n.get(), n.get(), r.get());
      }
      if (static_cast<int>(n.words().size()) > w - 1) return {d, q};
      return {n.words(), d};
    }
    case 3: {
      const Words same = RandomWords(rng, length(w - 1));
      return {same, same};
    }
    case 4:
      return {rng() % 2 ? Words{0} : RandomWords(rng, length(w - 1)),
              rng() % 2 ? Words{0} : RandomWords(rng, length(w - 1))};
    default: {
      const Words n = RandomWords(rng, length(w - 1));
      const int most = std::min(w - 1, static_cast<int>(n.size()) + 1);
      return {n, RandomWords(rng, length(most))};
    }
  }
}

TEST_P(DiviTest, RandomAgainstReferenceAndGmp) {
  const std::uint64_t seed = TestSeed();
  SCOPED_TRACE("ARITH_TEST_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  Bench bench(GetParam().build);
  Module& m = bench.module();
  const int w = m.words();
  reference::PathCounts total;
  const int iterations = Iterations(w > kStandardBuild.words ? 80 : 600);
  for (int it = 0; it < iterations; ++it) {
    SCOPED_TRACE("iteration " + std::to_string(it));
    // Each leaf of the kernels in turn: the long division subtracts its products with the
    // active one's instructions.
    kernels::SelectLeaf(it % 2 == 0 ? kernels::Leaf::kFast : kernels::Leaf::kPortable);
    const Pair pair = RandomPair(rng, w);
    ASSERT_LE(static_cast<int>(pair.dividend.size()), pair.in_product_area ? 2 * w - 1 : w - 1);
    ASSERT_LE(static_cast<int>(pair.divisor.size()), w - 1);
    ASSERT_TRUE(NormalForm(pair.dividend) && NormalForm(pair.divisor));

    const auto place_dividend = [&] {
      if (!pair.in_product_area) return bench.Put(0, pair.dividend);
      Fill(m.window(), m.ProductArea(), 2 * w);
      const auto n = static_cast<std::uint16_t>(pair.dividend.size());
      const std::uint16_t base = Window::At(m.ProductEnd(), -n);
      for (int i = 0; i < n; ++i) {
        m.window().SetNumWord(base, i + 1, pair.dividend[static_cast<std::size_t>(i)]);
      }
      return Num{base, n};
    };
    const Num x = place_dividend();
    const Num y = bench.Put(1, pair.divisor);
    reference::Machine ref(m);
    const DivResult got = m.Divi(x, y);
    const reference::Division want = ref.Divi(ToRef(x), ToRef(y));
    ASSERT_TRUE(SameNum(got.quotient, want.quotient));
    ASSERT_TRUE(SameNum(got.remainder, want.remainder));
    ASSERT_TRUE(SameWindow(m, ref));
    total.long_divisions += ref.counts().long_divisions;
    total.corrected += ref.counts().corrected;
    total.top_equal += ref.counts().top_equal;
    total.add_back += ref.counts().add_back;

    // Through ArithCall against GMP.
    const Num cx = place_dividend();
    const Num cy = bench.Put(1, pair.divisor);
    const ArithRequest& r = bench.Call("DIVI", cx, cy);
    const Words q = ReadAt(m, r.Operand1, r.Length1);
    const Words rem = ReadAt(m, r.Operand2, r.Length2);
    ASSERT_EQ(Read(m.window(), cy), pair.divisor);
    if (pair.divisor == Words{0}) {
      ASSERT_EQ(q, Words(m.words(), 0xFFFF));
      ASSERT_EQ(r.Operand2, r.Operand1);
      continue;
    }
    ASSERT_EQ(r.Operand1.paragraph, kWindowParagraph);
    ASSERT_EQ(r.Operand2.paragraph, FarOf(cx.offset).paragraph);
    CheckQuotientAndRemainder(pair.dividend, pair.divisor, q, rem);
    if (::testing::Test::HasFailure()) FAIL() << "stopped at the first wrong division";
  }
  kernels::SelectLeaf(kernels::Leaf::kFast);
  RecordProperty("add_back", static_cast<int>(total.add_back));
  RecordProperty("top_equal", static_cast<int>(total.top_equal));
  EXPECT_GT(total.long_divisions, 0);
  EXPECT_GT(total.corrected, 0) << "no trial word needed correcting";
  EXPECT_GT(total.top_equal, 0) << "no window had U0 = D1";
  EXPECT_GT(total.add_back, 0) << "no window needed the add-back";
}

// Where the long division in machine words takes its operands and where it declines them.
enum class Placement {
  kSlots,                  // the fixture's slots, apart
  kAfterQuotientArea,      // the dividend's word in front of word 0 right after the area
  kNextToQuotientArea,     // one word earlier: the quotient's last word is next to that word
  kDivisorBeforeDividend,  // the divisor ends at the dividend's word in front of word 0
  kNextToDivisor,          // one word later: the divisor's last word is next to that word
  kProductArea,            // a dividend of up to 2W - 3 words at the product area's end
  kLowest,                 // the dividend's word 0 at window offset 2, the word in front at 0
  kTooLow,                 // the dividend's word 0 at offset 0: the word in front wraps (the
                           // general path)
  kLowestDivisor,          // the divisor's word 0 at window offset 0
  kWindowEnd,              // the dividend's last word the window's last
  kWrapped,                // one word later: its last word wraps to offset 0 (the general path)
};

// A random long division at the bounds of the machine-word path: divisors of 2 to 17 words (every
// count of words in a partial top limb) and longer, dividends as long up to 17 words more, and
// (in the product area) dividends whose quotient is the longest the caller may ask for; top words
// 1, 0x7FFF, 0x8000 and 0xFFFF; dividends that are multiples of the divisor, or one less, or whose
// quotient has leading zero words (its top word below the divisor's), or whose remainder's shift
// back carries into the dividend's word 0; operands next to each other, to the quotient area and to
// the window's ends. Every byte of the window, the quotient and the remainder against the
// reference.
TEST_P(DiviTest, LongDivisionAtItsBounds) {
  const std::uint64_t seed = TestSeed();
  SCOPED_TRACE("ARITH_TEST_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  const int w = Bench(GetParam().build).W();
  const auto top_word = [&rng] {
    const std::uint16_t tops[] = {1, 0x7FFF, 0x8000, 0xFFFF};
    return rng() % 2 ? tops[rng() % 4] : static_cast<std::uint16_t>(1 + rng() % 0xFFFF);
  };
  for (int it = 0; it < Iterations(3000); ++it) {
    SCOPED_TRACE("iteration " + std::to_string(it));
    const int l2 =
        rng() % 4 == 0 ? 2 + static_cast<int>(rng() % (w - 2)) : 2 + static_cast<int>(rng() % 16);
    auto placement = static_cast<Placement>(rng() % 11);
    int l1 = std::min(l2 + static_cast<int>(rng() % 18), w - 1);
    if (placement == Placement::kProductArea) {
      // m + 1 = l1 - l2 + 1 quotient words, one more when the normalisation grows the dividend;
      // the caller owes at most W - 1.
      l1 = std::min(l2 + w - 3 + static_cast<int>(rng() % 2), 2 * w - 3);
    }
    if (l2 > l1) continue;
    Words d = RandomWords(rng, l2);
    d[0] = top_word();
    Words n = RandomWords(rng, l1);
    switch (rng() % 5) {
      case 2:  // equal lengths, the dividend the divisor plus a remainder of as many words: the
               // shift back then carries into the dividend's word 0 (unless it grows)
        if (d[0] > 1) {
          Words r = RandomWords(rng, l2);
          r[0] = static_cast<std::uint16_t>(1 + rng() % (d[0] - 1));
          Mpz sum;
          mpz_add(sum.get(), Mpz(d).get(), Mpz(r).get());
          if (static_cast<int>(sum.words().size()) == l2) n = sum.words();
        }
        break;
      case 0:  // a multiple of the divisor, or one less: remainder 0 or the divisor - 1
        if (l1 > l2) {
          Mpz product;
          mpz_mul(product.get(), Mpz(d).get(), Mpz(RandomWords(rng, l1 - l2)).get());
          if (rng() % 2) mpz_sub_ui(product.get(), product.get(), 1);
          if (mpz_sgn(product.get()) > 0) n = product.words();
        }
        break;
      case 1:  // the top word below the divisor's: the quotient's top word is 0
        n[0] = top_word();
        if (n[0] >= d[0] && d[0] > 1) n[0] = static_cast<std::uint16_t>(d[0] - 1);
        break;
      default:
        break;
    }
    l1 = static_cast<int>(n.size());
    if (l1 - l2 + 2 == w) {
      // A quotient of W - 1 words, the most the caller may ask for, which the normalisation
      // must not lengthen (the dividend's top bits stay clear).
      const int k = std::countl_zero(d[0]);
      n[0] = static_cast<std::uint16_t>(std::max(1, n[0] >> k));
    }
    Bench bench(GetParam().build);
    Module& m = bench.module();
    Window& w_ = m.window();
    const auto nl = static_cast<std::uint16_t>(n.size());
    const auto at = [&](std::uint16_t base, const Words& words) {
      for (std::size_t i = 0; i < words.size(); ++i) {
        w_.SetNumWord(base, static_cast<int>(i) + 1, words[i]);
      }
      return Num{base, static_cast<std::uint16_t>(words.size())};
    };
    const std::uint16_t after_area = Window::At(m.QuotientEnd(), 1);
    Num x = bench.Put(0, n);
    Num y = bench.Put(1, d);
    switch (placement) {
      case Placement::kSlots:
        break;
      case Placement::kAfterQuotientArea:
        x = at(Window::At(after_area, 1), n);
        break;
      case Placement::kNextToQuotientArea:
        x = at(Window::At(after_area, 2), n);
        break;
      case Placement::kDivisorBeforeDividend:
        x = at(Window::At(y.offset, l2 + 2), n);
        break;
      case Placement::kNextToDivisor:
        x = at(Window::At(y.offset, l2 + 3), n);
        break;
      case Placement::kLowest:
        x = at(2, n);
        break;
      case Placement::kTooLow:
        x = at(0, n);
        break;
      case Placement::kLowestDivisor:
        y = at(0, d);
        break;
      case Placement::kWindowEnd:
        x = at(static_cast<std::uint16_t>(Window::kSize - 2 * (nl + 1)), n);
        break;
      case Placement::kProductArea:
        x = at(Window::At(m.ProductEnd(), -nl), n);
        break;
      case Placement::kWrapped:
        x = at(static_cast<std::uint16_t>(Window::kSize - 2 * nl), n);
        break;
    }
    reference::Machine ref(m);
    const DivResult got = m.Divi(x, y);
    const reference::Division want = ref.Divi(ToRef(x), ToRef(y));
    ASSERT_TRUE(SameNum(got.quotient, want.quotient)) << l1 << " by " << l2 << " words";
    ASSERT_TRUE(SameNum(got.remainder, want.remainder)) << l1 << " by " << l2 << " words";
    ASSERT_TRUE(SameWindow(m, ref))
        << l1 << " by " << l2 << " words, placement " << static_cast<int>(placement);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, DiviTest, ::testing::ValuesIn(kBuilds), BuildName);

// The limb division on its own (the entry point the general path of DIVI divides with):
// quotient and remainder limbs against GMP, and the remainder's full count of divisor limbs.
::testing::AssertionResult LimbDivisionAgrees(const std::vector<limbs::Limb>& u,
                                              const std::vector<limbs::Limb>& v) {
  using limbs::Limb;
  std::vector<Limb> q(u.size() + 1), r(v.size());
  std::vector<Limb> normal_u(u.size() + 1), normal_v(v.size());
  q.resize(static_cast<std::size_t>(limbs::Divide(u.data(), static_cast<int>(u.size()), v.data(),
                                                  static_cast<int>(v.size()), q.data(), r.data(),
                                                  normal_u.data(), normal_v.data())));
  const auto value = [](const std::vector<Limb>& limbs) {
    Mpz out;
    mpz_import(out.get(), limbs.size(), -1, sizeof(Limb), 0, 0, limbs.data());
    return out;
  };
  const Mpz n = value(u), d = value(v);
  Mpz want_q, want_r;
  mpz_tdiv_qr(want_q.get(), want_r.get(), n.get(), d.get());
  if (value(q).str() != want_q.str() || value(r).str() != want_r.str()) {
    return ::testing::AssertionFailure()
           << "quotient " << value(q).str() << " remainder " << value(r).str() << ", want "
           << want_q.str() << " and " << want_r.str();
  }
  return ::testing::AssertionSuccess();
}

// A named case of the limb division: dividend and divisor limbs, least significant first.
struct LimbDivisionRow {
  const char* what;
  std::vector<limbs::Limb> u, v;
};

// The limb division on its own, with windows whose trial limb is one too large at the last
// (lowest) step, so that the add-back runs there and its carry must bring the window's top limb
// back to 0. With a normalising shift s > 0 the remainder's top limb is taken from that limb
// too; the words DIVI writes come from the limbs below it, so only this entry point's remainder
// shows the top limb. Limbs least significant first; one row per way the trial limb is formed.
TEST(LimbDivision, AddBackInTheLastWindow) {
  const LimbDivisionRow rows[] = {
      {"one quotient limb, trial limb by one division, s = 4",
       {0xE000000000000000, 0x0CA264E1C4D3C1A6, 0x1F2A74DE4A5CD687},
       {0x70C5C7FDA6A3A450, 0x86513270E269E0D3, 0x0F953A6F252E6B43}},
      {"three quotient limbs, trial limb by the reciprocal, s = 17",
       {0x9F72800000000000, 0xF2ECCCE11113B060, 0xCD12FC0292BB6B12, 0xE5CC25E8AFCE82FA,
        0x000003AF896A691D},
       {0x7408876C9531985D, 0x84122ECEE4FC0C0C, 0x0000624BE40AE91F}},
      {"two quotient limbs, trial limb by the reciprocal, divisor's top limb 1, s = 63",
       {0x6805678C94E4D062, 0xB221C1C8CBDB12C2, 0x00CA7AA28770FE71, 0xE0BF397019DAF864},
       {0xCB19B4292BCC15EB, 0x93BD04CE1FAC61E2, 0x0000000000000001}},
      {"window's top limb equal to the divisor's, trial limb B - 1, s = 1",
       {0x39D09CDAAA8DC7CA, 0xA0A6477D78912680, 0x57811F6853B96E69, 0xA72DFC036A031C1B,
        0x94F05506C86EE885, 0x56F49817FAD72D7D},
       {0x3656A5138D116ECE, 0xE9D64A578790EEDB, 0x618F17CCA9CE5D3F, 0x5BC0D9D68B0051AD}},
  };
  for (const LimbDivisionRow& row : rows) {
    EXPECT_TRUE(LimbDivisionAgrees(row.u, row.v)) << row.what;
  }
}

// Divisors it is not normally given: top limbs of 0 are dropped, a zero divisor gives quotient
// 0 and u's low limbs as remainder.
TEST(LimbDivision, DivisorsWithTopLimbsOfZero) {
  using limbs::Limb;
  const LimbDivisionRow rows[] = {
      {"one significant limb", {7, 9, 3}, {5, 0}},
      {"two significant limbs", {0x100, 1, 9, 0xFFFFFFFFFFFFFFFF}, {1, 0x100, 0, 0}},
      {"dividend shorter than the stripped divisor", {3}, {4, 1, 0}},
  };
  for (const LimbDivisionRow& row : rows) {
    EXPECT_TRUE(LimbDivisionAgrees(row.u, row.v)) << row.what;
  }
  const Limb u[] = {7, 9};
  const Limb v[] = {0, 0};
  std::vector<Limb> q(3, 0xAAAA), r(2);
  Limb normal_u[3], normal_v[2];
  q.resize(
      static_cast<std::size_t>(limbs::Divide(u, 2, v, 2, q.data(), r.data(), normal_u, normal_v)));
  EXPECT_EQ(q, std::vector<Limb>({0}));
  EXPECT_EQ(r, std::vector<Limb>({7, 9}));
}

// Limbs biased toward the edges where the steps' adjustments are made.
limbs::Limb EdgeLimb(std::mt19937_64& rng) {
  const limbs::Limb r = rng();
  switch (rng() % 6) {
    case 0:
      return r % 4;
    case 1:
      return ~limbs::Limb{0} - r % 4;
    case 2:
      return (limbs::Limb{1} << 63) + r % 4 - 2;
    default:
      return r;
  }
}

Mpz LimbValue(const std::vector<limbs::Limb>& limbs) {
  Mpz out;
  mpz_import(out.get(), limbs.size(), -1, sizeof(limbs::Limb), 0, 0, limbs.data());
  return out;
}

// The division steps on their own, against GMP: both reciprocals, the 2-by-1 and the 3-by-2
// division by them and the 3-by-2 division by the divide instruction, on divisors near the edges of
// their ranges and dividends q d + r whose quotient q and remainder r lie near theirs, where the
// steps' adjustments are made. Every fourth two-limb divisor has d0 = d1 + ((B^2 - 1) mod d1) + 1
// or next to it, where d1's reciprocal times d1 plus d0 wraps to d1 itself.
TEST(LimbDivision, StepsAgainstGmp) {
  using limbs::Limb;
  using limbs::Wide;
  SeededRandom random("LimbDivision.StepsAgainstGmp");
  SCOPED_TRACE(random.Trace());
  std::mt19937_64& rng = random.rng;
  const Mpz b3 = Mpz::Power(2, 192) - 1;
  // r < d near 0 or near d: small, or d - 1 - small.
  const auto remainder_below = [&rng](const Mpz& d) {
    const unsigned long small = rng() % 3;
    Mpz r;
    if (rng() % 2) {
      mpz_sub_ui(r.get(), d.get(), 1 + small);
    } else {
      mpz_set_ui(r.get(), small);
    }
    return r;
  };
  for (int it = 0; it < Iterations(20000); ++it) {
    const Limb d1 = EdgeLimb(rng) | Limb{1} << 63;
    Limb d0 = EdgeLimb(rng);
    const Wide wrap = static_cast<Wide>(d1) + ~Wide{0} % d1 + 1 + rng() % 3 - 1;
    if (it % 4 == 0 && wrap >> 64 == 0) d0 = static_cast<Limb>(wrap);
    const Limb v1 = limbs::Reciprocal(d1);
    ASSERT_EQ(v1, static_cast<Limb>(~Wide{0} / d1)) << std::hex << d1;  // less B: the low limb
    const Limb v2 = limbs::Reciprocal(d1, d0);
    const Mpz d = LimbValue({d0, d1});
    ASSERT_EQ(LimbValue({v2, 1}).str(), (b3 / d).str()) << std::hex << d1 << " " << d0;

    // 2-by-1: u = q d1 + r below B d1.
    const Limb q = EdgeLimb(rng);
    const Mpz r = remainder_below(LimbValue({d1}));
    Mpz u;
    mpz_mul_ui(u.get(), LimbValue({d1}).get(), q);
    mpz_add(u.get(), u.get(), r.get());
    std::vector<Limb> ul(2);
    mpz_export(ul.data(), nullptr, -1, sizeof(Limb), 0, 0, u.get());
    Limb rest = 0;
    ASSERT_EQ(limbs::DivideByReciprocal(ul[1], ul[0], d1, v1, rest), q)
        << std::hex << ul[1] << " " << ul[0] << " by " << d1;
    ASSERT_EQ(LimbValue({rest}).str(), r.str());

    // 3-by-2: u = q3 (d1, d0) + r3 below B (d1, d0).
    const Limb q3 = EdgeLimb(rng);
    const Mpz r3 = remainder_below(d);
    Mpz u3;
    mpz_mul_ui(u3.get(), d.get(), q3);
    mpz_add(u3.get(), u3.get(), r3.get());
    std::vector<Limb> u3l(3);
    mpz_export(u3l.data(), nullptr, -1, sizeof(Limb), 0, 0, u3.get());
    Limb r1 = 0;
    Limb r0 = 0;
    ASSERT_EQ(limbs::DivideThreeByTwo(u3l[2], u3l[1], u3l[0], d1, d0, v2, r1, r0), q3)
        << std::hex << u3l[2] << " " << u3l[1] << " " << u3l[0] << " by " << d1 << " " << d0;
    ASSERT_EQ(LimbValue({r0, r1}).str(), r3.str());
    // The same by the divide instruction, for a division of one quotient limb.
    ASSERT_EQ(limbs::DivideThreeByTwoOnce(u3l[2], u3l[1], u3l[0], d1, d0, r1, r0), q3)
        << std::hex << u3l[2] << " " << u3l[1] << " " << u3l[0] << " by " << d1 << " " << d0;
    ASSERT_EQ(LimbValue({r0, r1}).str(), r3.str());
  }
}

#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
// The product's subtraction in both x86-64 forms (the fast leaf's instructions where the CPU has
// them, and the one for any x86-64) against its portable form, limb for limb and the borrowed
// limb, at every length up to 40 limbs and some longer.
TEST(LimbDivision, SubtractProductFormsAgree) {
  using limbs::Limb;
  SeededRandom random("LimbDivision.SubtractProductFormsAgree");
  SCOPED_TRACE(random.Trace());
  std::mt19937_64& rng = random.rng;
  for (int it = 0; it < Iterations(4000); ++it) {
    const std::size_t t = it % 5 == 0 ? rng() % 170 : static_cast<std::size_t>(it % 41);
    std::vector<Limb> u(t + 1), v(t + 1);
    const int style = static_cast<int>(rng() % 3);
    for (std::size_t i = 0; i < t; ++i) {
      u[i] = style == 0 ? 0 : EdgeLimb(rng);
      v[i] = style == 1 ? ~Limb{0} : EdgeLimb(rng);
    }
    u[t] = rng();  // a sentinel above the run
    const Limb q = EdgeLimb(rng);
    std::vector<Limb> want = u;
    const Limb want_borrow = limbs::SubtractProductPortable(want.data(), v.data(), t, q);
    std::vector<Limb> x86 = u;
    ASSERT_EQ(limbs::SubtractProductX86(x86.data(), v.data(), t, q), want_borrow)
        << "t = " << t << ", q = " << q;
    ASSERT_EQ(x86, want) << "t = " << t << ", q = " << q;
    if (!kernels::FastLeafAvailable()) continue;
    ASSERT_EQ(limbs::SubtractProductFast(u.data(), v.data(), t, q), want_borrow)
        << "t = " << t << ", q = " << q;
    ASSERT_EQ(u, want) << "t = " << t << ", q = " << q;
  }
}
#endif

// Random limb divisions against GMP, with each leaf of the kernels: divisors of 1 to 40 limbs
// (some longer, some with top limbs of 0), plain ones and ones built to reach the windows whose
// top limbs equal the divisor's and the windows that add the divisor back.
TEST(LimbDivision, RandomAgainstGmp) {
  using limbs::Limb;
  SeededRandom random("LimbDivision.RandomAgainstGmp");
  SCOPED_TRACE(random.Trace());
  std::mt19937_64& rng = random.rng;
  for (int it = 0; it < Iterations(1500); ++it) {
    kernels::SelectLeaf(it % 2 == 0 ? kernels::Leaf::kFast : kernels::Leaf::kPortable);
    const auto window = static_cast<LimbWindow>(rng() % 3);
    const int most = it % 10 == 0 ? 160 : 40;
    const int least = window == LimbWindow::kPlain ? 1 : 3;
    const int t = least + static_cast<int>(rng() % (most - least + 1));
    const int below = 1 + static_cast<int>(rng() % 4);
    const int above = static_cast<int>(rng() % 6);
    const LimbPair pair =
        t < 2 ? LimbPair{RandomLimbs(rng, 1 + above + below, 0), RandomLimbs(rng, 1, 0)}
              : LimbWindowPair(rng, window, t, below, above);
    if (mpz_sgn(pair.divisor.get()) == 0) continue;
    const auto limbs_of = [](const Mpz& x, std::size_t zeros) {
      std::vector<Limb> out(mpz_size(x.get()) + zeros);
      mpz_export(out.data(), nullptr, -1, sizeof(Limb), 0, 0, x.get());
      return out;
    };
    const std::vector<Limb> u = limbs_of(pair.dividend, 0);
    const std::vector<Limb> v = limbs_of(pair.divisor, rng() % 4 == 0 ? 1 + rng() % 2 : 0);
    ASSERT_TRUE(LimbDivisionAgrees(u, v)) << "iteration " << it << ", t = " << t;
  }
  kernels::SelectLeaf(kernels::Leaf::kFast);
}

}  // namespace
}  // namespace arith::testing
