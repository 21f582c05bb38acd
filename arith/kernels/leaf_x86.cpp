// The fast leaf for x86-64 with BMI2 and ADX: rows of a product on mulx (a 64 x 64 -> 128-bit
// product that leaves the flags alone) and the two independent carry chains of adcx (CF) and
// adox (OF), four limbs per loop pass. The loop index runs from -n up to 0 and is stepped with
// lea and tested with jrcxz, neither of which touches the flags the chains carry.
#include "arith/kernels/leaf.hpp"

#if defined(__x86_64__)

namespace arith::kernels::detail {

namespace {

// The n % 4 low limbs go through the portable step, so the assembly sees a multiple of four.
inline std::size_t Head(std::size_t n) { return n & 3; }

}  // namespace

Limb FastLeaf::Mul1(Limb* rp, const Limb* up, std::size_t n, Limb v) {
  const std::size_t head = Head(n);
  Limb carry = 0;
  for (std::size_t i = 0; i < head; ++i) {
    const Wide t = static_cast<Wide>(up[i]) * v + carry;
    rp[i] = static_cast<Limb>(t);
    carry = static_cast<Limb>(t >> 64);
  }
  if (n == head) return carry;
  Limb* const rend = rp + n;
  const Limb* const uend = up + n;
  auto index = -static_cast<std::ptrdiff_t>(n - head);
  Limb lo0, lo1, hi0, zero;
  // carry: the high limb of the previous product; CF: the carry into the current limb.
  __asm__(
      "xor %k[zero], %k[zero]\n\t"
      "1:\n\t"
      "mulx (%[up],%[i],8), %[lo0], %[hi0]\n\t"
      "adcx %[c], %[lo0]\n\t"
      "mov %[lo0], (%[rp],%[i],8)\n\t"
      "mulx 8(%[up],%[i],8), %[lo1], %[c]\n\t"
      "adcx %[hi0], %[lo1]\n\t"
      "mov %[lo1], 8(%[rp],%[i],8)\n\t"
      "mulx 16(%[up],%[i],8), %[lo0], %[hi0]\n\t"
      "adcx %[c], %[lo0]\n\t"
      "mov %[lo0], 16(%[rp],%[i],8)\n\t"
      "mulx 24(%[up],%[i],8), %[lo1], %[c]\n\t"
      "adcx %[hi0], %[lo1]\n\t"
      "mov %[lo1], 24(%[rp],%[i],8)\n\t"
      "lea 4(%[i]), %[i]\n\t"
      "jrcxz 2f\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "adcx %[zero], %[c]\n\t"
      : [i] "+c"(index), [c] "+r"(carry), [lo0] "=&r"(lo0), [lo1] "=&r"(lo1), [hi0] "=&r"(hi0),
        [zero] "=&r"(zero)
      : [rp] "r"(rend), [up] "r"(uend), "d"(v)
      : "cc", "memory");
  return carry;
}

Limb FastLeaf::AddMul1(Limb* rp, const Limb* up, std::size_t n, Limb v) {
  const std::size_t head = Head(n);
  Limb carry = 0;
  for (std::size_t i = 0; i < head; ++i) {
    const Wide t = static_cast<Wide>(up[i]) * v + rp[i] + carry;
    rp[i] = static_cast<Limb>(t);
    carry = static_cast<Limb>(t >> 64);
  }
  if (n == head) return carry;
  Limb* const rend = rp + n;
  const Limb* const uend = up + n;
  auto index = -static_cast<std::ptrdiff_t>(n - head);
  Limb lo0, lo1, hi0, zero;
  // carry: the high limb of the previous product; OF: the chain adding it into the low limb of
  // the current product; CF: the chain adding that into the limb of rp.
  __asm__(
      "xor %k[zero], %k[zero]\n\t"
      "1:\n\t"
      "mulx (%[up],%[i],8), %[lo0], %[hi0]\n\t"
      "adox %[c], %[lo0]\n\t"
      "adcx (%[rp],%[i],8), %[lo0]\n\t"
      "mov %[lo0], (%[rp],%[i],8)\n\t"
      "mulx 8(%[up],%[i],8), %[lo1], %[c]\n\t"
      "adox %[hi0], %[lo1]\n\t"
      "adcx 8(%[rp],%[i],8), %[lo1]\n\t"
      "mov %[lo1], 8(%[rp],%[i],8)\n\t"
      "mulx 16(%[up],%[i],8), %[lo0], %[hi0]\n\t"
      "adox %[c], %[lo0]\n\t"
      "adcx 16(%[rp],%[i],8), %[lo0]\n\t"
      "mov %[lo0], 16(%[rp],%[i],8)\n\t"
      "mulx 24(%[up],%[i],8), %[lo1], %[c]\n\t"
      "adox %[hi0], %[lo1]\n\t"
      "adcx 24(%[rp],%[i],8), %[lo1]\n\t"
      "mov %[lo1], 24(%[rp],%[i],8)\n\t"
      "lea 4(%[i]), %[i]\n\t"
      "jrcxz 2f\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "adox %[zero], %[c]\n\t"
      "adcx %[zero], %[c]\n\t"
      : [i] "+c"(index), [c] "+r"(carry), [lo0] "=&r"(lo0), [lo1] "=&r"(lo1), [hi0] "=&r"(hi0),
        [zero] "=&r"(zero)
      : [rp] "r"(rend), [up] "r"(uend), "d"(v)
      : "cc", "memory");
  return carry;
}

}  // namespace arith::kernels::detail

#endif
