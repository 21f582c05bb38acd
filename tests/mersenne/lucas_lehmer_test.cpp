/*
 * Checks the Lucas-Lehmer tester at three levels: whole runs against known exponents, single steps
 * against GMP arithmetic, and the primality trials against a model of the random generator. The
 * step tests put a residue into the tester of a Bench, run one step, and compare the StepTrace and
 * the residue with expected values. They also copy the module's window before and after the step,
 * so a stray write shows even when the result is right.
 */
#include "mersenne/lucas_lehmer.hpp"

#include <algorithm>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "tests/mersenne/support.hpp"

namespace mersenne::testing {
namespace {

using arith::testing::Mpz;

// The smallest prime above n; n itself is never returned, even when it is prime.
unsigned NextPrime(unsigned n) {
  do ++n;
  while (!IsPrime(n));
  return n;
}

// Takes exactly four characters of each name and adds a space after each, so expected strings end
// in a space.
std::string Names(const std::vector<arith::RoutineName>& names) {
  std::string text;
  for (const auto& name : names) text += std::string(name.data(), 4) + " ";
  return text;
}

TEST(LucasLehmer, PrimeExactlyForTheKnownExponents) {
  // Large exponents with a composite-Mersenne prime neighbour each, then every odd prime below
  // 700, all on one tester: each test must read only what it has written itself.
  std::vector<unsigned> exponents;
  // Largest first, so that the shorter numbers tested later find leftovers of longer ones in the
  // buffers.
  for (unsigned q : {4423u, 2203u, 1279u}) {
    exponents.push_back(q);
    exponents.push_back(NextPrime(q));
  }
  for (unsigned q = 3; q < 700; q += 2) {
    if (IsPrime(q)) exponents.push_back(q);
  }
  Bench bench;
  std::vector<unsigned> found;
  for (unsigned q : exponents) {
    const bool prime = bench.tester.Test(static_cast<std::uint16_t>(q));
    EXPECT_EQ(prime, IsMersenneExponent(q)) << "q = " << q;
    if (prime) found.push_back(q);
  }
  EXPECT_EQ(found, (std::vector<unsigned>{4423, 2203, 1279, 3, 5, 7, 13, 17, 19, 31, 61, 89, 107,
                                          127, 521, 607}));
}

TEST(LucasLehmer, ExponentThreeFoldsSixteenToSeven) {
  Bench bench;
  LucasLehmer& tester = bench.tester;
  tester.Start();
  StepTrace trace;
  // The start residue 4 gives 16 - 2 = 14, binary 1110: the low three bits are 6, the rest is 1,
  // and 6 + 1 = 7 = 2^3 - 1. That stands for 0, hence prime.
  ASSERT_TRUE(tester.Step(3, 3, nullptr, &trace));
  EXPECT_EQ(trace.square, Words{16});
  EXPECT_EQ(trace.difference, Words{14});
  EXPECT_EQ(trace.low, Words{6});
  EXPECT_EQ(trace.high, Words{1});
  EXPECT_EQ(trace.sum, Words{7});
  EXPECT_EQ(trace.residue, Words{7});
  EXPECT_EQ(Names(trace.requests), "MULT SUBT SHIF ADDE ");
  EXPECT_TRUE(tester.Decide(3));
}

struct Sink final : IterationSink {
  std::vector<std::uint16_t> seen;
  void Iteration(std::uint16_t i) override { seen.push_back(i); }
};

TEST(LucasLehmer, ReportsEveryIterationInOrder) {
  Bench bench;
  Sink sink;
  EXPECT_TRUE(bench.tester.Test(31, &sink));
  std::vector<std::uint16_t> expected;
  for (std::uint16_t i = 3; i <= 31; ++i) expected.push_back(i);
  EXPECT_EQ(sink.seen, expected);
}

// The byte ranges of the window an iteration may write: the module's work area, the residue
// buffer and the three request records.
bool MayWrite(Bench& bench, std::size_t offset) {
  Storage& s = bench.tester.storage();
  const auto in = [&](const void* p, std::size_t size) {
    const std::size_t start = bench.module->OffsetOf(p);
    return offset >= start && offset < start + size;
  };
  // One range covers all three request records, which relies on their lying next to each other
  // from WorkRequest on.
  return offset < bench.module->WorkAreaSize() || in(&s.ResidueBuffer, sizeof(s.ResidueBuffer)) ||
         in(&s.WorkRequest, 3 * sizeof(arith::ArithRequest));
}

std::vector<unsigned char> Snapshot(Bench& bench) {
  const unsigned char* data = bench.module->window().data();
  return {data, data + arith::Window::kSize};
}

// Every fold path, against (s^2 - 2) mod M from GMP (M standing for 0, as the residue is kept
// between 1 and M): squares shorter than qd words, of exactly qd words (no SHIF), of qd + 1
// words with and without growth, longer ones, and sums that reach 2^q.
TEST(LucasLehmer, StepMatchesTheModularRecurrence) {
  const std::uint64_t seed = arith::testing::TestSeed();
  SCOPED_TRACE("ARITH_TEST_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  std::set<std::string> paths;
  // All odd, so q is never a multiple of 16 and a number of qd words is always below 2^q.
  for (unsigned q : {3u, 5u, 17u, 19u, 31u, 33u, 127u, 521u, 1279u, 4423u, 10063u}) {
    Bench bench;
    LucasLehmer& tester = bench.tester;
    const unsigned qd = q / 16;
    Mpz m;
    mpz_ui_pow_ui(m.get(), 2, q);
    mpz_sub_ui(m.get(), m.get(), 1);
    const int rounds = arith::testing::Iterations(q > 2000 ? 30 : 120);
    for (int round = 0; round < rounds; ++round) {
      // A residue of 1 to qd + 1 words, at most M, at least 2; some at M and M - 1.
      Mpz s;
      const int pick = static_cast<int>(rng() % 8);
      if (pick == 0) {
        mpz_set(s.get(), m.get());
      } else if (pick == 1) {
        mpz_sub_ui(s.get(), m.get(), 1);
      } else {
        const auto length = static_cast<int>(1 + rng() % (qd + 1));
        s = Mpz(arith::testing::RandomWords(rng, length));
        mpz_mod(s.get(), s.get(), m.get());
        // A residue of 1 would stop the step without a request, and 0 is never kept; both become
        // 2, which maps to itself (4 - 2).
        if (mpz_cmp_ui(s.get(), 2) < 0) mpz_set_ui(s.get(), 2);
      }
      PlaceResidue(tester, s.words());
      const std::vector<unsigned char> before = Snapshot(bench);

      StepTrace trace;
      ASSERT_TRUE(tester.Step(static_cast<std::uint16_t>(q), 3, nullptr, &trace));

      Mpz expected;
      mpz_mul(expected.get(), s.get(), s.get());
      mpz_sub_ui(expected.get(), expected.get(), 2);
      mpz_mod(expected.get(), expected.get(), m.get());
      // For q = 3 and s = 4, 14 mod 7 is 0, but the tester keeps 7.
      if (mpz_sgn(expected.get()) == 0) mpz_set(expected.get(), m.get());
      ASSERT_EQ(tester.Residue(), expected.words()) << "q = " << q << ", s = " << s.str();
      ASSERT_EQ(trace.residue, expected.words());

      const std::vector<unsigned char> after = Snapshot(bench);
      for (std::size_t offset = 0; offset < after.size(); ++offset) {
        if (!MayWrite(bench, offset)) {
          ASSERT_EQ(after[offset], before[offset]) << "window offset " << offset << ", q = " << q;
        }
      }

      const std::size_t square_length = trace.square.size();
      const std::string requests = Names(trace.requests);
      // Up to qd words the difference is already below 2^q and needs no fold. This branch needs qd
      // of at least 2, so q = 33 or more.
      if (square_length < qd) {
        EXPECT_EQ(requests, "MULT SUBT ");
        paths.insert("short");
      } else if (square_length == qd) {
        EXPECT_EQ(requests, "MULT SUBT ");
        // With q = 17, qd is 1: a one-word square is below 65536 and so below 2^17.
        paths.insert("exactly qd words");
      } else if (trace.high.empty()) {
        EXPECT_EQ(requests, "MULT SUBT SHIF ");
        // For q = 5 and s = 5, 25 - 2 = 23 is below 32, so the shift leaves nothing to add.
        paths.insert("no high part");
      } else {
        // The second ADDE belongs to a sum that reaches 2^q. For q = 3 and s = 7, 47 splits into 7
        // and 5; their sum 12 is 8 + 4, and 4 + 1 = 5 = 47 mod 7.
        const bool wrapped = requests == "MULT SUBT SHIF ADDE ADDE ";
        EXPECT_TRUE(wrapped || requests == "MULT SUBT SHIF ADDE ") << requests;
        Mpz low(trace.low), high(trace.high), sum(trace.sum);
        Mpz total;
        mpz_add(total.get(), low.get(), high.get());
        // Holds for both request sequences, since trace.sum is the first addition's result, before
        // any wrap.
        EXPECT_EQ(total, sum);
        paths.insert(wrapped ? "wrapped" : "folded");
        if (square_length == qd + 1) paths.insert("qd + 1 words, grown by the shift");
      }
    }
  }
  // Fails when the random residues missed a path, so a change to the exponents or round counts
  // must still reach all six.
  EXPECT_EQ(paths, (std::set<std::string>{"short", "exactly qd words", "no high part", "folded",
                                          "wrapped", "qd + 1 words, grown by the shift"}));
}

// From 1 the recurrence would give 1 - 2, below zero; Step returns false instead and leaves the
// whole window untouched.
TEST(LucasLehmer, ResidueOfOneStopsWithoutARequest) {
  Bench bench;
  LucasLehmer& tester = bench.tester;
  for (unsigned q : {3u, 521u}) {
    PlaceResidue(tester, {1});
    const std::vector<unsigned char> before = Snapshot(bench);
    StepTrace trace;
    EXPECT_FALSE(tester.Step(static_cast<std::uint16_t>(q), 3, nullptr, &trace));
    EXPECT_TRUE(trace.requests.empty());
    EXPECT_EQ(Snapshot(bench), before);
  }
}

TEST(LucasLehmer, RefusesExponentsOutsideItsRange) {
  Bench bench;
  // Too small, even, or above 10063, the largest exponent the step test uses; 10065 is odd, so
  // only its size can rule it out.
  for (unsigned q : {0u, 1u, 2u, 4u, 64u, 10064u, 10065u}) {
    EXPECT_THROW(bench.tester.Test(static_cast<std::uint16_t>(q)), std::invalid_argument) << q;
  }
  EXPECT_FALSE(bench.tester.Test(11));  // and still works afterwards
}

// S := S * 65539 mod 2^32, a state below 65536 taking the high word 0x7777: the generator step
// of one PROB request.
std::uint32_t Advance(std::uint32_t state) {
  std::uint32_t next = state * 65539u;
  // The high word is zero here, so the OR sets it outright: state 0 becomes 0x77770000 and the
  // sequence cannot stick at 0.
  if (next >> 16 == 0) next |= 0x77770000u;
  return next;
}

TEST(LucasLehmer, ExponentPrimalityTakesThreeTrials) {
  Bench bench;
  LucasLehmer& tester = bench.tester;
  // Read once before the loop; from here the model and the module must advance in step across all
  // exponents.
  std::uint32_t state = bench.module->GeneratorState();
  for (std::uint16_t q = 3; q <= 613; q = static_cast<std::uint16_t>(q + 2)) {
    tester.exponent() = q;
    EXPECT_EQ(tester.ExponentIsPrime(), IsPrime(q)) << "q = " << q;
    // Three steps for composites too: the trials do not end early when one has already shown a
    // factor or failure.
    for (int trial = 0; trial < 3; ++trial) state = Advance(state);
    ASSERT_EQ(bench.module->GeneratorState(), state) << "q = " << q;
    EXPECT_EQ(tester.exponent(), q);
  }
}

}  // namespace
}  // namespace mersenne::testing
