// MULT: the product of two numbers, right-aligned at the end of the product area.
#include "arith/arith.hpp"
#include "arith/kernels/kernels.hpp"
#include "arith/limbs.hpp"
#include "arith/small_requests.hpp"

namespace arith {
namespace {

// Working storage for the widest build's operands and product (a product has at most
// 2 * 630 - 1 words), on the stack of the request: about 7.6 KB, never cleared.
constexpr int kProductLimbs = limbs::LimbCount(2 * kWideBuild.words);

// product[0 .. an + bn) := left[0 .. an) * right[0 .. bn), or left squared when `square` (then
// bn = an and right is not read), by the multiplication kernels. Returns an + bn.
int MultiplyLimbs(limbs::Limb* product, const limbs::Limb* left, int an, const limbs::Limb* right,
                  int bn, bool square) {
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

// Operands of up to eight words each (two limbs), the commonest size of the whole way's
// products (the Lucas-Lehmer residue of up to eight words): read straight from the window
// into registers, multiplied in 128-bit arithmetic, and the product's words stored straight
// from them, so that no limb goes through memory between the two conversions. The caller owes
// both operands inside the window, not wrapping, with 16 bytes from the window's start up to
// the end of each (what HalvesOf reads), and the product's n words (n <= 16) at `base` likewise.
// Returns the product's length, n or n - 1 (its word 1 is not zero; the word 0 is written 0).
// Against the limbs through the stack arrays and the 128-bit rows on them (which it replaces):
// MULT of two words squared 1.4x, of eight 1.02-1.05x (arith_bench BM_MultSquare, paired with
// BM_MultBaseline); the Lucas-Lehmer loop at q = 127 0.96-1.00 of its time, which is within
// what the code's placement alone moves it by from one build to the next.
std::uint16_t MultiplyInRegisters(unsigned char* b, Num x, Num y, std::uint16_t base, int n) {
  using limbs::Limb;
  using limbs::Wide;
  Limb x0, x1, y0, y1;
  small_requests::HalvesOf(b, x.offset, x.length, x0, x1);
  small_requests::HalvesOf(b, y.offset, y.length, y0, y1);
  const Wide low = static_cast<Wide>(x0) * y0;
  const Wide cross1 = static_cast<Wide>(x0) * y1;
  const Wide cross2 = static_cast<Wide>(x1) * y0;
  const Wide high = static_cast<Wide>(x1) * y1;
  const Wide middle = (low >> 64) + static_cast<Limb>(cross1) + static_cast<Limb>(cross2);
  const Wide upper = (middle >> 64) + (cross1 >> 64) + (cross2 >> 64) + static_cast<Limb>(high);
  const Limb p0 = static_cast<Limb>(low);
  const Limb p1 = static_cast<Limb>(middle);
  const Limb p2 = static_cast<Limb>(upper);
  const Limb p3 = static_cast<Limb>(high >> 64) + static_cast<Limb>(upper >> 64);
  short_division::Put16(b + base, 0);
  if (n <= 8) {
    small_requests::StoreWords(b, base, static_cast<unsigned>(n), p0, p1);
  } else {
    small_requests::StoreWords(b, static_cast<unsigned>(base + 2 * (n - 8)), 8, p0, p1);
    small_requests::StoreWords(b, base, static_cast<unsigned>(n - 8), p2, p3);
  }
  // Word 1 of the product, word n - 1 of the value counting from the least significant.
  const int top = n - 1;
  const Limb top_limb = top < 4 ? p0 : top < 8 ? p1 : top < 12 ? p2 : p3;
  const bool leading_zero = static_cast<std::uint16_t>(top_limb >> (16 * (top % 4))) == 0;
  return static_cast<std::uint16_t>(leading_zero ? n - 1 : n);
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
  const auto fits = [](Num x) {
    return x.length <= 8 && limbs::Contiguous(x.offset, x.length) &&
           x.offset + 2 * x.length + 2 >= 16;
  };
  if (fits(a) && fits(b)) {
    const std::uint16_t length = MultiplyInRegisters(w.data(), a, b, base, n);
    return {length == n ? base : Window::At(base, 1), length};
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
