// Wide-limb working form of window numbers, for routines that compute inside with 64-bit limbs
// and write back exactly the words the word-by-word method would.
#pragma once

#include <cstdint>
#include <vector>

#include "arith/arith.hpp"

namespace arith::limbs {

__extension__ typedef unsigned __int128 Wide;
using Limb = std::uint64_t;

// Magnitude words 1..n of the number at `base` as little-endian 64-bit limbs.
inline void Load(const Window& w, std::uint16_t base, int n, std::vector<Limb>& out) {
  out.assign(static_cast<std::size_t>((n + 3) / 4), 0);
  for (int k = 0; k < n; ++k) {  // k counts words from the least significant
    out[static_cast<std::size_t>(k / 4)] |= static_cast<Limb>(w.NumWord(base, n - k))
                                            << (16 * (k % 4));
  }
}

// Stores the low n words of `value` as magnitude words 1..n of the number at `base`.
inline void Store(Window& w, std::uint16_t base, int n, const std::vector<Limb>& value) {
  for (int k = 0; k < n; ++k) {
    const std::size_t limb = static_cast<std::size_t>(k / 4);
    const Limb v = limb < value.size() ? value[limb] : 0;
    w.SetNumWord(base, n - k, static_cast<std::uint16_t>(v >> (16 * (k % 4))));
  }
}

// product := a * b (schoolbook; squares take the symmetric shortcut).
void Multiply(const std::vector<Limb>& a, const std::vector<Limb>& b, bool square,
              std::vector<Limb>& product);

// quotient := u div v, remainder := u mod v (as many limbs as v), by the classical normalised
// long division on 64-bit limbs. Top limbs of v that are 0 are dropped first; a v of value 0
// gives quotient 0 and the low limbs of u as remainder.
void Divide(const std::vector<Limb>& u, const std::vector<Limb>& v, std::vector<Limb>& quotient,
            std::vector<Limb>& remainder);

}  // namespace arith::limbs
