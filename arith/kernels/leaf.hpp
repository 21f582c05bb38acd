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
// Caller owes: n >= 1; rp == up allowed for Mul1 only; otherwise no overlap.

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
};

#if defined(__x86_64__)
// mulx/adcx/adox inline assembly, four limbs per loop pass; defined in leaf_x86.cpp. Only to be
// run where FastLeafAvailable() holds.
struct FastLeaf {
  static Limb Mul1(Limb* rp, const Limb* up, std::size_t n, Limb v);
  static Limb AddMul1(Limb* rp, const Limb* up, std::size_t n, Limb v);
};
#endif

// rp[0, n) := ap[0, n) + bp[0, n); returns the carry (0 or 1). rp may equal ap or bp.
inline Limb AddN(Limb* rp, const Limb* ap, const Limb* bp, std::size_t n) {
  Limb carry = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Wide t = static_cast<Wide>(ap[i]) + bp[i] + carry;
    rp[i] = static_cast<Limb>(t);
    carry = static_cast<Limb>(t >> 64);
  }
  return carry;
}

// rp[0, n) := ap[0, n) - bp[0, n); returns the borrow (0 or 1). rp may equal ap or bp.
inline Limb SubN(Limb* rp, const Limb* ap, const Limb* bp, std::size_t n) {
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
inline bool AbsDiff(Limb* dp, const Limb* ap, std::size_t an, const Limb* bp, std::size_t bn) {
  bool less = false;
  std::size_t top = an;
  while (top > bn && ap[top - 1] == 0) --top;
  if (top == bn) {  // a's limbs above b's length are all 0: compare the common part
    std::size_t i = bn;
    while (i > 0 && ap[i - 1] == bp[i - 1]) --i;
    less = i > 0 && ap[i - 1] < bp[i - 1];
  }
  if (less) {
    SubN(dp, bp, ap, bn);
    for (std::size_t i = bn; i < an; ++i) dp[i] = 0;
  } else {
    const Limb borrow = SubN(dp, ap, bp, bn);
    Sub1(dp + bn, ap + bn, an - bn, borrow);
  }
  return less;
}

}  // namespace arith::kernels::detail
