// What the path for small requests (arith/small_requests.hpp) keeps in its module between
// requests: for each of a few request records, what the checks found for it. Apart from the
// path itself so that the module's own header can hold it by value; owned by the Module, so
// modules in different threads never share it.
#pragma once

#include <array>
#include <cstdint>

namespace arith::small_requests {

// The routine a kept shape runs; kNone for a slot that holds no shape.
enum class Kind : std::uint8_t { kNone, kDivide, kLongDivide, kMultiply, kAdd, kSubtract, kShift };

// A request record as the program gave it (its far address and its fields: the key) and what
// the checks of the small path derived from it. The checks depend on nothing else (the
// module's layout is fixed), so a request with the same key passes them again and needs none
// of them repeated; only what depends on the operands' values (a divisor of 0, a multiplier
// other than a power of two) is looked at on every request.
struct Shape {
  std::uint32_t request = 0;  // the record's far address, packed
  std::uint32_t name = 0;     // the name, first character in the lowest byte
  std::uint32_t far1 = 0;     // operand 1's field, packed
  std::uint32_t far2 = 0;     // operand 2's field, packed
  std::uint16_t length1 = 0;
  std::uint16_t length2 = 0;
  Kind kind = Kind::kNone;
  // The shape's slot, and the slot of the request that followed it the last time: the
  // programs repeat their requests in the same order (the Lucas-Lehmer steps' MULT, SUBT, SHIF
  // and ADDE), so that shape is the one to compare first. Against the hashed slot alone:
  // lucas_lehmer_bench q = 61 1.25x (4.4-4.8x GMP's time before, 3.5-3.6x with it).
  std::uint8_t slot = 0;
  std::uint8_t next = 0;
  // Window offsets: the record, the operands as converted, and DIVI's quotient's word 0 (by
  // one word) or the quotient area's last word (by two words or more).
  std::uint16_t record = 0;
  std::uint16_t u = 0;
  std::uint16_t v = 0;
  std::uint16_t quotient = 0;
  std::uint16_t displacement1 = 0;
  // The scalars' first four words as the request leaves them: the record's far address, then
  // the displacements of operands 1 and 2.
  std::uint64_t scalars = 0;
  // Operand 2's field after the request: DIVI's remainder, named through operand 1's
  // paragraph; for the others the converted offset with the paragraph as given.
  std::uint32_t far2_after = 0;
  // DIVI's Operand1 and Operand2 after the request, Operand1's offset that of the quotient area's
  // last word (DivideRequest moves it back to the quotient's word 0).
  std::uint64_t operands_after = 0;
};

// The kept shapes: the last one a request took, at a fixed place, so that a run of requests
// with one record (the factoring program's trial divisions) finds it with no address to work
// out first; and two slots for each value of a hash of the name and the operand fields, so
// that the requests one step of a program repeats (the expansion's and the residue's
// products, sums, differences and divisions, the Lucas-Lehmer steps) each keep one of their
// own. A record whose two slots hold other shapes takes the one used less recently. Against
// the checks made for every request: factor on the semiprimes 2.4x, on the bundled examples
// 1.7x (farm-bench --vs, whole runs). Two slots a hash against one (whose collisions, with
// the long divisions kept too, had two of a step's requests take one slot by turns): factor on
// digits-26.fil 7% fewer instructions, on the semiprimes 3% fewer, on digits-30.fil the same
// (callgrind, factor --jobs 1).
struct Shapes {
  static constexpr unsigned kSlots = 128;
  // The first of the two slots (an even one).
  static constexpr unsigned SlotOf(std::uint32_t name, std::uint32_t far1, std::uint32_t far2) {
    return static_cast<std::uint32_t>((name ^ far1 ^ far2 << 7) * 0x9E3779B1u) >> 26 << 1;
  }
  Shape last;
  std::array<Shape, kSlots> slots{};
  // For each pair of slots, the one to take next (0 or 1): the one not used last.
  std::array<std::uint8_t, kSlots / 2> older{};
};

}  // namespace arith::small_requests
