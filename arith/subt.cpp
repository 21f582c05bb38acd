// SUBT: operand 1 := operand 1 - operand 2, in operand 1's storage.
#include "arith/arith.hpp"
#include "arith/limbs.hpp"

namespace arith {
namespace {

// Subtracts subtrahend words len..1 from minuend words shift + len .. shift + 1, from the
// least significant word up, each word's borrow going into the next; returns the borrow out of
// the last. Runs that do not wrap and either do not meet or coincide go in place, many words at a
// time (limbs::CombineRuns); any other pair word by word, as the routine's word loop does.
unsigned SubtractSubtrahend(Window& w, Num minuend, int shift, Num subtrahend) {
  const int len = subtrahend.length;
  const std::uint16_t dst = Window::At(minuend.offset, shift + 1);
  const std::uint16_t src = Window::At(subtrahend.offset, 1);
  if (limbs::RunFits(dst, 2L * len) && limbs::RunFits(src, 2L * len) &&
      limbs::DisjointOrSame(dst, src, 2 * len)) {
    return limbs::CombineRuns<limbs::RunOp::kSubtract>(w, dst, src, len);
  }
  unsigned borrow = 0;
  for (int j = len; j >= 1; --j) {
    const unsigned a = w.NumWord(minuend.offset, shift + j);
    const unsigned b = w.NumWord(subtrahend.offset, j) + borrow;
    w.SetNumWord(minuend.offset, shift + j, static_cast<std::uint16_t>(a - b));
    borrow = a < b;
  }
  return borrow;
}

}  // namespace

// SUBT (minuend, subtrahend) -> the difference, in normal form, in the minuend's storage.
//
// Reads: both operands. Writes: the minuend's words from the least significant up to where the
// borrow stops; both scratch words (set to 0 first).
// Caller owes: 1. lengths of at least 1; 2. minuend >= subtrahend and length 1 >= length 2.
// Result: leading zero words dropped (the result starts later); zero is one word, the
// minuend's last. A request with length 2 above length 1, or a length of 0, is refused: the
// minuend is returned as it was and nothing is written. A smaller minuend gives a
// meaningless difference; the borrow stops at the minuend's word 0.
Num Module::Subt(Num minuend, Num subtrahend) {
  if (minuend.length == 0 || subtrahend.length == 0 || subtrahend.length > minuend.length) {
    return minuend;
  }
  Window& w = window_;
  w.SetNumWord(subtrahend.offset, 0, 0);
  w.SetNumWord(minuend.offset, 0, 0);

  const int shift = minuend.length - subtrahend.length;
  unsigned borrow = SubtractSubtrahend(w, minuend, shift, subtrahend);
  for (int i = shift; borrow != 0 && i >= 0; --i) {
    const std::uint16_t word = w.NumWord(minuend.offset, i);
    w.SetNumWord(minuend.offset, i, static_cast<std::uint16_t>(word - 1));
    borrow = word == 0;
  }

  std::uint16_t base = minuend.offset;
  std::uint16_t length = minuend.length;
  while (length > 0 && w.NumWord(base, 1) == 0) {
    base = Window::At(base, 1);
    --length;
  }
  if (length == 0) {
    base = Window::At(base, -1);
    length = 1;
  }
  return {base, length};
}

}  // namespace arith
