// PROB through ArithCall: one strong probable-prime trial per request, with the base drawn from
// the module's generator. The base a request used is not returned; the tests derive it from
// the generator state with GMP and check the verdict against a strong trial to that base.
#include <string>

#include "tests/arith/program_harness.hpp"

namespace arith::testing {
namespace {

constexpr std::uint32_t kLoadState = 1223312233;

// The generator's step: S := S x 65539 mod 2^32; a state below 65536 gets the high word 0x7777.
std::uint32_t NextState(std::uint32_t state) {
  std::uint32_t next = state * 65539u;
  if (next < 65536) next |= 0x7777u << 16;
  return next;
}

std::size_t WordCount(const Mpz& value) { return value.words().size(); }

// The base a request draws from N and the new state S: the product N x S without its last two
// words, or its most significant word alone when the product has two words; 0 or 1 becomes 2.
Mpz BaseFor(const Mpz& n, std::uint32_t state) {
  Mpz product;
  mpz_mul_ui(product.get(), n.get(), state);
  Mpz base;
  mpz_tdiv_q_2exp(base.get(), product.get(), WordCount(product) >= 3 ? 32 : 16);
  if (mpz_cmp_ui(base.get(), 1) <= 0) mpz_set_ui(base.get(), 2);
  return base;
}

// One strong probable-prime trial of odd N to base a, written with mpz_powm: N - 1 = 2^s x d,
// 'P' when a^d = 1 or a^(d x 2^i) = N - 1 (mod N) for some 0 <= i < s. N = 1 passes.
char StrongTrial(const Mpz& n, const Mpz& a) {
  if (mpz_cmp_ui(n.get(), 1) == 0) return 'P';
  Mpz n_minus_1, d, x;
  mpz_sub_ui(n_minus_1.get(), n.get(), 1);
  const mp_bitcnt_t s = mpz_scan1(n_minus_1.get(), 0);
  mpz_tdiv_q_2exp(d.get(), n_minus_1.get(), s);
  mpz_powm(x.get(), a.get(), d.get(), n.get());
  if (mpz_cmp_ui(x.get(), 1) == 0 || x == n_minus_1) return 'P';
  for (mp_bitcnt_t i = 1; i < s; ++i) {
    mpz_powm_ui(x.get(), x.get(), 2, n.get());
    if (x == n_minus_1) return 'P';
  }
  return 'C';
}

// Checks what a PROB request leaves behind: N at the same place with the same value and word 0
// set to 0; nothing else of the number buffer written except the one word of growth room in
// front of word 0; the request's lengths and paragraphs as the caller set them and both
// offsets converted to window offsets.
template <class P>
void ExpectNumberKept(P& program, const Words& value) {
  const auto& s = program.storage();
  const std::size_t first = P::kNumberWords - 1 - value.size();
  EXPECT_EQ(s.number.element[first], 0) << "word 0";
  EXPECT_EQ(program.NumberWords(first, value.size()), value);
  for (std::size_t i = 0; i + 1 < first; ++i) {
    ASSERT_EQ(s.number.element[i], kGuard) << "element " << i << " in front of the growth word";
  }
  for (std::uint16_t guard : s.after_number) EXPECT_EQ(guard, kGuard);
  const ArithRequest& r = program.request();
  const FarAddress caller = program.Far(&s.number.element[first]);
  EXPECT_EQ(r.Length1, value.size());
  EXPECT_EQ(r.Length2, 1);
  EXPECT_EQ(r.Operand1.paragraph, caller.paragraph);
  EXPECT_EQ(r.Operand2.paragraph, caller.paragraph);
  EXPECT_EQ(r.Operand1.offset, Resolve(caller));
  EXPECT_EQ(r.Operand2.offset, Resolve(caller));
}

// Runs one request on N and checks the state step, the verdict against the GMP trial to the
// derived base, and what the request leaves behind. Returns the verdict.
template <class P>
char ProbChecked(P& program, const Mpz& n) {
  const std::uint32_t before = program.module().GeneratorState();
  const Words value = n.words();
  const char verdict = program.Prob(value);
  const std::uint32_t state = program.module().GeneratorState();
  EXPECT_EQ(state, NextState(before));
  const Mpz base = BaseFor(n, state);
  EXPECT_EQ(verdict, StrongTrial(n, base)) << "N = " << n.str() << ", base " << base.str();
  ExpectNumberKept(program, value);
  return verdict;
}

TEST(Prob, FirstThreeRequestsOnFiftyThousandAndOne) {
  StandardProgram program(kStandardBuild);
  const Mpz n("50001");
  const std::uint32_t states[] = {505924155, 615669425, 3435666451};
  const char* bases[] = {"5889", "7167", "39997"};
  std::uint32_t model = kLoadState;
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE("request " + std::to_string(k + 1));
    EXPECT_EQ(ProbChecked(program, n), 'C');
    model = NextState(model);
    EXPECT_EQ(model, states[k]);
    EXPECT_EQ(program.module().GeneratorState(), states[k]);
    EXPECT_EQ(BaseFor(n, states[k]).str(), bases[k]);
  }
}

// First request after load on small named numbers, each in a fresh module copy.
TEST(Prob, FirstRequestAfterLoad) {
  struct Case {
    const char* n;
    const char* base;
    char verdict;
  };
  const Case cases[] = {
      {"3", "23159", 'P'},                    // the product has two words: its top word is the base
      {"561", "66", 'C'},                     // a Carmichael number
      {"9", "2", 'C'},                        // the product's top word is 1: base 1 becomes 2
      {"2305843009213693951", nullptr, 'P'},  // 2^61 - 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    StandardProgram program(kStandardBuild);
    const Mpz n(c.n);
    EXPECT_EQ(ProbChecked(program, n), c.verdict);
    if (c.base != nullptr) {
      EXPECT_EQ(BaseFor(n, 505924155).str(), c.base);
    }
  }
}

TEST(Prob, OneAlwaysPasses) {
  StandardProgram program(kStandardBuild);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(ProbChecked(program, Mpz("1")), 'P');
}

// Zero has no base; it is answered 'C' after the generator has advanced, and stays in place.
TEST(Prob, ZeroIsComposite) {
  StandardProgram program(kStandardBuild);
  EXPECT_EQ(program.Prob({0}), 'C');
  EXPECT_EQ(program.module().GeneratorState(), 505924155u);
  EXPECT_EQ(program.NumberWords(StandardProgram::kNumberWords - 2, 1), Words{0});
  EXPECT_EQ(program.Prob({1}), 'P');
  EXPECT_EQ(program.module().GeneratorState(), 615669425u);
}

// The state follows its rule for the whole run, also through the states below 65536, the first
// of which the 13428th request after load produces.
TEST(Prob, GeneratorStatesAfterLoad) {
  StandardProgram program(kStandardBuild);
  std::uint32_t model = kLoadState;
  int low_states = 0;
  for (int k = 1; k <= 14000; ++k) {
    ASSERT_EQ(program.Prob({1}), 'P');
    const std::uint32_t plain = model * 65539u;
    model = NextState(model);
    if (plain < 65536) ++low_states;
    ASSERT_EQ(program.module().GeneratorState(), model) << "request " << k;
  }
  EXPECT_EQ(low_states, 1);
}

// Strong pseudoprimes to small bases and Carmichael numbers: composites with many strong liars,
// where a wrong base shows as a wrong verdict.
const char* const kLiarProne[] = {"561",
                                  "1105",
                                  "1729",
                                  "2047",
                                  "2465",
                                  "2821",
                                  "3277",
                                  "4033",
                                  "4681",
                                  "6601",
                                  "8321",
                                  "8911",
                                  "1373653",
                                  "25326001",
                                  "3215031751",
                                  "2152302898747",
                                  "3474749660383",
                                  "341550071728321",
                                  "3825123056546413051",
                                  "318665857834031151167461",
                                  "3317044064679887385961981"};

// n = p x (2p - 1) with both factors prime, p = 3 mod 4: a quarter of all bases are strong liars.
Mpz LiarProneSemiprime(std::mt19937_64& rng, int bits) {
  Mpz p, q, start;
  while (true) {
    mpz_set_ui(start.get(), 1);
    mpz_mul_2exp(start.get(), start.get(), static_cast<mp_bitcnt_t>(bits - 1));
    Mpz offset(RandomWords(rng, (bits + 15) / 16));
    mpz_tdiv_r_2exp(offset.get(), offset.get(), static_cast<mp_bitcnt_t>(bits - 1));
    mpz_add(start.get(), start.get(), offset.get());
    mpz_nextprime(p.get(), start.get());
    for (int tries = 0; tries < 4000; ++tries, mpz_nextprime(p.get(), p.get())) {
      if (mpz_fdiv_ui(p.get(), 4) != 3) continue;
      mpz_mul_2exp(q.get(), p.get(), 1);
      mpz_sub_ui(q.get(), q.get(), 1);
      if (mpz_probab_prime_p(q.get(), 30) == 0) continue;
      Mpz n;
      mpz_mul(n.get(), p.get(), q.get());
      return n;
    }
  }
}

// (6k + 1)(12k + 1)(18k + 1) with all three factors prime: a Carmichael number.
Mpz RandomCarmichael(std::mt19937_64& rng, int k_bits) {
  while (true) {
    unsigned long k = (rng() >> 1) & ((1ul << k_bits) - 1);
    for (int tries = 0; tries < 200000; ++tries, ++k) {
      Mpz f[3];
      const unsigned long m[3] = {6, 12, 18};
      bool prime = true;
      for (int i = 0; i < 3 && prime; ++i) {
        mpz_set_ui(f[i].get(), k);
        mpz_mul_ui(f[i].get(), f[i].get(), m[i]);
        mpz_add_ui(f[i].get(), f[i].get(), 1);
        prime = mpz_probab_prime_p(f[i].get(), 30) != 0;
      }
      if (!prime) continue;
      Mpz n;
      mpz_mul(n.get(), f[0].get(), f[1].get());
      mpz_mul(n.get(), n.get(), f[2].get());
      return n;
    }
  }
}

// A random odd number of `words` words, or (kind by kind) the next prime above one, a
// liar-prone semiprime or a Carmichael number that fits.
Mpz RandomCandidate(std::mt19937_64& rng, int words, int kind) {
  Mpz n(RandomWords(rng, words));
  switch (kind) {
    case 1:
      mpz_nextprime(n.get(), n.get());
      break;
    case 2:
      n = LiarProneSemiprime(rng,
                             4 + static_cast<int>(rng() % static_cast<unsigned>(8 * words - 3)));
      break;
    case 3:
      n = RandomCarmichael(rng, 4 + static_cast<int>(rng() % 24));
      break;
    default:
      mpz_setbit(n.get(), 0);
      break;
  }
  return n;
}

// Random odd N of 1 to `max_words` words, primes and liar-prone composites, all in one run of
// a module copy, so the bases come from a long stretch of the generator.
template <class P>
void AgainstStrongTrial(Build build, int max_words, int iterations, const char* what) {
  SeededRandom random(what);
  SCOPED_TRACE(random.Trace());
  P program(build);
  int passes = 0;
  int liar_passes = 0;  // composites answered 'P': the bases that tell a wrong base rule apart
  const auto count = [&](const Mpz& n, char verdict) {
    passes += verdict == 'P';
    liar_passes += verdict == 'P' && mpz_probab_prime_p(n.get(), 30) == 0;
  };
  for (const char* text : kLiarProne) {
    const Mpz n(text);
    if (static_cast<int>(WordCount(n)) > max_words) continue;
    SCOPED_TRACE(text);
    for (int k = 0; k < 4; ++k) count(n, ProbChecked(program, n));
  }
  for (int k = 0; k < iterations; ++k) {
    const int words = 1 + static_cast<int>(random.rng() % static_cast<unsigned>(max_words));
    const Mpz n = RandomCandidate(random.rng, words, k % 4);
    if (static_cast<int>(WordCount(n)) > max_words) continue;
    SCOPED_TRACE("N = " + n.str());
    count(n, ProbChecked(program, n));
    if (::testing::Test::HasFatalFailure()) return;
  }
  std::printf("%s: %d requests answered P, %d of them on composites\n", what, passes, liar_passes);
}

TEST(Prob, AgainstStrongTrialStandardBuild) {
  AgainstStrongTrial<StandardProgram>(kStandardBuild, 30, Iterations(400), "Prob.Standard");
}

TEST(Prob, AgainstStrongTrialWideBuild) {
  AgainstStrongTrial<WideProgram>(kWideBuild, 100, Iterations(12), "Prob.Wide");
}

// The prime table run: from load, the odd numbers from 50001 to 133073 in ascending order, N
// built by COND from "50,001 " and advanced by two with ADDE in place, three requests each.
// Exactly the primes of the range pass all three, and every single verdict and state step
// agrees with the model.
TEST(Prob, PrimeTableRange) {
  StandardProgram program(kStandardBuild);
  Module& module = program.module();
  auto& step = module.Allocate<NumBuffer<kStandardWords>>();
  auto& kept = module.Allocate<ArithRequest>();
  constexpr std::size_t kLast = kStandardWords - 1;  // the step 2, one word, right-aligned
  step[kLast - 3] = step[kLast - 2] = step[kLast - 1] = 0;
  step[kLast] = 2;
  program.Cond("50,001 ");
  kept = program.request();

  std::uint32_t model = kLoadState;
  int reported = 0;
  int disagreements = 0;
  for (std::uint32_t value = 50001; value <= 133073; value += 2) {
    const Mpz n(std::to_string(value).c_str());
    const bool prime = mpz_probab_prime_p(n.get(), 30) != 0;
    char status = 'P';
    for (int trial = 0; trial < 3; ++trial) {
      ArithRequest& r = program.request();
      SetRequest(r, kept.Operand1, kept.Operand1, kept.Length1, 1, MakeName("PROB"));
      const char verdict = static_cast<char>(program.Call() & 0xFF);
      model = NextState(model);
      if (verdict == 'C') status = 'C';
      const bool agrees =
          module.GeneratorState() == model && verdict == StrongTrial(n, BaseFor(n, model));
      if (!agrees && ++disagreements <= 5) ADD_FAILURE() << "N = " << value << ", trial " << trial;
    }
    if (status == 'P') ++reported;
    if ((status == 'P') != prime) {
      ADD_FAILURE() << value << (prime ? " is prime but failed a trial" : " passed three trials");
    }
    SetRequest(program.request(), kept.Operand1, module.Far(&step[kLast - 1]), kept.Length1, 1,
               MakeName("ADDE"));
    program.Call();
    kept = program.request();
    ASSERT_EQ(Mpz(Read(module.window(), {Resolve(kept.Operand1), kept.Length1})).str(),
              std::to_string(value + 2));
  }
  EXPECT_EQ(disagreements, 0);
  EXPECT_EQ(reported, 7287);
}

}  // namespace
}  // namespace arith::testing
