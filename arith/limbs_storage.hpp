// The module's limb working storage, apart from the limb routines (arith/limbs.hpp) so that the
// module's own header can hold it by value.
#pragma once

#include <cstdint>

namespace arith::limbs {

using Limb = std::uint64_t;

// The longest operand a request can name (a 16-bit length); working storage of kOperandLimbs
// limbs holds any operand, so no request is read short.
inline constexpr int kMaxWords = 0xFFFF;
inline constexpr int kOperandLimbs = (kMaxWords + 3) / 4 + 1;

// The limb working storage of one module: the long division's operands as read on entry, its
// results and its normalised operands. Owned by the Module, so modules in different
// threads never share it; its pages are touched only as far as a request reaches.
struct Scratch {
  Limb dividend[kOperandLimbs];
  Limb divisor[kOperandLimbs];
  Limb quotient[kOperandLimbs];
  Limb remainder[kOperandLimbs];
  Limb normal_dividend[kOperandLimbs + 1];
  Limb normal_divisor[kOperandLimbs];
};

}  // namespace arith::limbs
