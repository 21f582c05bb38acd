// MULT: the product of two numbers, right-aligned at the end of the product area.
#include "arith/arith.hpp"
#include "arith/limbs.hpp"

namespace arith {
namespace limbs {

void Multiply(const Limb* a, int an, const Limb* b, int bn, bool square, Limb* product) {
  for (int k = 0; k < an + bn; ++k) product[k] = 0;
  if (square) {
    // Cross products once, doubled, then the diagonal.
    const auto n = static_cast<std::size_t>(an);
    for (std::size_t i = 0; i < n; ++i) {
      Limb carry = 0;
      for (std::size_t j = i + 1; j < n; ++j) {
        const Wide t = static_cast<Wide>(a[i]) * a[j] + product[i + j] + carry;
        product[i + j] = static_cast<Limb>(t);
        carry = static_cast<Limb>(t >> 64);
      }
      product[i + n] = carry;
    }
    Limb top = 0;
    for (std::size_t k = 0; k < 2 * n; ++k) {
      const Limb next = product[k] >> 63;
      product[k] = product[k] << 1 | top;
      top = next;
    }
    Limb carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
      Wide t = static_cast<Wide>(a[i]) * a[i] + product[2 * i] + carry;
      product[2 * i] = static_cast<Limb>(t);
      t = (t >> 64) + product[2 * i + 1];
      product[2 * i + 1] = static_cast<Limb>(t);
      carry = static_cast<Limb>(t >> 64);
    }
    return;
  }
  for (int i = 0; i < bn; ++i) {
    Limb carry = 0;
    for (int j = 0; j < an; ++j) {
      const Wide t = static_cast<Wide>(a[j]) * b[i] + product[i + j] + carry;
      product[i + j] = static_cast<Limb>(t);
      carry = static_cast<Limb>(t >> 64);
    }
    product[i + an] = carry;
  }
}

}  // namespace limbs
namespace {

// Working storage for the widest build's operands and product: a product has at most
// 2 * 630 - 1 words.
constexpr int kProductLimbs = limbs::LimbCount(2 * kWideBuild.words);
limbs::Limb left[kProductLimbs];
limbs::Limb right[kProductLimbs];
limbs::Limb product[kProductLimbs + 1];

}  // namespace

// MULT (a, b) -> the product, in the product area, valid until the next ArithCall.
//
// Reads: both operands (nothing of theirs is written; the same storage may be given twice).
// Writes: the n + 1 words from the product's word 0, n = length 1 + length 2, to the product
// area's last word: cleared, then the product, right-aligned.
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

  const bool zero = w.NumWord(a.offset, 1) == 0 || w.NumWord(b.offset, 1) == 0;
  int product_limbs = 0;
  if (!zero) {
    const int an = limbs::Load(w, a.offset, a.length, left);
    const bool square = a == b;
    const int bn = square ? an : limbs::Load(w, b.offset, b.length, right);
    limbs::Multiply(left, an, square ? left : right, bn, square, product);
    product_limbs = an + bn;
  }
  for (int i = 0; i <= n; ++i) w.SetNumWord(base, i, 0);
  if (zero) return {Window::At(end, -1), 1};
  limbs::Store(w, base, n, product, product_limbs);
  if (w.NumWord(base, 1) == 0) return {Window::At(base, 1), static_cast<std::uint16_t>(n - 1)};
  return {base, n};
}

}  // namespace arith
