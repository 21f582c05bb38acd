// CONB: a number to decimal text that ends at a given byte.
#include "arith/arith.hpp"

namespace arith {

// CONB (end, number) -> (first digit, digit count + 1).
//
// Writes: the byte 0 at `end` and the digits, most significant first, in the bytes just
// before it; nothing before the first digit. The number's storage is consumed (each quotient
// is copied to the number's place); the quotient area serves as scratch.
// Caller owes: room for the digits before `end` (a W-word value has at most 155 digits for
// W = 32).
// Result: the first digit's offset, and the text length with its zero byte counted.
Num Module::Conb(std::uint16_t end, Num number) {
  Window& w = window_;
  w.SetByte(end, 0);
  std::uint16_t count = 1;
  std::uint16_t position = end;
  const Num ten{ten_, 1};
  while (true) {
    const DivResult division = Divi(number, ten);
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
