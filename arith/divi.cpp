// DIVI: quotient in the quotient area, remainder in the dividend's storage.
#include <algorithm>
#include <bit>
#include <cstring>

#include "arith/arith.hpp"
#include "arith/kernels/kernels.hpp"
#include "arith/limbs.hpp"
#include "arith/short_division.hpp"

namespace arith {
namespace limbs {

// The reciprocal of a normalised limb d (top bit set): floor((B^2 - 1) / d) - B, B = 2^64.
inline Limb Reciprocal(Limb d) {
  Limb unused;
  return DivideTwoByOne(~d, ~Limb{0}, d, unused);
}

// (high, low) div d by the reciprocal v of normalised d (2-by-1 division by an invariant
// divisor): one product, a few additions and at most two adjustments. high < d.
inline Limb DivideByReciprocal(Limb high, Limb low, Limb d, Limb v, Limb& rest) {
  Wide q = static_cast<Wide>(v) * high;
  q += static_cast<Wide>(high + 1) << 64 | low;
  Limb q1 = static_cast<Limb>(q >> 64);
  const Limb q0 = static_cast<Limb>(q);
  Limb r = low - q1 * d;
  if (r > q0) {
    --q1;
    r += d;
  }
  if (r >= d) [[unlikely]] {
    ++q1;
    r -= d;
  }
  rest = r;
  return q1;
}

// u[0 .. t - 1] -= q * v[0 .. t - 1] (t >= 1); returns the limb borrowed out of the top. On
// x86-64 a loop of one multiply instruction per limb, its carry in a register.
inline Limb SubtractProduct(Limb* u, const Limb* v, std::size_t t, Limb q) {
#if defined(__x86_64__)
  Limb carry = 0;
  std::size_t i = 0;
  asm volatile(
      "1:\n\t"
      "movq (%[v],%[i],8), %%rax\n\t"
      "mulq %[q]\n\t"
      "addq %[carry], %%rax\n\t"
      "adcq $0, %%rdx\n\t"
      "subq %%rax, (%[u],%[i],8)\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[carry]\n\t"
      "incq %[i]\n\t"
      "cmpq %[t], %[i]\n\t"
      "jb 1b"
      : [carry] "+&r"(carry), [i] "+&r"(i)
      : [u] "r"(u), [v] "r"(v), [q] "r"(q), [t] "r"(t)
      : "rax", "rdx", "cc", "memory");
  return carry;
#else
  Limb carry = 0;
  for (std::size_t i = 0; i < t; ++i) {
    const Wide product = static_cast<Wide>(q) * v[i] + carry;
    const Limb low = static_cast<Limb>(product);
    carry = static_cast<Limb>(product >> 64);
    const Limb before = u[i];
    u[i] = before - low;
    carry += before < low;
  }
  return carry;
#endif
}

// The long division proper, on normalised operands: vn[0 .. t - 1] with its top bit set
// (t >= 2), un[0 .. n] with un[n] < vn[t - 1] or equal to it; quotient[0 .. n - t] := the
// quotient limbs, un[0 .. t - 1] := the remainder (still normalised), the limbs above it 0.
void DivideNormalised(Limb* un, std::size_t n, const Limb* vn, std::size_t t, Limb* quotient) {
  const Limb d1 = vn[t - 1];
  const Limb d0 = vn[t - 2];
  // A reciprocal, itself one division, pays from the second trial limb on.
  const bool by_reciprocal = n - t + 1 >= 2;
  const Limb v = by_reciprocal ? Reciprocal(d1) : 0;
  for (std::size_t j = n - t + 1; j-- > 0;) {
    const Limb u2 = un[j + t];
    const Limb u1 = un[j + t - 1];
    const Limb u0 = un[j + t - 2];
    // The trial limb from the top two limbs, lowered at most twice by the two-limb test; what
    // is left over is taken off by the add-back below.
    Limb qhat;
    Limb rhat;
    bool rhat_wide;  // rhat >= B: the test cannot fail
    if (u2 >= d1) {
      qhat = ~Limb{0};
      rhat = u1 + d1;
      rhat_wide = rhat < u1;
    } else {
      qhat = by_reciprocal ? DivideByReciprocal(u2, u1, d1, v, rhat)
                           : DivideTwoByOne(u2, u1, d1, rhat);
      rhat_wide = false;
    }
    for (int correction = 0; correction < 2 && !rhat_wide; ++correction) {
      if (static_cast<Wide>(qhat) * d0 <= (static_cast<Wide>(rhat) << 64 | u0)) break;
      --qhat;
      rhat += d1;
      rhat_wide = rhat < d1;
    }
    const Limb borrow = SubtractProduct(un + j, vn, t, qhat);
    const bool negative = u2 < borrow;
    un[j + t] = u2 - borrow;
    if (negative) {
      --qhat;
      un[j + t] += kernels::Add(un + j, un + j, vn, t);
    }
    quotient[j] = qhat;
  }
}

int Divide(const Limb* u, int u_count, const Limb* v, int v_count, Limb* quotient, Limb* remainder,
           Limb* normal_u, Limb* normal_v) {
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
  const int s = std::countl_zero(v[t - 1]);
  if (t == 1) {
    // By the reciprocal of the normalised divisor, the dividend shifted limb by limb.
    const Limb d = v[0] << s;
    const Limb inverse = Reciprocal(d);
    Limb rest = s == 0 ? 0 : u[n - 1] >> (64 - s);
    for (std::size_t i = n; i-- > 0;) {
      const Limb low = s == 0 ? u[i] : (u[i] << s | (i > 0 ? u[i - 1] >> (64 - s) : 0));
      quotient[i] = DivideByReciprocal(rest, low, d, inverse, rest);
    }
    remainder[0] = rest >> s;
    return static_cast<int>(quotient_limbs);
  }
  // Normalise: the divisor's top limb gets its top bit set; the dividend gains a limb.
  const auto shifted = [s](Limb high, Limb low) {
    return s == 0 ? high : (high << s | low >> (64 - s));
  };
  Limb* const vn = normal_v;
  Limb* const un = normal_u;
  for (std::size_t i = t - 1; i > 0; --i) vn[i] = shifted(v[i], v[i - 1]);
  vn[0] = v[0] << s;
  un[n] = s == 0 ? 0 : u[n - 1] >> (64 - s);
  for (std::size_t i = n - 1; i > 0; --i) un[i] = shifted(u[i], u[i - 1]);
  un[0] = u[0] << s;
  DivideNormalised(un, n, vn, t, quotient);
  // Unnormalise the remainder.
  for (std::size_t i = 0; i < t; ++i) {
    remainder[i] = s == 0 ? un[i] : (un[i] >> s | un[i + 1] << (64 - s));
  }
  return static_cast<int>(quotient_limbs);
}

}  // namespace limbs
namespace {

// value[0 .. count - 1] := value * 2^k (0 < k < 64) within its limbs; the caller knows the
// result fits.
void ShiftLeft(limbs::Limb* value, int count, int k) {
  for (int i = count; i-- > 0;) {
    value[i] = value[i] << k | (i > 0 ? value[i - 1] >> (64 - k) : 0);
  }
}

using short_division::Get16;
using short_division::Overlap;
using short_division::Put16;

// Quotient and remainder packed in one 64-bit value (offset and length of each, the quotient
// in the low half), so that they pass between the stages in a register; a quotient length is
// never 0, so 0 is free to mean that a path was not taken.
constexpr std::uint64_t Packed(Num quotient, Num remainder) {
  return std::uint64_t{quotient.offset} | std::uint64_t{quotient.length} << 16 |
         std::uint64_t{remainder.offset} << 32 | std::uint64_t{remainder.length} << 48;
}
constexpr DivResult Unpacked(std::uint64_t r) {
  return {{static_cast<std::uint16_t>(r), static_cast<std::uint16_t>(r >> 16)},
          {static_cast<std::uint16_t>(r >> 32), static_cast<std::uint16_t>(r >> 48)}};
}

// Writes words 1..n of the magnitude at `first` from value[0 .. count - 1] (limbs beyond count
// read as 0): each whole limb in one 64-bit store with its 16-bit lanes reversed, the words of
// a partial top limb one by one.
void StoreLimbs(unsigned char* first, int n, const limbs::Limb* value, int count) {
  int i = 0;
  for (; 4 * i + 4 <= n; ++i) {
    const std::uint64_t x = limbs::ReverseWords(i < count ? value[i] : 0);
    std::memcpy(first + 2 * (n - 4 * i - 4), &x, 8);
  }
  limbs::Limb top = i < count ? value[i] : 0;
  for (int k = n - 4 * i; k >= 1; --k) {  // word k of the magnitude, from the least significant
    Put16(first + 2 * (k - 1), static_cast<std::uint16_t>(top));
    top >>= 16;
  }
}

// Limb i (from the least significant) of the n-word magnitude whose word 1 lies at `first`:
// four words read as one little-endian 64-bit value whose 16-bit lanes are then reversed (the
// most significant word comes first in the window), or the fewer words of a partial top limb
// one by one.
limbs::Limb LimbAt(const unsigned char* first, int n, int i) {
  const int low_word = n - 4 * i;  // 1-based index of the limb's least significant word
  if (low_word >= 4) {
    std::uint64_t x;
    std::memcpy(&x, first + 2 * (low_word - 4), 8);
    return limbs::ReverseWords(x);
  }
  limbs::Limb x = 0;
  for (int k = 1; k <= low_word; ++k) x = x << 16 | Get16(first + 2 * (k - 1));
  return x;
}

// out[0 .. LimbCount(n)] := the n-word magnitude at `first` shifted left by s bits (0 <= s <
// 64), one limb more than the magnitude has; the shift is made as the limbs are read.
void LoadShifted(const unsigned char* first, int n, int s, limbs::Limb* out) {
  const int count = limbs::LimbCount(n);
  limbs::Limb below = 0;
  for (int i = 0; i < count; ++i) {
    const limbs::Limb limb = LimbAt(first, n, i);
    out[i] = s == 0 ? limb : (limb << s | below >> (64 - s));
    below = limb;
  }
  out[count] = s == 0 ? 0 : below >> (64 - s);
}

// value[0 .. count - 1] := value shifted right by s bits (0 <= s < 64), in place.
void ShiftRight(limbs::Limb* value, int count, int s) {
  if (s == 0) return;
  for (int i = 0; i < count; ++i) {
    value[i] = value[i] >> s | (i + 1 < count ? value[i + 1] << (64 - s) : 0);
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
  if (divisor.length == 1) {
    if (const std::uint64_t fast = DivideByWordFast(dividend, divisor)) return Unpacked(fast);
  }
  Window& w = window_;
  divisor = SkipLeadingZeroWords(w, divisor);
  if (dividend.length == 0 || divisor.length == 0) SizeFatal();
  const std::uint16_t divisor_top = w.NumWord(divisor.offset, 1);
  if (divisor.length == 1) return DivideByWord(dividend, divisor_top, divisor.offset);
  if (dividend.length == 1 && w.NumWord(dividend.offset, 1) == 0) return {dividend, dividend};
  if (dividend.length < divisor.length) return {ZeroQuotient(), dividend};
  if (const std::uint64_t fast = LongDivisionFast(dividend, divisor)) return Unpacked(fast);

  // Both operands are read before anything is written: the operands may overlap each other
  // or the quotient area (the caller's fault, and the values are then unspecified), and what
  // the division computes with must be what the caller gave.
  limbs::Scratch& scratch = *scratch_;
  const int dividend_count = limbs::Load(w, dividend.offset, dividend.length, scratch.dividend);
  const int divisor_count = limbs::Load(w, divisor.offset, divisor.length, scratch.divisor);
  if (dividend.length == divisor.length) {
    // Compared word by word from word 0, both word 0s first set to 0: equal numbers count as
    // not smaller.
    bool smaller = false;
    for (int i = dividend_count; i-- > 0;) {
      if (scratch.dividend[i] != scratch.divisor[i]) {
        smaller = scratch.dividend[i] < scratch.divisor[i];
        break;
      }
    }
    w.SetNumWord(dividend.offset, 0, 0);
    w.SetNumWord(divisor.offset, 0, 0);
    if (smaller) return {ZeroQuotient(), dividend};
  }
  return LongDivision(dividend, divisor, divisor_top, dividend_count, divisor_count);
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
Num Module::StripQuotient(Num quotient) const { return SkipLeadingZeroWords(window_, quotient); }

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

DivResult Module::LongDivision(Num dividend, Num divisor, std::uint16_t divisor_top,
                               int dividend_count, int divisor_count) {
  Window& w = window_;
  limbs::Scratch& scratch = *scratch_;
  const int l2 = divisor.length;
  // The quotient and remainder of the operands as read on entry (Divi): the words that steps
  // 1 to 4 leave are these, the remainder still shifted left by k bits.
  // A quotient too long for the quotient area even before the dividend's growth is refused
  // before the division is made (the end is the same as at step 2, only sooner).
  if (dividend.length - l2 + 1 > words()) SizeFatal();
  const int q_count = limbs::Divide(scratch.dividend, dividend_count, scratch.divisor,
                                    divisor_count, scratch.quotient, scratch.remainder,
                                    scratch.normal_dividend, scratch.normal_divisor);
  // 1. Normalisation: k = leading zero bits of the divisor's word 1 (not 0: Divi dropped the
  // leading zero words).
  const int k = std::countl_zero(divisor_top);
  if (k > 0) {
    const auto multiplier = static_cast<std::uint16_t>(1u << k);
    Shif(divisor, multiplier);
    dividend = Shif(dividend, multiplier);
    ShiftLeft(scratch.remainder, divisor_count, k);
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
  limbs::Store(w, quotient.offset, m + 1, scratch.quotient, q_count);
  for (int i = 0; i <= m; ++i) w.SetNumWord(dividend.offset, i, 0);
  limbs::Store(w, Window::At(dividend.offset, m), l2, scratch.remainder, divisor_count);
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
  return {StripQuotient(quotient), SkipLeadingZeroWords(w, dividend)};
}

std::uint64_t Module::DivideByWordFast(Num dividend, Num divisor) {
  return short_division::Divide(window_.data(), quotient_area_ + 2u * words(), dividend, divisor, 0,
                                0);
}

namespace {

// Significant words of the value[0 .. count - 1] shifted right by s bits; at least 1.
int SignificantWords(const limbs::Limb* value, int count, int s) {
  int i = count;
  while (i > 0 && value[i - 1] == 0) --i;
  if (i == 0) return 1;
  const int bits = 64 * i - std::countl_zero(value[i - 1]) - s;
  return bits <= 0 ? 1 : (bits + 15) / 16;
}

}  // namespace

// Cases 3 and 5 for a divisor of two or more words (normal form) and a dividend at least as
// long whose word 1 is not 0, computed in machine words: the operands are loaded as 64-bit
// limbs already normalised, divided by the reciprocal of the top divisor limb, and the words
// that the normalising SHIFs, the windows and the shifts back leave are written directly: the
// quotient's m + 1 words and word 0; the divisor's word 0 (0; its words keep their values);
// in the dividend's storage, grown by a word when the normalisation carries out of word 1,
// zeros and then the remainder, and in its word 0 the word in front of it when the shift back
// carries into word 0 (a remainder as long as the storage), else 0. Taken when no operand or
// result wraps and the dividend's storage with the two words in front of it, the divisor and
// the quotient lie apart; otherwise nothing is written and the result is 0.
std::uint64_t Module::LongDivisionFast(Num dividend, Num divisor) {
  const int l1 = dividend.length;
  const int l2 = divisor.length;
  if (l2 < 2 || l1 < l2 || l1 - l2 + 2 > words()) return 0;
  const unsigned u = dividend.offset;
  const unsigned v = divisor.offset;
  const unsigned u_end = u + 2u * static_cast<unsigned>(l1 + 1);
  const unsigned v_end = v + 2u * static_cast<unsigned>(l2 + 1);
  const unsigned q_end = QuotientEnd() + 2u;
  const unsigned q_start = q_end - 2u * static_cast<unsigned>(l1 - l2 + 3);
  if (u < 4 || u_end > Window::kSize || v_end > Window::kSize || q_start > q_end ||
      Overlap(u - 4, u_end, v, v_end) || Overlap(u - 4, u_end, q_start, q_end) ||
      Overlap(v, v_end, q_start, q_end)) {
    return 0;
  }
  unsigned char* const b = window_.data();
  const std::uint16_t top = Get16(b + v + 2);
  if (top == 0 || Get16(b + u + 2) == 0) return 0;
  if (l1 == l2) {
    // Compared word by word from word 1, most significant first: equal counts as not smaller.
    bool smaller = false;
    for (int i = 1; i <= l1; ++i) {
      const std::uint16_t x = Get16(b + u + 2 * i);
      const std::uint16_t y = Get16(b + v + 2 * i);
      if (x != y) {
        smaller = x < y;
        break;
      }
    }
    Put16(b + u, 0);
    Put16(b + v, 0);
    if (smaller) return Packed(ZeroQuotient(), dividend);
  }
  return LongDivisionWords(dividend, divisor);
}

// The long division of LongDivisionFast once its checks have passed.
std::uint64_t Module::LongDivisionWords(Num dividend, Num divisor) {
  unsigned char* const b = window_.data();
  const int l1 = dividend.length;
  const int l2 = divisor.length;
  const std::uint16_t top = Get16(b + divisor.offset + 2);
  const int k = std::countl_zero(top);
  const bool grown = k > 0 && (Get16(b + dividend.offset + 2) >> (16 - k)) != 0;
  const int lu = l1 + (grown ? 1 : 0);  // the dividend's length after normalisation
  const int m = lu - l2;
  const auto base = static_cast<std::uint16_t>(dividend.offset - (grown ? 2 : 0));

  const int tu = limbs::LimbCount(l1);
  const int tv = limbs::LimbCount(l2);
  const unsigned char* const d1 = b + divisor.offset + 2;
  const int s = std::countl_zero(LimbAt(d1, l2, tv - 1));
  limbs::Limb* const un = scratch_->normal_dividend;
  limbs::Limb* const vn = scratch_->normal_divisor;
  LoadShifted(d1, l2, s, vn);
  LoadShifted(b + dividend.offset + 2, l1, s, un);
  limbs::Limb* const quotient = scratch_->quotient;
  const int q_count = tu - tv + 1;
  if (tv == 1) {
    // A reciprocal, itself one division, pays from the third quotient limb on.
    limbs::Limb rest = un[tu];
    if (tu <= 2) {
      for (int i = tu; i-- > 0;) quotient[i] = limbs::DivideTwoByOne(rest, un[i], vn[0], rest);
    } else {
      const limbs::Limb inverse = limbs::Reciprocal(vn[0]);
      for (int i = tu; i-- > 0;) {
        quotient[i] = limbs::DivideByReciprocal(rest, un[i], vn[0], inverse, rest);
      }
    }
    un[0] = rest;
  } else {
    limbs::DivideNormalised(un, static_cast<std::size_t>(tu), vn, static_cast<std::size_t>(tv),
                            quotient);
  }

  const auto q0 = static_cast<std::uint16_t>(QuotientEnd() - 2 * (m + 1));
  Put16(b + q0, 0);
  StoreLimbs(b + q0 + 2, m + 1, quotient, q_count);
  Put16(b + divisor.offset, 0);
  ShiftRight(un, tv, s);  // the remainder
  const int r_words = SignificantWords(un, tv, 0);
  const bool carried = k > 0 && lu == l2 && r_words == l2;
  Put16(b + base, carried ? Get16(b + base - 2) : 0);
  StoreLimbs(b + base + 2, lu, un, tv);
  const int q_words = std::min(SignificantWords(quotient, q_count, 0), m + 1);
  return Packed(
      {static_cast<std::uint16_t>(q0 + 2 * (m + 1 - q_words)), static_cast<std::uint16_t>(q_words)},
      {static_cast<std::uint16_t>(base + 2 * (lu - r_words)), static_cast<std::uint16_t>(r_words)});
}

}  // namespace arith
