// CONB: a number to decimal text that ends at a given byte.
#include <algorithm>

#include "arith/arith.hpp"
#include "arith/constants.hpp"

namespace arith {

// CONB (end, number) -> (first digit, digit count + 1).
//
// Writes: the byte 0 at `end` and the digits, most significant first, in the bytes just
// before it; nothing before the first digit. The number's storage is consumed (each quotient
// is copied to the number's place); the quotient area serves as scratch.
// Caller owes: room for the digits before `end` (a W-word value has at most 155 digits for
// W = 32); the number's storage apart from the quotient area.
// Result: the first digit's offset, and the text length with its zero byte counted.
//
// The divisor is the module's own ten, not the window's copy, which a request may have changed
// or placed the number on. A number of n words has at most 5n digits; a number whose storage
// overlaps the quotient area need not shrink by ten at each step, and its text ends there.
Num Module::Conb(std::uint16_t end, Num number) {
  Window& w = window_;
  w.SetByte(end, 0);
  std::uint16_t count = 1;
  std::uint16_t position = end;
  for (int digits_left = 5 * std::max<int>(number.length, 1); digits_left > 0; --digits_left) {
    const DivResult division = DivideByWord(number, constant::kTen, ten_);
    position = static_cast<std::uint16_t>(position - 1);
    w.SetByte(position, static_cast<std::uint8_t>(w.NumWord(division.remainder.offset, 1) + '0'));
    ++count;
    w.SetWord(scalar::kResultLength, count);
    const Num q = division.quotient;
    if (q.length == 1 && w.NumWord(q.offset, 1) == 0) break;
    for (int i = 0; i <= q.length; ++i) w.SetNumWord(number.offset, i, w.NumWord(q.offset, i));
    number.length = q.length;
  }
  return {position, count};
}

}  // namespace arith
