// PROB: one trial of the strong probable-prime test, with a base from the module's generator.
#include "arith/arith.hpp"

namespace arith {

// X := (a * b) mod n, copied right-aligned (with its word 0) into the test area `area`.
// A MULT into the product area, then a DIVI of the product there by n.
Num Module::MulMod(Num a, Num b, Num n, std::uint16_t area) {
  Window& w = window_;
  const Num product = Mult(a, b);
  const Num remainder = Divi(product, n).remainder;
  // Only an N that is zero in more than one word leaves a remainder (the all-ones block) too
  // long to be kept with its word 0 in a test area.
  if (remainder.length > words() - 1) SizeFatal();
  const Num placed{Window::At(area, words() - 1 - remainder.length), remainder.length};
  for (int i = 0; i <= remainder.length; ++i) {
    w.SetNumWord(placed.offset, i, w.NumWord(remainder.offset, i));
  }
  return placed;
}

// PROB (n) -> 'P' when n passes one strong probable-prime trial, 'C' when the trial proves it
// composite.
//
// 1. The generator S advances: S := S * 65539 mod 2^32 (a MULT of two two-word numbers); a new
//    S below 65536 gets the high word 0x7777.
// 2. The base: the product n * S without its last two words (its top word alone when the
//    product has two words); a base of 0 or 1 becomes 2.
// 3. The exponent scan over the bits of n, the lowest skipped, from the least significant up,
//    leaves X = a^d mod n (n - 1 = 2^t * d, d odd) and t = the trailing zero bits of n - 1.
// 4. X = 1: 'P'. Otherwise up to t - 1 squarings; X = n - 1 (found by SUBT of X from n in n's
//    own storage, then ADDE of X back) at any point: 'P'; else 'C'.
// Reads and writes: n keeps its value and place, its word 0 is set to 0; while the request
// runs its storage holds n shifted (DIVI's normalisation) and n - X. The product area, the
// quotient area and both test areas are overwritten.
// Caller owes: n in normal form, odd, of at most W - 2 words. n = 1 answers 'P'; n = 0
// answers 'C' (after the generator has advanced). An n of W - 1 words is tested as well (each
// reduction then has a quotient of W words, whose word 0 lies on the product's last word, read
// before it is written); a longer n, whose residues could not be kept in the test areas, ends
// the process with the size message.
char Module::Prob(Num n) {
  Window& w = window_;
  if (n.length > words() - 1) SizeFatal();
  // N's word 0 is 0 afterwards whatever the verdict. The reductions and the comparison with
  // N - 1 clear it on their way, but N = 1 passes at once, before any of them runs.
  w.SetNumWord(n.offset, 0, 0);
  // 1. Advance the generator.
  const Num state{generator_, 2};
  RestoreMultiplier();
  const Num next = Mult(state, {multiplier_, 2});
  const std::uint16_t product_end = ProductEnd();
  std::uint16_t high = w.Word(Window::At(product_end, -1));
  const std::uint16_t low = w.Word(product_end);
  if (next.length < 2 || high == 0) high = 0x7777;
  w.SetNumWord(generator_, 1, high);
  w.SetNumWord(generator_, 2, low);

  if (n.length == 1 && w.NumWord(n.offset, 1) == 0) return 'C';

  // 2. Draw the base into the first test area.
  const Num product = Mult(n, state);
  const int base_length = product.length >= 3 ? product.length - 2 : 1;
  Num a{Window::At(test_area_a_, words() - 1 - base_length),
        static_cast<std::uint16_t>(base_length)};
  for (int i = 1; i <= base_length; ++i) w.SetNumWord(a.offset, i, w.NumWord(product.offset, i));
  w.SetNumWord(a.offset, 0, 0);
  if (base_length == 1 && w.NumWord(a.offset, 1) <= 1) w.SetNumWord(a.offset, 1, 2);

  // 3. X := 1, t := 1, j := 0, flag set.
  Num x{Window::At(test_area_x_, words() - 2), 1};
  w.SetNumWord(x.offset, 0, 0);
  w.SetNumWord(x.offset, 1, 1);
  unsigned t = 1;
  bool leading = true;

  // 4. The exponent scan.
  for (int word = n.length; word >= 1; --word) {
    const std::uint16_t bits = w.NumWord(n.offset, word);
    for (int bit = word == n.length ? 1 : 0; bit < 16; ++bit) {
      if (word == 1 && (bits >> bit) == 0) break;
      if ((bits >> bit) & 1) {
        leading = false;
        x = MulMod(a, x, n, test_area_x_);
      }
      if (leading) {
        ++t;
      } else {
        a = MulMod(a, a, n, test_area_a_);
      }
    }
  }
  w.SetWord(scalar::kProbWord, static_cast<std::uint16_t>(t));

  // 5. X = 1 passes at once.
  if (x.length == 1 && w.NumWord(x.offset, 1) == 1) return 'P';
  // 6. Compare X with n - 1 in n's own storage, then square.
  for (unsigned j = 1;; ++j) {
    const Num difference = Subt(n, x);
    const bool minus_one = difference.length == 1 && w.NumWord(difference.offset, 1) == 1;
    Adde(difference, x);
    if (minus_one) return 'P';
    if (j == t) return 'C';
    x = MulMod(x, x, n, test_area_x_);
  }
}

}  // namespace arith
