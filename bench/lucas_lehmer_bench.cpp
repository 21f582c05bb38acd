// The Lucas-Lehmer loop of mersenne alone: one whole test of 2^q - 1 through the wide module
// (LucasLehmer::Test, every step a request through ArithCall), against the same loop done the
// plain way with GMP: s := s^2 - 2 by mpz_mul and mpz_sub_ui, then the fold modulo 2^q - 1 by
// shifts and masks (the high part s div 2^q added to s mod 2^q, and a sum that reaches 2^q
// losing bit q and gaining 1). Both sides allocate nothing in the timed loop once warm.
//
// Before timing, each side's verdict on 2^q - 1 is checked against the other's and against the
// known answer (every q here gives a Mersenne prime, so every test runs all q - 2 iterations);
// a disagreement stops the benchmark with an error.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <cstdint>
#include <memory>
#include <string>

#include "arith/arith.hpp"
#include "mersenne/lucas_lehmer.hpp"

namespace {

// True exactly when 2^q - 1 is prime (q odd, at least 3); s and high are the caller's, so that
// their storage is reused from one test to the next.
bool GmpLucasLehmer(unsigned q, mpz_t s, mpz_t high) {
  mpz_set_ui(s, 4);
  for (unsigned i = 3; i <= q; ++i) {
    if (mpz_cmp_ui(s, 1) == 0) return false;  // 1^2 - 2 is negative: not prime
    mpz_mul(s, s, s);
    mpz_sub_ui(s, s, 2);
    mpz_tdiv_q_2exp(high, s, q);
    mpz_tdiv_r_2exp(s, s, q);
    mpz_add(s, s, high);
    if (mpz_tstbit(s, q) != 0) {
      mpz_clrbit(s, q);
      mpz_add_ui(s, s, 1);
    }
  }
  // The residue is M itself: q bits, all set.
  return mpz_sizeinbase(s, 2) == q && mpz_popcount(s) == q;
}

// The GMP numbers of one benchmark, cleared at its end.
struct GmpPair {
  mpz_t s;
  mpz_t high;
  GmpPair() {
    mpz_init(s);
    mpz_init(high);
  }
  ~GmpPair() {
    mpz_clear(s);
    mpz_clear(high);
  }
  GmpPair(const GmpPair&) = delete;
  GmpPair& operator=(const GmpPair&) = delete;
};

// Both sides' verdicts on 2^q - 1, which must agree with each other and with `prime`; false
// (with the benchmark stopped) when they do not.
bool VerdictsAgree(benchmark::State& state, unsigned q, bool prime) {
  auto module = std::make_unique<arith::Module>(arith::kWideBuild);
  mersenne::LucasLehmer lucas(*module);
  GmpPair gmp;
  const bool ours = lucas.Test(static_cast<std::uint16_t>(q), nullptr);
  const bool theirs = GmpLucasLehmer(q, gmp.s, gmp.high);
  if (ours == theirs && ours == prime) return true;
  state.SkipWithError(("verdicts differ at q = " + std::to_string(q) + ": module " +
                       std::to_string(ours) + ", GMP " + std::to_string(theirs))
                          .c_str());
  return false;
}

// Every exponent benchmarked gives a Mersenne prime.
constexpr bool kPrime = true;

void BM_LucasLehmerLoop(benchmark::State& state) {
  const auto q = static_cast<unsigned>(state.range(0));
  if (!VerdictsAgree(state, q, kPrime)) return;
  auto module = std::make_unique<arith::Module>(arith::kWideBuild);
  mersenne::LucasLehmer lucas(*module);
  for (auto _ : state) benchmark::DoNotOptimize(lucas.Test(static_cast<std::uint16_t>(q), nullptr));
  state.SetItemsProcessed(state.iterations() * (q - 2));
}
BENCHMARK(BM_LucasLehmerLoop)->Arg(61)->Arg(127)->Arg(521)->Arg(1279)->Arg(4423);

void BM_LucasLehmerLoopGmp(benchmark::State& state) {
  const auto q = static_cast<unsigned>(state.range(0));
  if (!VerdictsAgree(state, q, kPrime)) return;
  GmpPair gmp;
  for (auto _ : state) benchmark::DoNotOptimize(GmpLucasLehmer(q, gmp.s, gmp.high));
  state.SetItemsProcessed(state.iterations() * (q - 2));
}
BENCHMARK(BM_LucasLehmerLoopGmp)->Arg(61)->Arg(127)->Arg(521)->Arg(1279)->Arg(4423);

}  // namespace
