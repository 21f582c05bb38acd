// Speed of the multiplication kernels on 64-bit limbs against GMP's mpn_sqr / mpn_mul on the
// same limb counts, for each leaf, and sweeps of the Karatsuba thresholds of
// arith/kernels/kernels.hpp (kernels_thresholds times the same thresholds pair by pair in one
// process, which is how the constants were chosen on a shared machine).
//
//   BM_Square/<leaf>/<n>, BM_Multiply/<leaf>/<n>   the entry points (0 portable, 1 fast leaf)
//   BM_GmpSqr/<n>, BM_GmpMul/<n>                   the baseline
//   BM_SquareAt/<leaf>/<n>/<threshold>             squaring with a given threshold
//   BM_MultiplyAt/<leaf>/<n>/<threshold>           balanced multiply with a given threshold
// A threshold of 1000 means the basecase alone.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <cstdint>
#include <random>
#include <vector>

#include "arith/kernels/kernels.hpp"

namespace {

using arith::kernels::Leaf;
using arith::kernels::Limb;

std::vector<Limb> RandomLimbs(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<Limb> out(n);
  for (auto& limb : out) limb = rng();
  return out;
}

bool Select(benchmark::State& state) {
  const Leaf want = state.range(0) == 1 ? Leaf::kFast : Leaf::kPortable;
  if (arith::kernels::SelectLeaf(want) != want) {
    state.SkipWithError("leaf not available on this machine");
    return false;
  }
  return true;
}

void BM_Square(benchmark::State& state) {
  if (!Select(state)) return;
  const auto n = static_cast<std::size_t>(state.range(1));
  const auto u = RandomLimbs(n, 1);
  std::vector<Limb> p(2 * n);
  for (auto _ : state) {
    arith::kernels::Square(p.data(), u.data(), n);
    benchmark::DoNotOptimize(p.data());
  }
}

void BM_Multiply(benchmark::State& state) {
  if (!Select(state)) return;
  const auto n = static_cast<std::size_t>(state.range(1));
  const auto u = RandomLimbs(n, 1);
  const auto v = RandomLimbs(n, 2);
  std::vector<Limb> p(2 * n);
  for (auto _ : state) {
    arith::kernels::Multiply(p.data(), u.data(), n, v.data(), n);
    benchmark::DoNotOptimize(p.data());
  }
}

void BM_GmpSqr(benchmark::State& state) {
  const auto n = static_cast<mp_size_t>(state.range(0));
  const auto u = RandomLimbs(static_cast<std::size_t>(n), 1);
  std::vector<Limb> p(static_cast<std::size_t>(2 * n));
  for (auto _ : state) {
    mpn_sqr(p.data(), u.data(), n);
    benchmark::DoNotOptimize(p.data());
  }
}

void BM_GmpMul(benchmark::State& state) {
  const auto n = static_cast<mp_size_t>(state.range(0));
  const auto u = RandomLimbs(static_cast<std::size_t>(n), 1);
  const auto v = RandomLimbs(static_cast<std::size_t>(n), 2);
  std::vector<Limb> p(static_cast<std::size_t>(2 * n));
  for (auto _ : state) {
    mpn_mul(p.data(), u.data(), n, v.data(), n);
    benchmark::DoNotOptimize(p.data());
  }
}

void BM_SquareAt(benchmark::State& state) {
  if (!Select(state)) return;
  const auto n = static_cast<std::size_t>(state.range(1));
  const auto threshold = static_cast<std::size_t>(state.range(2));
  const auto u = RandomLimbs(n, 1);
  std::vector<Limb> p(2 * n), scratch(arith::kernels::ScratchLimbs(n));
  for (auto _ : state) {
    arith::kernels::SquareWithThreshold(p.data(), u.data(), n, scratch, threshold);
    benchmark::DoNotOptimize(p.data());
  }
}

void BM_MultiplyAt(benchmark::State& state) {
  if (!Select(state)) return;
  const auto n = static_cast<std::size_t>(state.range(1));
  const auto threshold = static_cast<std::size_t>(state.range(2));
  const auto u = RandomLimbs(n, 1);
  const auto v = RandomLimbs(n, 2);
  std::vector<Limb> p(2 * n), scratch(arith::kernels::ScratchLimbs(n));
  for (auto _ : state) {
    arith::kernels::MultiplyWithThreshold(p.data(), u.data(), n, v.data(), n, scratch, threshold);
    benchmark::DoNotOptimize(p.data());
  }
}

constexpr int kSizes[] = {16, 48, 100, 157};

void Entry(benchmark::internal::Benchmark* b) {
  for (const int leaf : {0, 1}) {
    for (const int n : kSizes) b->Args({leaf, n});
  }
}

void Baseline(benchmark::internal::Benchmark* b) {
  for (const int n : kSizes) b->Arg(n);
}

void Sweep(benchmark::internal::Benchmark* b) {
  for (const int leaf : {0, 1}) {
    for (const int n : {16, 24, 32, 40, 48, 64, 80, 100, 128, 157}) {
      for (const int threshold : {8, 12, 16, 20, 24, 28, 32, 40, 48, 56, 64, 80, 1000}) {
        if (threshold <= n) b->Args({leaf, n, threshold});
      }
      b->Args({leaf, n, 1000});
    }
  }
}

BENCHMARK(BM_Square)->Apply(Entry);
BENCHMARK(BM_GmpSqr)->Apply(Baseline);
BENCHMARK(BM_Multiply)->Apply(Entry);
BENCHMARK(BM_GmpMul)->Apply(Baseline);
BENCHMARK(BM_SquareAt)->Apply(Sweep);
BENCHMARK(BM_MultiplyAt)->Apply(Sweep);

}  // namespace
