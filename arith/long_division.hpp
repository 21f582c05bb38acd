// The long division on 64-bit limbs, in one place: its core (the normalised division that
// DIVI's both forms and PROB's word form divide with) and the words that DIVI's long division
// leaves, written from its quotient and remainder by the forms that compute in machine words.
// Inline, so that PROB's word form keeps its values in registers.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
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
#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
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
// (t >= 1), un[0 .. n] (n >= t) with un[n] < vn[t - 1] or equal to it (below it when t = 1;
// then for n <= 2 the divisor need not be normalised, only above un[n]);
// quotient[0 .. n - t] := the quotient limbs, un[0 .. t - 1] := the remainder (still normalised),
// un[t] := 0 (for t >= 2 every limb above the remainder is 0).
[[gnu::always_inline]] inline void DivideNormalised(Limb* un, std::size_t n, const Limb* vn,
                                                    std::size_t t, Limb* quotient) {
  if (t == 1) {
    // One limb at a time, the remainder of each step leading the next; a reciprocal, itself
    // one division, pays from the third quotient limb on. Up to two limbs are divide
    // instructions alone, which need only un[n] < vn[0]: there the divisor need not be
    // normalised.
    const Limb d = vn[0];
    Limb rest = un[n];
    if (n <= 2) {
      for (std::size_t i = n; i-- > 0;) quotient[i] = DivideTwoByOne(rest, un[i], d, rest);
    } else {
      const Limb inverse = Reciprocal(d);
      for (std::size_t i = n; i-- > 0;)
        quotient[i] = DivideByReciprocal(rest, un[i], d, inverse, rest);
    }
    un[0] = rest;
    un[1] = 0;
    return;
  }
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

}  // namespace limbs

namespace long_division {

using short_division::Get16;
using short_division::Put16;

// Quotient and remainder packed in one 64-bit value (offset and length of each, the quotient
// in the low half), so that they pass between the stages in a register; a quotient length is
// never 0, so 0 is free to mean that a path was not taken.
constexpr std::uint64_t Packed(Num quotient, Num remainder) {
  return short_division::Pack(quotient.offset, quotient.length, remainder.offset, remainder.length);
}
constexpr DivResult Unpacked(std::uint64_t r) {
  return {{static_cast<std::uint16_t>(r), static_cast<std::uint16_t>(r >> 16)},
          {static_cast<std::uint16_t>(r >> 32), static_cast<std::uint16_t>(r >> 48)}};
}

// Writes words 1..n of the magnitude at `first` from value[0 .. count - 1] (limbs beyond count
// read as 0): each whole limb in one 64-bit store with its 16-bit lanes reversed, the words of
// a partial top limb one by one.
[[gnu::always_inline]] inline void StoreLimbs(unsigned char* first, int n, const limbs::Limb* value,
                                              int count) {
  int i = 0;
  for (; 4 * i + 4 <= n; ++i) {
    const std::uint64_t x = limbs::ReverseWords(i < count ? value[i] : 0);
    std::memcpy(first + 2 * (n - 4 * i - 4), &x, 8);
  }
  // The one to three words of a partial top limb, at the magnitude's start.
  const limbs::Limb top = i < count ? value[i] : 0;
  // Two words go in one 32-bit store with its halves swapped (the more significant first).
  const auto pair = static_cast<std::uint32_t>(top);
  const std::uint32_t swapped = pair << 16 | pair >> 16;
  switch (n - 4 * i) {
    case 3:
      Put16(first, static_cast<std::uint16_t>(top >> 32));
      std::memcpy(first + 2, &swapped, 4);
      break;
    case 2:
      std::memcpy(first, &swapped, 4);
      break;
    case 1:
      Put16(first, static_cast<std::uint16_t>(top));
      break;
    default:
      break;
  }
}

// Limb i (from the least significant) of the n-word magnitude whose word 1 lies at `first`:
// four words read as one little-endian 64-bit value whose 16-bit lanes are then reversed (the
// most significant word comes first in the window), or the fewer words of a partial top limb
// one by one.
inline limbs::Limb LimbAt(const unsigned char* first, int n, int i) {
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
inline void LoadShifted(const unsigned char* first, int n, int s, limbs::Limb* out) {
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
inline void ShiftRight(limbs::Limb* value, int count, int s) {
  if (s == 0) return;
  for (int i = 0; i < count; ++i) {
    value[i] = value[i] >> s | (i + 1 < count ? value[i + 1] << (64 - s) : 0);
  }
}

// Significant words of the value[0 .. count - 1] shifted right by s bits; at least 1.
[[gnu::always_inline]] inline int SignificantWords(const limbs::Limb* value, int count, int s) {
  int i = count;
  while (i > 0 && value[i - 1] == 0) --i;
  if (i == 0) return 1;
  const int bits = 64 * i - std::countl_zero(value[i - 1]) - s;
  return bits <= 0 ? 1 : (bits + 15) / 16;
}

// Where DIVI's long division leaves its results, as its steps place them: SHIF of both operands
// by 2^k (k the leading zero bits of the divisor's word 1, not 0), the dividend growing by one
// word into the word in front of it when that carries out of its word 1; the quotient of m + 1
// words right-aligned in the quotient area.
struct Place {
  int k;
  int lu;              // the dividend's length after the normalisation
  int m;               // the quotient's length - 1
  std::uint16_t base;  // the dividend's word 0 after the normalisation
};
constexpr Place PlaceOf(std::uint16_t dividend, int l1, std::uint16_t dividend_top, int l2, int k) {
  const bool grown = k > 0 && (dividend_top >> (16 - k)) != 0;
  const int lu = l1 + (grown ? 1 : 0);
  return {k, lu, lu - l2, static_cast<std::uint16_t>(dividend - (grown ? 2 : 0))};
}

// The words DIVI's long division leaves, in two parts. Every word is written in its final form,
// so the caller owes operands and results apart, none wrapping.
//
// The quotient (q_count limbs): its word 0 (0) and m + 1 words ending at the quotient area's last
// word `quotient_end`; the divisor's word 0 (0; its words keep their values). Returns the
// quotient in normal form.
[[gnu::always_inline]] inline Num StoreQuotient(unsigned char* b, unsigned quotient_end,
                                                const Place& place, std::uint16_t divisor,
                                                const limbs::Limb* quotient, int q_count) {
  const int m = place.m;
  const auto q0 = static_cast<std::uint16_t>(quotient_end - 2 * (m + 1));
  Put16(b + q0, 0);
  StoreLimbs(b + q0 + 2, m + 1, quotient, q_count);
  Put16(b + divisor, 0);
  const int q_words = std::min(SignificantWords(quotient, q_count, 0), m + 1);
  return {static_cast<std::uint16_t>(q0 + 2 * (m + 1 - q_words)),
          static_cast<std::uint16_t>(q_words)};
}

// The remainder (r_count limbs, shifted back), in the dividend's storage of lu words: zeros and
// then the remainder, and in the storage's word 0 the word in front of it when the shift back
// carries into word 0 (a remainder as long as the storage and the divisor), else 0. Returns the
// remainder in normal form.
[[gnu::always_inline]] inline Num StoreRemainder(unsigned char* b, const Place& place, int l2,
                                                 const limbs::Limb* remainder, int r_count) {
  const int r_words = SignificantWords(remainder, r_count, 0);
  const bool carried = place.k > 0 && place.lu == l2 && r_words == l2;
  Put16(b + place.base, carried ? Get16(b + place.base - 2) : 0);
  StoreLimbs(b + place.base + 2, place.lu, remainder, r_count);
  return {static_cast<std::uint16_t>(place.base + 2 * (place.lu - r_words)),
          static_cast<std::uint16_t>(r_words)};
}

}  // namespace long_division
}  // namespace arith
