// Test support for the Mersenne tester: a tester on a fresh wide module, residues placed in its
// buffer, an independent primality check, and a way to run the built program.
#pragma once

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "mersenne/lucas_lehmer.hpp"
#include "tests/arith/fixture.hpp"

namespace mersenne::testing {

// A wide module copy of its own with a tester on it, as the program has.
struct Bench {
  std::unique_ptr<arith::Module> module = arith::testing::FreshModule(arith::kWideBuild);
  LucasLehmer tester{*module};
};

// Puts `words` (most significant first, normal form) into the residue buffer as the residue.
inline void PlaceResidue(LucasLehmer& tester, const Words& words) {
  Storage& s = tester.storage();
  const std::size_t first = kLastElement - words.size();
  s.ResidueBuffer[first] = 0;
  for (std::size_t i = 0; i < words.size(); ++i) s.ResidueBuffer[first + 1 + i] = words[i];
  s.ResidueRecord.Operand1 = tester.module().Far(&s.ResidueBuffer[first]);
  s.ResidueRecord.Length1 = static_cast<std::uint16_t>(words.size());
}

// The exponents q with 2^q - 1 prime, as published, up to 11213: past every exponent the
// program can reach (it stops at 10064).
inline constexpr std::array<unsigned, 23> kMersenneExponents = {
    2,   3,   5,    7,    13,   17,   19,   31,   61,   89,   107,  127,
    521, 607, 1279, 2203, 2281, 3217, 4253, 4423, 9689, 9941, 11213};

inline bool IsMersenneExponent(unsigned q) {
  return std::find(kMersenneExponents.begin(), kMersenneExponents.end(), q) !=
         kMersenneExponents.end();
}

// Primality by trial division.
inline bool IsPrime(unsigned n) {
  if (n < 2) return false;
  for (unsigned d = 2; d * d <= n; ++d) {
    if (n % d == 0) return false;
  }
  return true;
}

}  // namespace mersenne::testing
