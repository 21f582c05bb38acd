// Karatsuba multiplication and squaring on top of the basecases, for either leaf. Internal to
// the kernels; the contracts are those of Multiply and Square in kernels.hpp.
//
// With h = ceil(un / 2), a = a1 B^h + a0 and b = b1 B^h + b0 (B = 2^64):
//   a b = a0 b0 + B^h (a0 b0 + a1 b1 - (a0 - a1)(b0 - b1)) + B^2h a1 b1,
// three half-size products; the middle one is formed from |a0 - a1| and |b0 - b1| and its sign.
// A level uses 6h + 1 scratch limbs (|a0 - a1|, |b0 - b1|, their product, the middle term) and
// hands the rest to the three products beneath it; squaring needs 3h (|a0 - a1| and its square).
#pragma once

#include <algorithm>
#include <cstddef>

#include "arith/kernels/basecase.hpp"
#include "arith/kernels/leaf.hpp"

namespace arith::kernels::detail {

// rp[h, h + len) += mid[0, len) with the carry run up to rp's end (rp has total limbs), where
// len = min(2h + 1, total - h): the middle term's limbs beyond the product are 0.
template <class L>
void AddMiddle(Limb* rp, std::size_t total, std::size_t h, const Limb* mid) {
  const std::size_t len = std::min(2 * h + 1, total - h);
  const Limb carry = L::AddN(rp + h, rp + h, mid, len);
  Add1(rp + h + len, rp + h + len, total - h - len, carry);
}

// m[0, 2h + 1) := lo[0, 2h) + hi[0, hn), hn <= 2h.
template <class L>
void SumHalves(Limb* m, const Limb* lo, std::size_t h, const Limb* hi, std::size_t hn) {
  Limb carry = L::AddN(m, lo, hi, hn);
  m[2 * h] = Add1(m + hn, lo + hn, 2 * h - hn, carry);
}

template <class L>
void MultiplyRec(Limb* rp, const Limb* up, std::size_t un, const Limb* vp, std::size_t vn, Limb* ws,
                 std::size_t threshold) {
  if (vn < threshold) {
    MulBasecaseWith<L>(rp, up, un, vp, vn);
    return;
  }
  const std::size_t h = (un + 1) / 2;
  if (vn <= h) {
    // Unbalanced: up in pieces of vn limbs, each product added in at its place.
    Limb* const piece = ws;
    Limb* const next = ws + 2 * vn;
    MultiplyRec<L>(rp, up, vn, vp, vn, next, threshold);
    for (std::size_t off = vn; off < un;) {
      const std::size_t len = std::min(vn, un - off);
      if (len == vn) {
        MultiplyRec<L>(piece, up + off, vn, vp, vn, next, threshold);
      } else {
        MultiplyRec<L>(piece, vp, vn, up + off, len, next, threshold);
      }
      const Limb carry = L::AddN(rp + off, rp + off, piece, vn);
      std::copy(piece + vn, piece + vn + len, rp + off + vn);
      Add1(rp + off + vn, rp + off + vn, len, carry);
      off += len;
    }
    return;
  }
  const std::size_t s = un - h;  // 1 <= t <= s <= h
  const std::size_t t = vn - h;
  Limb* const da = ws;
  Limb* const db = ws + h;
  Limb* const mid = ws + 2 * h;
  Limb* const m = ws + 4 * h;
  Limb* const next = ws + 6 * h + 1;
  const bool a_neg = AbsDiff<L>(da, up, h, up + h, s);
  const bool b_neg = AbsDiff<L>(db, vp, h, vp + h, t);
  MultiplyRec<L>(rp, up, h, vp, h, next, threshold);
  MultiplyRec<L>(rp + 2 * h, up + h, s, vp + h, t, next, threshold);
  MultiplyRec<L>(mid, da, h, db, h, next, threshold);
  SumHalves<L>(m, rp, h, rp + 2 * h, s + t);
  if (a_neg == b_neg) {  // (a0 - a1)(b0 - b1) >= 0: subtract it
    m[2 * h] -= L::SubN(m, m, mid, 2 * h);
  } else {
    m[2 * h] += L::AddN(m, m, mid, 2 * h);
  }
  AddMiddle<L>(rp, un + vn, h, m);
}

// rp[at, total) += c (c >= 0) or -= -c, the carry or borrow run up only as far as it goes;
// the caller owes a result that fits.
inline void AdjustAt(Limb* rp, std::size_t at, std::size_t total, long c) {
  if (c > 0) {
    for (auto carry = static_cast<Limb>(c); carry != 0 && at < total; ++at) {
      rp[at] += carry;
      carry = rp[at] < carry ? 1 : 0;
    }
  } else {
    for (auto borrow = static_cast<Limb>(-c); borrow != 0 && at < total; ++at) {
      const Limb before = rp[at];
      rp[at] = before - borrow;
      borrow = before < borrow ? 1 : 0;
    }
  }
}

// The squares a0^2 = L0 + L1 x and a1^2 = H0 + H1 x (x = B^h) are in place, so the middle term
// is added without being formed: with t = L1 + H0, a^2 = L0 + x (L0 + t) + x^2 (t + H1) +
// x^3 H1 - x (a0 - a1)^2, in three passes of h limbs, the first two with two carry chains
// each; the carries of t and of the two blocks and the borrows of the two halves of the middle
// square then run up from x^2 and x^3.
template <class L>
void SquareRec(Limb* rp, const Limb* up, std::size_t n, Limb* ws, std::size_t threshold) {
  if (n < threshold) {
    SqrBasecaseWith<L>(rp, up, n);
    return;
  }
  const std::size_t h = (n + 1) / 2;
  const std::size_t s = n - h;
  const std::size_t high = 2 * s - h;  // H1's limbs: h, or h - 2 for an odd n
  Limb* const d = ws;
  Limb* const mid = ws + h;
  Limb* const next = ws + 3 * h;
  AbsDiff<L>(d, up, h, up + h, s);
  SquareRec<L>(rp, up, h, next, threshold);
  SquareRec<L>(rp + 2 * h, up + h, s, next, threshold);
  SquareRec<L>(mid, d, h, next, threshold);
  Limb* const block1 = rp + h;      // L1, then L0 + t
  Limb* const block2 = rp + 2 * h;  // H0, then t, then t + H1
  // t = L1 + H0 into block 2 and L0 + t into block 1, in one pass; then t + H1 into block 2
  // with block 1 - the middle square's low half in one pass (the two limbs of block 1 above
  // H1's length, for an odd n, apart); then block 2 - its high half. The borrow out of block 1
  // goes in at x^2 with the carries of t and of block 1; the rest at x^3.
  const Carries first = L::AddAddN(block1, block2, rp, h);
  const Carries second = L::AddSubN(block2, rp + 3 * h, block1, mid, high);
  const Limb carry2 = Add1(block2 + high, block2 + high, h - high, second.first);
  const Limb borrow1 =
      SubWithBorrow(block1 + high, block1 + high, mid + high, h - high, second.second);
  const Limb borrow2 = L::SubN(block2, block2, mid + h, h);
  const Limb carry_t = first.first;
  AdjustAt(rp, 2 * h, 2 * n,
           static_cast<long>(carry_t + first.second) - static_cast<long>(borrow1));
  AdjustAt(rp, 3 * h, 2 * n, static_cast<long>(carry_t + carry2) - static_cast<long>(borrow2));
}

}  // namespace arith::kernels::detail
