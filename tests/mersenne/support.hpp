// Test support for the Mersenne tester: a tester on a fresh wide module, residues placed in its
// buffer, an independent primality check, and a way to run the built program.
#pragma once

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

// Primality by trial division.
inline bool IsPrime(unsigned n) {
  if (n < 2) return false;
  for (unsigned d = 2; d * d <= n; ++d) {
    if (n % d == 0) return false;
  }
  return true;
}

}  // namespace mersenne::testing
