// What the short division keeps in its module between requests: the reciprocals of the one-word
// divisors it has met, and the record fields of the last DIVI request it took whole with what
// its checks found for them. Apart from the division itself (arith/short_division.hpp) so that
// the module's own header can hold it by value; owned by the Module, so modules in different
// threads never share it.
#pragma once

#include <array>
#include <cstdint>

namespace arith::short_division {

// A one-word divisor d (not 0) with its reciprocal floor((2^64 - 1) / d), by which a value below
// 2^64 is divided with two multiplications (SplitValue in arith/short_division.hpp).
struct WordDivisor {
  std::uint64_t reciprocal = 0;
  std::uint16_t divisor = 0;  // 0: no divisor yet
};

constexpr WordDivisor WordDivisorOf(std::uint16_t d) { return {~std::uint64_t{0} / d, d}; }

// The reciprocals of the divisors met so far, one slot for each value of a divisor's low 11
// bits: the factoring program's base primes (below 2048 with the bundled prime list) each keep a
// slot of their own. A divisor not in its slot takes the slot, with one division.
class WordDivisors {
 public:
  // The divisor d (not 0) with its reciprocal.
  [[gnu::always_inline]] const WordDivisor& For(std::uint16_t d) {
    WordDivisor& slot = slots_[d & (kSlots - 1)];
    if (slot.divisor != d) [[unlikely]]
      slot = WordDivisorOf(d);
    return slot;
  }

 private:
  static constexpr unsigned kSlots = 2048;
  std::array<WordDivisor, kSlots> slots_{};
};

// The fields of the last request record that the whole DIVI request on the short path
// (DivideRequest) took, as the program gave them, and what its checks derived from them. The
// checks depend on nothing else (the quotient area's place is fixed for a module), so a request
// with the same fields passes them again and needs none of them repeated.
struct DivisionShape {
  // The scalars' first four words as the request leaves them: the record's far address (packed,
  // in the low half), then the displacements of operands 1 and 2.
  std::uint64_t scalars = 0;
  std::uint32_t far1 = 0;  // operand 1's field, packed
  std::uint32_t far2 = 0;  // operand 2's field, packed
  // The dividend's length with bit 16 set, as the key compares it; 0 before any request, which
  // no key equals.
  std::uint32_t length_key = 0;
  std::uint32_t remainder = 0;  // operand 2's field after the division
  std::uint16_t record = 0;     // window offsets: the record, the dividend, the divisor and
  std::uint16_t dividend = 0;   // the quotient's word 0
  std::uint16_t divisor = 0;
  std::uint16_t quotient = 0;
};

}  // namespace arith::short_division
