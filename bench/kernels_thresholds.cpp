// The Karatsuba thresholds of arith/kernels/kernels.hpp, chosen on a shared machine: for each
// operand length, each threshold is timed against a fixed reference threshold, the two in
// turn in one process, and the median of the pair-by-pair ratios printed (below 1: faster than
// the reference). Pairing in one process keeps the ratio meaningful while the machine's speed
// drifts, which a sweep of separate timings (BM_SquareAt / BM_MultiplyAt of kernels_bench) does
// not. With the active leaf (the fast one where the CPU has it).
//
//   kernels_thresholds square 48      squaring, against threshold 48
//   kernels_thresholds multiply 28    balanced multiplying, against threshold 28
//
// A column "0" is the basecase alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "arith/kernels/kernels.hpp"

namespace {

using arith::kernels::Limb;

constexpr int kPairs = 41;
constexpr std::size_t kBasecaseOnly = 100000;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "square") != 0 && std::strcmp(argv[1], "multiply") != 0)) {
    std::fprintf(stderr, "usage: %s square|multiply REFERENCE_THRESHOLD\n", argv[0]);
    return 2;
  }
  const bool square = std::strcmp(argv[1], "square") == 0;
  const auto reference = static_cast<std::size_t>(std::strtoul(argv[2], nullptr, 10));
  std::mt19937_64 rng(1);
  for (const std::size_t n : {24, 32, 40, 48, 56, 64, 79, 100, 128, 157}) {
    std::vector<Limb> u(n), v(n), p(2 * n), scratch(arith::kernels::ScratchLimbs(n));
    for (auto& limb : u) limb = rng();
    for (auto& limb : v) limb = rng();
    const int reps = static_cast<int>(20000 / n);
    const auto time = [&](std::size_t threshold) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < reps; ++i) {
        if (square) {
          arith::kernels::SquareWithThreshold(p.data(), u.data(), n, scratch, threshold);
        } else {
          arith::kernels::MultiplyWithThreshold(p.data(), u.data(), n, v.data(), n, scratch,
                                                threshold);
        }
      }
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::printf("n=%3zu", n);
    for (const std::size_t threshold :
         {std::size_t{16}, std::size_t{20}, std::size_t{24}, std::size_t{28}, std::size_t{32},
          std::size_t{36}, std::size_t{40}, std::size_t{44}, std::size_t{48}, std::size_t{56},
          std::size_t{64}, std::size_t{80}, kBasecaseOnly}) {
      if (threshold > n && threshold != kBasecaseOnly) continue;
      std::vector<double> ratios;
      for (int k = 0; k < kPairs; ++k) {
        const double t = time(threshold);
        ratios.push_back(t / time(reference));
      }
      std::nth_element(ratios.begin(), ratios.begin() + kPairs / 2, ratios.end());
      std::printf(" %zu:%.3f", threshold == kBasecaseOnly ? 0 : threshold, ratios[kPairs / 2]);
    }
    std::printf("\n");
  }
  return 0;
}
