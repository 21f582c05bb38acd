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
#include <x86intrin.h>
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
// stored most significant first (the window's order) becomes the limb's value, and back. On
// x86-64 one SSE2 word shuffle, against the rotation and two masked shifts:
// lucas_lehmer_bench q = 61 and 127 1.05-1.06x, factor_steps_bench 1.03-1.04x (taskset -c 7,
// the two builds in turn).
inline Limb ReverseWords(Limb v) {
#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
  return static_cast<Limb>(
      _mm_cvtsi128_si64(_mm_shufflelo_epi16(_mm_cvtsi64_si128(static_cast<long long>(v)), 0x1B)));
#else
  v = v << 32 | v >> 32;
  return (v & 0x0000FFFF0000FFFFull) << 16 | (v >> 16 & 0x0000FFFF0000FFFFull);
#endif
}

#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
// The eight 16-bit words of v in the opposite order, by three SSE2 shuffles (the two halves
// swapped, then the four words of each half reversed): eight words as stored most significant
// first become two limbs, the less significant in the low half, and back.
inline __m128i ReverseEightWords(__m128i v) {
  v = _mm_shuffle_epi32(v, 0x4E);
  v = _mm_shufflelo_epi16(v, 0x1B);
  return _mm_shufflehi_epi16(v, 0x1B);
}
#endif

// dst word k := src word words - 1 - k, for k < words (words stored low byte first; the runs
// do not overlap). On x86-64 eight words at a time (ReverseEightWords); then four at a time as
// one 64-bit value; the rest one by one.
inline void CopyReversedWords(unsigned char* dst, const unsigned char* src, int words) {
  int k = 0;
#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
  for (; k + 8 <= words; k += 8) {
    const __m128i v = _mm_loadu_si128(
        reinterpret_cast<const __m128i*>(src + 2 * static_cast<std::size_t>(words - 8 - k)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * static_cast<std::size_t>(k)),
                     ReverseEightWords(v));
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
  if (n > stored) std::memset(first, 0, 2 * static_cast<std::size_t>(n - stored));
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

// (carry, x + y + carry) for kAdd, (borrow, x - y - borrow) for kSubtract: one step of an add
// (subtract) chain on limbs; the carry is 0 or 1.
enum class RunOp { kAdd, kSubtract };
template <RunOp op>
inline Limb ChainStep(unsigned char& carry, Limb x, Limb y) {
#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
  unsigned long long out;
  carry = op == RunOp::kAdd ? _addcarry_u64(carry, x, y, &out) : _subborrow_u64(carry, x, y, &out);
  return out;
#else
  const Wide t =
      op == RunOp::kAdd ? static_cast<Wide>(x) + y + carry : static_cast<Wide>(x) - y - carry;
  carry = static_cast<unsigned char>(static_cast<Limb>(t >> 64) & 1);
  return static_cast<Limb>(t);
#endif
}

// The run of n words from byte `dst` gets the run of n words from byte `src` added
// (kSubtract: subtracted) as numbers stored most significant word first; returns the carry
// (borrow) out of the most significant word. In place, in one pass from the least significant
// end: on x86-64 sixteen and then eight words at a time (each 16-byte piece of both runs
// loaded, its words reversed into two limbs by three SSE2 shuffles, the limbs combined in the
// chain, reversed back and stored), then four words at a time as one 64-bit value, and the
// n mod 4 most significant words combined in a register. Each piece of both runs is read before
// it is written and none is read again, so the words written are those of the word-by-word
// loop, for runs that do not meet and for one run given twice.
// Caller owes: both runs inside the window, not wrapping, and DisjointOrSame. n may be 0.
template <RunOp op>
unsigned CombineRuns(Window& w, std::uint16_t dst, std::uint16_t src, int n) {
  unsigned char* const d = w.data() + dst;
  const unsigned char* const s = w.data() + src;
  const auto at = [](int k) { return 2 * static_cast<std::size_t>(k); };
  unsigned char carry = 0;
  int k = n;  // words k .. n - 1 are done
#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
  // Eight words at p as two limbs (the less significant in the low half), and back.
  const auto limbs_of = [](const unsigned char* p) {
    return ReverseEightWords(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  };
  const auto low = [](__m128i v) { return static_cast<Limb>(_mm_cvtsi128_si64(v)); };
  const auto high = [](__m128i v) {
    return static_cast<Limb>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
  };
  const auto store = [](unsigned char* p, Limb lo, Limb hi) {
    const __m128i v = _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(lo)),
                                         _mm_cvtsi64_si128(static_cast<long long>(hi)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), ReverseEightWords(v));
  };
  for (; k >= 16; k -= 16) {
    const __m128i x0 = limbs_of(d + at(k - 8));
    const __m128i y0 = limbs_of(s + at(k - 8));
    const __m128i x1 = limbs_of(d + at(k - 16));
    const __m128i y1 = limbs_of(s + at(k - 16));
    const Limb r0 = ChainStep<op>(carry, low(x0), low(y0));
    const Limb r1 = ChainStep<op>(carry, high(x0), high(y0));
    const Limb r2 = ChainStep<op>(carry, low(x1), low(y1));
    const Limb r3 = ChainStep<op>(carry, high(x1), high(y1));
    store(d + at(k - 8), r0, r1);
    store(d + at(k - 16), r2, r3);
  }
  if (k >= 8) {
    const __m128i x = limbs_of(d + at(k - 8));
    const __m128i y = limbs_of(s + at(k - 8));
    const Limb r0 = ChainStep<op>(carry, low(x), low(y));
    const Limb r1 = ChainStep<op>(carry, high(x), high(y));
    store(d + at(k - 8), r0, r1);
    k -= 8;
  }
#endif
  for (; k >= 4; k -= 4) {
    Limb x;
    Limb y;
    std::memcpy(&x, d + at(k - 4), 8);
    std::memcpy(&y, s + at(k - 4), 8);
    const Limb r = ReverseWords(ChainStep<op>(carry, ReverseWords(x), ReverseWords(y)));
    std::memcpy(d + at(k - 4), &r, 8);
  }
  if (k == 0) return carry;
  // The top words, fewer than four: the bit above them is the carry out.
  Limb x = 0;
  Limb y = 0;
  for (int i = 0; i < k; ++i) {
    std::uint16_t u;
    std::uint16_t v;
    std::memcpy(&u, d + at(i), 2);
    std::memcpy(&v, s + at(i), 2);
    x = x << 16 | u;
    y = y << 16 | v;
  }
  const Limb r = ChainStep<op>(carry, x, y);
  for (int i = 0; i < k; ++i) {
    const auto word = static_cast<std::uint16_t>(r >> (16 * (k - 1 - i)));
    std::memcpy(d + at(i), &word, 2);
  }
  return static_cast<unsigned>(r >> (16 * k) & 1);
}

// quotient := u div v (returns its limb count, at least 1), remainder := u mod v (vn limbs), by
// the classical normalised long division on 64-bit limbs. Top limbs of v that are 0 are dropped
// first; a v of value 0 gives quotient 0 and the low limbs of u as remainder. `quotient` holds
// at least un limbs; `normal_u` (un + 1 limbs) and `normal_v` (vn limbs) receive the
// normalised operands.
int Divide(const Limb* u, int un, const Limb* v, int vn, Limb* quotient, Limb* remainder,
           Limb* normal_u, Limb* normal_v);

}  // namespace arith::limbs
