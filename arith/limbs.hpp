// Wide-limb working form of window numbers, for routines that compute inside with 64-bit limbs
// and write back exactly the words the word-by-word method would.
#pragma once

#include <cstdint>
#include <cstring>

#include "arith/arith.hpp"
#include "arith/kernels/kernels.hpp"
#include "arith/limbs_storage.hpp"

#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
#include <emmintrin.h>
#endif

namespace arith::limbs {

__extension__ typedef unsigned __int128 Wide;

// Limbs that hold n words.
constexpr int LimbCount(int n) { return (n + 3) / 4; }

// (high, low) div d, with the remainder in `rest`; high < d. One divide instruction on
// x86-64, the 128-bit operators elsewhere. The instruction traps when high >= d, so its asm is
// volatile: the compiler may not hoist it above the test that guards it.
inline Limb DivideTwoByOne(Limb high, Limb low, Limb d, Limb& rest) {
#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
  Limb quotient;
  asm volatile("divq %4" : "=a"(quotient), "=d"(rest) : "a"(low), "d"(high), "rm"(d) : "cc");
  return quotient;
#else
  const Wide value = static_cast<Wide>(high) << 64 | low;
  rest = static_cast<Limb>(value % d);
  return static_cast<Limb>(value / d);
#endif
}

// The 16-bit words of a 64-bit value in the opposite order: a limb as read from four words
// stored most significant first (the window's order) becomes the limb's value, and back.
inline Limb ReverseWords(Limb v) {
  v = v << 32 | v >> 32;
  return (v & 0x0000FFFF0000FFFFull) << 16 | (v >> 16 & 0x0000FFFF0000FFFFull);
}

// dst word k := src word words - 1 - k, for k < words (words stored low byte first; the runs
// do not overlap). On x86-64 eight words at a time with three SSE2 shuffles (the two halves
// swapped, then the four words of each half reversed); then four at a time as one 64-bit value;
// the rest one by one.
inline void CopyReversedWords(unsigned char* dst, const unsigned char* src, int words) {
  int k = 0;
#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
  for (; k + 8 <= words; k += 8) {
    __m128i v = _mm_loadu_si128(
        reinterpret_cast<const __m128i*>(src + 2 * static_cast<std::size_t>(words - 8 - k)));
    v = _mm_shuffle_epi32(v, 0x4E);
    v = _mm_shufflelo_epi16(v, 0x1B);
    v = _mm_shufflehi_epi16(v, 0x1B);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * static_cast<std::size_t>(k)), v);
  }
#endif
  for (; k + 4 <= words; k += 4) {  // four words as one 64-bit value, its lanes reversed
    std::uint64_t v;
    std::memcpy(&v, src + 2 * static_cast<std::size_t>(words - 4 - k), 8);
    v = ReverseWords(v);
    std::memcpy(dst + 2 * static_cast<std::size_t>(k), &v, 8);
  }
  for (; k < words; ++k) {
    std::memcpy(dst + 2 * static_cast<std::size_t>(k),
                src + 2 * static_cast<std::size_t>(words - 1 - k), 2);
  }
}

// True when words 1..n of the number at `base` lie in the window without wrapping at 64 KB,
// so they can be read and written as one run of bytes.
inline bool Contiguous(std::uint16_t base, int n) {
  return static_cast<long>(base) + 2 * static_cast<long>(n) + 2 <= static_cast<long>(Window::kSize);
}

// Magnitude words 1..n of the number at `base` as little-endian 64-bit limbs in out[0 ..
// LimbCount(n) - 1]; returns that count. Where the words do not wrap, one reversed copy of the
// run (the limbs' bytes are the words, least significant first); the top limb's words beyond
// n are 0.
inline int Load(const Window& w, std::uint16_t base, int n, Limb* out) {
  const int count = LimbCount(n);
  if (count > 0) out[count - 1] = 0;
  if (!Contiguous(base, n)) {
    for (int i = 0; i < count; ++i) out[i] = 0;
    for (int k = 0; k < n; ++k) {  // k counts words from the least significant
      out[k / 4] |= static_cast<Limb>(w.NumWord(base, n - k)) << (16 * (k % 4));
    }
    return count;
  }
  CopyReversedWords(reinterpret_cast<unsigned char*>(out), w.data() + base + 2, n);
  return count;
}

// Stores the low n words of value[0 .. count - 1] (limbs beyond count read as 0) as magnitude
// words 1..n of the number at `base`; where the words do not wrap, as one reversed copy.
inline void Store(Window& w, std::uint16_t base, int n, const Limb* value, int count) {
  if (!Contiguous(base, n)) {
    for (int k = 0; k < n; ++k) {
      const int j = k / 4;
      const Limb v = j < count ? value[j] : 0;
      w.SetNumWord(base, n - k, static_cast<std::uint16_t>(v >> (16 * (k % 4))));
    }
    return;
  }
  const int stored = n < 4 * count ? n : 4 * count;  // words that come from value
  unsigned char* const first = w.data() + base + 2;
  std::memset(first, 0, 2 * static_cast<std::size_t>(n - stored));
  CopyReversedWords(first + 2 * static_cast<std::size_t>(n - stored),
                    reinterpret_cast<const unsigned char*>(value), stored);
}

// True when the run of `bytes` bytes from window byte `start` does not wrap at 64 KB.
inline bool RunFits(std::uint16_t start, long bytes) {
  return static_cast<long>(start) + bytes <= static_cast<long>(Window::kSize);
}

// The byte ranges [a, a + bytes) and [b, b + bytes) of the window either do not meet or are
// the same range: then a word-by-word pass that reads a word of each and writes the first one
// before going on gives the same result as a pass over whole chunks.
inline bool DisjointOrSame(std::uint16_t a, std::uint16_t b, int bytes) {
  return a == b || a + bytes <= b || b + bytes <= a;
}

// The run of n words from byte `dst` gets the run of n words from byte `src` added
// (kSubtract: subtracted) as numbers stored most significant word first; returns the carry
// (borrow) out of the most significant word. A run of up to four words, the commonest in the
// programs' requests, is combined in a register: both runs read word by word into one limb
// each, the result stored back word by word (no round trip through memory, no call into the
// kernels). Longer runs are copied to limbs (the top limb's words beyond n are 0, so the carry
// out of word n lands in the bit above them), combined by the kernels' add (subtract) chain, and
// the n words copied back.
// Caller owes: both runs inside the window, not wrapping, and DisjointOrSame. n may be 0.
// Works in the module's scratch (its first two arrays).
enum class RunOp { kAdd, kSubtract };
template <RunOp op>
unsigned CombineRuns(Window& w, Scratch& scratch, std::uint16_t dst, std::uint16_t src, int n) {
  if (n == 0) return 0;
  if (n <= 4) {
    unsigned char* const d = w.data() + dst;
    const unsigned char* const s = w.data() + src;
    Limb x = 0;
    Limb y = 0;
    for (int i = 0; i < n; ++i) {  // most significant word first
      std::uint16_t u;
      std::uint16_t v;
      std::memcpy(&u, d + 2 * i, 2);
      std::memcpy(&v, s + 2 * i, 2);
      x = x << 16 | u;
      y = y << 16 | v;
    }
    const Limb r = op == RunOp::kAdd ? x + y : x - y;
    Limb carry = op == RunOp::kAdd ? r < x : x < y;
    if (n < 4) carry = r >> (16 * n) & 1;
    for (int i = 0; i < n; ++i) {
      const auto word = static_cast<std::uint16_t>(r >> (16 * (n - 1 - i)));
      std::memcpy(d + 2 * i, &word, 2);
    }
    return static_cast<unsigned>(carry);
  }
  Limb* const a = scratch.dividend;
  Limb* const b = scratch.divisor;
  const int count = LimbCount(n);
  a[count - 1] = 0;
  b[count - 1] = 0;
  CopyReversedWords(reinterpret_cast<unsigned char*>(a), w.data() + dst, n);
  CopyReversedWords(reinterpret_cast<unsigned char*>(b), w.data() + src, n);
  const auto limbs = static_cast<std::size_t>(count);
  Limb carry = op == RunOp::kAdd ? kernels::Add(a, a, b, limbs) : kernels::Subtract(a, a, b, limbs);
  if (n % 4 != 0) carry = a[count - 1] >> (16 * (n % 4)) & 1;
  CopyReversedWords(w.data() + dst, reinterpret_cast<const unsigned char*>(a), n);
  return static_cast<unsigned>(carry);
}

// quotient := u div v (returns its limb count, at least 1), remainder := u mod v (vn limbs), by
// the classical normalised long division on 64-bit limbs. Top limbs of v that are 0 are dropped
// first; a v of value 0 gives quotient 0 and the low limbs of u as remainder. `quotient` holds
// at least un limbs; `normal_u` (un + 1 limbs) and `normal_v` (vn limbs) receive the
// normalised operands.
int Divide(const Limb* u, int un, const Limb* v, int vn, Limb* quotient, Limb* remainder,
           Limb* normal_u, Limb* normal_v);

}  // namespace arith::limbs
