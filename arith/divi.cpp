// DIVI: quotient in the quotient area, remainder in the dividend's storage.
#include "arith/arith.hpp"

namespace arith {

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
//     quotient word per step with the two-word correction and at most one add-back, then both
//     shifted back (SHIF by 2^(16 - k) and a one-word move).
// Reads and writes: the dividend's storage is consumed (zeros and the remainder afterwards);
// the divisor keeps its value and place, its word 0 is set to 0.
// Caller owes: 1. operands in normal form (a divisor of two or more words with leading zero
// words is shortened first); 2. a quotient of at most W - 1 words (one that could not be
// placed in the quotient area ends the process with the size message); 3. one free word in
// front of the dividend's word 0.
DivResult Module::Divi(Num dividend, Num divisor) {
  Window& w = window_;
  while (divisor.length > 1 && w.NumWord(divisor.offset, 1) == 0) {
    divisor.offset = Window::At(divisor.offset, 1);
    --divisor.length;
  }
  if (dividend.length == 0 || divisor.length == 0) SizeFatal();
  if (divisor.length == 1 && w.NumWord(divisor.offset, 1) == 0) return DivideByZero();
  if (dividend.length == 1 && w.NumWord(dividend.offset, 1) == 0) return {dividend, dividend};

  bool smaller = dividend.length < divisor.length;
  if (dividend.length == divisor.length) {
    w.SetNumWord(dividend.offset, 0, 0);
    w.SetNumWord(divisor.offset, 0, 0);
    for (int i = 0; i <= dividend.length; ++i) {
      const std::uint16_t u = w.NumWord(dividend.offset, i);
      const std::uint16_t v = w.NumWord(divisor.offset, i);
      if (u != v) {
        smaller = u < v;
        break;
      }
    }
  }
  if (smaller) {
    const std::uint16_t end = QuotientEnd();
    w.SetWord(Window::At(end, -1), 0);
    w.SetWord(end, 0);
    return {{Window::At(end, -1), 1}, dividend};
  }
  if (divisor.length == 1) return ShortDivision(dividend, w.NumWord(divisor.offset, 1));
  return LongDivision(dividend, divisor);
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
  std::uint32_t remainder = 0;
  for (int i = 1; i <= dividend.length; ++i) {
    const std::uint32_t t = remainder << 16 | w.NumWord(dividend.offset, i);
    w.SetNumWord(quotient.offset, i, static_cast<std::uint16_t>(t / divisor));
    remainder = t % divisor;
  }
  w.SetNumWord(quotient.offset, 0, 0);
  w.SetNumWord(dividend.offset, dividend.length, static_cast<std::uint16_t>(remainder));
  w.SetNumWord(dividend.offset, dividend.length - 1, 0);
  return {StripQuotient(quotient), {Window::At(dividend.offset, dividend.length - 1), 1}};
}

DivResult Module::LongDivision(Num dividend, Num divisor) {
  Window& w = window_;
  const int l2 = divisor.length;
  // 1. Normalisation: k = leading zero bits of the divisor's word 1.
  int k = 0;
  while (k < 16 && (w.NumWord(divisor.offset, 1) & (0x8000u >> k)) == 0) ++k;
  if (k > 0) {
    const std::uint16_t multiplier = w.NumWord(bit_table_, k);
    Shif(divisor, multiplier);
    dividend = Shif(dividend, multiplier);
  }
  // 2. The quotient gets m + 1 words, right-aligned in the quotient area.
  const int m = dividend.length - l2;
  if (m + 1 > words()) SizeFatal();
  const Num quotient{Window::At(QuotientEnd(), -(m + 1)), static_cast<std::uint16_t>(m + 1)};
  w.SetNumWord(quotient.offset, 0, 0);
  // 3. The dividend's word 0 is the extra leading digit of the first window.
  w.SetNumWord(divisor.offset, 0, 0);
  w.SetNumWord(dividend.offset, 0, 0);
  const std::uint32_t d1 = w.NumWord(divisor.offset, 1);
  const std::uint32_t d2 = w.NumWord(divisor.offset, 2);
  // 4. One quotient word per window of l2 + 1 dividend words j .. j + l2.
  for (int j = 0; j <= m; ++j) {
    const std::uint32_t u0 = w.NumWord(dividend.offset, j);
    const std::uint32_t u1 = w.NumWord(dividend.offset, j + 1);
    const std::uint32_t u2 = w.NumWord(dividend.offset, j + 2);
    std::uint64_t q;
    std::uint64_t r;
    bool correct = true;
    if (u0 < d1) {
      const std::uint32_t top = u0 << 16 | u1;
      q = top / d1;
      r = top % d1;
    } else {
      q = 0xFFFF;
      r = u1 + d1;
      correct = r < 0x10000;
    }
    if (correct) {
      while (q * d2 > (r << 16 | u2)) {
        --q;
        r += d1;
        if (r >= 0x10000) break;
      }
    }
    // Multiply and subtract q * (divisor words 0..l2) from the window.
    std::uint32_t carry = 0;
    std::uint32_t borrow = 0;
    for (int i = l2; i >= 0; --i) {
      const std::uint32_t product =
          static_cast<std::uint32_t>(q) * w.NumWord(divisor.offset, i) + carry;
      carry = product >> 16;
      const std::uint32_t u = w.NumWord(dividend.offset, j + i);
      const std::uint32_t sub = (product & 0xFFFF) + borrow;
      w.SetNumWord(dividend.offset, j + i, static_cast<std::uint16_t>(u - sub));
      borrow = u < sub;
    }
    const bool negative = borrow != 0 || carry != 0;
    if (negative) {
      --q;
      std::uint32_t add_carry = 0;
      for (int i = l2; i >= 0; --i) {
        const std::uint32_t sum =
            w.NumWord(dividend.offset, j + i) + w.NumWord(divisor.offset, i) + add_carry;
        w.SetNumWord(dividend.offset, j + i, static_cast<std::uint16_t>(sum));
        add_carry = sum >> 16;
      }
    }
    w.SetNumWord(quotient.offset, j + 1, static_cast<std::uint16_t>(q));
  }
  // 5. Unnormalisation: SHIF by 2^(16 - k), then every word of the result one word toward the
  // least significant end, dropping the last: a right shift by k bits. Same for the divisor.
  if (k > 0) {
    const std::uint16_t multiplier = w.NumWord(bit_table_, 16 - k);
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
