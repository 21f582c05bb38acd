// The Lucas-Lehmer table of mersenne with GMP: the program's exponent ranges, the same three
// probable-prime trials on each odd q (the module's generator of bases), and for a prime q the
// same iteration: s := s^2 - 2 from s = 4, q - 2 times, folded modulo M = 2^q - 1 without
// division (high part shifted down by q and added to the low q bits; a sum that reaches 2^q
// loses bit q and gains 1), so the residue stays between 1 and M and M stands for zero.
// Prints the three lists instead of drawing the screen:
//   A: odd exponents that are not prime
//   B: exponents q with 2^q - 1 prime
//   C: prime exponents q with 2^q - 1 not prime
// and the first prime exponent too large for the program's buffers.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "bench/programs/gmp_forms.hpp"
#include "mersenne/lucas_lehmer.hpp"
#include "mersenne/search.hpp"

namespace {

// The program's own table and buffer limit, so that both sides do the same work.
using mersenne::ExponentRange;
using mersenne::kExponentRanges;
using mersenne::kLargestExponent;

// True exactly when 2^q - 1 is prime (q odd, at least 3).
bool LucasLehmer(unsigned q, mpz_class& s, mpz_class& high) {
  s = 4;
  for (unsigned i = 3; i <= q; ++i) {
    if (s == 1) return false;  // 1^2 - 2 is negative; the recurrence never leaves -1 again
    mpz_mul(s.get_mpz_t(), s.get_mpz_t(), s.get_mpz_t());
    s -= 2;
    mpz_tdiv_q_2exp(high.get_mpz_t(), s.get_mpz_t(), q);
    mpz_tdiv_r_2exp(s.get_mpz_t(), s.get_mpz_t(), q);
    s += high;
    if (mpz_tstbit(s.get_mpz_t(), q)) {
      mpz_clrbit(s.get_mpz_t(), q);
      s += 1;
    }
  }
  // The residue is M itself: q bits, all set.
  return mpz_sizeinbase(s.get_mpz_t(), 2) == q && mpz_popcount(s.get_mpz_t()) == q;
}

}  // namespace

int main() {
  gmpform::ProbablePrime prob;
  std::string lists[3] = {"A:", "B:", "C:"};
  std::string too_large;
  mpz_class exponent, s, high;
  for (const ExponentRange& range : kExponentRanges) {
    if (!too_large.empty()) break;
    for (unsigned q = range.start; q <= range.end; q += 2) {
      exponent = q;
      bool prime = true;
      for (int trial = 0; trial < 3; ++trial) {
        if (!prob.Trial(exponent)) prime = false;
      }
      std::string* list = &lists[0];
      if (prime && q > kLargestExponent) {
        too_large = std::to_string(q);
        break;
      }
      if (prime) list = &lists[LucasLehmer(q, s, high) ? 1 : 2];
      list->push_back(' ');
      list->append(std::to_string(q));
    }
  }
  for (const std::string& list : lists) std::printf("%s\n", list.c_str());
  std::printf("too large: %s\n", too_large.c_str());
  return 0;
}
