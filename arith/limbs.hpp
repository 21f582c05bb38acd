// Wide-limb working form of window numbers, for routines that compute inside with 64-bit limbs
// and write back exactly the words the word-by-word method would.
#pragma once

#include <cstdint>

#include "arith/arith.hpp"

namespace arith::limbs {

__extension__ typedef unsigned __int128 Wide;
using Limb = std::uint64_t;

// The longest operand a request can name (a 16-bit length); working storage sized by kMaxLimbs
// holds any operand, so no request is read short.
inline constexpr int kMaxWords = 0xFFFF;
inline constexpr int kMaxLimbs = (kMaxWords + 3) / 4 + 1;

// Limbs that hold n words.
constexpr int LimbCount(int n) { return (n + 3) / 4; }

// Magnitude words 1..n of the number at `base` as little-endian 64-bit limbs in out[0 ..
// LimbCount(n) - 1]; returns that count.
inline int Load(const Window& w, std::uint16_t base, int n, Limb* out) {
  const int count = LimbCount(n);
  for (int i = 0; i < count; ++i) out[i] = 0;
  for (int k = 0; k < n; ++k) {  // k counts words from the least significant
    out[k / 4] |= static_cast<Limb>(w.NumWord(base, n - k)) << (16 * (k % 4));
  }
  return count;
}

// Stores the low n words of value[0 .. count - 1] (limbs beyond count read as 0) as magnitude
// words 1..n of the number at `base`.
inline void Store(Window& w, std::uint16_t base, int n, const Limb* value, int count) {
  for (int k = 0; k < n; ++k) {
    const int limb = k / 4;
    const Limb v = limb < count ? value[limb] : 0;
    w.SetNumWord(base, n - k, static_cast<std::uint16_t>(v >> (16 * (k % 4))));
  }
}

// product[0 .. an + bn - 1] := a * b (schoolbook; squares take the symmetric shortcut).
void Multiply(const Limb* a, int an, const Limb* b, int bn, bool square, Limb* product);

// quotient := u div v (returns its limb count, at least 1), remainder := u mod v (vn limbs), by
// the classical normalised long division on 64-bit limbs. Top limbs of v that are 0 are dropped
// first; a v of value 0 gives quotient 0 and the low limbs of u as remainder. `quotient` holds
// at least un limbs.
int Divide(const Limb* u, int un, const Limb* v, int vn, Limb* quotient, Limb* remainder);

}  // namespace arith::limbs
