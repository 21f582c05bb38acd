// The fast leaf for x86-64 with BMI2 and ADX: rows of a product on mulx (a 64 x 64 -> 128-bit
// product that leaves the flags alone) and the two independent carry chains of adcx (CF) and
// adox (OF), four limbs per loop pass. Each limb of up is loaded into rdx and multiplied by v
// held in a register: on the machine the thresholds were measured on, this runs a row about a
// quarter faster than mulx with a memory operand (0.57 against 0.74 ns a limb on long rows).
// The row pairs (AddMul2, AddMul2Square) are defined inline in leaf.hpp.
//
// Every asm statement here is volatile: its effect is the limbs it stores, and a statement
// whose outputs are unused once it is inlined could otherwise be deleted by the compiler.
//
// The loop index runs up to 0 and is stepped with lea and tested with jrcxz, neither of which
// touches the flags the chains carry. A row of n limbs enters the four-limb body at the step
// that leaves a multiple of four behind it (step (4 - n % 4) % 4, with the index started that
// many limbs below -n), so no limb goes through a separate head loop. Steps 0 and 2 take the
// previous high limb in `c` and leave theirs in `h`; steps 1 and 3 the other way round.
#include "arith/kernels/leaf.hpp"

#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)

namespace arith::kernels::detail {

// Chooses the entry step from r = n % 4 (held in %[r]), sets the index and clears CF and OF.
// Entries for odd steps move the incoming high limb from c to h first.
#define ARITH_KERNELS_ENTER    \
  "cmp $1, %[r]\n\t"           \
  "je 11f\n\t"                 \
  "cmp $2, %[r]\n\t"           \
  "je 12f\n\t"                 \
  "cmp $3, %[r]\n\t"           \
  "je 13f\n\t"                 \
  "xor %k[zero], %k[zero]\n\t" \
  "jmp 20f\n\t"                \
  "11:\n\t"                    \
  "lea -3(%[i]), %[i]\n\t"     \
  "mov %[c], %[h]\n\t"         \
  "xor %k[zero], %k[zero]\n\t" \
  "jmp 23f\n\t"                \
  "12:\n\t"                    \
  "lea -2(%[i]), %[i]\n\t"     \
  "xor %k[zero], %k[zero]\n\t" \
  "jmp 22f\n\t"                \
  "13:\n\t"                    \
  "lea -1(%[i]), %[i]\n\t"     \
  "mov %[c], %[h]\n\t"         \
  "xor %k[zero], %k[zero]\n\t" \
  "jmp 21f\n\t"

Limb FastLeaf::Mul1(Limb* rp, const Limb* up, std::size_t n, Limb v) {
  Limb* const rend = rp + n;
  const Limb* const uend = up + n;
  auto index = -static_cast<std::ptrdiff_t>(n);
  const std::size_t r = n & 3;
  Limb carry = 0, lo, h, zero;
  // c / h: the high limb of the previous product; CF: the carry into the current limb.
  __asm__ volatile(
      ARITH_KERNELS_ENTER
      "20:\n\t"
      "mov (%[up],%[i],8), %%rdx\n\t"
      "mulx %[v], %[lo], %[h]\n\t"
      "adcx %[c], %[lo]\n\t"
      "mov %[lo], (%[rp],%[i],8)\n\t"
      "21:\n\t"
      "mov 8(%[up],%[i],8), %%rdx\n\t"
      "mulx %[v], %[lo], %[c]\n\t"
      "adcx %[h], %[lo]\n\t"
      "mov %[lo], 8(%[rp],%[i],8)\n\t"
      "22:\n\t"
      "mov 16(%[up],%[i],8), %%rdx\n\t"
      "mulx %[v], %[lo], %[h]\n\t"
      "adcx %[c], %[lo]\n\t"
      "mov %[lo], 16(%[rp],%[i],8)\n\t"
      "23:\n\t"
      "mov 24(%[up],%[i],8), %%rdx\n\t"
      "mulx %[v], %[lo], %[c]\n\t"
      "adcx %[h], %[lo]\n\t"
      "mov %[lo], 24(%[rp],%[i],8)\n\t"
      "lea 4(%[i]), %[i]\n\t"
      "jrcxz 29f\n\t"
      "jmp 20b\n\t"
      "29:\n\t"
      "adcx %[zero], %[c]\n\t"
      : [i] "+c"(index), [c] "+r"(carry), [lo] "=&r"(lo), [h] "=&r"(h), [zero] "=&r"(zero)
      : [rp] "r"(rend), [up] "r"(uend), [v] "r"(v), [r] "r"(r)
      : "rdx", "cc", "memory");
  return carry;
}

// The four-limb body of AddMul1 after its entry. c / h: the high limb of the previous product;
// OF: the chain adding it into the low limb of the current product; CF: the chain adding that
// into the limb of rp.
#define ARITH_KERNELS_ADDMUL1_BODY   \
  "20:\n\t"                          \
  "mov (%[up],%[i],8), %%rdx\n\t"    \
  "mulx %[v], %[lo], %[h]\n\t"       \
  "adox %[c], %[lo]\n\t"             \
  "adcx (%[rp],%[i],8), %[lo]\n\t"   \
  "mov %[lo], (%[rp],%[i],8)\n\t"    \
  "21:\n\t"                          \
  "mov 8(%[up],%[i],8), %%rdx\n\t"   \
  "mulx %[v], %[lo], %[c]\n\t"       \
  "adox %[h], %[lo]\n\t"             \
  "adcx 8(%[rp],%[i],8), %[lo]\n\t"  \
  "mov %[lo], 8(%[rp],%[i],8)\n\t"   \
  "22:\n\t"                          \
  "mov 16(%[up],%[i],8), %%rdx\n\t"  \
  "mulx %[v], %[lo], %[h]\n\t"       \
  "adox %[c], %[lo]\n\t"             \
  "adcx 16(%[rp],%[i],8), %[lo]\n\t" \
  "mov %[lo], 16(%[rp],%[i],8)\n\t"  \
  "23:\n\t"                          \
  "mov 24(%[up],%[i],8), %%rdx\n\t"  \
  "mulx %[v], %[lo], %[c]\n\t"       \
  "adox %[h], %[lo]\n\t"             \
  "adcx 24(%[rp],%[i],8), %[lo]\n\t" \
  "mov %[lo], 24(%[rp],%[i],8)\n\t"  \
  "lea 4(%[i]), %[i]\n\t"            \
  "jrcxz 29f\n\t"                    \
  "jmp 20b\n\t"                      \
  "29:\n\t"                          \
  "adox %[zero], %[c]\n\t"           \
  "adcx %[zero], %[c]\n\t"

Limb FastLeaf::AddMul1(Limb* rp, const Limb* up, std::size_t n, Limb v) {
  Limb* const rend = rp + n;
  const Limb* const uend = up + n;
  auto index = -static_cast<std::ptrdiff_t>(n);
  const std::size_t r = n & 3;
  Limb carry = 0, lo, h, zero;
  __asm__ volatile(
      ARITH_KERNELS_ENTER ARITH_KERNELS_ADDMUL1_BODY
      : [i] "+c"(index), [c] "+r"(carry), [lo] "=&r"(lo), [h] "=&r"(h), [zero] "=&r"(zero)
      : [rp] "r"(rend), [up] "r"(uend), [v] "r"(v), [r] "r"(r)
      : "rdx", "cc", "memory");
  return carry;
}

#undef ARITH_KERNELS_ADDMUL1_BODY
#undef ARITH_KERNELS_ENTER

// The add and subtract chains: first the n % 4 lowest limbs one by one, then four limbs per
// pass; the index is stepped with inc or lea and the passes counted down with dec, none of
// which touches CF (the chain).
#define ARITH_KERNELS_CHAIN(op)                                                       \
  Limb* const rend = rp + n;                                                          \
  auto index = -static_cast<std::ptrdiff_t>(n);                                       \
  std::size_t count = n & 3;                                                          \
  const std::size_t passes = n >> 2;                                                  \
  Limb t0, t1, flag;                                                                  \
  __asm__ volatile(                                                                   \
      "clc\n\t"                                                                       \
      "jrcxz 2f\n\t"                                                                  \
      "1:\n\t"                                                                        \
      "mov (%[ap],%[i],8), %[t0]\n\t" op                                              \
      " (%[bp],%[i],8), %[t0]\n\t"                                                    \
      "mov %[t0], (%[rp],%[i],8)\n\t"                                                 \
      "inc %[i]\n\t"                                                                  \
      "dec %%rcx\n\t"                                                                 \
      "jnz 1b\n\t"                                                                    \
      "2:\n\t"                                                                        \
      "mov %[passes], %%rcx\n\t"                                                      \
      "jrcxz 4f\n\t"                                                                  \
      "3:\n\t"                                                                        \
      "mov (%[ap],%[i],8), %[t0]\n\t" op                                              \
      " (%[bp],%[i],8), %[t0]\n\t"                                                    \
      "mov 8(%[ap],%[i],8), %[t1]\n\t" op                                             \
      " 8(%[bp],%[i],8), %[t1]\n\t"                                                   \
      "mov %[t0], (%[rp],%[i],8)\n\t"                                                 \
      "mov %[t1], 8(%[rp],%[i],8)\n\t"                                                \
      "mov 16(%[ap],%[i],8), %[t0]\n\t" op                                            \
      " 16(%[bp],%[i],8), %[t0]\n\t"                                                  \
      "mov 24(%[ap],%[i],8), %[t1]\n\t" op                                            \
      " 24(%[bp],%[i],8), %[t1]\n\t"                                                  \
      "mov %[t0], 16(%[rp],%[i],8)\n\t"                                               \
      "mov %[t1], 24(%[rp],%[i],8)\n\t"                                               \
      "lea 4(%[i]), %[i]\n\t"                                                         \
      "dec %%rcx\n\t"                                                                 \
      "jnz 3b\n\t"                                                                    \
      "4:\n\t"                                                                        \
      "setc %b[f]\n\t"                                                                \
      : [i] "+r"(index), "+c"(count), [t0] "=&r"(t0), [t1] "=&r"(t1), [f] "=&q"(flag) \
      : [rp] "r"(rend), [ap] "r"(ap + n), [bp] "r"(bp + n), [passes] "r"(passes)      \
      : "cc", "memory");                                                              \
  return flag & 1

Limb FastLeaf::AddN(Limb* rp, const Limb* ap, const Limb* bp, std::size_t n) {
  if (n == 0) return 0;
  ARITH_KERNELS_CHAIN("adc");
}

Limb FastLeaf::SubN(Limb* rp, const Limb* ap, const Limb* bp, std::size_t n) {
  if (n == 0) return 0;
  ARITH_KERNELS_CHAIN("sbb");
}

#undef ARITH_KERNELS_CHAIN

// rp[0, 2n) := 2 rp[0, 2n) + the squares: CF carries the doubling (adcx of a limb to itself
// shifts it left by one and brings in the bit shifted out below), OF the sum with each
// up[i]^2 at limbs 2i and 2i + 1. Two limbs of up per pass; an odd n enters at the second.
void FastLeaf::AddSquares(Limb* rp, const Limb* up, std::size_t n) {
  auto index = -static_cast<std::ptrdiff_t>(n);
  Limb* r = rp;
  Limb lo, hi, a, b, zero;
  __asm__ volatile(
      "test $1, %%cl\n\t"
      "jz 5f\n\t"
      "lea -1(%[i]), %[i]\n\t"
      "lea -16(%[r]), %[r]\n\t"
      "xor %k[zero], %k[zero]\n\t"
      "jmp 2f\n\t"
      "5:\n\t"
      "xor %k[zero], %k[zero]\n\t"
      "1:\n\t"
      "mov (%[up],%[i],8), %%rdx\n\t"
      "mulx %%rdx, %[lo], %[hi]\n\t"
      "mov (%[r]), %[a]\n\t"
      "mov 8(%[r]), %[b]\n\t"
      "adcx %[a], %[a]\n\t"
      "adcx %[b], %[b]\n\t"
      "adox %[lo], %[a]\n\t"
      "adox %[hi], %[b]\n\t"
      "mov %[a], (%[r])\n\t"
      "mov %[b], 8(%[r])\n\t"
      "2:\n\t"
      "mov 8(%[up],%[i],8), %%rdx\n\t"
      "mulx %%rdx, %[lo], %[hi]\n\t"
      "mov 16(%[r]), %[a]\n\t"
      "mov 24(%[r]), %[b]\n\t"
      "adcx %[a], %[a]\n\t"
      "adcx %[b], %[b]\n\t"
      "adox %[lo], %[a]\n\t"
      "adox %[hi], %[b]\n\t"
      "mov %[a], 16(%[r])\n\t"
      "mov %[b], 24(%[r])\n\t"
      "lea 32(%[r]), %[r]\n\t"
      "lea 2(%[i]), %[i]\n\t"
      "jrcxz 3f\n\t"
      "jmp 1b\n\t"
      "3:\n\t"
      : [i] "+c"(index), [r] "+r"(r), [lo] "=&r"(lo), [hi] "=&r"(hi), [a] "=&r"(a), [b] "=&r"(b),
        [zero] "=&r"(zero)
      : [up] "r"(up + n)
      : "rdx", "cc", "memory");
}

// Two chains in one pass, two limbs per loop pass (an odd n enters at the second step): CF
// carries tp + sp (adcx), OF carries xp + the new tp limb (adox), from the same register, so the
// sum t does not go through memory before it is added again. The flags are cleared after the
// entry is chosen; the index steps with lea and is tested with jrcxz, which leave them alone.
// clang-format off
#define ARITH_KERNELS_ADDADD_STEP(o)                                            \
  "mov " o "(%[tp],%[i],8), %[t]\n\t"                                            \
  "adcx " o "(%[sp],%[i],8), %[t]\n\t"                                           \
  "mov " o "(%[xp],%[i],8), %[x]\n\t"                                            \
  "adox %[t], %[x]\n\t"                                                        \
  "mov %[t], " o "(%[tp],%[i],8)\n\t"                                            \
  "mov %[x], " o "(%[sp],%[i],8)\n\t"
// The same for AddSubN: CF carries ap + bp; OF carries cp - dp as cp + not dp + 1 (OF set at the
// start: no borrow yet), so its carry out is 1 exactly when there is no borrow.
#define ARITH_KERNELS_ADDSUB_STEP(o)                                            \
  "mov " o "(%[ap],%[i],8), %[t]\n\t"                                            \
  "adcx " o "(%[bp],%[i],8), %[t]\n\t"                                           \
  "mov " o "(%[dp],%[i],8), %[x]\n\t"                                            \
  "not %[x]\n\t"                                                               \
  "adox " o "(%[cp],%[i],8), %[x]\n\t"                                           \
  "mov %[t], " o "(%[ap],%[i],8)\n\t"                                            \
  "mov %[x], " o "(%[cp],%[i],8)\n\t"
// Entry (odd n: one limb below the index, at the second step), flags set by `start`, the loop.
#define ARITH_KERNELS_TWO_CHAINS(start, step)                                   \
  "test $1, %%cl\n\t"                                                          \
  "jz 3f\n\t"                                                                  \
  "lea -1(%[i]), %[i]\n\t"                                                     \
  start                                                                         \
  "jmp 4f\n\t"                                                                 \
  "3:\n\t"                                                                     \
  start                                                                         \
  "1:\n\t" step("0")                                                           \
  "4:\n\t" step("8")                                                           \
  "lea 2(%[i]), %[i]\n\t"                                                      \
  "jrcxz 2f\n\t"                                                               \
  "jmp 1b\n\t"                                                                 \
  "2:\n\t"                                                                     \
  "setc %b[c1]\n\t"                                                            \
  "seto %b[c2]\n\t"
// clang-format on

Carries FastLeaf::AddAddN(Limb* sp, Limb* tp, const Limb* xp, std::size_t n) {
  if (n == 0) return {0, 0};
  auto index = -static_cast<std::ptrdiff_t>(n);
  Limb t, x, c1 = 0, c2 = 0;
  __asm__ volatile(ARITH_KERNELS_TWO_CHAINS("xor %k[t], %k[t]\n\t", ARITH_KERNELS_ADDADD_STEP)
                   : [i] "+c"(index), [t] "=&r"(t), [x] "=&r"(x), [c1] "+&q"(c1), [c2] "+&q"(c2)
                   : [sp] "r"(sp + n), [tp] "r"(tp + n), [xp] "r"(xp + n)
                   : "cc", "memory");
  return {c1, c2};
}

Carries FastLeaf::AddSubN(Limb* ap, const Limb* bp, Limb* cp, const Limb* dp, std::size_t n) {
  if (n == 0) return {0, 0};
  auto index = -static_cast<std::ptrdiff_t>(n);
  Limb t, x, c1 = 0, c2 = 0;
  // OF = 1, CF = 0: 2^63 - 1 + 1 overflows and carries nothing.
  __asm__ volatile(ARITH_KERNELS_TWO_CHAINS("mov $0x7fffffffffffffff, %[t]\n\tadd $1, %[t]\n\t",
                                            ARITH_KERNELS_ADDSUB_STEP)
                   : [i] "+c"(index), [t] "=&r"(t), [x] "=&r"(x), [c1] "+&q"(c1), [c2] "+&q"(c2)
                   : [ap] "r"(ap + n), [bp] "r"(bp + n), [cp] "r"(cp + n), [dp] "r"(dp + n)
                   : "cc", "memory");
  return {c1, 1 - c2};
}

#undef ARITH_KERNELS_TWO_CHAINS
#undef ARITH_KERNELS_ADDSUB_STEP
#undef ARITH_KERNELS_ADDADD_STEP

}  // namespace arith::kernels::detail

#endif
