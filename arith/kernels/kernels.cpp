// The kernels' entry points: the choice of leaf (by a CPU check at start, or by a test) and of
// algorithm (by operand size).
#include "arith/kernels/kernels.hpp"

#include <algorithm>
#include <array>
#include <atomic>

#include "arith/kernels/basecase.hpp"
#include "arith/kernels/karatsuba.hpp"
#include "arith/kernels/leaf.hpp"

#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
#include <cpuid.h>
#endif

namespace arith::kernels {

namespace {

// Arithmetic calls read one process-wide flag and forward to a shared template built on either the
// fast or the portable leaf. The flag starts from the CPU check and changes only through
// SelectLeaf. The overloads without a scratch place one on the stack, pass to those that add the
// threshold constants, and end in the WithThreshold pair, which picks the leaf once for the whole
// recursion.
bool DetectFastLeaf() {
#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // __cpuid_count does not check the range itself, so the highest supported leaf is tested first;
  // a CPU without leaf 7 gets the portable code.
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  constexpr unsigned kBmi2 = 1u << 8;  // CPUID.(EAX=7,ECX=0):EBX bit 8
  constexpr unsigned kAdx = 1u << 19;  // CPUID.(EAX=7,ECX=0):EBX bit 19
  // Both bits are needed: mulx belongs to BMI2, adcx and adox to ADX, and a missing one would
  // raise an illegal instruction.
  return (ebx & kBmi2) != 0 && (ebx & kAdx) != 0;
#else
  return false;
#endif
}

// Stays above use_fast_leaf, which copies it: dynamic initialisation within a file follows
// definition order.
const bool kFastLeafAvailable = DetectFastLeaf();
std::atomic<bool> use_fast_leaf{kFastLeafAvailable};

// Relaxed order is enough because the flag publishes no other data.
bool UseFast() { return use_fast_leaf.load(std::memory_order_relaxed); }

// With a threshold of 1, a one-limb operand would be split into h = 1 and recurse on the same
// length forever; 2 sends it to the basecase.
std::size_t Clamp(std::size_t threshold) { return std::max<std::size_t>(threshold, 2); }

}  // namespace

bool FastLeafAvailable() { return kFastLeafAvailable; }

Leaf ActiveLeaf() { return UseFast() ? Leaf::kFast : Leaf::kPortable; }

Leaf SelectLeaf(Leaf leaf) {
  use_fast_leaf.store(leaf == Leaf::kFast && kFastLeafAvailable, std::memory_order_relaxed);
  return ActiveLeaf();
}

void MulBasecase(Limb* rp, const Limb* up, std::size_t un, const Limb* vp, std::size_t vn) {
#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
  if (UseFast()) return detail::MulBasecaseWith<detail::FastLeaf>(rp, up, un, vp, vn);
#endif
  detail::MulBasecaseWith<detail::PortableLeaf>(rp, up, un, vp, vn);
}

void SqrBasecase(Limb* rp, const Limb* up, std::size_t n) {
#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
  if (UseFast()) return detail::SqrBasecaseWith<detail::FastLeaf>(rp, up, n);
#endif
  detail::SqrBasecaseWith<detail::PortableLeaf>(rp, up, n);
}

void MultiplyWithThreshold(Limb* rp, const Limb* up, std::size_t un, const Limb* vp, std::size_t vn,
                           std::span<Limb> scratch, std::size_t threshold) {
#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
  if (UseFast()) {
    // Only the pointer goes on, so the recursion cannot check the scratch size; the caller's
    // ScratchLimbs(un) is the sole bound.
    return detail::MultiplyRec<detail::FastLeaf>(rp, up, un, vp, vn, scratch.data(),
                                                 Clamp(threshold));
  }
#endif
  detail::MultiplyRec<detail::PortableLeaf>(rp, up, un, vp, vn, scratch.data(), Clamp(threshold));
}

void SquareWithThreshold(Limb* rp, const Limb* up, std::size_t n, std::span<Limb> scratch,
                         std::size_t threshold) {
#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
  if (UseFast()) {
    return detail::SquareRec<detail::FastLeaf>(rp, up, n, scratch.data(), Clamp(threshold));
  }
#endif
  detail::SquareRec<detail::PortableLeaf>(rp, up, n, scratch.data(), Clamp(threshold));
}

Limb Add(Limb* rp, const Limb* ap, const Limb* bp, std::size_t n) {
#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
  if (UseFast()) return detail::FastLeaf::AddN(rp, ap, bp, n);
#endif
  return detail::PortableLeaf::AddN(rp, ap, bp, n);
}

Limb Subtract(Limb* rp, const Limb* ap, const Limb* bp, std::size_t n) {
#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
  if (UseFast()) return detail::FastLeaf::SubN(rp, ap, bp, n);
#endif
  return detail::PortableLeaf::SubN(rp, ap, bp, n);
}

void Multiply(Limb* rp, const Limb* up, std::size_t un, const Limb* vp, std::size_t vn,
              std::span<Limb> scratch) {
  // The threshold is compared with vn: 100 by 20 limbs goes straight to the basecase, since 20 <
  // 28.
  MultiplyWithThreshold(rp, up, un, vp, vn, scratch, kKaratsubaMultiplyThreshold);
}

void Square(Limb* rp, const Limb* up, std::size_t n, std::span<Limb> scratch) {
  SquareWithThreshold(rp, up, n, scratch, kKaratsubaSquareThreshold);
}

void Multiply(Limb* rp, const Limb* up, std::size_t un, const Limb* vp, std::size_t vn) {
  // Testing un suffices, as vn <= un: 160 limbs still use the stack scratch, 161 do not.
  if (un > kStackScratchLimbs) return MulBasecase(rp, up, un, vp, vn);
  Limb scratch[ScratchLimbs(kStackScratchLimbs)];
  // The array converts to a span, which selects the six-argument overload, not this one again.
  Multiply(rp, up, un, vp, vn, scratch);
}

void Square(Limb* rp, const Limb* up, std::size_t n) {
  if (n > kStackScratchLimbs) return SqrBasecase(rp, up, n);
  Limb scratch[ScratchLimbs(kStackScratchLimbs)];
  Square(rp, up, n, scratch);
}

}  // namespace arith::kernels
