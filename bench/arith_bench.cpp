// Speed of the module's routines (called directly, as the routines call one another) against
// GMP's low-level functions on the same sizes: DIVI against mpn_tdiv_qr, MULT squaring against
// mpn_sqr, both on 64-bit limb arrays and allocating nothing in the timed loop.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "arith/arith.hpp"
#include "arith/client.hpp"

namespace {

using arith::Module;
using arith::Num;
using arith::Window;

constexpr std::uint16_t kA = arith::kDataStart + 16;
constexpr std::uint16_t kB = arith::kDataStart + 16 + 2 * 1300;

Num PlaceRandom(Window& w, std::uint16_t base, int length, std::mt19937_64& rng) {
  w.SetNumWord(base, 0, 0);
  for (int i = 1; i <= length; ++i) w.SetNumWord(base, i, static_cast<std::uint16_t>(rng()));
  w.SetNumWord(base, 1, static_cast<std::uint16_t>(w.NumWord(base, 1) | 0x8000));
  return {base, static_cast<std::uint16_t>(length)};
}

std::unique_ptr<Module> ModuleFor(int words) {
  return std::make_unique<Module>(words > 31 ? arith::kWideBuild : arith::kStandardBuild);
}

void BM_MultSquare(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto module = ModuleFor(n);
  std::mt19937_64 rng(1);
  const Num a = PlaceRandom(module->window(), kA, n, rng);
  for (auto _ : state) benchmark::DoNotOptimize(module->Mult(a, a));
}
BENCHMARK(BM_MultSquare)->Arg(2)->Arg(8)->Arg(31)->Arg(33)->Arg(157)->Arg(314)->Arg(629);

void BM_MultBaseline(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const mp_size_t limbs = (n + 3) / 4;
  std::vector<mp_limb_t> a(static_cast<std::size_t>(limbs)), p(static_cast<std::size_t>(2 * limbs));
  std::mt19937_64 rng(1);
  for (auto& limb : a) limb = rng();
  for (auto _ : state) {
    mpn_sqr(p.data(), a.data(), limbs);
    benchmark::DoNotOptimize(p.data());
  }
}
BENCHMARK(BM_MultBaseline)->Arg(2)->Arg(8)->Arg(31)->Arg(33)->Arg(157)->Arg(314)->Arg(629);

// Both division benchmarks take kDividends different dividends in turn, so that the branch
// predictor cannot learn one division's path by heart (with one dividend repeated, branchy
// code is timed as if every branch went as predicted).
constexpr std::size_t kDividends = 61;

void BM_Divi(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto module = ModuleFor(2 * n);
  std::mt19937_64 rng(2);
  Window& w = module->window();
  const Num d = PlaceRandom(w, kB, n, rng);
  // The division consumes its dividend: each iteration places the next one first, with one
  // block copy of its words as prepared in the window (small beside the division).
  const std::size_t bytes = 2 * (2 * static_cast<std::size_t>(n) - 1);
  std::vector<std::vector<unsigned char>> saved;
  for (std::size_t k = 0; k < kDividends; ++k) {
    for (int i = 1; i <= 2 * n - 1; ++i) w.SetNumWord(kA, i, static_cast<std::uint16_t>(rng()));
    w.SetNumWord(kA, 1, static_cast<std::uint16_t>(w.NumWord(kA, 1) | 1));
    saved.emplace_back(w.data() + kA + 2, w.data() + kA + 2 + bytes);
  }
  std::size_t next = 0;
  for (auto _ : state) {
    std::memcpy(w.data() + kA + 2, saved[next].data(), bytes);
    next = next + 1 == kDividends ? 0 : next + 1;
    benchmark::DoNotOptimize(module->Divi({kA, static_cast<std::uint16_t>(2 * n - 1)}, d));
  }
}
BENCHMARK(BM_Divi)->Arg(2)->Arg(8)->Arg(15)->Arg(200);

// The baseline of BM_Divi: GMP's low-level division mpn_tdiv_qr (no allocation, operands
// not consumed) of the same sizes in 64-bit limbs, 2n - 1 words by n words with the divisor's
// top bit set, quotient and remainder into arrays of their own, kDividends dividends in turn.
void BM_DiviBaseline(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int dividend_words = 2 * n - 1;
  const auto un = static_cast<mp_size_t>((dividend_words + 3) / 4);
  const auto dn = static_cast<mp_size_t>((n + 3) / 4);
  std::vector<mp_limb_t> u(kDividends * static_cast<std::size_t>(un));
  std::vector<mp_limb_t> d(static_cast<std::size_t>(dn));
  std::vector<mp_limb_t> q(static_cast<std::size_t>(un - dn + 1)), r(static_cast<std::size_t>(dn));
  std::mt19937_64 rng(2);
  for (auto& limb : u) limb = rng();
  for (auto& limb : d) limb = rng();
  // The top limbs hold the words beyond the last whole limb; the divisor's top word has its
  // top bit set, the dividends' their low bit, as BM_Divi places them.
  const auto top_bits = [](int words) { return 16 * (words - 4 * ((words - 1) / 4)); };
  const auto keep = [](mp_limb_t limb, int bits) {
    return bits == 64 ? limb : limb & ((mp_limb_t{1} << bits) - 1);
  };
  for (std::size_t k = 0; k < kDividends; ++k) {
    mp_limb_t& top = u[(k + 1) * static_cast<std::size_t>(un) - 1];
    top = keep(top, top_bits(dividend_words)) | mp_limb_t{1} << (top_bits(dividend_words) - 16);
  }
  d.back() = keep(d.back(), top_bits(n)) | mp_limb_t{1} << (top_bits(n) - 1);
  std::size_t next = 0;
  for (auto _ : state) {
    mpn_tdiv_qr(q.data(), r.data(), 0, u.data() + next * static_cast<std::size_t>(un), un, d.data(),
                dn);
    next = next + 1 == kDividends ? 0 : next + 1;
    benchmark::DoNotOptimize(q.data());
    benchmark::DoNotOptimize(r.data());
  }
}
BENCHMARK(BM_DiviBaseline)->Arg(2)->Arg(8)->Arg(15)->Arg(200);

// The factoring program's value test, one step: a copy of a four-word T placed right-aligned
// in a buffer, then DIVI of the copy by a one-word prime through ArithCall, and the remainder
// read from the record, for each of the primes in turn.
void BM_DiviByWordCall(benchmark::State& state) {
  auto module = ModuleFor(4);
  Window& w = module->window();
  struct Storage {
    arith::ArithRequest request;
    arith::NumBuffer<32> t;
    arith::NumBuffer<32> trial;
    arith::NumBuffer<32> prime;
  };
  Storage& s = module->Allocate<Storage>();
  const std::uint16_t t_words[] = {0x0001, 0x9F3A, 0x27C1, 0x5E0B};
  for (int i = 0; i < 4; ++i) s.t[28 + i] = t_words[i];
  const std::uint16_t primes[] = {3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59};
  const arith::FarAddress request = module->Far(&s.request);
  const arith::FarAddress trial = module->Far(&s.trial.element[27]);
  const arith::FarAddress prime = module->Far(&s.prime.element[30]);
  long zero = 0;
  for (auto _ : state) {
    for (std::uint16_t p : primes) {
      std::memcpy(&s.trial.element[27], &s.t.element[27], 10);
      s.prime[30] = 0;
      s.prime[31] = p;
      arith::SetRequest(s.request, trial, prime, 4, 1, arith::MakeName("DIVI"));
      const auto& r = module->At<arith::ArithRequest>(
          arith::FarAddress::FromPacked(module->ArithCall(request)));
      zero += w.Word(static_cast<std::uint16_t>(Resolve(r.Operand2) + 2)) == 0;
    }
  }
  benchmark::DoNotOptimize(zero);
  state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_DiviByWordCall);

// One probable-prime trial on a prime of the given length (the longest path: every bit of the
// exponent, then the squarings).
void BM_Prob(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto module = ModuleFor(n + 2);
  Window& w = module->window();
  mpz_t p;
  mpz_init(p);
  gmp_randstate_t rs;
  gmp_randinit_default(rs);
  mpz_urandomb(p, rs, static_cast<mp_bitcnt_t>(16 * n - 1));
  mpz_setbit(p, static_cast<mp_bitcnt_t>(16 * n - 1));
  mpz_nextprime(p, p);
  std::vector<std::uint16_t> words(static_cast<std::size_t>(n));
  std::size_t count = 0;
  mpz_export(words.data(), &count, 1, 2, 0, 0, p);
  for (int i = 0; i < n; ++i) w.SetNumWord(kA, i + 1, words[static_cast<std::size_t>(i)]);
  const Num number{kA, static_cast<std::uint16_t>(count)};
  for (auto _ : state) benchmark::DoNotOptimize(module->Prob(number));
  mpz_clear(p);
  gmp_randclear(rs);
}
BENCHMARK(BM_Prob)->Arg(1)->Arg(2)->Arg(10)->Arg(30);

// The baseline of BM_Prob: the same trial with GMP's mpz functions on the same prime and the
// same bases (the module's generator from its state at load), a product and an mpz_tdiv_r for
// every step that the module makes with a MULT and a DIVI: X := X * A for each set bit of N
// above the lowest, A := A * A for each bit after the first set one, then X compared with N - 1
// before each of the squarings of X that follow. No allocation in the timed loop.
void BM_ProbBaseline(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  mpz_t p, p_minus_1, a, x, product;
  const auto bits = static_cast<mp_bitcnt_t>(32 * n + 128);
  mpz_init(p);
  mpz_init(p_minus_1);
  mpz_init2(a, bits);
  mpz_init2(x, bits);
  mpz_init2(product, bits);
  gmp_randstate_t rs;
  gmp_randinit_default(rs);
  mpz_urandomb(p, rs, static_cast<mp_bitcnt_t>(16 * n - 1));
  mpz_setbit(p, static_cast<mp_bitcnt_t>(16 * n - 1));
  mpz_nextprime(p, p);
  mpz_sub_ui(p_minus_1, p, 1);
  const auto top = static_cast<mp_bitcnt_t>(mpz_sizeinbase(p, 2));
  std::uint32_t generator = 1223312233;  // the module's state at load
  for (auto _ : state) {
    generator *= 65539u;
    if (generator < 65536) generator |= 0x7777u << 16;
    mpz_mul_ui(product, p, generator);
    mpz_tdiv_q_2exp(a, product, mpz_sizeinbase(product, 2) > 32 ? 32 : 16);
    if (mpz_cmp_ui(a, 1) <= 0) mpz_set_ui(a, 2);
    mpz_set_ui(x, 1);
    unsigned t = 1;
    bool leading = true;
    for (mp_bitcnt_t bit = 1; bit < top; ++bit) {
      if (mpz_tstbit(p, bit)) {
        leading = false;
        mpz_mul(product, x, a);
        mpz_tdiv_r(x, product, p);
      }
      if (leading) {
        ++t;
      } else {
        mpz_mul(product, a, a);
        mpz_tdiv_r(a, product, p);
      }
    }
    char verdict = 'C';
    if (mpz_cmp_ui(x, 1) == 0) verdict = 'P';
    for (unsigned j = 1; verdict == 'C'; ++j) {
      if (mpz_cmp(x, p_minus_1) == 0) {
        verdict = 'P';
      } else if (j == t) {
        break;
      } else {
        mpz_mul(product, x, x);
        mpz_tdiv_r(x, product, p);
      }
    }
    benchmark::DoNotOptimize(verdict);
  }
  mpz_clears(p, p_minus_1, a, x, product, nullptr);
  gmp_randclear(rs);
}
BENCHMARK(BM_ProbBaseline)->Arg(1)->Arg(2)->Arg(10)->Arg(30);

// A 49-digit number from text and back.
void BM_CondConb(benchmark::State& state) {
  auto module = ModuleFor(31);
  Window& w = module->window();
  const char text[] = "1234567890123456789012345678901234567890123456789 ";
  for (std::size_t i = 0; i < sizeof(text); ++i) {
    w.SetByte(static_cast<std::uint16_t>(kB + i), static_cast<std::uint8_t>(text[i]));
  }
  for (auto _ : state) {
    const Num n = module->Cond(kA, kB);
    benchmark::DoNotOptimize(module->Conb(static_cast<std::uint16_t>(kB + 200), n));
  }
}
BENCHMARK(BM_CondConb);

}  // namespace
