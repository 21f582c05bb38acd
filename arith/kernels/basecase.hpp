// The schoolbook kernels, for either leaf. Internal to the kernels; the contracts are those of
// MulBasecase and SqrBasecase in kernels.hpp.
#pragma once

#include <cstddef>

#include "arith/kernels/leaf.hpp"

namespace arith::kernels::detail {

// rp[0, un + vn) := up * vp: the first row stored, each further row accumulated one limb up.
template <class L>
void MulBasecaseWith(Limb* rp, const Limb* up, std::size_t un, const Limb* vp, std::size_t vn) {
  rp[un] = L::Mul1(rp, up, un, vp[0]);
  for (std::size_t j = 1; j < vn; ++j) rp[un + j] = L::AddMul1(rp + j, up, un, vp[j]);
}

// Rows 1 .. n - 2 of the triangle below: row i adds up[i] * up[i + 1, n) at limb 2i + 1 and
// stores its carry at limb n + i. Row lengths fall by one from row to row, so after the first
// row the length modulo 4 runs 3, 2, 1, 0, 3, ...: one test picks the first row's entry and
// the rest follow in that order, each row with its length's residue known.
template <class L>
void TriangleRows(Limb* rp, const Limb* up, std::size_t n) {
  std::size_t i = 1;
  const auto row = [&]<int R>() {
    rp[n + i] = L::template AddMul1Mod<R>(rp + 2 * i + 1, up + i + 1, n - i - 1, up[i]);
    ++i;
    return i + 1 < n;
  };
  if (i + 1 >= n) return;
  switch ((n - 2) % 4) {
    case 3:
      if (!row.template operator()<3>()) return;
      [[fallthrough]];
    case 2:
      if (!row.template operator()<2>()) return;
      [[fallthrough]];
    case 1:
      if (!row.template operator()<1>()) return;
      [[fallthrough]];
    default:
      if (!row.template operator()<0>()) return;
  }
  while (row.template operator()<3>() && row.template operator()<2>() &&
         row.template operator()<1>() && row.template operator()<0>()) {
  }
}

// rp[0, 2n) := up^2. Row i adds up[i] * up[i + 1, n) at limb 2i + 1, which builds the sum T of
// the products below the diagonal in rp[1, 2n - 1); one pass then forms 2T + the squares.
template <class L>
void SqrBasecaseWith(Limb* rp, const Limb* up, std::size_t n) {
  if (n == 1) {
    const Wide sq = static_cast<Wide>(up[0]) * up[0];
    rp[0] = static_cast<Limb>(sq);
    rp[1] = static_cast<Limb>(sq >> 64);
    return;
  }
  rp[n] = L::Mul1(rp + 1, up + 1, n - 1, up[0]);
  TriangleRows<L>(rp, up, n);
  rp[0] = 0;
  rp[2 * n - 1] = 0;
  L::AddSquares(rp, up, n);
}

}  // namespace arith::kernels::detail
