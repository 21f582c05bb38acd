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

#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
#include <emmintrin.h>
#endif

namespace arith {
namespace limbs {

// The reciprocal of a normalised limb d (top bit set): floor((B^2 - 1) / d) - B, B = 2^64.
inline Limb Reciprocal(Limb d) {
  Limb unused;
  return DivideTwoByOne(~d, ~Limb{0}, d, unused);
}

// (high, low) div d by the reciprocal v of normalised d (2-by-1 division by an invariant
// divisor): one product, a few additions, a first adjustment made by masks (it is taken about
// half the time, so a branch would mispredict) and a second, rare one. high < d.
inline Limb DivideByReciprocal(Limb high, Limb low, Limb d, Limb v, Limb& rest) {
  Wide q = static_cast<Wide>(v) * high;
  q += static_cast<Wide>(high + 1) << 64 | low;
  Limb q1 = static_cast<Limb>(q >> 64);
  const Limb q0 = static_cast<Limb>(q);
  Limb r = low - q1 * d;
  const Limb mask = Limb{0} - static_cast<Limb>(r > q0);
  q1 += mask;
  r += mask & d;
  if (r >= d) [[unlikely]] {
    ++q1;
    r -= d;
  }
  rest = r;
  return q1;
}

// The reciprocal of the normalised two-limb divisor (d1, d0) (d1's top bit set):
// floor((B^3 - 1) / (d1 B + d0)) - B, from d1's reciprocal and at most four decrements.
inline Limb Reciprocal(Limb d1, Limb d0) {
  Limb v = Reciprocal(d1);
  Limb p = d1 * v + d0;
  if (p < d0) {
    --v;
    if (p >= d1) {
      --v;
      p -= d1;
    }
    p -= d1;
  }
  const Wide t = static_cast<Wide>(v) * d0;
  const auto t1 = static_cast<Limb>(t >> 64);
  const auto t0 = static_cast<Limb>(t);
  p += t1;
  if (p < t1) {
    --v;
    if (p > d1 || (p == d1 && t0 >= d0)) --v;
  }
  return v;
}

// (u2, u1, u0) div (d1, d0) by the reciprocal v of the normalised (d1, d0) (3-by-2 division
// by an invariant divisor), the remainder in (r1, r0): two products, a first adjustment made
// by masks and a second, rare one. (u2, u1) < (d1, d0).
inline Limb DivideThreeByTwo(Limb u2, Limb u1, Limb u0, Limb d1, Limb d0, Limb v, Limb& r1,
                             Limb& r0) {
  const Wide q = static_cast<Wide>(v) * u2 + (static_cast<Wide>(u2) << 64 | u1);
  Limb q1 = static_cast<Limb>(q >> 64);
  const auto q0 = static_cast<Limb>(q);
  const Wide d = static_cast<Wide>(d1) << 64 | d0;
  // (u1 - q1 d1, u0) - (d1, d0) - q1 d0, modulo B^2.
  Wide r = (static_cast<Wide>(u1 - q1 * d1) << 64 | u0) - d;
  r -= static_cast<Wide>(q1) * d0;
  ++q1;
  const Limb mask = Limb{0} - static_cast<Limb>(static_cast<Limb>(r >> 64) >= q0);
  q1 += mask;
  r += static_cast<Wide>(mask & d1) << 64 | (mask & d0);
  if (r >= d) [[unlikely]] {
    ++q1;
    r -= d;
  }
  r1 = static_cast<Limb>(r >> 64);
  r0 = static_cast<Limb>(r);
  return q1;
}

// The same without a reciprocal, for a division that yields one quotient limb (where the
// reciprocal, itself one division, would not pay): the trial limb (u2, u1) div d1 from the
// divide instruction (B - 1 when u2 = d1), lowered at most twice by the test against d0, which
// leaves it exact. (u2, u1) < (d1, d0).
inline Limb DivideThreeByTwoOnce(Limb u2, Limb u1, Limb u0, Limb d1, Limb d0, Limb& r1, Limb& r0) {
  Limb q;
  Limb r;
  bool r_wide;  // r >= B: the test cannot fail
  if (u2 >= d1) {
    q = ~Limb{0};
    r = u1 + d1;
    r_wide = r < u1;
  } else {
    q = DivideTwoByOne(u2, u1, d1, r);
    r_wide = false;
  }
  for (int correction = 0; correction < 2 && !r_wide; ++correction) {
    if (static_cast<Wide>(q) * d0 <= (static_cast<Wide>(r) << 64 | u0)) break;
    --q;
    r += d1;
    r_wide = r < d1;
  }
  // (r, u0) - q d0 modulo B^2: the remainder, below (d1, d0).
  const Wide rest = (static_cast<Wide>(r) << 64 | u0) - static_cast<Wide>(q) * d0;
  r1 = static_cast<Limb>(rest >> 64);
  r0 = static_cast<Limb>(rest);
  return q;
}

// u[0 .. t - 1] -= q * v[0 .. t - 1] (t may be 0); returns the limb borrowed out of the top.
// In C++ with 128-bit products: the reference of the two x86-64 forms below, and the form of
// the portable build.
inline Limb SubtractProductPortable(Limb* u, const Limb* v, std::size_t t, Limb q) {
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
}

#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
// The same with the fast leaf's instructions (BMI2 and ADX; only where the kernels' fast leaf
// is available): mulx forms each limb's product, and two chains of flags run side by side, the
// carry (adcx) adding each product's high limb into the next low limb, the overflow flag
// (adox) adding the complemented product limb to u's limb, u - p being u + ~p + 1 (the 1 is
// the overflow flag set before the first limb; its clear state at the end is the borrow). Four
// limbs a loop after the t mod 4 first ones; the loop counts a register up to 0, tested by
// jrcxz, which leaves both flags alone.
inline Limb SubtractProductFast(Limb* u, const Limb* v, std::size_t t, Limb q) {
  if (t == 0) return 0;
  const std::size_t first = t % 4;
  Limb* const u_first = u + first;
  const Limb* const v_first = v + first;
  Limb* const u_end = u + t;
  const Limb* const v_end = v + t;
  auto count = static_cast<Limb>(-static_cast<std::int64_t>(first));
  const auto rest = static_cast<Limb>(-static_cast<std::int64_t>(t - first));
  Limb low;
  Limb high = 0;  // the high limb of the last product, to be added into the next
  Limb other;
  // Each limb: mulx forms the product's low limb and its high limb (into `other` and `high` in
  // turn), adcx adds the last high limb into the low one, and adox adds the complemented sum
  // to u's limb, which is then stored.
  asm volatile(
      "movq $0x7FFFFFFFFFFFFFFF, %[low]\n\t"
      "addq $1, %[low]\n\t"  // carry 0, overflow 1
      "jrcxz 2f\n\t"
      "1:\n\t"
      "mulx (%[v],%%rcx,8), %[low], %[other]\n\t"
      "adcx %[high], %[low]\n\t"
      "notq %[low]\n\t"
      "adox (%[u],%%rcx,8), %[low]\n\t"
      "movq %[low], (%[u],%%rcx,8)\n\t"
      "movq %[other], %[high]\n\t"
      "leaq 1(%%rcx), %%rcx\n\t"
      "jrcxz 2f\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "movq %[rest], %%rcx\n\t"
      "jrcxz 4f\n\t"
      "3:\n\t"
      "mulx (%[ve],%%rcx,8), %[low], %[other]\n\t"
      "adcx %[high], %[low]\n\t"
      "notq %[low]\n\t"
      "adox (%[ue],%%rcx,8), %[low]\n\t"
      "movq %[low], (%[ue],%%rcx,8)\n\t"
      "mulx 8(%[ve],%%rcx,8), %[low], %[high]\n\t"
      "adcx %[other], %[low]\n\t"
      "notq %[low]\n\t"
      "adox 8(%[ue],%%rcx,8), %[low]\n\t"
      "movq %[low], 8(%[ue],%%rcx,8)\n\t"
      "mulx 16(%[ve],%%rcx,8), %[low], %[other]\n\t"
      "adcx %[high], %[low]\n\t"
      "notq %[low]\n\t"
      "adox 16(%[ue],%%rcx,8), %[low]\n\t"
      "movq %[low], 16(%[ue],%%rcx,8)\n\t"
      "mulx 24(%[ve],%%rcx,8), %[low], %[high]\n\t"
      "adcx %[other], %[low]\n\t"
      "notq %[low]\n\t"
      "adox 24(%[ue],%%rcx,8), %[low]\n\t"
      "movq %[low], 24(%[ue],%%rcx,8)\n\t"
      "leaq 4(%%rcx), %%rcx\n\t"
      "jrcxz 4f\n\t"
      "jmp 3b\n\t"
      "4:\n\t"
      "movq $0, %[low]\n\t"
      "adcx %[low], %[high]\n\t"  // the last carry into the top limb
      "adox %[low], %[low]\n\t"   // the overflow flag: 1 when no limb was borrowed
      "leaq 1(%[high]), %[high]\n\t"
      "subq %[low], %[high]"
      : [low] "=&r"(low), [high] "+&r"(high), [other] "=&r"(other), "+&c"(count)
      : [u] "r"(u_first), [v] "r"(v_first), [ue] "r"(u_end), [ve] "r"(v_end), [rest] "r"(rest),
        "d"(q)
      : "cc", "memory");
  return high;
}
#endif

#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
// The same on any x86-64 (the form where the fast leaf is not active): one multiply
// instruction per limb, two limbs a loop after the first one or two; the borrow of each limb's
// subtraction goes into the next limb's add of the product's high limb, so that one chain of
// flags carries both and a limb waits on only two instructions of the one before.
inline Limb SubtractProductX86(Limb* u, const Limb* v, std::size_t t, Limb q) {
  if (t == 0) return 0;
  // w: the sum to take from u[i - 1] (its product's low limb, the high limb before it and the
  // borrow out of u[i - 2]); c: the product's high limb, to go into the next sum.
  Limb w;
  Limb c;
  std::size_t i;
  asm volatile(
      "movq (%[v]), %%rax\n\t"
      "mulq %[q]\n\t"
      "movq %%rax, %[w]\n\t"
      "movq %%rdx, %[c]\n\t"
      "movq $1, %[i]\n\t"
      "testq $1, %[t]\n\t"
      "jnz 3f\n\t"
      // An even t: limb 1 alone, so that the loop takes the rest two at a time.
      "movq 8(%[v]), %%rax\n\t"
      "mulq %[q]\n\t"
      "subq %[w], (%[u])\n\t"
      "adcq %[c], %%rax\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rax, %[w]\n\t"
      "movq %%rdx, %[c]\n\t"
      "movq $2, %[i]\n\t"
      "jmp 3f\n\t"
      "1:\n\t"
      "movq (%[v],%[i],8), %%rax\n\t"
      "mulq %[q]\n\t"
      "subq %[w], -8(%[u],%[i],8)\n\t"
      "adcq %[c], %%rax\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rax, %[w]\n\t"
      "movq %%rdx, %[c]\n\t"
      "movq 8(%[v],%[i],8), %%rax\n\t"
      "mulq %[q]\n\t"
      "subq %[w], (%[u],%[i],8)\n\t"
      "adcq %[c], %%rax\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rax, %[w]\n\t"
      "movq %%rdx, %[c]\n\t"
      "addq $2, %[i]\n\t"
      "3:\n\t"
      "cmpq %[t], %[i]\n\t"
      "jb 1b\n\t"
      "subq %[w], -8(%[u],%[i],8)\n\t"
      "adcq $0, %[c]"
      : [w] "=&r"(w), [c] "=&r"(c), [i] "=&r"(i)
      : [u] "r"(u), [v] "r"(v), [q] "r"(q), [t] "r"(t)
      : "rax", "rdx", "cc", "memory");
  return c;
}
#endif

// SubtractProductFast where `fast` (the kernels' fast leaf is active), else SubtractProductX86
// on x86-64 and the portable form elsewhere.
[[gnu::always_inline]] inline Limb SubtractProduct(Limb* u, const Limb* v, std::size_t t, Limb q,
                                                   bool fast) {
#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
  return fast ? SubtractProductFast(u, v, t, q) : SubtractProductX86(u, v, t, q);
#else
  (void)fast;
  return SubtractProductPortable(u, v, t, q);
#endif
}

// The long division proper, on normalised operands: vn[0 .. t - 1] with its top bit set
// (t >= 1), un[0 .. n] (n >= t) with un[n] < vn[t - 1] (when t = 1 and n <= 2 the divisor
// need not be normalised, only above un[n]);
// quotient[0 .. n - t] := the quotient limbs, un[0 .. t - 1] := the remainder (still
// normalised), un[t] := 0; the limbs above un[t] are left meaningless. `reciprocal`, when not
// null, is Reciprocal(vn[t - 1], vn[t - 2]) (t >= 2), computed once by a caller that divides
// by the same divisor again and again.
[[gnu::always_inline]] inline void DivideNormalised(Limb* un, std::size_t n, const Limb* vn,
                                                    std::size_t t, Limb* quotient,
                                                    const Limb* reciprocal = nullptr) {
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
  // Each quotient limb from the window's top three limbs by the divisor's top two (3-by-2 by
  // their reciprocal): it is the window's quotient or one too large, and the remainder's top
  // two limbs come with it, so the product is subtracted from the t - 2 limbs below them only.
  // The window's top two limbs stay in (n2, n1) from one step to the next.
  const Limb d1 = vn[t - 1];
  const Limb d0 = vn[t - 2];
  // A reciprocal, itself one division, pays from the second quotient limb on.
  const bool by_reciprocal = reciprocal != nullptr || n - t + 1 >= 2;
  const Limb v = reciprocal != nullptr ? *reciprocal : by_reciprocal ? Reciprocal(d1, d0) : 0;
  // The fast leaf's subtraction pays from runs of four limbs on (t - 2 >= 4): it takes them in
  // its four-limb loop, and below that its setup costs more than it saves (BM_Divi/15, four
  // divisor limbs: 4% faster with the other form).
  const bool fast = t >= 6 && kernels::ActiveLeaf() == kernels::Leaf::kFast;
  Limb n2 = un[n];
  Limb n1 = un[n - 1];
  if (t == 2) {
    // The window's top two limbs are the last remainder, below the divisor, and the 3-by-2
    // step leaves the whole window's remainder: a loop of it alone. 15 by 8 words 1.06x
    // faster than the general loop below (BM_Prob/10, three limbs, 2% slower): BM_Divi/8 of
    // bench/arith_bench.cpp.
    for (std::size_t j = n - 1; j-- > 0;) {
      quotient[j] = by_reciprocal ? DivideThreeByTwo(n2, n1, un[j], d1, d0, v, n2, n1)
                                  : DivideThreeByTwoOnce(n2, n1, un[j], d1, d0, n2, n1);
    }
    un[1] = n2;
    un[0] = n1;
    un[2] = 0;
    return;
  }
  for (std::size_t j = n - t + 1; j-- > 0;) {
    Limb q;
    if (n2 == d1 && n1 == d0) [[unlikely]] {
      // The 3-by-2 step needs (n2, n1) below (d1, d0); with them equal the quotient limb is
      // B - 1, and the window's top limb becomes 0.
      q = ~Limb{0};
      un[j + t] = n2;
      un[j + t - 1] = n1;
      SubtractProduct(un + j, vn, t, q, fast);
      n2 = un[j + t - 1];
      n1 = un[j + t - 2];
    } else {
      Limb r1;
      Limb r0;
      q = by_reciprocal ? DivideThreeByTwo(n2, n1, un[j + t - 2], d1, d0, v, r1, r0)
                        : DivideThreeByTwoOnce(n2, n1, un[j + t - 2], d1, d0, r1, r0);
      const Limb borrow = t > 2 ? SubtractProduct(un + j, vn, t - 2, q, fast) : 0;
      const bool low_borrow = r0 < borrow;
      r0 -= borrow;
      const bool negative = r1 < static_cast<Limb>(low_borrow);
      r1 -= static_cast<Limb>(low_borrow);
      if (negative) [[unlikely]] {
        // One too large: the divisor is added back, the carry out of the top limb dropped.
        --q;
        un[j + t - 2] = r0;
        const Limb carry = kernels::Add(un + j, un + j, vn, t - 1);
        r0 = un[j + t - 2];
        r1 += d1 + carry;
      }
      n2 = r1;
      n1 = r0;
    }
    quotient[j] = q;
  }
  un[t - 1] = n2;
  un[t - 2] = n1;
  un[t] = 0;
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

// Four words stored most significant first (the window's order) as one limb, and back: one
// 8-byte access with the words' order reversed on the way, on x86-64 by one SSE2 shuffle.
[[gnu::always_inline]] inline limbs::Limb LoadFour(const unsigned char* at) {
#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
  const __m128i block = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
  return static_cast<limbs::Limb>(_mm_cvtsi128_si64(_mm_shufflelo_epi16(block, 0x1B)));
#else
  std::uint64_t x;
  std::memcpy(&x, at, 8);
  return limbs::ReverseWords(x);
#endif
}
using short_division::StoreFourWords;

// Writes words 1..n of the magnitude at `first` from value[0 .. count - 1] (limbs beyond count
// read as 0): each whole limb in one 8-byte store (StoreFourWords), the words of a partial top
// limb one by one.
[[gnu::always_inline]] inline void StoreLimbs(unsigned char* first, int n, const limbs::Limb* value,
                                              int count) {
  int i = 0;
  for (; 4 * i + 4 <= n; ++i) StoreFourWords(first + 2 * (n - 4 * i - 4), i < count ? value[i] : 0);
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

// The value of the n words from `first` on (1 <= n <= 4), most significant first: four in one
// 8-byte load (LoadFour), fewer one by one (each inside whatever store wrote it, see
// LoadNormalised).
[[gnu::always_inline]] inline limbs::Limb ValueOfWords(const unsigned char* first, int n) {
  if (n == 4) return LoadFour(first);
  limbs::Limb value = Get16(first);
  if (n >= 2) value = value << 16 | Get16(first + 2);
  if (n == 3) value = value << 16 | Get16(first + 4);
  return value;
}

// out[0 .. LimbCount(n)] := the n-word magnitude whose word 1 lies at `first`, shifted left by
// s bits (0 <= s < 64): one limb more than the magnitude has, the shift made as the limbs are
// read. Each whole limb is one 8-byte load (LoadFour); the one to three words of a partial top
// limb are read one by one, each inside whatever store wrote it, so that the load takes its
// value from that store at once (one wider load spanning two of a program's stores would wait
// for both to reach the cache).
[[gnu::always_inline]] inline void LoadNormalised(const unsigned char* first, int n, int s,
                                                  limbs::Limb* out) {
  const int count = limbs::LimbCount(n);
  // below >> (64 - s), which is 0 for s = 0.
  const auto carried = [s](limbs::Limb below) { return below >> 1 >> (63 - s); };
  const unsigned char* at = first + 2 * (n - 4);
  limbs::Limb below = 0;
  for (int i = 0; i + 1 < count; ++i, at -= 8) {
    const limbs::Limb limb = LoadFour(at);
    out[i] = limb << s | carried(below);
    below = limb;
  }
  const limbs::Limb top = ValueOfWords(first, n - 4 * (count - 1));
  out[count - 1] = top << s | carried(below);
  out[count] = carried(top);
}

// value[0 .. count - 1] := value shifted right by s bits (0 <= s < 64), in place.
inline void ShiftRight(limbs::Limb* value, int count, int s) {
  if (s == 0) return;
  for (int i = 0; i < count; ++i) {
    value[i] = value[i] >> s | (i + 1 < count ? value[i + 1] << (64 - s) : 0);
  }
}

// Significant words of the value[0 .. count - 1] (count >= 1); at least 1.
[[gnu::always_inline]] inline int SignificantWords(const limbs::Limb* value, int count) {
  int i = count;
  while (i > 1 && value[i - 1] == 0) --i;
  const int bits = 64 * i - std::countl_zero(value[i - 1]);
  return bits == 0 ? 1 : (bits + 15) / 16;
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
  const int q_words = std::min(SignificantWords(quotient, q_count), m + 1);
  return {static_cast<std::uint16_t>(q0 + 2 * (m + 1 - q_words)),
          static_cast<std::uint16_t>(q_words)};
}

// The remainder (r_count limbs, shifted back), in the dividend's storage of lu words: zeros and
// then the remainder, and in the storage's word 0 the word in front of it when the shift back
// carries into word 0 (a remainder as long as the storage and the divisor), else 0. Returns the
// remainder in normal form.
[[gnu::always_inline]] inline Num StoreRemainder(unsigned char* b, const Place& place, int l2,
                                                 const limbs::Limb* remainder, int r_count) {
  const int r_words = SignificantWords(remainder, r_count);
  const bool carried = place.k > 0 && place.lu == l2 && r_words == l2;
  Put16(b + place.base, carried ? Get16(b + place.base - 2) : 0);
  StoreLimbs(b + place.base + 2, place.lu, remainder, r_count);
  return {static_cast<std::uint16_t>(place.base + 2 * (place.lu - r_words)),
          static_cast<std::uint16_t>(r_words)};
}

// DIVI's long division of a dividend of l1 words at window offset u by a divisor of l2 >= 2
// words at v, both with word 1 not 0, in machine words, and the words it leaves: for equal
// lengths both word 0s set to 0 (the comparison's), a dividend below the divisor leaving the
// one-word zero quotient at the quotient area's last two words (the last at `quotient_end`) and
// itself as the remainder; otherwise the operands loaded as 64-bit limbs already normalised
// (shifted so that the divisor's top limb has its top bit set), divided, and the words that the
// normalising SHIFs, the windows and the shifts back leave written directly (StoreQuotient,
// StoreRemainder). `un` holds LimbCount(l1) + 1 limbs, `vn` LimbCount(l2) + 1, `quotient`
// LimbCount(l1), at least two each. The caller owes operands and results apart, none wrapping:
// the whole way's LongDivisionFast checks them, the small requests' path keeps what its checks
// found.
[[gnu::always_inline]] inline DivResult DivideInLimbs(unsigned char* b, Num dividend, Num divisor,
                                                      unsigned quotient_end, limbs::Limb* un,
                                                      limbs::Limb* vn, limbs::Limb* quotient) {
  const int l1 = dividend.length;
  const int l2 = divisor.length;
  const unsigned char* const d1 = b + divisor.offset + 2;
  const unsigned char* const u1 = b + dividend.offset + 2;
  const std::uint16_t top = Get16(d1);
  bool smaller = l1 < l2;
  if (l1 == l2) {
    // Compared word by word from word 1, most significant first: equal counts as not smaller.
    for (int i = 0; i < l1; ++i) {
      const std::uint16_t x = Get16(u1 + 2 * i);
      const std::uint16_t y = Get16(d1 + 2 * i);
      if (x != y) {
        smaller = x < y;
        break;
      }
    }
    Put16(b + dividend.offset, 0);
    Put16(b + divisor.offset, 0);
  }
  if (smaller) {
    Put16(b + quotient_end - 2, 0);
    Put16(b + quotient_end, 0);
    return {{static_cast<std::uint16_t>(quotient_end - 2), 1}, dividend};
  }
  const int k = std::countl_zero(top);
  const Place place = PlaceOf(dividend.offset, l1, Get16(u1), l2, k);
  int q_count = 2;
  int r_count = 2;
  if (l1 <= 8) {
    // Within two limbs: the values in registers, divided by one or two divide instructions
    // for a one-limb divisor, else by the 3-by-2 step on the normalised values (one quotient
    // limb). 3 by 2 words 1.23x faster than the general form below: BM_Divi/2 of
    // bench/arith_bench.cpp.
    const limbs::Limb u_high = l1 > 4 ? ValueOfWords(u1, l1 - 4) : 0;
    const limbs::Limb u_low = l1 > 4 ? LoadFour(u1 + 2 * (l1 - 4)) : ValueOfWords(u1, l1);
    const limbs::Limb v_high = l2 > 4 ? ValueOfWords(d1, l2 - 4) : 0;
    const limbs::Limb v_low = l2 > 4 ? LoadFour(d1 + 2 * (l2 - 4)) : ValueOfWords(d1, l2);
    limbs::Limb r_low;
    limbs::Limb r_high = 0;
    quotient[1] = 0;
    if (l1 <= 4) {
      quotient[0] = u_low / v_low;
      r_low = u_low - quotient[0] * v_low;
    } else if (l2 <= 4) {
      quotient[1] = u_high / v_low;
      quotient[0] = limbs::DivideTwoByOne(u_high - quotient[1] * v_low, u_low, v_low, r_low);
    } else {
      const int s = std::countl_zero(v_high);
      const auto carried = [s](limbs::Limb below) { return below >> 1 >> (63 - s); };
      limbs::Limb r1;
      limbs::Limb r0;
      quotient[0] =
          limbs::DivideThreeByTwoOnce(carried(u_high), u_high << s | carried(u_low), u_low << s,
                                      v_high << s | carried(v_low), v_low << s, r1, r0);
      r_low = r0 >> s | (r1 << 1 << (63 - s));
      r_high = r1 >> s;
    }
    un[0] = r_low;
    un[1] = r_high;
  } else {
    const int tu = limbs::LimbCount(l1);
    const int tv = limbs::LimbCount(l2);
    // The limb shift that sets the divisor's top bit: its word 1's leading zero bits, and 16
    // for each word of its top limb that it does not fill.
    const int s = k + 16 * (4 * tv - l2);
    LoadNormalised(d1, l2, s, vn);
    LoadNormalised(u1, l1, s, un);
    limbs::DivideNormalised(un, static_cast<std::size_t>(tu), vn, static_cast<std::size_t>(tv),
                            quotient);
    ShiftRight(un, tv, s);  // the remainder
    q_count = tu - tv + 1;
    r_count = tv;
  }
  const Num quotient_num = StoreQuotient(b, quotient_end, place, divisor.offset, quotient, q_count);
  return {quotient_num, StoreRemainder(b, place, l2, un, r_count)};
}

}  // namespace long_division
}  // namespace arith
