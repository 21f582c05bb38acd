// SHIF: a number times 2^k (0 <= k <= 15), in place.
#include "arith/arith.hpp"

namespace arith {

// SHIF (number, multiplier) -> number * multiplier, in the number's storage.
//
// Reads and writes: word 0 and every magnitude word of the number. When the number grows, the
// word in front of word 0 becomes the result's word 0 without being written.
// Caller owes: 1. length of at least 1; 2. multiplier = 2^k with 0 <= k <= 15 (with another
// multiplier the dropped carries make the result wrong); 3. one free word in front of word 0.
// Result: normal form when the number is; one word longer when the top bits overflow.
Num Module::Shif(Num number, std::uint16_t multiplier) {
  Window& w = window_;
  w.SetNumWord(number.offset, 0, 0);
  for (int i = 1; i <= number.length; ++i) {
    const std::uint32_t t = static_cast<std::uint32_t>(w.NumWord(number.offset, i)) * multiplier;
    w.SetNumWord(number.offset, i - 1,
                 static_cast<std::uint16_t>(w.NumWord(number.offset, i - 1) + (t >> 16)));
    w.SetNumWord(number.offset, i, static_cast<std::uint16_t>(t));
  }
  if (w.NumWord(number.offset, 0) != 0) {
    return {Window::At(number.offset, -1), static_cast<std::uint16_t>(number.length + 1)};
  }
  return number;
}

}  // namespace arith
