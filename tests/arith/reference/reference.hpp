// Slow, plainly written forms of MULT, SHIF, DIVI, SUBT, ADDE, PROB and ArithCall that work on a
// private copy of a module's 64 KB window, word by word, exactly as the routines' algorithm steps
// read. They share no code with the module: the only things taken from a Module are its window
// bytes and the places of the product area, the quotient area, the test areas and the generator's
// two numbers. Random tests run the module's routine on the module and the reference form on the
// copy, then compare every byte of the two windows.
#pragma once

#include <array>
#include <cstdint>

#include "arith/arith.hpp"

namespace arith::reference {

// A number as (window offset of word 0, length in words).
struct Number {
  std::uint16_t offset = 0;
  std::uint16_t length = 0;
  friend bool operator==(const Number&, const Number&) = default;
};

struct Division {
  Number quotient;
  Number remainder;
};

// How often the rarely taken paths of the long division ran.
struct PathCounts {
  long long long_divisions = 0;  // divisions with a divisor of two or more words
  long long corrected = 0;       // trial words lowered by the two-word test
  long long top_equal = 0;       // windows whose top word equals the divisor's word 1
  long long add_back = 0;        // windows that went negative and got the divisor back
};

class Machine {
 public:
  using Bytes = std::array<std::uint8_t, 65536>;

  // Copies the module's window and notes W and the two result areas.
  explicit Machine(const Module& module);

  // MULT: the product, right-aligned at the end of the product area.
  Number Mult(Number a, Number b);
  // SHIF: the number times `multiplier` (a power of two), in place.
  Number Shif(Number number, std::uint16_t multiplier);
  // DIVI: quotient in the quotient area, remainder in the dividend's storage.
  Division Divi(Number dividend, Number divisor);
  // SUBT and ADDE: the difference and the sum in operand 1's storage.
  Number Subt(Number minuend, Number subtrahend);
  Number Adde(Number augend, Number addend);
  // PROB: one strong probable-prime trial with the next base of the generator; 'P' or 'C'.
  char Prob(Number n);
  // ArithCall of the standard and wide builds for MULT, DIVI and PROB on a record that names
  // operands the module can address: the conversion, the routine and the write-back.
  std::uint32_t ArithCall(FarAddress request);

  const Bytes& bytes() const { return bytes_; }
  const PathCounts& counts() const { return counts_; }

  // Word access: two bytes, low byte first, the address wrapping at 64 KB.
  std::uint16_t Word(std::uint16_t address) const;
  void SetWord(std::uint16_t address, std::uint16_t value);
  // Word i of the number whose word 0 lies at `base`.
  std::uint16_t Get(std::uint16_t base, int i) const;
  void Put(std::uint16_t base, int i, std::uint16_t value);

 private:
  static std::uint16_t Address(std::uint16_t base, int i);

  Number MulMod(Number a, Number b, Number n, std::uint16_t area);

  Bytes bytes_{};
  int w_;                     // NumBufferWords
  std::uint16_t generator_;   // the generator state S, a two-word number
  std::uint16_t multiplier_;  // the generator's multiplier 65539, a two-word number
  std::uint16_t test_a_;      // PROB's two test areas
  std::uint16_t test_x_;
  std::uint16_t product_last_;    // the product area's last word
  std::uint16_t quotient_first_;  // the quotient area's first word
  std::uint16_t quotient_last_;   // the quotient area's last word
  PathCounts counts_;
};

}  // namespace arith::reference
