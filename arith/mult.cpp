// MULT: the product of two numbers, right-aligned at the end of the product area.
#include "arith/arith.hpp"
#include "arith/kernels/kernels.hpp"
#include "arith/limbs.hpp"

namespace arith {
namespace {

// Working storage for the widest build's operands and product (a product has at most
// 2 * 630 - 1 words), on the stack of the request: about 7.6 KB, never cleared.
constexpr int kProductLimbs = limbs::LimbCount(2 * kWideBuild.words);

// product[0 .. an + bn) := left[0 .. an) * right[0 .. bn), or left squared when `square` (then
// bn = an and right is not read), by the multiplication kernels. Returns an + bn.
int MultiplyLimbs(limbs::Limb* product, const limbs::Limb* left, int an, const limbs::Limb* right,
                  int bn, bool square) {
  if (an <= 2 && bn <= 2) {
    // Up to two limbs each, the commonest size in the programs' requests: the row products in
    // 128-bit arithmetic, without the kernels' choice of leaf and algorithm. Against the
    // kernels: LucasLehmer::Test at q = 127 1.08x (whole runs of the loop alone, paired). The
    // first row reads the limbs it adds to, the others only limbs the rows before wrote: four
    // limbs cleared at a fixed size (two wide stores) rather than a call to memset for the
    // length, 1.02-1.03x there.
    const limbs::Limb* const v = square ? left : right;
    for (int i = 0; i < 4; ++i) product[i] = 0;
    for (int i = 0; i < an; ++i) {
      limbs::Limb carry = 0;
      for (int j = 0; j < bn; ++j) {
        const limbs::Wide t = static_cast<limbs::Wide>(left[i]) * v[j] + product[i + j] + carry;
        product[i + j] = static_cast<limbs::Limb>(t);
        carry = static_cast<limbs::Limb>(t >> 64);
      }
      product[i + bn] = carry;
    }
    return an + bn;
  }
  namespace k = kernels;
  const auto un = static_cast<std::size_t>(an);
  const auto vn = static_cast<std::size_t>(bn);
  if (square) {
    k::Square(product, left, un);
  } else if (un >= vn) {
    k::Multiply(product, left, un, right, vn);
  } else {
    k::Multiply(product, right, vn, left, un);
  }
  return an + bn;
}

}  // namespace

// MULT (a, b) -> the product, in the product area, valid until the next ArithCall.
//
// Reads: both operands (nothing of theirs is written; the same storage may be given twice).
// Writes: the n + 1 words from the product's word 0, n = length 1 + length 2, to the product
// area's last word: cleared, then the product, right-aligned. (Word 0 and the words of a zero
// product are written as 0; the product's words are written once, with their final values.)
// Caller owes: 1. both operands in normal form (an operand whose word 1 is 0 counts as zero);
// 2. lengths of at least 1; 3. neither operand in the product area. A product of more than
// 2W - 1 words cannot be placed and ends the process with the size message.
// Result: normal form, n or n - 1 words; zero is the area's last word with length 1.
Num Module::Mult(Num a, Num b) {
  Window& w = window_;
  // Summed in full width: two lengths whose 16-bit sum wraps are refused like any other
  // product too long for the area.
  const int sum = a.length + b.length;
  if (a.length == 0 || b.length == 0 || sum > 2 * words() - 1) SizeFatal();
  const auto n = static_cast<std::uint16_t>(sum);
  const std::uint16_t end = ProductEnd();
  const std::uint16_t base = Window::At(end, -n);

  if (w.NumWord(a.offset, 1) == 0 || w.NumWord(b.offset, 1) == 0) {
    for (int i = 0; i <= n; ++i) w.SetNumWord(base, i, 0);
    return {Window::At(end, -1), 1};
  }
  // Both operands are read in full before the first word of the product area is written.
  limbs::Limb left[kProductLimbs];
  limbs::Limb right[kProductLimbs];
  limbs::Limb product[kProductLimbs + 1];
  const int an = limbs::Load(w, a.offset, a.length, left);
  const bool square = a == b;
  const int bn = square ? an : limbs::Load(w, b.offset, b.length, right);
  const int product_limbs = MultiplyLimbs(product, left, an, right, bn, square);
  w.SetNumWord(base, 0, 0);
  limbs::Store(w, base, n, product, product_limbs);
  if (w.NumWord(base, 1) == 0) return {Window::At(base, 1), static_cast<std::uint16_t>(n - 1)};
  return {base, n};
}

}  // namespace arith
