// Multiplication kernels on 64-bit limbs: the computation inside MULT for operands of many
// words, independent of the window and of the word interface.
//
// Global rules for every kernel here:
//  - A number is an array of `Limb`s, least significant limb first; a length counts limbs and
//    is at least 1. Operands need not be normalised (leading zero limbs are fine).
//  - A product of un and vn limbs is written as exactly un + vn limbs, the top one possibly 0.
//  - The product area never overlaps an operand (or the scratch); the two operands of a
//    multiply may be the same array.
//  - No kernel allocates, and none keeps state between calls. Entry points without a scratch
//    argument take their scratch on the stack, sized for operands of up to kStackScratchLimbs
//    limbs (see ScratchLimbs), so any number of threads may call them at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace arith::kernels {

using Limb = std::uint64_t;

// The largest operand the entry points without a scratch argument serve with the fast
// algorithms, from a scratch on the stack: 160 limbs hold the wide build's longest number (629
// words). Longer operands are still multiplied correctly by those entry points, by the
// basecases, which need no scratch.
inline constexpr std::size_t kStackScratchLimbs = 160;

// Operand lengths (in limbs of the shorter operand for a multiply, of the operand for a square)
// from which Karatsuba replaces the basecase. Chosen with the fast leaf by timing each
// threshold against a fixed one, the two alternating in one process (bench/kernels_thresholds,
// medians of 41 pairs, this machine). Squaring, against 48: at 157 limbs 0.986 with 40 (0.99 from
// 24 to 36, 1.00 from 44 to 64, 1.15 at 80, 1.42 for the basecase alone), at 79 limbs 0.98 from 24
// to 40 (1.00 from 44), at 40 limbs 0.97 from 24 to 40, at 100 and 128 limbs 1.00 from 28 or 36
// to 48. Multiplying, against 28: 1.00 from 24 to 32 at 64, 79, 128 and 157 limbs (1.06 to 1.11 at
// 40 or 44), 0.99-1.00 from 16 to 48 at 100 limbs.
// The browser build squares by Karatsuba from 28 limbs: its basecase forms each limb product from
// four half products, so the recursion's fewer products pay earlier (mersenne run under node,
// medians of 11 paired runs against 40: 0.97 from 24 to 32, 0.98 at 36). mersenne in the page:
// 3.74x -> 3.61x its native time (node web/measure.mjs --pairs 9). Its multiply threshold is
// the native one, not measured there.
inline constexpr std::size_t kKaratsubaMultiplyThreshold = 28;
#if defined(__wasm__)
inline constexpr std::size_t kKaratsubaSquareThreshold = 28;
#else
inline constexpr std::size_t kKaratsubaSquareThreshold = 40;
#endif

// Scratch limbs that Multiply and Square need for operands of up to n limbs, whatever the
// thresholds: a Karatsuba level on n limbs takes 6 * ceil(n / 2) + 1 and recurses on at most
// ceil(n / 2) limbs (squaring and the pieces of unbalanced operands take less).
// ScratchLimbs(kStackScratchLimbs) = 974 (7.8 KB).
constexpr std::size_t ScratchLimbs(std::size_t n) {
  return n <= 1 ? 0 : 6 * ((n + 1) / 2) + 1 + ScratchLimbs((n + 1) / 2);
}

// The leaf: the single-row multiply-accumulate loops everything else is built on.
enum class Leaf {
  kPortable,  // C++ with 128-bit products; every machine
  kFast,      // x86-64 inline assembly on mulx/adcx/adox; needs BMI2 and ADX
};

// True when this machine can run the fast leaf (checked once, by cpuid; never in the portable
// build, which has no fast leaf).
bool FastLeafAvailable();
// The leaf that the kernels below use; at start the fast one when available.
Leaf ActiveLeaf();
// Selects the leaf (for tests and benchmarks). Asking for kFast where it is not available
// selects kPortable. Returns the leaf now active. Not to be called while another thread is
// multiplying.
Leaf SelectLeaf(Leaf leaf);

// rp[0, un + vn) := up[0, un) * vp[0, vn), schoolbook, one row per limb of vp.
// Caller owes: un >= vn >= 1; rp overlaps neither operand. up == vp is allowed.
void MulBasecase(Limb* rp, const Limb* up, std::size_t un, const Limb* vp, std::size_t vn);

// rp[0, 2n) := up[0, n)^2: the products up[i] * up[j], i < j, once each, doubled by a one-bit
// shift, plus the diagonal squares up[i]^2.
// Caller owes: n >= 1; rp does not overlap up.
void SqrBasecase(Limb* rp, const Limb* up, std::size_t n);

// rp[0, un + vn) := up[0, un) * vp[0, vn), by Karatsuba above kKaratsubaMultiplyThreshold and
// the basecase below it; operands much longer than the other are cut into pieces of the short
// one's length.
// Caller owes: un >= vn >= 1; rp overlaps neither operand nor the scratch;
// scratch.size() >= ScratchLimbs(un).
void Multiply(Limb* rp, const Limb* up, std::size_t un, const Limb* vp, std::size_t vn,
              std::span<Limb> scratch);
// As above with a scratch on the stack (no limit on un; see kStackScratchLimbs).
void Multiply(Limb* rp, const Limb* up, std::size_t un, const Limb* vp, std::size_t vn);

// rp[0, 2n) := up[0, n)^2, by Karatsuba squaring above kKaratsubaSquareThreshold and the
// squaring basecase below it.
// Caller owes: n >= 1; rp overlaps neither up nor the scratch; scratch.size() >= ScratchLimbs(n).
void Square(Limb* rp, const Limb* up, std::size_t n, std::span<Limb> scratch);
// As above with a scratch on the stack (no limit on n; see kStackScratchLimbs).
void Square(Limb* rp, const Limb* up, std::size_t n);

// rp[0, n) := ap[0, n) + bp[0, n) (Subtract: - bp), with the active leaf's add (subtract)
// chain; returns the carry (borrow), 0 or 1. Caller owes: n >= 1; rp equal to ap or bp, or
// overlapping neither.
Limb Add(Limb* rp, const Limb* ap, const Limb* bp, std::size_t n);
Limb Subtract(Limb* rp, const Limb* ap, const Limb* bp, std::size_t n);

// The same two with thresholds given by the caller (for the benchmark that chooses the
// constants above and for tests around them). A threshold below 2 is taken as 2.
void MultiplyWithThreshold(Limb* rp, const Limb* up, std::size_t un, const Limb* vp, std::size_t vn,
                           std::span<Limb> scratch, std::size_t threshold);
void SquareWithThreshold(Limb* rp, const Limb* up, std::size_t n, std::span<Limb> scratch,
                         std::size_t threshold);

}  // namespace arith::kernels
