// PROB: one trial of the strong probable-prime test, with a base from the module's generator.
#include <bit>
#include <cstring>
#include <optional>
#include <type_traits>

#include "arith/arith.hpp"
#include "arith/constants.hpp"
#include "arith/kernels/kernels.hpp"
#include "arith/limbs.hpp"
#include "arith/long_division.hpp"
#include "arith/short_division.hpp"

namespace arith {
namespace {

using limbs::DivideTwoByOne;
using limbs::Wide;

using short_division::Get16;
using short_division::Put16;

// The values of the test for an N of L words: one 64-bit word while every product fits one
// (L <= 2: products of at most four words), else 128 bits.
template <int L>
using ValueType = std::conditional_t<(L <= 2), std::uint64_t, Wide>;

// Word i (1 = the most significant) of a `length`-word value.
template <class Value>
std::uint16_t WordOf(Value value, int length, int i) {
  return static_cast<std::uint16_t>(value >> (16 * (length - i)));
}

// A number of the test as PROB's requests leave it: its value, its length in words (normal
// form) and where its word 0 lies; word0 is the value of that word.
template <class Value>
struct Held {
  Value value = 0;
  int length = 1;
  std::uint16_t offset = 0;
  std::uint16_t word0 = 0;
};

// The words 1 and 0 of a run whose word 0 is the word at `last` (word j lies 2j bytes in front
// of it) := words 1 and 0 of `value`, in one 32-bit store.
[[gnu::always_inline]] inline void PutPair(unsigned char* last, std::uint64_t value) {
  const auto low = static_cast<std::uint32_t>(value);
  const std::uint32_t swapped = low << 16 | low >> 16;  // word 1 at the lower address
  std::memcpy(last - 2, &swapped, 4);
}

// The probable-prime test for an N of L words (1 to 4), in machine words. Every step leaves
// the words that the MULT, DIVI, SUBT and ADDE requests of the test leave, computed from the
// values held in registers: for N of three or four words it writes them in the requests' own
// order, for N of one or two words a product's step writes only the words whose final value
// it decides (MulModWord). The steps are inlined into the test, so that the values stay in
// registers, and L is a constant, so that lengths and places fold.
template <int L>
class SmallTest {
 public:
  using Value = ValueType<L>;
  using Number = Held<Value>;

  SmallTest(Module& m, Num n, std::uint64_t value)
      : b_(m.window().data()),
        w_(m.words()),
        product_end_(m.ProductEnd()),
        quotient_end_(m.QuotientEnd()),
        n_(n),
        value_(value),
        k_(std::countl_zero(WordOf(value, L, 1))) {}

  // Steps 1 and 2 of Prob: the generator S (two words at `generator`) advanced by a MULT by
  // the multiplier at `multiplier`, then the base drawn from N * S into the test area
  // `area_a`. Returns the base.
  Number DrawBase(std::uint16_t generator, std::uint16_t multiplier, std::uint16_t area_a) {
    const std::uint16_t state_high = Get16(b_ + generator + 2);
    const Number state{static_cast<Value>(state_high) << 16 | Get16(b_ + generator + 4), 2,
                       generator, 0};
    const Number next =
        Mult(state_high == 0 ? Number{0, 2, generator, 0} : state, {65539, 2, multiplier, 0});
    std::uint16_t high = WordOf(next.value, 4, 3);
    const std::uint16_t low = WordOf(next.value, 4, 4);
    if (next.length < 2 || high == 0) high = 0x7777;
    Put16(b_ + generator + 2, high);
    Put16(b_ + generator + 4, low);

    const Number product = Mult({static_cast<Value>(value_), L, n_.offset, 0},
                                {static_cast<Value>(high) << 16 | low, 2, generator, 0});
    const int base_length = product.length >= 3 ? product.length - 2 : 1;
    Number a{product.value >> (16 * (product.length - base_length)), base_length,
             static_cast<std::uint16_t>(area_a + 2 * (w_ - 1 - base_length)), 0};
    Store(a.offset, a.value, base_length);
    Put16(b_ + a.offset, 0);
    if (base_length == 1 && a.value <= 1) {
      a.value = 2;
      Put16(b_ + a.offset + 2, 2);
    }
    return a;
  }

  // Steps 3 to 6 of Prob from the base a: the exponent scan, then the comparisons with N - 1
  // and the squarings; the verdict.
  char Trial(Number a, std::uint16_t area_a, std::uint16_t area_x) {
    Number x{1, 1, static_cast<std::uint16_t>(area_x + 2 * (w_ - 2)), 0};
    Put16(b_ + x.offset, 0);
    Put16(b_ + x.offset + 2, 1);
    unsigned t = 1;
    bool leading = true;
    // N's bits above the lowest, from the least significant up.
    const int bits = 64 - std::countl_zero(value_);
    for (int bit = 1; bit < bits; ++bit) {
      if ((value_ >> bit) & 1) {
        leading = false;
        x = MulMod(a, x, area_x);
      }
      if (leading) {
        ++t;
      } else {
        a = MulMod(a, a, area_a);
      }
    }
    Put16(b_ + scalar::kProbWord, static_cast<std::uint16_t>(t));
    if (x.length == 1 && x.value == 1) return 'P';
    // The SUBT of X from N and the ADDE that undoes it leave N as it was with word 0 at 0,
    // X's word 0 at 0 and the sum's length N's.
    for (unsigned j = 1;; ++j) {
      const bool minus_one = x.value + 1 == value_;
      Put16(b_ + x.offset, 0);
      Put16(b_ + scalar::kResultLength, static_cast<std::uint16_t>(L));
      if (minus_one) return 'P';
      if (j == t) return 'C';
      x = MulMod(x, x, area_x);
    }
  }

  // X := a * b mod N, placed in the test area whose first word is `area`.
  [[gnu::always_inline]] Number MulMod(const Number& a, const Number& b, std::uint16_t area) {
    if constexpr (L <= 2) {
      return MulModWord(a, b, area);
    } else {
      return MulModWide(a, b, area);
    }
  }

  // MulMod for an N of one or two words, every product in one 64-bit word: one division gives
  // the quotient and remainder of DIVI. Each of the three areas the step writes (the product
  // area, the quotient area, the test area) holds what MULT and DIVI leave in it as a run of
  // words ending at the area's last word, and the step writes the run in its final form:
  //  - the product area: the MULT's product with word 0 in front (n words, n = a's length +
  //    b's), which the division overwrites with the remainder in words 0 and 1 and zeros up
  //    to word n, or n + 1 when the long division's normalisation grows the dividend by a
  //    word. Words 3 and 4 are 0 here before any step that could write them otherwise: the
  //    base's MULT (four words) leaves word 4 (its word 0) at 0, and word 3 at 0 unless the
  //    base has two words, whose first product (n >= 3) clears it. So the grown word (word 3
  //    or 4) and the word that DIVI's shift back carries into the word 0 of a two-word
  //    remainder in a two-word storage (word 3) are 0, and the step writes words 0 to n.
  //  - the quotient area: the quotient (zero below N) with word 0, m + 2 words for the long
  //    division's m + 1 quotient words.
  //  - the test area: the remainder with its word 0.
  // The words a step writes with a value of its own are written every time, without a branch
  // (a length selecting the place of a store); the words that are always 0 (Extend) only by
  // a run longer than every one before it in this request.
  [[gnu::always_inline]] Number MulModWord(const Number& a, const Number& b, std::uint16_t area) {
    const int n = a.length + b.length;
    unsigned char* const product_last = b_ + product_end_;
    unsigned char* const quotient_last = b_ + quotient_end_;
    unsigned char* const test_last = b_ + area + 2 * (w_ - 1);
    const std::uint64_t p = a.value * b.value;
    if (p == 0) [[unlikely]] {
      // MULT's zero of n words, which DIVI returns as its own remainder, writing nothing more.
      PutPair(product_last, 0);
      Extend(product_last, product_zeros_, n);
      PutPair(test_last, 0);
      return {0, 1, static_cast<std::uint16_t>(area + 2 * (w_ - 2)), 0};
    }
    const std::uint64_t q = p / value_;
    const std::uint64_t r = p % value_;
    const auto bits = static_cast<int>(std::bit_width(p));
    if constexpr (L == 1) {
      // The short division by one word: the remainder in the product's last word, 0 in the
      // two words in front; the quotient in words 0 to pl of the quotient area (pl the
      // product's length in normal form), the last its word 0 (word 1 is 0 for a one-word
      // product, word 2 for a two-word one).
      const int pl = (bits + 15) >> 4;
      PutPair(product_last, r);
      Extend(product_last, product_zeros_, 2);
      PutPair(quotient_last, q);
      Extend(quotient_last, quotient_zeros_, pl);
      PutPair(test_last, r);
      return {r, 1, static_cast<std::uint16_t>(area + 2 * (w_ - 2)), 0};
    } else {
      // The long division when the product is not below N, else the quotient 0 and the
      // product its own remainder. The long division's dividend, shifted by 2^k, has lu
      // words: the product's length in normal form, or one more when the shift carries out
      // of its top word. A product below N has lu <= 2, so lu - 1 bounds the quotient's run
      // of either division.
      const int lu = (bits + k_ + 15) >> 4;
      const int rl = r >> 16 != 0 ? 2 : 1;
      PutPair(product_last, r);
      Extend(product_last, product_zeros_, n);
      // The quotient: words 0 and 1, then word 2 (the word 0 of a two-word quotient, else
      // the quotient's third word) when the run reaches it, else word 1 again; its words 3
      // and 4 are 0.
      const int top = lu > 2 ? lu - 1 : 1;
      const int third = top < 2 ? top : 2;
      PutPair(quotient_last, q);
      Put16(quotient_last - 2 * third, static_cast<std::uint16_t>(q >> (16 * third)));
      Extend(quotient_last, quotient_zeros_, top);
      // The remainder's word 0 (word 1 again, 0, for a one-word remainder).
      PutPair(test_last, r);
      Put16(test_last - 2 * rl, 0);
      return {r, rl, static_cast<std::uint16_t>(area + 2 * (w_ - 1 - rl)), 0};
    }
  }

  // Words zeros + 1 to top of the run whose word 0 is at `last` := 0, where no run before in
  // this request wrote them (`zeros`: the last word of the run known to be 0 so far).
  [[gnu::always_inline]] static void Extend(unsigned char* last, int& zeros, int top) {
    if (top <= zeros) [[likely]]
      return;
    for (int j = zeros + 1; j <= top; ++j) Put16(last - 2 * j, 0);
    zeros = top;
  }

  // MulMod for an N of three or four words, products of up to 128 bits: the divisions are
  // DIVI's own: its long division's core and writer (long_division.hpp), given the product's
  // value; what they leave is read back only for the remainder's word 0.
  [[gnu::always_inline]] Number MulModWide(const Number& a, const Number& b, std::uint16_t area) {
    const int n = a.length + b.length;
    const Number product = Product(a, b);
    Number remainder;
    if (Long(product)) {
      // The long division leaves every word of the product's storage but one: the word 0 of
      // a product one word shorter than n, when the normalisation does not grow it. So only
      // that word of the product is written (it is 0).
      const long_division::Place place = long_division::PlaceOf(
          product.offset, product.length, WordOf(product.value, product.length, 1), L, k_);
      const bool grown = place.base != product.offset;
      if (product.length < n && !grown) Put16(b_ + product_end_ - 2 * n, 0);
      remainder = LongDivide(product, place);
    } else {
      StoreProduct(product, n);
      remainder = product;
      if (!(product.length == 1 && product.value == 0)) ZeroQuotient();
    }
    // The remainder with its word 0, right-aligned in the test area.
    Number placed = remainder;
    placed.offset = static_cast<std::uint16_t>(area + 2 * (w_ - 1 - remainder.length));
    Put16(b_ + placed.offset, remainder.word0);
    Store(placed.offset, remainder.value, remainder.length);
    return placed;
  }

  // The product of a and b, right-aligned at the end of the product area (MULT).
  [[gnu::always_inline]] Number Mult(const Number& a, const Number& b) {
    const Number p = Product(a, b);
    StoreProduct(p, a.length + b.length);
    return p;
  }

  // The product of a and b as MULT returns it, nothing written.
  [[gnu::always_inline]] Number Product(const Number& a, const Number& b) const {
    const int n = a.length + b.length;
    const auto base = static_cast<std::uint16_t>(product_end_ - 2 * n);
    if (a.value == 0 || b.value == 0)
      return {0, 1, static_cast<std::uint16_t>(product_end_ - 2), 0};
    const Value p = a.value * b.value;
    if (WordOf(p, n, 1) == 0) return {p, n - 1, static_cast<std::uint16_t>(base + 2), 0};
    return {p, n, base, 0};
  }

  // The words MULT writes for the product p of two numbers of n words together: word 0 and
  // the n words, cleared and then the product.
  [[gnu::always_inline]] void StoreProduct(const Number& p, int n) {
    const auto base = static_cast<std::uint16_t>(product_end_ - 2 * n);
    Put16(b_ + base, 0);
    Store(base, p.value, n);
  }

  // The division of the product p by N is the long division (a divisor of two or more words,
  // a dividend not smaller than it).
  [[gnu::always_inline]] bool Long(const Number& p) const {
    return p.length >= L && !(p.length == 1 && p.value == 0) &&
           !(p.length == L && p.value < value_);
  }

  // DIVI of a product below N, the divisor of two or more words: the quotient 0 at the
  // quotient area's end (the other words it writes, the word 0s of the product and of N,
  // are 0 already).
  [[gnu::always_inline]] void ZeroQuotient() {
    Put16(b_ + quotient_end_ - 2, 0);
    Put16(b_ + quotient_end_, 0);
  }

  // DIVI's long division of the product p (not stored: the division writes every word of its
  // storage) by N, placed as `place` says: the module's core on p's limbs shifted so that N's
  // limb has its top bit set, then the words the division leaves, stored by its own writer.
  [[gnu::always_inline]] Number LongDivide(const Number& p, const long_division::Place& place) {
    return p.length <= 4 ? LongDivideLimbs<1>(p, place) : LongDivideLimbs<2>(p, place);
  }
  // The same for a product of kLimbs limbs, a constant, so that the limbs stay in registers.
  // One or two limbs by one: divide instructions alone, no normalisation (DivideNormalised).
  template <std::size_t kLimbs>
  [[gnu::always_inline]] Number LongDivideLimbs(const Number& p,
                                                const long_division::Place& place) {
    limbs::Limb un[3] = {static_cast<std::uint64_t>(p.value),
                         static_cast<std::uint64_t>(p.value >> 64), 0};
    limbs::Limb quotient[kLimbs];
    limbs::DivideNormalised(un, kLimbs, &value_, 1, quotient);
    const limbs::Limb r = un[0];
    long_division::StoreQuotient(b_, quotient_end_, place, n_.offset, quotient, kLimbs);
    const Num remainder = long_division::StoreRemainder(b_, place, L, &r, 1);
    // The remainder's word 0: the storage's word 0 when the remainder fills it, else 0.
    return {r, remainder.length, remainder.offset, Get16(b_ + remainder.offset)};
  }

  // Words 1..n of the number whose word 0 lies at `base` := the n-word value.
  [[gnu::always_inline]] void Store(std::uint16_t base, Value value, int n) {
    int i = n;
    if constexpr (sizeof(Value) > 8) {
      if (n > 4) {  // the words above the low 64 bits first
        auto high = static_cast<std::uint64_t>(value >> 64);
        for (; i > 4; --i) {
          Put16(b_ + base + 2 * (i - 4), static_cast<std::uint16_t>(high));
          high >>= 16;
        }
        i = n;
      }
    }
    auto low = static_cast<std::uint64_t>(value);
    for (int j = 0; j < 4 && i >= 1; ++j, --i) {
      Put16(b_ + base + 2 * i, static_cast<std::uint16_t>(low));
      low >>= 16;
    }
  }

 private:
  unsigned char* const b_;
  const int w_;
  const std::uint16_t product_end_;
  const std::uint16_t quotient_end_;
  const Num n_;
  const std::uint64_t value_;
  const int k_;  // the leading zero bits of N's word 1
  // The product area's and the quotient area's words from the first that a product's step
  // writes only as 0 (the product area's word 2; the quotient area's word 2 for an N of one
  // word, word 3 for two) up to these are 0, written so by an earlier product of the request
  // (Extend).
  int product_zeros_ = 1;
  int quotient_zeros_ = L == 1 ? 1 : 2;
};

// The test for an N of L words, from N's value.
template <int L>
char RunSmallTest(Module& m, Num n, std::uint64_t value, std::uint16_t generator,
                  std::uint16_t multiplier, std::uint16_t area_a, std::uint16_t area_x) {
  SmallTest<L> test(m, n, value);
  return test.Trial(test.DrawBase(generator, multiplier, area_a), area_a, area_x);
}

// Steps 3 to 6 of Prob for an N of five words or more (L, at most W - 2) whose storage lies apart
// from the work area and the constants, in 64-bit limbs: N normalised and the reciprocal of
// its top two limbs once per request, A and X kept in limbs from one step to the next, and each
// product of the scan and of the squarings written where its MULT and DIVI leave it, from the
// limbs (the product area's and the quotient area's words and the residue with its word 0 in
// its test area, in the order the requests write them), never read back. BM_Prob/10 and /30:
// 1.38x and 1.26x faster than the steps in words (the MULT and DIVI requests and the copies):
// bench/arith_bench --benchmark_filter='BM_Prob' with bench/paired_ratios.py.
class LimbTest {
 public:
  static constexpr int kLimbs = limbs::LimbCount(kWideBuild.words);

  LimbTest(Module& m, Num n)
      : b_(m.window().data()),
        w_(m.words()),
        product_end_(m.ProductEnd()),
        quotient_end_(m.QuotientEnd()),
        n_(n),
        l_(n.length),
        t_(limbs::LimbCount(n.length)),
        k_(std::countl_zero(Get16(b_ + n.offset + 2))),
        s_(k_ + 16 * (4 * t_ - l_)) {
    const unsigned char* const first = b_ + n.offset + 2;
    long_division::LoadNormalised(first, l_, 0, value_);
    long_division::LoadNormalised(first, l_, s_, vn_);
    reciprocal_ = limbs::Reciprocal(vn_[t_ - 1], vn_[t_ - 2]);
  }

  // The trial from the base a (in the first test area): the scan over N's bits, then the
  // comparisons with N - 1 and the squarings; the verdict.
  char Trial(Num a, std::uint16_t area_a, std::uint16_t area_x) {
    Load(a_, a);
    x_.words = 1;
    x_.limbs[0] = 1;
    for (int i = 1; i < t_; ++i) x_.limbs[i] = 0;
    const auto x_offset = static_cast<std::uint16_t>(area_x + 2 * (w_ - 2));
    Put16(b_ + x_offset, 0);
    Put16(b_ + x_offset + 2, 1);
    unsigned t = 1;
    bool leading = true;
    const int bits = 64 * t_ - std::countl_zero(value_[t_ - 1]);
    for (int bit = 1; bit < bits; ++bit) {
      if ((value_[bit / 64] >> (bit % 64)) & 1) {
        leading = false;
        MulMod(a_, x_, x_, area_x);
      }
      if (leading) {
        ++t;
      } else {
        MulMod(a_, a_, a_, area_a);
      }
    }
    Put16(b_ + scalar::kProbWord, static_cast<std::uint16_t>(t));
    if (x_.words == 1 && x_.limbs[0] == 1) return 'P';
    // The SUBT of X from N and the ADDE that undoes it leave N as it was (its word 0 is 0
    // already), X's word 0 at 0 and the sum's length N's.
    limbs::Limb minus_one[kLimbs + 1];
    for (int i = 0; i < t_; ++i) minus_one[i] = value_[i];
    for (int i = 0; minus_one[i]-- == 0; ++i) {
    }
    for (unsigned j = 1;; ++j) {
      bool equal = true;
      for (int i = 0; i < t_; ++i) equal = equal && x_.limbs[i] == minus_one[i];
      Put16(b_ + area_x + 2 * (w_ - 1 - x_.words), 0);
      Put16(b_ + scalar::kResultLength, static_cast<std::uint16_t>(l_));
      if (equal) return 'P';
      if (j == t) return 'C';
      MulMod(x_, x_, x_, area_x);
    }
  }

 private:
  // A residue below N: its limbs (t_ of them, those above its words 0) and its length in words
  // (normal form).
  struct Residue {
    limbs::Limb limbs[kLimbs + 1];
    int words;
  };

  void Load(Residue& r, Num number) const {
    long_division::LoadNormalised(b_ + number.offset + 2, number.length, 0, r.limbs);
    for (int i = limbs::LimbCount(number.length); i < t_; ++i) r.limbs[i] = 0;
    r.words = number.length;
  }

  // out := a * b mod N (out may be a or b), with the words that MULT of a and b into the
  // product area, DIVI of the product by N and the copy of the remainder with its word 0 into
  // the test area `area` leave.
  void MulMod(const Residue& a, const Residue& b, Residue& out, std::uint16_t area) {
    const int n = a.words + b.words;  // MULT's product length before normal form
    unsigned char* const product_last = b_ + product_end_;
    std::uint16_t word0 = 0;
    if ((a.words == 1 && a.limbs[0] == 0) || (b.words == 1 && b.limbs[0] == 0)) {
      // MULT's zero of n words, which DIVI returns as its own remainder, writing nothing more.
      for (int j = 0; j <= n; ++j) Put16(product_last - 2 * j, 0);
      out.words = 1;
      for (int i = 0; i < t_; ++i) out.limbs[i] = 0;
    } else {
      const int la = limbs::LimbCount(a.words);
      const int lb = limbs::LimbCount(b.words);
      const int pc = la + lb;
      if (&a == &b) {
        kernels::Square(product_, a.limbs, static_cast<std::size_t>(la));
      } else if (la >= lb) {
        kernels::Multiply(product_, a.limbs, static_cast<std::size_t>(la), b.limbs,
                          static_cast<std::size_t>(lb));
      } else {
        kernels::Multiply(product_, b.limbs, static_cast<std::size_t>(lb), a.limbs,
                          static_cast<std::size_t>(la));
      }
      const int pl = long_division::SignificantWords(product_, pc);
      if (pl < l_ || (pl == l_ && Below(product_))) {
        // MULT's words stay: the product below N is its own remainder, and DIVI writes the
        // quotient 0 at the quotient area's end.
        unsigned char* const base = product_last - 2 * n;
        Put16(base, 0);
        long_division::StoreLimbs(base + 2, n, product_, pc);
        Put16(b_ + quotient_end_ - 2, 0);
        Put16(b_ + quotient_end_, 0);
        out.words = pl;
        for (int i = 0; i < t_; ++i) out.limbs[i] = i < pc ? product_[i] : 0;
      } else {
        // The long division: every word of the product's storage is written by it but the
        // word 0 of a product one word shorter than n that the normalisation does not grow,
        // which keeps MULT's 0 (written first: the shift back may read it).
        const auto product_offset = static_cast<std::uint16_t>(product_end_ - 2 * pl);
        const auto top =
            static_cast<std::uint16_t>(product_[(pl - 1) / 4] >> (16 * ((pl - 1) % 4)));
        const long_division::Place place = long_division::PlaceOf(product_offset, pl, top, l_, k_);
        if (pl < n && place.base == product_offset) Put16(product_last - 2 * n, 0);
        const auto carried = [this](limbs::Limb below) { return below >> 1 >> (63 - s_); };
        limbs::Limb below = 0;
        for (int i = 0; i < pc; ++i) {
          un_[i] = product_[i] << s_ | carried(below);
          below = product_[i];
        }
        un_[pc] = carried(below);
        limbs::DivideNormalised(un_, static_cast<std::size_t>(pc), vn_,
                                static_cast<std::size_t>(t_), quotient_, &reciprocal_);
        long_division::ShiftRight(un_, t_, s_);
        long_division::StoreQuotient(b_, quotient_end_, place, n_.offset, quotient_, pc - t_ + 1);
        const Num remainder = long_division::StoreRemainder(b_, place, l_, un_, t_);
        word0 = Get16(b_ + remainder.offset);
        out.words = remainder.length;
        for (int i = 0; i < t_; ++i) out.limbs[i] = un_[i];
      }
    }
    // The remainder with its word 0, right-aligned in the test area.
    unsigned char* const placed = b_ + area + 2 * (w_ - 1 - out.words);
    Put16(placed, word0);
    long_division::StoreLimbs(placed + 2, out.words, out.limbs, t_);
  }

  // The product (of L words) is below N.
  bool Below(const limbs::Limb* p) const {
    for (int i = t_; i-- > 0;) {
      if (p[i] != value_[i]) return p[i] < value_[i];
    }
    return false;
  }

  unsigned char* const b_;
  const int w_;
  const std::uint16_t product_end_;
  const std::uint16_t quotient_end_;
  const Num n_;
  const int l_;                    // N's words
  const int t_;                    // N's limbs
  const int k_;                    // the leading zero bits of N's word 1
  const int s_;                    // the shift that sets the top bit of N's top limb
  limbs::Limb value_[kLimbs + 1];  // N
  limbs::Limb vn_[kLimbs + 1];     // N shifted by s_
  limbs::Limb reciprocal_;
  Residue a_;
  Residue x_;
  limbs::Limb product_[2 * kLimbs];
  limbs::Limb un_[2 * kLimbs + 1];
  limbs::Limb quotient_[2 * kLimbs];
};

}  // namespace

// PROB for an N of one to four words whose word 1 is not 0 and whose storage, with the word
// in front of it, lies apart from the work area and the constants (as a program's storage
// does): the steps of Prob below with every value in machine words and every word they leave
// written by SmallTest (N's word 0 first, then the multiplier restored, as Prob does them).
// Empty, with nothing written, for any other N.
std::optional<char> Module::ProbSmall(Num n) {
  const unsigned start = n.offset;
  const unsigned end = start + 2u * (n.length + 1u);
  if (n.length < 1 || n.length > 4 || start < constants_ + constant::kSize + 2u ||
      end > Window::kSize) {
    return std::nullopt;
  }
  unsigned char* const b = window_.data();
  std::uint64_t value = 0;
  for (int i = 1; i <= n.length; ++i) value = value << 16 | Get16(b + start + 2 * i);
  if (Get16(b + start + 2) == 0) return std::nullopt;
  Put16(b + start, 0);
  RestoreMultiplier();
  switch (n.length) {
    case 1:
      return RunSmallTest<1>(*this, n, value, generator_, multiplier_, test_area_a_, test_area_x_);
    case 2:
      return RunSmallTest<2>(*this, n, value, generator_, multiplier_, test_area_a_, test_area_x_);
    case 3:
      return RunSmallTest<3>(*this, n, value, generator_, multiplier_, test_area_a_, test_area_x_);
    default:
      return RunSmallTest<4>(*this, n, value, generator_, multiplier_, test_area_a_, test_area_x_);
  }
}

// X := (a * b) mod n, copied right-aligned (with its word 0) into the test area `area`.
// A MULT into the product area, then a DIVI of the product there by n.
Num Module::MulMod(Num a, Num b, Num n, std::uint16_t area) {
  Window& w = window_;
  const Num product = Mult(a, b);
  const Num remainder = Divi(product, n).remainder;
  // Only an N that is zero in more than one word leaves a remainder (the all-ones block) too
  // long to be kept with its word 0 in a test area.
  if (remainder.length > words() - 1) SizeFatal();
  const Num placed{Window::At(area, words() - 1 - remainder.length), remainder.length};
  for (int i = 0; i <= remainder.length; ++i) {
    w.SetNumWord(placed.offset, i, w.NumWord(remainder.offset, i));
  }
  return placed;
}

// PROB (n) -> 'P' when n passes one strong probable-prime trial, 'C' when the trial proves it
// composite.
//
// 1. The generator S advances: S := S * 65539 mod 2^32 (a MULT of two two-word numbers); a new
//    S below 65536 gets the high word 0x7777.
// 2. The base: the product n * S without its last two words (its top word alone when the
//    product has two words); a base of 0 or 1 becomes 2.
// 3. The exponent scan over the bits of n, the lowest skipped, from the least significant up,
//    leaves X = a^d mod n (n - 1 = 2^t * d, d odd) and t = the trailing zero bits of n - 1.
// 4. X = 1: 'P'. Otherwise up to t - 1 squarings; X = n - 1 (found by SUBT of X from n in n's
//    own storage, then ADDE of X back) at any point: 'P'; else 'C'.
// Reads and writes: n keeps its value and place, its word 0 is set to 0; while the request
// runs its storage holds n shifted (DIVI's normalisation) and n - X. The product area, the
// quotient area and both test areas are overwritten.
// Caller owes: n in normal form, odd, of at most W - 2 words. n = 1 answers 'P'; n = 0
// answers 'C' (after the generator has advanced). An n of W - 1 words is tested as well (each
// reduction then has a quotient of W words, whose word 0 lies on the product's last word, read
// before it is written); a longer n, whose residues could not be kept in the test areas, ends
// the process with the size message.
char Module::Prob(Num n) {
  if (const std::optional<char> verdict = ProbSmall(n)) return *verdict;
  Window& w = window_;
  if (n.length > words() - 1) SizeFatal();
  // N's word 0 is 0 afterwards whatever the verdict. The reductions and the comparison with
  // N - 1 clear it on their way, but N = 1 passes at once, before any of them runs.
  w.SetNumWord(n.offset, 0, 0);
  const Num state = AdvanceGenerator();
  if (n.length == 1 && w.NumWord(n.offset, 1) == 0) return 'C';
  Num a = DrawBase(n, state);
  if (n.length >= 5 && n.length <= words() - 2 && w.NumWord(n.offset, 1) != 0 &&
      n.offset >= constants_ + constant::kSize + 2u &&
      n.offset + 2u * (n.length + 1u) <= Window::kSize) {
    return LimbTest(*this, n).Trial(a, test_area_a_, test_area_x_);
  }
  unsigned t = 1;
  const Num x = ScanExponent(n, a, t);
  w.SetWord(scalar::kProbWord, static_cast<std::uint16_t>(t));
  return CompareAndSquare(n, x, t);
}

// Step 1: S := S * 65539 mod 2^32 by a MULT of the two-word state and multiplier; a new S below
// 65536 gets the high word 0x7777. Returns the state's number (its place, two words), which now
// holds the new S.
Num Module::AdvanceGenerator() {
  Window& w = window_;
  const Num state{generator_, 2};
  RestoreMultiplier();
  const Num next = Mult(state, {multiplier_, 2});
  const std::uint16_t product_end = ProductEnd();
  std::uint16_t high = w.Word(Window::At(product_end, -1));
  const std::uint16_t low = w.Word(product_end);
  if (next.length < 2 || high == 0) high = 0x7777;
  w.SetNumWord(generator_, 1, high);
  w.SetNumWord(generator_, 2, low);
  return state;
}

// Step 2: the base a, right-aligned with its word 0 in the first test area: the product n * S
// without its last two words (its top word alone when the product has two words); a base of 0
// or 1 becomes 2.
Num Module::DrawBase(Num n, Num state) {
  Window& w = window_;
  const Num product = Mult(n, state);
  const int base_length = product.length >= 3 ? product.length - 2 : 1;
  const Num a{Window::At(test_area_a_, words() - 1 - base_length),
              static_cast<std::uint16_t>(base_length)};
  for (int i = 1; i <= base_length; ++i) w.SetNumWord(a.offset, i, w.NumWord(product.offset, i));
  w.SetNumWord(a.offset, 0, 0);
  if (base_length == 1 && w.NumWord(a.offset, 1) <= 1) w.SetNumWord(a.offset, 1, 2);
  return a;
}

// Step 3: X := 1 in the second test area, then the scan over the bits of n from the least
// significant up, the lowest skipped: a set bit multiplies X by a (mod n); until the first set
// bit each bit counts into t, after it each bit squares a (mod n). Returns X = a^d mod n, with
// n - 1 = 2^t * d, d odd; `a` ends as the last square.
Num Module::ScanExponent(Num n, Num& a, unsigned& t) {
  Window& w = window_;
  Num x{Window::At(test_area_x_, words() - 2), 1};
  w.SetNumWord(x.offset, 0, 0);
  w.SetNumWord(x.offset, 1, 1);
  bool leading = true;
  for (int word = n.length; word >= 1; --word) {
    const std::uint16_t bits = w.NumWord(n.offset, word);
    for (int bit = word == n.length ? 1 : 0; bit < 16; ++bit) {
      if (word == 1 && (bits >> bit) == 0) break;
      if ((bits >> bit) & 1) {
        leading = false;
        x = MulMod(a, x, n, test_area_x_);
      }
      if (leading) {
        ++t;
      } else {
        a = MulMod(a, a, n, test_area_a_);
      }
    }
  }
  return x;
}

// Step 4: X = 1 passes at once; otherwise X is compared with n - 1 (a SUBT of X from n in n's
// own storage, then an ADDE of X back) before each of up to t - 1 squarings: equal passes, and
// no equality in t comparisons is 'C'.
char Module::CompareAndSquare(Num n, Num x, unsigned t) {
  Window& w = window_;
  if (x.length == 1 && w.NumWord(x.offset, 1) == 1) return 'P';
  for (unsigned j = 1;; ++j) {
    const Num difference = Subt(n, x);
    const bool minus_one = difference.length == 1 && w.NumWord(difference.offset, 1) == 1;
    Adde(difference, x);
    if (minus_one) return 'P';
    if (j == t) return 'C';
    x = MulMod(x, x, n, test_area_x_);
  }
}

}  // namespace arith
