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
  for (std::size_t i = 1; i + 1 < n; ++i) {
    rp[n + i] = L::AddMul1(rp + 2 * i + 1, up + i + 1, n - i - 1, up[i]);
  }
  rp[0] = 0;
  rp[2 * n - 1] = 0;
  L::AddSquares(rp, up, n);
}

}  // namespace arith::kernels::detail
