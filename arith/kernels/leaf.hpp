// The leaves of the multiplication kernels: the rows of a product (multiply a run of limbs by
// one limb, storing or accumulating, or by two limbs, accumulating), and the linear add/subtract
// helpers the recursive kernels combine their parts with. Internal to the kernels.
#pragma once

#include <cstddef>

#include "arith/kernels/kernels.hpp"

namespace arith::kernels::detail {

__extension__ typedef unsigned __int128 Wide;

// Both leaves offer:
//   Mul1(rp, up, n, v):    rp[0, n) := low n limbs of up[0, n) * v; returns the high limb.
//   AddMul1(rp, up, n, v): rp[0, n) += up[0, n) * v (low n limbs); returns the carry limb.
//   AddMul2(rp, up, n, v0, v1, c):
//                          rp[0, n + 1) := rp[0, n) + up[0, n) * (v0 + v1 B) + c, B = 2^64:
//                          two rows in one pass, each limb of up loaded once for both
//                          products and each limb of rp read and written once; rp[n] is
//                          written, not read; returns the limb n + 1. (The sum fits in n + 2
//                          limbs: below B^n + (B^n - 1)(B^2 - 1) + B.)
//   AddMul2Square(rp, up, n, v0, v1):
//                          rp[0, n + 2) := rp[0, n + 1) + v0 v1 + B up[0, n) (v0 + v1 B): two
//                          rows of a square's triangle, v0 = u[i] and v1 = u[i + 1] against
//                          u[i + 2, ...), with the one product u[i] u[i + 1] that only the
//                          first row has; rp[n + 1] is written, not read; returns the limb
//                          n + 2.
//   AddN(rp, ap, bp, n):   rp[0, n) := ap[0, n) + bp[0, n); returns the carry (0 or 1).
//   SubN(rp, ap, bp, n):   rp[0, n) := ap[0, n) - bp[0, n); returns the borrow (0 or 1).
//   AddSquares(rp, up, n): rp[0, 2n) := 2 rp[0, 2n) + sum of up[i]^2 B^2i (B = 2^64), the
//                          last step of a square; caller owes rp[0] = rp[2n - 1] = 0 and a
//                          result below B^2n.
//   AddAddN(sp, tp, xp, n):
//                          tp[0, n) := tp + sp, then sp[0, n) := xp + tp (the new tp), one pass
//                          with two carry chains (the middle term of a Karatsuba square:
//                          t = L1 + H0, then L0 + t); returns the two carries out, in that order.
//   AddSubN(ap, bp, cp, dp, n):
//                          ap[0, n) := ap + bp and cp[0, n) := cp - dp, one pass with two
//                          chains; returns the carry of the sum and the borrow of the difference.
// Caller owes: n >= 1 (AddAddN and AddSubN: n >= 0); rp == up allowed for Mul1 only, rp equal to
// ap or bp for AddN and SubN; otherwise no overlap.

// rp[0, n) := ap[0, n) - bp[0, n) - borrow, in place allowed; returns the borrow out. n may be 0.
inline Limb SubWithBorrow(Limb* rp, const Limb* ap, const Limb* bp, std::size_t n, Limb borrow) {
  for (std::size_t i = 0; i < n; ++i) {
    const Limb a = ap[i];
    const Limb b = bp[i];
    const Limb d = a - b;
    rp[i] = d - borrow;
    borrow = static_cast<Limb>((a < b) | (d < borrow));
  }
  return borrow;
}

// a b + c + d (below 2^128: (B - 1)^2 + 2 (B - 1) = B^2 - 1, B = 2^64) by four 32 x 32 ->
// 64-bit products, the halves of c and d added in as they are summed (no partial sum exceeds
// (2^32 - 1)^2 + 2 (2^32 - 1) = 2^64 - 1); only the limbs' join is 128-bit.
constexpr Wide MulAddByHalves(Limb a, Limb b, Limb c, Limb d) {
  constexpr Limb kHalf = 0xFFFF'FFFFull;
  const Limb a0 = a & kHalf, a1 = a >> 32, b0 = b & kHalf, b1 = b >> 32;
  const Limb p00 = a0 * b0 + (c & kHalf) + (d & kHalf);
  const Limb t = a1 * b0 + (p00 >> 32) + (c >> 32);
  const Limb u = a0 * b1 + (t & kHalf) + (d >> 32);
  const Limb high = a1 * b1 + (t >> 32) + (u >> 32);
  return static_cast<Wide>(high) << 64 | (u << 32 | (p00 & kHalf));
}

// a b + c + d, the portable leaf's product. WebAssembly has no 64 x 64 -> 128-bit product and
// makes the 128-bit one a call (__multi3); there the four half products inline take mersenne in
// the page from 5.1x to 4.2x its native time (node web/measure.mjs --pairs 9). Elsewhere the
// 128-bit product, one or two instructions.
inline Wide MulAdd(Limb a, Limb b, Limb c = 0, Limb d = 0) {
#if defined(__wasm__)
  return MulAddByHalves(a, b, c, d);
#else
  return static_cast<Wide>(a) * b + c + d;
#endif
}

// The row pair (AddMul2's contract) by 32-bit halves, the portable leaf's form for WebAssembly.
// v0's and v1's halves are split once for the row and up[i]'s once for its step's eight half
// products; the limb pending at i is kept as its two halves from the step that forms it to the
// one that takes it in, so it is never joined and split again (only rp's limbs are joined, to
// be stored). Each half product takes at most two values below 2^32 in, so no sum passes
// 2^64 - 1, as in MulAddByHalves. Two steps per loop pass.
// mersenne in the page: 4.23x -> 3.74x its native time (node web/measure.mjs --pairs 9).
inline Limb AddMul2ByHalves(Limb* rp, const Limb* up, std::size_t n, Limb v0, Limb v1, Limb c) {
  constexpr Limb kHalf = 0xFFFF'FFFFull;
  const Limb b0 = v0 & kHalf, b1 = v0 >> 32, b2 = v1 & kHalf, b3 = v1 >> 32;
  Limb low = c & kHalf, high = c >> 32;  // the limb pending at i, by halves
  Limb next = 0;                         // the limb pending at i + 1
#if defined(__clang__)
#pragma clang loop unroll_count(2)
#endif
  for (std::size_t i = 0; i < n; ++i) {
    const Limb a = up[i];
    const Limb r = rp[i];
    const Limb a0 = a & kHalf, a1 = a >> 32;
    // up[i] v0 + rp[i] + the limb pending at i: limb i, and h carried to i + 1
    const Limb p = a0 * b0 + (r & kHalf) + low;
    const Limb t = a1 * b0 + (p >> 32) + (r >> 32);
    const Limb u = a0 * b1 + (t & kHalf) + high;
    const Limb h = a1 * b1 + (t >> 32) + (u >> 32);
    rp[i] = u << 32 | (p & kHalf);
    // up[i] v1 + h + the limb pending at i + 1: the limbs pending at i + 1 and i + 2
    const Limb q = a0 * b2 + (h & kHalf) + (next & kHalf);
    const Limb x = a1 * b2 + (q >> 32) + (h >> 32);
    const Limb y = a0 * b3 + (x & kHalf) + (next >> 32);
    next = a1 * b3 + (x >> 32) + (y >> 32);
    low = q & kHalf;
    high = y & kHalf;
  }
  rp[n] = high << 32 | low;
  return next;
}

// The two carries (or carry and borrow, each 0 or 1) that AddAddN and AddSubN return.
struct Carries {
  Limb first;
  Limb second;
};

// C++ with 128-bit products; every machine.
struct PortableLeaf {
  static Limb Mul1(Limb* rp, const Limb* up, std::size_t n, Limb v) {
    Limb carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const Wide t = MulAdd(up[i], v, carry);
      rp[i] = static_cast<Limb>(t);
      carry = static_cast<Limb>(t >> 64);
    }
    return carry;
  }
  static Limb AddMul1(Limb* rp, const Limb* up, std::size_t n, Limb v) {
    Limb carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const Wide t = MulAdd(up[i], v, rp[i], carry);
      rp[i] = static_cast<Limb>(t);
      carry = static_cast<Limb>(t >> 64);
    }
    return carry;
  }
  // w0 and w1 hold what is pending at limbs i and i + 1. Each takes its place in one of the
  // step's two products, which cannot overflow (a b + c + d < B^2): up[i] v0 + rp[i] + w0
  // gives limb i, then up[i] v1 + the high half of that + w1 the new pending limbs. The
  // browser build takes AddMul2ByHalves instead.
  static Limb AddMul2(Limb* rp, const Limb* up, std::size_t n, Limb v0, Limb v1, Limb c) {
#if defined(__wasm__)
    return AddMul2ByHalves(rp, up, n, v0, v1, c);
#else
    Limb w0 = c, w1 = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const Wide low = MulAdd(up[i], v0, rp[i], w0);
      const Wide high = MulAdd(up[i], v1, static_cast<Limb>(low >> 64), w1);
      rp[i] = static_cast<Limb>(low);
      w0 = static_cast<Limb>(high);
      w1 = static_cast<Limb>(high >> 64);
    }
    rp[n] = w0;
    return w1;
#endif
  }
  static Limb AddMul2Square(Limb* rp, const Limb* up, std::size_t n, Limb v0, Limb v1) {
    const Wide t = MulAdd(v0, v1, rp[0]);
    rp[0] = static_cast<Limb>(t);
    return AddMul2(rp + 1, up, n, v0, v1, static_cast<Limb>(t >> 64));
  }
  static Limb AddN(Limb* rp, const Limb* ap, const Limb* bp, std::size_t n) {
    Limb carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const Wide t = static_cast<Wide>(ap[i]) + bp[i] + carry;
      rp[i] = static_cast<Limb>(t);
      carry = static_cast<Limb>(t >> 64);
    }
    return carry;
  }
  static Limb SubN(Limb* rp, const Limb* ap, const Limb* bp, std::size_t n) {
    return SubWithBorrow(rp, ap, bp, n, 0);
  }
  static Carries AddAddN(Limb* sp, Limb* tp, const Limb* xp, std::size_t n) {
    Limb c1 = 0;
    Limb c2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const Wide t = static_cast<Wide>(tp[i]) + sp[i] + c1;
      const Wide x = static_cast<Wide>(xp[i]) + static_cast<Limb>(t) + c2;
      tp[i] = static_cast<Limb>(t);
      sp[i] = static_cast<Limb>(x);
      c1 = static_cast<Limb>(t >> 64);
      c2 = static_cast<Limb>(x >> 64);
    }
    return {c1, c2};
  }
  static Carries AddSubN(Limb* ap, const Limb* bp, Limb* cp, const Limb* dp, std::size_t n) {
    Limb carry = 0;
    Limb borrow = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const Wide sum = static_cast<Wide>(ap[i]) + bp[i] + carry;
      const Limb c = cp[i];
      const Limb d = dp[i];
      const Limb diff = c - d;
      cp[i] = diff - borrow;
      borrow = static_cast<Limb>((c < d) | (diff < borrow));
      ap[i] = static_cast<Limb>(sum);
      carry = static_cast<Limb>(sum >> 64);
    }
    return {carry, borrow};
  }
  static void AddSquares(Limb* rp, const Limb* up, std::size_t n) {
    Limb shifted_out = 0;  // the bit that the doubling moves into the next limb pair
    Limb carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const Wide sq = MulAdd(up[i], up[i]);
      const Limb lo = rp[2 * i];
      const Limb hi = rp[2 * i + 1];
      const Limb twice_lo = lo << 1 | shifted_out;
      const Limb twice_hi = hi << 1 | lo >> 63;
      shifted_out = hi >> 63;
      Wide t = static_cast<Wide>(twice_lo) + static_cast<Limb>(sq) + carry;
      rp[2 * i] = static_cast<Limb>(t);
      t = (t >> 64) + twice_hi + static_cast<Limb>(sq >> 64);
      rp[2 * i + 1] = static_cast<Limb>(t);
      carry = static_cast<Limb>(t >> 64);
    }
  }
};

#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
// Inline assembly: mulx/adcx/adox for the single rows and the squares, mulx and short add/adc
// chains for the row pairs, adc/sbb chains for the linear steps. Only to be run where
// FastLeafAvailable() holds. All in leaf_x86.cpp except the row pairs, which are defined
// below, inline, so that a basecase saves the registers they take once and not once per pair
// (on the machine the thresholds were measured on, a basecase square or product of 40 limbs
// takes about 5% less so).
struct FastLeaf {
  static Limb Mul1(Limb* rp, const Limb* up, std::size_t n, Limb v);
  static Limb AddMul1(Limb* rp, const Limb* up, std::size_t n, Limb v);
  static Limb AddMul2(Limb* rp, const Limb* up, std::size_t n, Limb v0, Limb v1, Limb c);
  static Limb AddMul2Square(Limb* rp, const Limb* up, std::size_t n, Limb v0, Limb v1);
  static Limb AddN(Limb* rp, const Limb* ap, const Limb* bp, std::size_t n);
  static Limb SubN(Limb* rp, const Limb* ap, const Limb* bp, std::size_t n);
  static void AddSquares(Limb* rp, const Limb* up, std::size_t n);
  static Carries AddAddN(Limb* sp, Limb* tp, const Limb* xp, std::size_t n);
  static Carries AddSubN(Limb* ap, const Limb* bp, Limb* cp, const Limb* dp, std::size_t n);
};

// One step of AddMul2 at limb offset `o` (bytes) from the index: w0 and w1 hold what is
// pending at this limb and the next, and `top` receives the high half of up[i] v1, pending at
// the limb after. First the step's own three limbs, rp[i] + up[i] (v0 + v1 B) (below B^3,
// each carry taken into a high half, which has room for it), none of which waits for the
// step before; then the pending limbs are added, the carry again taken into `top`. So the
// only chain from step to step is one add and one adc, and each step starts with fresh flags.
// clang-format off
#define ARITH_KERNELS_ADDMUL2_STEP(o, w0, w1, top)                                     \
  "mov " o "(%[up],%[i],8), %%rdx\n\t"                                                 \
  "mulx %[v0], %[l0], %[h0]\n\t"                                                       \
  "mulx %[v1], %[l1], %[" top "]\n\t"                                                  \
  "add " o "(%[rp],%[i],8), %[l0]\n\t"                                                 \
  "adc $0, %[h0]\n\t"                                                                  \
  "add %[l1], %[h0]\n\t"                                                               \
  "adc $0, %[" top "]\n\t"                                                             \
  "add %[l0], %[" w0 "]\n\t"                                                           \
  "adc %[h0], %[" w1 "]\n\t"                                                           \
  "adc $0, %[" top "]\n\t"                                                             \
  "mov %[" w0 "], " o "(%[rp],%[i],8)\n\t"
// clang-format on

// Three steps per loop pass, the pending limbs turning round the registers a, b and top; a
// row of n limbs enters at the step that leaves a multiple of three behind it (as the single
// rows of leaf_x86.cpp enter their four-step body; l0 holds n % 3), with the carry in a moved
// to that step's w0 and 0 in its w1. After the last step a holds limb n and b limb n + 1.
// clang-format off
#define ARITH_KERNELS_ADDMUL2_BODY                                                     \
  "cmp $1, %[l0]\n\t"                                                                  \
  "je 12f\n\t"                                                                         \
  "cmp $2, %[l0]\n\t"                                                                  \
  "je 11f\n\t"                                                                         \
  "xor %k[b], %k[b]\n\t"                                                               \
  "jmp 20f\n\t"                                                                        \
  "11:\n\t"                                                                            \
  "sub $1, %[i]\n\t"                                                                   \
  "mov %[a], %[b]\n\t"                                                                 \
  "xor %k[top], %k[top]\n\t"                                                           \
  "jmp 21f\n\t"                                                                        \
  "12:\n\t"                                                                            \
  "sub $2, %[i]\n\t"                                                                   \
  "mov %[a], %[top]\n\t"                                                               \
  "xor %k[a], %k[a]\n\t"                                                               \
  "jmp 22f\n\t"                                                                        \
  "20:\n\t" ARITH_KERNELS_ADDMUL2_STEP("0", "a", "b", "top")                           \
  "21:\n\t" ARITH_KERNELS_ADDMUL2_STEP("8", "b", "top", "a")                           \
  "22:\n\t" ARITH_KERNELS_ADDMUL2_STEP("16", "top", "a", "b")                          \
  "add $3, %[i]\n\t"                                                                   \
  "jnz 20b\n\t"                                                                        \
  "mov %[a], (%[rp])\n\t"

#define ARITH_KERNELS_ADDMUL2_OPERANDS                                                 \
  : [i] "+r"(index), [a] "+r"(a), [b] "=&r"(b), [top] "=&r"(top), [l0] "+&r"(l0),      \
    [h0] "=&r"(h0), [l1] "=&r"(l1)                                                     \
  : [rp] "r"(rend), [up] "r"(uend), [v0] "r"(v0), [v1] "r"(v1)                         \
  : "rdx", "cc", "memory"
// clang-format on

inline Limb FastLeaf::AddMul2(Limb* rp, const Limb* up, std::size_t n, Limb v0, Limb v1, Limb c) {
  Limb* const rend = rp + n;
  const Limb* const uend = up + n;
  auto index = -static_cast<std::ptrdiff_t>(n);
  Limb a = c, b, top, l0 = n % 3, h0, l1;
  __asm__ volatile(ARITH_KERNELS_ADDMUL2_BODY ARITH_KERNELS_ADDMUL2_OPERANDS);
  return b;
}

// The product v0 v1 first, added into the limb below the pass, its high half (with the carry
// of that sum) the carry into the pass.
inline Limb FastLeaf::AddMul2Square(Limb* rp, const Limb* up, std::size_t n, Limb v0, Limb v1) {
  Limb* const rend = rp + 1 + n;
  const Limb* const uend = up + n;
  auto index = -static_cast<std::ptrdiff_t>(n);
  Limb a = 0, b, top, l0 = n % 3, h0, l1;  // a: set by the asm before the pass reads it
  __asm__ volatile(
      "mov %[v0], %%rdx\n\t"
      "mulx %[v1], %[l1], %[a]\n\t"
      "add -8(%[rp],%[i],8), %[l1]\n\t"
      "adc $0, %[a]\n\t"
      "mov %[l1], -8(%[rp],%[i],8)\n\t" ARITH_KERNELS_ADDMUL2_BODY ARITH_KERNELS_ADDMUL2_OPERANDS);
  return b;
}

#undef ARITH_KERNELS_ADDMUL2_OPERANDS
#undef ARITH_KERNELS_ADDMUL2_BODY
#undef ARITH_KERNELS_ADDMUL2_STEP
#endif

// rp[0, n) := ap[0, n) + carry, in place allowed; returns the carry out. n may be 0.
inline Limb Add1(Limb* rp, const Limb* ap, std::size_t n, Limb carry) {
  for (std::size_t i = 0; i < n; ++i) {
    const Limb s = ap[i] + carry;
    carry = static_cast<Limb>(s < carry);
    rp[i] = s;
  }
  return carry;
}

// rp[0, n) := ap[0, n) - borrow, in place allowed; returns the borrow out. n may be 0.
inline Limb Sub1(Limb* rp, const Limb* ap, std::size_t n, Limb borrow) {
  for (std::size_t i = 0; i < n; ++i) {
    const Limb a = ap[i];
    rp[i] = a - borrow;
    borrow = static_cast<Limb>(a < borrow);
  }
  return borrow;
}

// dp[0, an) := |ap[0, an) - bp[0, bn)|, an >= bn >= 1; returns true when ap < bp.
// dp overlaps neither operand.
template <class L>
bool AbsDiff(Limb* dp, const Limb* ap, std::size_t an, const Limb* bp, std::size_t bn) {
  bool less = false;
  std::size_t top = an;
  while (top > bn && ap[top - 1] == 0) --top;
  if (top == bn) {  // a's limbs above b's length are all 0: compare the common part
    std::size_t i = bn;
    while (i > 0 && ap[i - 1] == bp[i - 1]) --i;
    less = i > 0 && ap[i - 1] < bp[i - 1];
  }
  if (less) {
    L::SubN(dp, bp, ap, bn);
    for (std::size_t i = bn; i < an; ++i) dp[i] = 0;
  } else {
    const Limb borrow = L::SubN(dp, ap, bp, bn);
    Sub1(dp + bn, ap + bn, an - bn, borrow);
  }
  return less;
}

}  // namespace arith::kernels::detail
