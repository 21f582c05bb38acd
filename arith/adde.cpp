// ADDE: operand 1 := operand 1 + operand 2, in operand 1's storage.
#include "arith/arith.hpp"
#include "arith/limbs.hpp"

namespace arith {
namespace {

// Adds addend words len..1 into words shift + len .. shift + 1 of the number at `base`, from
// the least significant word up, each word's carry going into the next; returns the carry out
// of the last. Runs that do not wrap and either do not meet or coincide are added in place,
// many words at a time (limbs::CombineRuns); any other pair word by word, reading each word just
// before it is written, as the routine's word loop does.
unsigned AddAddend(Window& w, std::uint16_t base, int shift, Num addend) {
  const int len = addend.length;
  const std::uint16_t dst = Window::At(base, shift + 1);
  const std::uint16_t src = Window::At(addend.offset, 1);
  if (limbs::RunFits(dst, 2L * len) && limbs::RunFits(src, 2L * len) &&
      limbs::DisjointOrSame(dst, src, 2 * len)) {
    return limbs::CombineRuns<limbs::RunOp::kAdd>(w, dst, src, len);
  }
  unsigned carry = 0;
  for (int j = len; j >= 1; --j) {
    const unsigned sum = w.NumWord(base, shift + j) + w.NumWord(addend.offset, j) + carry;
    w.SetNumWord(base, shift + j, static_cast<std::uint16_t>(sum));
    carry = sum >> 16;
  }
  return carry;
}

}  // namespace

// ADDE (augend, addend) -> the sum, in the augend's storage.
//
// Reads: both operands. Writes: the augend's words from the least significant up to where
// the carry stops; both scratch words (set to 0 first, so the addend's storage must be
// writable); growth room in front of the augend's word 0.
// Caller owes: 1. lengths of at least 1 and below 32768; 2. (length 2 - length 1, where
// positive) + 1 free words in front of the augend's word 0.
// Result: normal form when the longer operand is (for equal lengths, either); least
// significant word at the augend's; word 0 is 0. A shorter augend is first extended at its
// front with zero words; a final carry adds one more word of value 1. The operands may be the
// same storage with the same length (the number is doubled).
Num Module::Adde(Num augend, Num addend) {
  Window& w = window_;
  std::uint16_t base = augend.offset;
  std::uint16_t length = augend.length;
  if (static_cast<std::int16_t>(addend.length) > static_cast<std::int16_t>(length)) {
    const int extra = addend.length - length;
    base = Window::At(base, -extra);
    length = addend.length;
    for (int i = 1; i <= extra; ++i) w.SetNumWord(base, i, 0);
  }
  w.SetNumWord(base, 0, 0);
  w.SetNumWord(addend.offset, 0, 0);

  const int shift = length - addend.length;  // augend word index = shift + addend word index
  unsigned carry = AddAddend(w, base, shift, addend);
  // Propagate into the more significant words; word 0 is 0 and takes the last carry. Only a
  // request with a negative length difference could start below word 0; it is bounded there.
  for (int i = shift; carry != 0 && i >= 0; --i) {
    const auto word = static_cast<std::uint16_t>(w.NumWord(base, i) + 1);
    w.SetNumWord(base, i, word);
    carry = word == 0;
  }
  if (w.NumWord(base, 0) != 0) {
    base = Window::At(base, -1);
    ++length;
  }
  w.SetNumWord(base, 0, 0);
  w.SetWord(scalar::kResultLength, length);
  return {base, length};
}

}  // namespace arith
