// The schoolbook kernels, for either leaf. Internal to the kernels; the contracts are those of
// MulBasecase and SqrBasecase in kernels.hpp.
#pragma once

#include <cstddef>

#include "arith/kernels/leaf.hpp"

namespace arith::kernels::detail {

// rp[0, un + vn) := up * vp: the first row stored, then the rows two at a time, each pair
// accumulated two limbs up; an odd row left over (vn even) is accumulated alone.
template <class L>
void MulBasecaseWith(Limb* rp, const Limb* up, std::size_t un, const Limb* vp, std::size_t vn) {
  rp[un] = L::Mul1(rp, up, un, vp[0]);
  std::size_t j = 1;
  for (; j + 1 < vn; j += 2) rp[un + j + 1] = L::AddMul2(rp + j, up, un, vp[j], vp[j + 1], 0);
  if (j < vn) rp[un + j] = L::AddMul1(rp + j, up, un, vp[j]);
}

// rp[0, 2n) := up^2. Row i of the products below the diagonal adds up[i] * up[i + 1, n) at
// limb 2i + 1, which builds their sum T in rp[1, 2n - 1); one pass then forms 2T + the
// squares. Row 0 is stored; rows i and i + 1 from 1 on go in pairs (AddMul2Square): up[i]
// up[i + 1] at limb 2i + 1, then up[i + 2, n) * (up[i] + up[i + 1] B) at limb 2i + 2, which
// stores limb n + i and returns limb n + i + 1 (the limbs a row pair is the first to reach).
// Row n - 2, one product long, is left alone when n is odd.
template <class L>
void SqrBasecaseWith(Limb* rp, const Limb* up, std::size_t n) {
  if (n == 1) {
    const Wide sq = static_cast<Wide>(up[0]) * up[0];
    rp[0] = static_cast<Limb>(sq);
    rp[1] = static_cast<Limb>(sq >> 64);
    return;
  }
  rp[n] = L::Mul1(rp + 1, up + 1, n - 1, up[0]);
  std::size_t i = 1;
  for (; i + 2 < n; i += 2) {
    rp[n + i + 1] = L::AddMul2Square(rp + 2 * i + 1, up + i + 2, n - i - 2, up[i], up[i + 1]);
  }
  if (i + 2 == n) {
    const Wide t = static_cast<Wide>(up[i]) * up[i + 1] + rp[2 * i + 1];
    rp[2 * i + 1] = static_cast<Limb>(t);
    rp[2 * i + 2] = static_cast<Limb>(t >> 64);
  }
  rp[0] = 0;
  rp[2 * n - 1] = 0;
  L::AddSquares(rp, up, n);
}

}  // namespace arith::kernels::detail
