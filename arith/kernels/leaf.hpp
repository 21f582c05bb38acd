// The leaves of the multiplication kernels: one row of a product (multiply a run of limbs by
// one limb, storing or accumulating), and the linear add/subtract helpers the recursive
// kernels combine their parts with. Internal to the kernels.
#pragma once

#include <cstddef>

#include "arith/kernels/kernels.hpp"

namespace arith::kernels::detail {

__extension__ typedef unsigned __int128 Wide;

// Both leaves offer:
//   Mul1(rp, up, n, v):    rp[0, n) := low n limbs of up[0, n) * v; returns the high limb.
//   AddMul1(rp, up, n, v): rp[0, n) += up[0, n) * v (low n limbs); returns the carry limb.
//   AddMul1Mod<R>(...):   AddMul1 for a row whose n % 4 == R is known to the caller (the fast
//                          leaf then enters its four-limb loop without testing n).
//   AddN(rp, ap, bp, n):   rp[0, n) := ap[0, n) + bp[0, n); returns the carry (0 or 1).
//   SubN(rp, ap, bp, n):   rp[0, n) := ap[0, n) - bp[0, n); returns the borrow (0 or 1).
//   AddSquares(rp, up, n): rp[0, 2n) := 2 rp[0, 2n) + sum of up[i]^2 B^2i (B = 2^64), the
//                          last step of a square; caller owes rp[0] = rp[2n - 1] = 0 and a
//                          result below B^2n.
// Caller owes: n >= 1; rp == up allowed for Mul1 only, rp equal to ap or bp for AddN and SubN;
// otherwise no overlap.

// C++ with 128-bit products; every machine.
struct PortableLeaf {
  static Limb Mul1(Limb* rp, const Limb* up, std::size_t n, Limb v) {
    Limb carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const Wide t = static_cast<Wide>(up[i]) * v + carry;
      rp[i] = static_cast<Limb>(t);
      carry = static_cast<Limb>(t >> 64);
    }
    return carry;
  }
  static Limb AddMul1(Limb* rp, const Limb* up, std::size_t n, Limb v) {
    Limb carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const Wide t = static_cast<Wide>(up[i]) * v + rp[i] + carry;
      rp[i] = static_cast<Limb>(t);
      carry = static_cast<Limb>(t >> 64);
    }
    return carry;
  }
  template <int R>
  static Limb AddMul1Mod(Limb* rp, const Limb* up, std::size_t n, Limb v) {
    return AddMul1(rp, up, n, v);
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
    Limb borrow = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const Limb a = ap[i];
      const Limb b = bp[i];
      const Limb d = a - b;
      const Limb out = d - borrow;
      borrow = static_cast<Limb>((a < b) | (d < borrow));
      rp[i] = out;
    }
    return borrow;
  }
  static void AddSquares(Limb* rp, const Limb* up, std::size_t n) {
    Limb shifted_out = 0;  // the bit that the doubling moves into the next limb pair
    Limb carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const Wide sq = static_cast<Wide>(up[i]) * up[i];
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
// Inline assembly (leaf_x86.cpp): mulx/adcx/adox for the rows and the squares, adc/sbb
// chains for the linear steps. Only to be run where FastLeafAvailable() holds.
struct FastLeaf {
  static Limb Mul1(Limb* rp, const Limb* up, std::size_t n, Limb v);
  static Limb AddMul1(Limb* rp, const Limb* up, std::size_t n, Limb v);
  template <int R>
  static Limb AddMul1Mod(Limb* rp, const Limb* up, std::size_t n, Limb v);
  static Limb AddN(Limb* rp, const Limb* ap, const Limb* bp, std::size_t n);
  static Limb SubN(Limb* rp, const Limb* ap, const Limb* bp, std::size_t n);
  static void AddSquares(Limb* rp, const Limb* up, std::size_t n);
};
template <>
Limb FastLeaf::AddMul1Mod<0>(Limb* rp, const Limb* up, std::size_t n, Limb v);
template <>
Limb FastLeaf::AddMul1Mod<1>(Limb* rp, const Limb* up, std::size_t n, Limb v);
template <>
Limb FastLeaf::AddMul1Mod<2>(Limb* rp, const Limb* up, std::size_t n, Limb v);
template <>
Limb FastLeaf::AddMul1Mod<3>(Limb* rp, const Limb* up, std::size_t n, Limb v);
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
