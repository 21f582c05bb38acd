// primegen with GMP: the odd numbers from 50,001 to 133,073, three probable-prime trials each
// with the module's generator of bases, every number that passes all three as one line (CR LF)
// in "PRIMESOUT.FIL" and on standard output. Writes the program's bytes.
#include <cstdint>

#include "bench/programs/gmp_forms.hpp"

int main() {
  constexpr std::int32_t kFirstCandidate = 50001;
  constexpr std::int32_t kLastIndex = 41536;  // candidate 133073
  constexpr int kTrials = 3;

  gmpform::LineSink file("PRIMESOUT.FIL");
  gmpform::LineSink console;
  gmpform::ProbablePrime prob;
  mpz_class n = kFirstCandidate;
  for (std::int32_t i = 0; i <= kLastIndex; ++i) {
    bool prime = true;
    for (int trial = 0; trial < kTrials; ++trial) {
      if (!prob.Trial(n)) prime = false;  // all three trials are made, as the program does
    }
    if (prime) {
      file.Int(2 * i + kFirstCandidate).End();
      console.Int(2 * i + kFirstCandidate).End();
    }
    n += 2;
  }
  return 0;
}
