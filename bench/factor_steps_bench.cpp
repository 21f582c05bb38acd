// One step of factor's continued-fraction expansion (FactorStage::Advance: MULT, ADDE, MULT,
// SUBT, DIVI U/V, SUBT and the copies between them) and one step of its residue
// (AdvanceResidue: MULT A P, ADDE, DIVI by N), through factor's own Calc on one module, for the
// first number of bench/programs/digits-30.fil and digits-40.fil with the multiplier k the
// program chooses for it (3 and 5). The residue step takes its partial quotients from a run of
// expansion steps made before the timing, placed in A's buffer one after another (the placing
// is part of the time). The expansion step in 128-bit words (factor/native_expansion.hpp), which
// the block run makes on the stage's own thread, from the same state.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "arith/arith.hpp"
#include "factor/expansion.hpp"
#include "factor/helpers.hpp"

namespace {

using factor::Buffer;
using factor::Calc;
using factor::NumRef;

// The first line of a digit list, times k, as words, most significant first.
std::vector<std::uint16_t> FirstNumberTimes(const char* list, unsigned long k) {
  std::ifstream in(std::string(NUMTOOLKIT_SOURCE_DIR "/bench/programs/") + list);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  mpz_t n;
  mpz_init_set_str(n, line.c_str(), 10);
  mpz_mul_ui(n, n, k);
  std::vector<std::uint16_t> words((mpz_sizeinbase(n, 2) + 15) / 16);
  std::size_t count = 0;
  mpz_export(words.data(), &count, 1, 2, 0, 0, n);
  mpz_clear(n);
  words.resize(count);
  return words;
}

struct List {
  const char* file;
  unsigned long k;
};
constexpr List kLists[] = {{"digits-30.fil", 3}, {"digits-40.fil", 5}};

// A module with factor's Calc and a stage set up for kN, warmed by a thousand steps.
struct Setup {
  std::unique_ptr<arith::Module> module = std::make_unique<arith::Module>(arith::kStandardBuild);
  Calc calc{*module};
  factor::FactorStage stage{calc};
  Buffer& n_buffer = module->Allocate<Buffer>();
  Buffer& kn_buffer = module->Allocate<Buffer>();
  NumRef n;

  explicit Setup(const List& list) {
    const std::vector<std::uint16_t> kn = FirstNumberTimes(list.file, list.k);
    const std::vector<std::uint16_t> plain = FirstNumberTimes(list.file, 1);
    n = calc.Place(n_buffer, plain.data(), static_cast<std::uint16_t>(plain.size()));
    stage.InitExpansion(calc.Place(kn_buffer, kn.data(), static_cast<std::uint16_t>(kn.size())));
    for (int i = 0; i < 1000; ++i) stage.Advance();
  }
};

void BM_ExpansionStep(benchmark::State& state) {
  Setup setup(kLists[state.range(0)]);
  for (auto _ : state) {
    setup.stage.Advance();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ExpansionStep)->ArgName("list")->Arg(0)->Arg(1);

void BM_NativeExpansionStep(benchmark::State& state) {
  Setup setup(kLists[state.range(0)]);
  factor::NativeExpansion native = *setup.stage.expansion().Native();
  for (auto _ : state) {
    native.Step();
    benchmark::DoNotOptimize(native);
  }
}
BENCHMARK(BM_NativeExpansionStep)->ArgName("list")->Arg(0)->Arg(1);

void BM_ResidueStep(benchmark::State& state) {
  Setup setup(kLists[state.range(0)]);
  Calc& calc = setup.calc;
  arith::Module& module = *setup.module;
  // 4096 partial quotients of the expansion, as words.
  std::vector<std::vector<std::uint16_t>> quotients(4096);
  for (auto& a : quotients) {
    setup.stage.Advance();
    const NumRef value = setup.stage.partial_quotient();
    a.resize(value.length);
    calc.ReadWords(value, a.data());
  }
  Buffer& p_buffer = module.Allocate<Buffer>();
  Buffer& p_prev_buffer = module.Allocate<Buffer>();
  Buffer& saved = module.Allocate<Buffer>();
  Buffer& a_buffer = module.Allocate<Buffer>();
  NumRef p = calc.Copy(p_buffer, setup.stage.root());
  NumRef p_prev = calc.Set(p_prev_buffer, 1);
  std::size_t next = 0;
  for (auto _ : state) {
    const std::vector<std::uint16_t>& a = quotients[next];
    next = (next + 1) % quotients.size();
    const NumRef a_ref = calc.Place(a_buffer, a.data(), static_cast<std::uint16_t>(a.size()));
    factor::AdvanceResidue(calc, p_buffer, p_prev_buffer, saved, p, p_prev, a_ref, setup.n);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ResidueStep)->ArgName("list")->Arg(0)->Arg(1);

}  // namespace
