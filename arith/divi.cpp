// DIVI: quotient in the quotient area, remainder in the dividend's storage.
#include <bit>

#include "arith/arith.hpp"
#include "arith/limbs.hpp"

namespace arith {
namespace limbs {

namespace {

// The normalised operands of the long division.
Limb normal_divisor[kMaxLimbs];
Limb normal_dividend[kMaxLimbs + 1];

}  // namespace

int Divide(const Limb* u, int u_count, const Limb* v, int v_count, Limb* quotient,
           Limb* remainder) {
  for (int i = 0; i < v_count; ++i) remainder[i] = 0;
  // The divisor's top limbs that are 0 are dropped; a divisor of value 0 gives quotient 0 and
  // the low limbs of u as remainder.
  auto t = static_cast<std::size_t>(v_count);
  while (t > 0 && v[t - 1] == 0) --t;
  auto n = static_cast<std::size_t>(u_count);
  while (n > 0 && u[n - 1] == 0) --n;
  if (t == 0) {
    quotient[0] = 0;
    for (std::size_t i = 0; i < n && i < static_cast<std::size_t>(v_count); ++i)
      remainder[i] = u[i];
    return 1;
  }
  const std::size_t quotient_limbs = n >= t ? n - t + 1 : 1;
  for (std::size_t i = 0; i < quotient_limbs; ++i) quotient[i] = 0;
  if (n < t) {
    for (std::size_t i = 0; i < n; ++i) remainder[i] = u[i];
    return 1;
  }
  if (t == 1) {
    Wide rest = 0;
    for (std::size_t i = n; i-- > 0;) {
      const Wide value = rest << 64 | u[i];
      quotient[i] = static_cast<Limb>(value / v[0]);
      rest = value % v[0];
    }
    remainder[0] = static_cast<Limb>(rest);
    return static_cast<int>(quotient_limbs);
  }
  // Normalise: the divisor's top limb gets its top bit set; the dividend gains a limb.
  const int s = std::countl_zero(v[t - 1]);
  const auto shifted = [s](Limb high, Limb low) {
    return s == 0 ? high : (high << s | low >> (64 - s));
  };
  Limb* const vn = normal_divisor;
  Limb* const un = normal_dividend;
  for (std::size_t i = t - 1; i > 0; --i) vn[i] = shifted(v[i], v[i - 1]);
  vn[0] = v[0] << s;
  un[n] = s == 0 ? 0 : u[n - 1] >> (64 - s);
  for (std::size_t i = n - 1; i > 0; --i) un[i] = shifted(u[i], u[i - 1]);
  un[0] = u[0] << s;

  constexpr Wide kBase = static_cast<Wide>(1) << 64;
  for (std::size_t j = n - t + 1; j-- > 0;) {
    const Wide top = static_cast<Wide>(un[j + t]) << 64 | un[j + t - 1];
    Wide qhat = top / vn[t - 1];
    Wide rhat = top % vn[t - 1];
    // With the divisor normalised the trial quotient is at most two too large, and this test
    // takes off at most two; what is left over is taken off by the add-back below.
    for (int correction = 0; correction < 2; ++correction) {
      if (qhat < kBase && qhat * vn[t - 2] <= (rhat << 64 | un[j + t - 2])) break;
      --qhat;
      rhat += vn[t - 1];
      if (rhat >= kBase) break;
    }
    // Multiply and subtract qhat * vn from un[j .. j + t].
    Limb carry = 0;
    Limb borrow = 0;
    for (std::size_t i = 0; i < t; ++i) {
      const Wide product = qhat * vn[i] + carry;
      carry = static_cast<Limb>(product >> 64);
      const Limb low = static_cast<Limb>(product);
      const Limb before = un[i + j];
      const Limb after = before - low - borrow;
      borrow = (before < low || before - low < borrow) ? 1 : 0;
      un[i + j] = after;
    }
    const Limb before = un[j + t];
    const bool negative = static_cast<Wide>(before) < static_cast<Wide>(carry) + borrow;
    un[j + t] = before - carry - borrow;
    if (negative) {
      --qhat;
      Limb add_carry = 0;
      for (std::size_t i = 0; i < t; ++i) {
        const Wide sum = static_cast<Wide>(un[i + j]) + vn[i] + add_carry;
        un[i + j] = static_cast<Limb>(sum);
        add_carry = static_cast<Limb>(sum >> 64);
      }
      un[j + t] += add_carry;
    }
    quotient[j] = static_cast<Limb>(qhat);
  }
  // Unnormalise the remainder.
  for (std::size_t i = 0; i < t; ++i) {
    remainder[i] = s == 0 ? un[i] : (un[i] >> s | un[i + 1] << (64 - s));
  }
  return static_cast<int>(quotient_limbs);
}

}  // namespace limbs
namespace {

// The operands of the long division as read on entry, and its results.
limbs::Limb dividend_limbs[limbs::kMaxLimbs];
limbs::Limb divisor_limbs[limbs::kMaxLimbs];
int dividend_count = 0;
int divisor_count = 0;
limbs::Limb quotient_limbs[limbs::kMaxLimbs];
limbs::Limb remainder_limbs[limbs::kMaxLimbs];

// value[0 .. count - 1] := value * 2^k (0 < k < 64) within its limbs; the caller knows the
// result fits.
void ShiftLeft(limbs::Limb* value, int count, int k) {
  for (int i = count; i-- > 0;) {
    value[i] = value[i] << k | (i > 0 ? value[i - 1] >> (64 - k) : 0);
  }
}

}  // namespace

// DIVI (dividend, divisor) -> quotient (in the quotient area, valid until the next DIVI, COND,
// CONB or PROB) and remainder (inside the dividend's storage), both in normal form.
//
// The cases, in this order:
//  1. divisor zero: every word of the quotient area := 65535; quotient and remainder are the
//     W-word number held there (word 0 is the product area's last word). Dividend untouched.
//  2. dividend zero: quotient and remainder are the dividend itself.
//  3. dividend smaller than divisor: quotient is the one-word zero at the area's end,
//     remainder the dividend, unchanged.
//  4. one-word divisor: short division; the remainder replaces the dividend's last word and
//     the word before it becomes its word 0 (set to 0); other dividend words are unchanged.
//  5. long division, normalised: divisor and dividend shifted left by k bits with SHIF (the
//     dividend may grow into the word in front of its word 0, which is then set to 0), one
//     quotient word per window of divisor length + 1 dividend words (the words this leaves are
//     computed with 64-bit limbs), then both shifted back (SHIF by 2^(16 - k) and a one-word
//     move).
// Reads and writes: the dividend's storage is consumed (zeros and the remainder afterwards);
// the divisor keeps its value and place, its word 0 is set to 0.
// Caller owes: 1. operands in normal form (a divisor of two or more words with leading zero
// words is shortened first); 2. a quotient of at most W - 1 words (one of W words, whose word 0
// is the product area's last word, is still computed from the dividend as given; one that could
// not be placed in the quotient area ends the process with the size message); 3. one free word
// in front of the dividend's word 0; 4. operands apart from each other and from the quotient
// area (both are read before anything is written, so overlap gives meaningless values, never a
// trap or an endless loop).
DivResult Module::Divi(Num dividend, Num divisor) {
  Window& w = window_;
  while (divisor.length > 1 && w.NumWord(divisor.offset, 1) == 0) {
    divisor.offset = Window::At(divisor.offset, 1);
    --divisor.length;
  }
  if (dividend.length == 0 || divisor.length == 0) SizeFatal();
  const std::uint16_t divisor_top = w.NumWord(divisor.offset, 1);
  if (divisor.length == 1) return DivideByWord(dividend, divisor_top, divisor.offset);
  if (dividend.length == 1 && w.NumWord(dividend.offset, 1) == 0) return {dividend, dividend};
  if (dividend.length < divisor.length) return {ZeroQuotient(), dividend};

  // Both operands are read before anything is written: the operands may overlap each other
  // or the quotient area (the caller's fault, and the values are then unspecified), and what
  // the division computes with must be what the caller gave.
  dividend_count = limbs::Load(w, dividend.offset, dividend.length, dividend_limbs);
  divisor_count = limbs::Load(w, divisor.offset, divisor.length, divisor_limbs);
  if (dividend.length == divisor.length) {
    // Compared word by word from word 0, both word 0s first set to 0: equal numbers count as
    // not smaller.
    bool smaller = false;
    for (int i = dividend_count; i-- > 0;) {
      if (dividend_limbs[i] != divisor_limbs[i]) {
        smaller = dividend_limbs[i] < divisor_limbs[i];
        break;
      }
    }
    w.SetNumWord(dividend.offset, 0, 0);
    w.SetNumWord(divisor.offset, 0, 0);
    if (smaller) return {ZeroQuotient(), dividend};
  }
  return LongDivision(dividend, divisor, divisor_top);
}

// Cases 1 to 4 for a divisor of one word of value `divisor`, whose word 0 lies at
// `divisor_word0` (set to 0 when the lengths are equal, as the comparison of case 3 does).
DivResult Module::DivideByWord(Num dividend, std::uint16_t divisor, std::uint16_t divisor_word0) {
  Window& w = window_;
  if (dividend.length == 0) SizeFatal();
  if (divisor == 0) return DivideByZero();
  const std::uint16_t top = w.NumWord(dividend.offset, 1);
  if (dividend.length == 1 && top == 0) return {dividend, dividend};
  if (dividend.length == 1) {
    w.SetNumWord(dividend.offset, 0, 0);
    w.SetWord(divisor_word0, 0);
    if (top < divisor) return {ZeroQuotient(), dividend};
  }
  return ShortDivision(dividend, divisor);
}

// The one-word zero at the quotient area's end (case 3).
Num Module::ZeroQuotient() {
  const std::uint16_t end = QuotientEnd();
  window_.SetWord(Window::At(end, -1), 0);
  window_.SetWord(end, 0);
  return {Window::At(end, -1), 1};
}

DivResult Module::DivideByZero() {
  for (int i = 0; i < words(); ++i) window_.SetNumWord(quotient_area_, i, 0xFFFF);
  const Num block{Window::At(quotient_area_, -1), words()};
  return {block, block, true};
}

// Skips the quotient's leading zero words, never below length 1.
Num Module::StripQuotient(Num quotient) const {
  while (quotient.length > 1 && window_.NumWord(quotient.offset, 1) == 0) {
    quotient.offset = Window::At(quotient.offset, 1);
    --quotient.length;
  }
  return quotient;
}

DivResult Module::ShortDivision(Num dividend, std::uint16_t divisor) {
  Window& w = window_;
  if (dividend.length > words()) SizeFatal();
  const Num quotient{Window::At(QuotientEnd(), -dividend.length), dividend.length};
  // The quotient words are all computed before the first is written: the dividend may lie in
  // the quotient area (the quotient's word 0 is the product area's last word, and so the last
  // word of a product divided where it lies).
  std::uint16_t digits[kWideBuild.words];  // dividend.length <= words() <= this
  std::uint32_t remainder = 0;
  for (int i = 1; i <= dividend.length; ++i) {
    const std::uint32_t t = remainder << 16 | w.NumWord(dividend.offset, i);
    digits[i - 1] = static_cast<std::uint16_t>(t / divisor);
    remainder = t % divisor;
  }
  for (int i = 1; i <= dividend.length; ++i) {
    w.SetNumWord(quotient.offset, i, digits[i - 1]);
  }
  w.SetNumWord(quotient.offset, 0, 0);
  w.SetNumWord(dividend.offset, dividend.length, static_cast<std::uint16_t>(remainder));
  w.SetNumWord(dividend.offset, dividend.length - 1, 0);
  return {StripQuotient(quotient), {Window::At(dividend.offset, dividend.length - 1), 1}};
}

DivResult Module::LongDivision(Num dividend, Num divisor, std::uint16_t divisor_top) {
  Window& w = window_;
  const int l2 = divisor.length;
  // The quotient and remainder of the operands as read on entry (Divi): the words that steps
  // 1 to 4 leave are these, the remainder still shifted left by k bits.
  // A quotient too long for the quotient area even before the dividend's growth is refused
  // before the division is made (the end is the same as at step 2, only sooner).
  if (dividend.length - l2 + 1 > words()) SizeFatal();
  const int q_count = limbs::Divide(dividend_limbs, dividend_count, divisor_limbs, divisor_count,
                                    quotient_limbs, remainder_limbs);
  // 1. Normalisation: k = leading zero bits of the divisor's word 1 (not 0: Divi dropped the
  // leading zero words).
  const int k = std::countl_zero(divisor_top);
  if (k > 0) {
    const auto multiplier = static_cast<std::uint16_t>(1u << k);
    Shif(divisor, multiplier);
    dividend = Shif(dividend, multiplier);
    ShiftLeft(remainder_limbs, divisor_count, k);
  }
  // 2. The quotient gets m + 1 words, right-aligned in the quotient area.
  const int m = dividend.length - l2;
  if (m + 1 > words()) SizeFatal();
  const Num quotient{Window::At(QuotientEnd(), -(m + 1)), static_cast<std::uint16_t>(m + 1)};
  w.SetNumWord(quotient.offset, 0, 0);
  // 3. The dividend's word 0 is the extra leading digit of the first window.
  w.SetNumWord(divisor.offset, 0, 0);
  w.SetNumWord(dividend.offset, 0, 0);
  // 4. Each window of l2 + 1 dividend words j .. j + l2 (j = 0 .. m) yields quotient word
  // j + 1 and leaves the window's remainder below the divisor, its top word 0: so afterwards the
  // dividend holds zeros in words 0 .. m and the remainder in its last l2 words, and the quotient
  // words are the digits of dividend div divisor. Computed above with 64-bit limbs, which leaves
  // exactly those words.
  limbs::Store(w, quotient.offset, m + 1, quotient_limbs, q_count);
  for (int i = 0; i <= m; ++i) w.SetNumWord(dividend.offset, i, 0);
  limbs::Store(w, Window::At(dividend.offset, m), l2, remainder_limbs, divisor_count);
  // 5. Unnormalisation: SHIF by 2^(16 - k), then every word of the result one word toward the
  // least significant end, dropping the last: a right shift by k bits. Same for the divisor.
  if (k > 0) {
    const auto multiplier = static_cast<std::uint16_t>(1u << (16 - k));
    const auto shift_right = [&](Num number) {
      const Num shifted = Shif(number, multiplier);
      for (int i = shifted.length - 1; i >= 0; --i) {
        w.SetNumWord(shifted.offset, i + 1, w.NumWord(shifted.offset, i));
      }
    };
    shift_right(dividend);
    shift_right(divisor);
    w.SetNumWord(divisor.offset, 0, 0);
  }
  // 6. Remainder: the dividend's storage with leading zero words skipped.
  Num remainder = dividend;
  while (remainder.length > 1 && w.NumWord(remainder.offset, 1) == 0) {
    remainder.offset = Window::At(remainder.offset, 1);
    --remainder.length;
  }
  return {StripQuotient(quotient), remainder};
}

}  // namespace arith
