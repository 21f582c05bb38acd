// DIVI: quotient in the quotient area, remainder in the dividend's storage.
#include <algorithm>
#include <bit>
#include <cstring>

#include "arith/arith.hpp"
#include "arith/kernels/kernels.hpp"
#include "arith/limbs.hpp"
#include "arith/long_division.hpp"
#include "arith/short_division.hpp"

namespace arith {
namespace limbs {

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

using long_division::Packed;
using long_division::Unpacked;
using short_division::Get16;
using short_division::Overlap;
using short_division::Put16;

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
  // Operands in normal form that lie apart take the long division in machine words at once:
  // none of the cases before it applies to them.
  if (const std::uint64_t fast = LongDivisionFast(dividend, divisor)) return Unpacked(fast);
  Window& w = window_;
  divisor = SkipLeadingZeroWords(w, divisor);
  if (dividend.length == 0 || divisor.length == 0) SizeFatal();
  const std::uint16_t divisor_top = w.NumWord(divisor.offset, 1);
  if (divisor.length == 1) return DivideByWord(dividend, divisor_top, divisor.offset);
  if (dividend.length == 1 && w.NumWord(dividend.offset, 1) == 0) return {dividend, dividend};
  if (dividend.length < divisor.length) return {ZeroQuotient(), dividend};

  // Both operands are read before anything is written: the operands may overlap each other
  // or the quotient area (the caller's fault, and the values are then unspecified), and what
  // the division computes with must be what the caller gave.
  limbs::Scratch& scratch = scratch_;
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
  // In machine words when the dividend, the divisor's two words and the quotient lie apart and
  // nothing wraps (as a program's storage and the module's ten do), for any dividend whose
  // quotient fits the quotient area.
  const unsigned q_end = quotient_area_ + 2u * words();
  const int n = dividend.length;
  if (n <= words() &&
      short_division::Apart(dividend.offset, n, divisor_word0,
                            q_end - 2u * static_cast<unsigned>(n + 1), q_end, 0, 0)) {
    const unsigned char* const b = w.data();
    return Unpacked(short_division::DivideApart(
        w.data(), q_end, dividend.offset, n, divisor_word0, divisor,
        n <= 4 ? short_division::DividendValue(b, dividend.offset, n) : 0));
  }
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
  const int n = dividend.length;
  const Num quotient{Window::At(QuotientEnd(), -n), dividend.length};
  // The dividend's words are copied out and the quotient words all computed, by the short
  // division's own word step, before the first is written: the dividend may wrap at 64 KB or lie
  // in the quotient area (the quotient's word 0 is the product area's last word, and so the last
  // word of a product divided where it lies). The words are then written in the order the
  // machine-word path writes them.
  constexpr unsigned kRun = 2 * (kWideBuild.words + 1);  // words 0..n, n <= words() <= W
  unsigned char runs[2 * kRun] = {};  // the dividend's words, then the quotient's
  for (int i = 1; i <= n; ++i) short_division::Put16(runs + 2 * i, w.NumWord(dividend.offset, i));
  int lead = 0;
  const std::uint64_t rest = short_division::DivideWords(runs, 0, n, divisor, kRun, lead);
  for (int i = 1; i <= n; ++i) {
    w.SetNumWord(quotient.offset, i, short_division::Get16(runs + kRun + 2 * i));
  }
  w.SetNumWord(quotient.offset, 0, 0);
  w.SetNumWord(dividend.offset, dividend.length, static_cast<std::uint16_t>(rest));
  w.SetNumWord(dividend.offset, dividend.length - 1, 0);
  return {StripQuotient(quotient), {Window::At(dividend.offset, dividend.length - 1), 1}};
}

DivResult Module::LongDivision(Num dividend, Num divisor, std::uint16_t divisor_top,
                               int dividend_count, int divisor_count) {
  Window& w = window_;
  limbs::Scratch& scratch = scratch_;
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

// Cases 3 and 5 for a divisor of two or more words whose word 1 is not 0 and a dividend at
// least as long whose word 1 is not 0, computed in machine words: the operands are loaded as
// 64-bit limbs already normalised (shifted so that the divisor's top limb has its top bit set),
// divided by the core, and the words that the normalising SHIFs, the windows and the shifts
// back leave are written directly: the quotient's m + 1 words and word 0; the divisor's word 0
// (0; its words keep their values); in the dividend's storage, grown by a word when the
// normalisation carries out of word 1, zeros and then the remainder, and in its word 0 the
// word in front of it when the shift back carries into word 0 (a remainder as long as the
// storage), else 0. Taken when no operand or result wraps and the dividend's storage with the
// word in front of it (written when the normalisation grows it, read when the shift back
// carries into word 0), the divisor and the quotient lie apart; otherwise nothing is written
// and the result is 0.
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
  if (u < 2 || u_end > Window::kSize || v_end > Window::kSize || Overlap(u - 2, u_end, v, v_end) ||
      Overlap(u - 2, u_end, q_start, q_end) || Overlap(v, v_end, q_start, q_end)) {
    return 0;
  }
  unsigned char* const b = window_.data();
  if (Get16(b + v + 2) == 0 || Get16(b + u + 2) == 0) return 0;
  const DivResult r =
      long_division::DivideInLimbs(b, dividend, divisor, QuotientEnd(), scratch_.normal_dividend,
                                   scratch_.normal_divisor, scratch_.quotient);
  return Packed(r.quotient, r.remainder);
}

}  // namespace arith
