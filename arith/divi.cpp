// DIVI: quotient in the quotient area, remainder in the dividend's storage.
#include <bit>
#include <vector>

#include "arith/arith.hpp"
#include "arith/limbs.hpp"

namespace arith {
namespace limbs {

void Divide(const std::vector<Limb>& u, const std::vector<Limb>& v, std::vector<Limb>& quotient,
            std::vector<Limb>& remainder) {
  const std::size_t t = v.size();
  std::size_t n = u.size();
  while (n > 0 && u[n - 1] == 0) --n;
  quotient.assign(n >= t ? n - t + 1 : 1, 0);
  remainder.assign(t, 0);
  if (n < t) {
    for (std::size_t i = 0; i < n; ++i) remainder[i] = u[i];
    return;
  }
  if (t == 1) {
    Wide rest = 0;
    for (std::size_t i = n; i-- > 0;) {
      const Wide value = rest << 64 | u[i];
      quotient[i] = static_cast<Limb>(value / v[0]);
      rest = value % v[0];
    }
    remainder[0] = static_cast<Limb>(rest);
    return;
  }
  // Normalise: the divisor's top limb gets its top bit set; the dividend gains a limb.
  const int s = std::countl_zero(v[t - 1]);
  const auto shifted = [s](Limb high, Limb low) {
    return s == 0 ? high : (high << s | low >> (64 - s));
  };
  thread_local std::vector<Limb> vn, un;  // kept from call to call: no allocation once grown
  vn.assign(t, 0);
  un.assign(n + 1, 0);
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
    while (qhat >= kBase || qhat * vn[t - 2] > (rhat << 64 | un[j + t - 2])) {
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
}

}  // namespace limbs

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
  // 4. Each window of l2 + 1 dividend words j .. j + l2 (j = 0 .. m) yields quotient word
  // j + 1 and leaves the window's remainder below the divisor, its top word 0: so afterwards the
  // dividend holds zeros in words 0 .. m and the remainder in its last l2 words, and the quotient
  // words are the digits of dividend div divisor. Computed here with 64-bit limbs, which leaves
  // exactly those words.
  thread_local std::vector<limbs::Limb> u, v, q, r;
  limbs::Load(w, dividend.offset, dividend.length, u);
  limbs::Load(w, divisor.offset, l2, v);
  limbs::Divide(u, v, q, r);
  limbs::Store(w, quotient.offset, m + 1, q);
  for (int i = 0; i <= m; ++i) w.SetNumWord(dividend.offset, i, 0);
  limbs::Store(w, Window::At(dividend.offset, m), l2, r);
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
