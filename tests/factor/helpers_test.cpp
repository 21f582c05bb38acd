// IntSqrt, NumGcd, PowerMod and SameNumber against GMP; the stage's trial divisions against the
// plain request sequence they stand for.
#include <cstring>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>

#include "tests/factor/support.hpp"

namespace factor::testing {
namespace {

using arith::testing::Iterations;
using arith::testing::RandomWords;
using arith::testing::TestSeed;

class HelpersTest : public ModuleTest {
 protected:
  HelpersTest() : a_(NewBuffer()), b_(NewBuffer()), c_(NewBuffer()), acc_(NewBuffer()) {}
  // Seeds the generator for a random test (the seed is announced) and gives the trace that
  // names it in every failure.
  std::string Seeded() {
    seed_ = TestSeed();
    rng_.seed(seed_);
    return "ARITH_TEST_SEED=" + std::to_string(seed_);
  }
  // A random non-zero number of 1 to max_words words.
  Mpz RandomValue(int max_words) {
    return Mpz(RandomWords(rng_, 1 + static_cast<int>(rng_() % max_words)));
  }
  // A random number below `limit` (limit > 0).
  Mpz RandomBelow(const Mpz& limit) {
    Mpz out = RandomValue(static_cast<int>(limit.words().size()));
    mpz_mod(out.get(), out.get(), limit.get());
    return out;
  }
  // Floor of the square root by IntSqrt; also checks that the root ends where M ended.
  Mpz Root(const Mpz& m) {
    NumRef ref = Load(a_, m);
    const std::uint16_t end = arith::Window::At(arith::Resolve(ref.at), ref.length);
    calc_.IntSqrt(ref);
    EXPECT_EQ(arith::Window::At(arith::Resolve(ref.at), ref.length), end);
    const Words words = Read(ref);
    EXPECT_TRUE(words.size() == 1 || words[0] != 0) << "not in normal form";
    return Mpz(words);
  }
  Mpz Gcd(const Mpz& x, const Mpz& y) {
    NumRef a = Load(a_, x);
    calc_.NumGcd(a, Load(b_, y));
    return Value(a);
  }
  Mpz Power(const Mpz& base, const Mpz& exponent, const Mpz& modulus) {
    NumRef r = Load(a_, base);
    calc_.PowerMod(r, acc_, Load(b_, exponent), Load(c_, modulus));
    return Value(r);
  }

  Buffer& a_;
  Buffer& b_;
  Buffer& c_;
  Buffer& acc_;
  std::uint64_t seed_ = 0;
  std::mt19937_64 rng_;
};

Mpz Sqrt(const Mpz& m) {
  Mpz out;
  mpz_sqrt(out.get(), m.get());
  return out;
}

TEST_F(HelpersTest, IntSqrtNamedValues) {
  // Word boundaries, the all-ones values, and the largest inputs the program hands it (kN
  // of a 49-digit N times 10).
  for (const char* text : {"0", "1", "2", "3", "4", "8", "9", "65535", "65536", "4294967295",
                           "4294967296", "18446744073709551615", "100000000000000000039", "1018081",
                           "9999999999999999999999999999999999999999999999999",
                           "99999999999999999999999999999999"
                           "999999999999999990"}) {
    const Mpz m(text);
    EXPECT_EQ(Root(m).str(), Sqrt(m).str()) << "M = " << text;
  }
}

TEST_F(HelpersTest, IntSqrtOfSquaresAndTheirNeighbours) {
  SCOPED_TRACE(Seeded());
  for (int i = 0; i < Iterations(100); ++i) {
    const Mpz r = RandomValue(14);
    Mpz square, below, above;
    mpz_mul(square.get(), r.get(), r.get());
    mpz_sub_ui(below.get(), square.get(), 1);
    mpz_add_ui(above.get(), square.get(), 1);
    for (const Mpz& m : {below, square, above}) {
      ASSERT_EQ(Root(m).str(), Sqrt(m).str()) << "M = " << m.str();
    }
  }
}

TEST_F(HelpersTest, IntSqrtRandom) {
  SCOPED_TRACE(Seeded());
  for (int i = 0; i < Iterations(500); ++i) {
    const Mpz m = RandomValue(28);
    ASSERT_EQ(Root(m).str(), Sqrt(m).str()) << "M = " << m.str();
  }
}

TEST_F(HelpersTest, NumGcdRandom) {
  SCOPED_TRACE(Seeded());
  for (int i = 0; i < Iterations(500); ++i) {
    // A shared factor half of the time, so that the gcd is not almost always 1.
    Mpz x = RandomValue(12), y = RandomValue(12);
    if (i % 2 == 0) {
      const Mpz common = RandomValue(4);
      mpz_mul(x.get(), x.get(), common.get());
      mpz_mul(y.get(), y.get(), common.get());
    }
    Mpz expected;
    mpz_gcd(expected.get(), x.get(), y.get());
    ASSERT_EQ(Gcd(x, y).str(), expected.str()) << x.str() << ", " << y.str();
  }
}

TEST_F(HelpersTest, NumGcdNamedCases) {
  const struct {
    const char* a;
    const char* b;
    const char* gcd;
  } cases[] = {
      {"123456789012345678901234567890", "123456789012345678901234567890",
       "123456789012345678901234567890"},  // equal values
      {"1", "65536", "1"},
      {"4294967296", "65536", "65536"},
      {"321", "11663", "107"},
      {"11663", "321", "107"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Gcd(Mpz(c.a), Mpz(c.b)).str(), c.gcd) << c.a << ", " << c.b;
  }
}

TEST_F(HelpersTest, NumGcdWithSmallPrimeProductIsOneExactlyWithoutSmallFactors) {
  Mpz product;
  mpz_primorial_ui(product.get(), 103);
  ASSERT_EQ(product.str(), "23984823528925228172706521638692258396210");
  // 107 * 109 and 1009^2 have no prime factor up to 103; the others have one.
  const struct {
    const char* n;
    bool coprime;
  } cases[] = {{"11663", true},
               {"1018081", true},
               {"30", false},
               {"8", false},
               {"10403", false} /* 101 * 103 */,
               {"1", true},
               {"1000003", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(Gcd(Mpz(c.n), product).str() == "1", c.coprime) << c.n;
  }
}

TEST_F(HelpersTest, PowerModRandom) {
  SCOPED_TRACE(Seeded());
  for (int i = 0; i < Iterations(300); ++i) {
    Mpz modulus = RandomValue(11);
    if (modulus.str() == "1") mpz_set_ui(modulus.get(), 2);
    const Mpz base = RandomBelow(modulus);
    const Mpz exponent = RandomValue(3);
    Mpz expected;
    mpz_powm(expected.get(), base.get(), exponent.get(), modulus.get());
    ASSERT_EQ(Power(base, exponent, modulus).str(), expected.str())
        << base.str() << " ^ " << exponent.str() << " mod " << modulus.str();
  }
}

TEST_F(HelpersTest, PowerModWithExponentZeroIsOne) {
  for (const char* modulus :
       {"2", "3", "65521", "11663", "340282366920938463463374607431768211507"}) {
    EXPECT_EQ(Power(Mpz("1234"), Mpz("0"), Mpz(modulus)).str(), "1") << modulus;
  }
}

TEST_F(HelpersTest, PowerModGivesEulersCriterionForOneWordPrimes) {
  SCOPED_TRACE(Seeded());
  const std::vector<unsigned> primes = PrimesBelow(65536);
  for (int i = 0; i < Iterations(300); ++i) {
    const unsigned p = primes[1 + rng_() % (primes.size() - 1)];
    const unsigned r = i % 10 == 0 ? 0 : static_cast<unsigned>(rng_() % p);
    const Mpz mp(std::to_string(p).c_str()), mr(std::to_string(r).c_str());
    const int symbol = mpz_legendre(mr.get(), mp.get());
    const std::string expected = symbol == 0 ? "0" : symbol == 1 ? "1" : std::to_string(p - 1);
    ASSERT_EQ(Power(mr, Mpz(std::to_string((p - 1) / 2).c_str()), mp).str(), expected)
        << r << " mod " << p;
  }
}

TEST_F(HelpersTest, SameNumber) {
  Buffer& other = NewBuffer();
  const struct {
    Words x;
    Words y;
    bool same;
  } cases[] = {
      {{7}, {7}, true},
      {{1, 2, 3}, {1, 2, 3}, true},
      {{1, 2, 3}, {1, 2, 4}, false},
      {{2, 2, 3}, {1, 2, 3}, false},
      {{5}, {0, 5}, false},  // the same value with a leading zero word counts as different
      {{0}, {0}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(calc_.SameNumber(Load(a_, c.x), Load(other, c.y)), c.same);
  }
}

// One module copy with the helpers' storage and, after it, the buffers of a trial division:
// T, the copy that each trial consumes, the buffer behind that copy, and the prime. Every word
// of them starts with a pattern of its own, so that a word written where no request writes
// shows in a comparison of windows.
struct TrialSide {
  struct Buffers {
    Buffer t, trial, behind, prime;
  };
  std::unique_ptr<arith::Module> module = arith::testing::FreshModule();
  Calc calc{*module};
  Buffers& b = module->Allocate<Buffers>();

  TrialSide() {
    Buffer* all[] = {&b.t, &b.trial, &b.behind, &b.prime};
    for (std::size_t i = 0; i < std::size(all); ++i) {
      for (std::size_t k = 0; k < kWords; ++k) {
        (*all[i])[k] = static_cast<std::uint16_t>(0x1000 * (i + 1) + k);
      }
    }
  }
  // T right-aligned in its buffer; its word 0 keeps what the buffer held there.
  NumRef LoadT(const Words& words) {
    for (std::size_t i = 0; i < words.size(); ++i) b.t[kWords - words.size() + i] = words[i];
    return {module->Far(&b.t.element[kWords - 1 - words.size()]),
            static_cast<std::uint16_t>(words.size())};
  }
  // The plain sequence of one trial: T placed right in the trial buffer, the prime set, DIVI.
  std::optional<NumRef> Trial(NumRef t, std::uint16_t p) {
    arith::PlaceRight(*module, b.trial, t.at, t.length);
    b.prime[kWords - 2] = 0;
    b.prime[kWords - 1] = p;
    const Calc::Division d =
        calc.Divi({module->Far(&b.trial.element[kWords - 1 - t.length]), t.length},
                  {module->Far(&b.prime.element[kWords - 2]), 1});
    if (!calc.IsZero(d.remainder)) return std::nullopt;
    return d.quotient;
  }
};

// Where two windows first differ, and which of the trial buffers that lies in.
std::string FirstDifference(const TrialSide& got, const TrialSide& want) {
  const unsigned char* a = got.module->window().data();
  const unsigned char* b = want.module->window().data();
  std::size_t i = 0;
  while (i < arith::Window::kSize && a[i] == b[i]) ++i;
  if (i == arith::Window::kSize) return {};
  std::ostringstream out;
  out << "windows differ at offset 0x" << std::hex << i;
  const auto base = static_cast<std::size_t>(got.module->OffsetOf(&got.b));
  if (i >= base && i < base + sizeof(TrialSide::Buffers)) {
    const char* names[] = {"T", "trial", "behind", "prime"};
    out << std::dec << " (" << names[(i - base) / sizeof(Buffer)] << " buffer, element "
        << (i - base) % sizeof(Buffer) / 2 << ")";
  }
  return out.str();
}

// The stage's trial divisions (the copy of T made in two pieces of 4 or 8 bytes read once where
// it has 1 to 7 words, as Copy copies it beyond; one record stored whole) against the plain
// sequence on a second module copy laid out the same way: after every trial the whole window
// must be the same, and so the verdict and the quotient. T of 1 to 12 words (every length the
// module's last-shape division has a form for), with factors among the primes so that some
// trials divide.
TEST(TrialDivisions, LeaveTheWindowAsThePlainRequestsLeaveIt) {
  const std::uint64_t seed = TestSeed();
  SCOPED_TRACE("ARITH_TEST_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  constexpr std::uint16_t kPrimes[] = {2, 3, 5, 7, 11, 13, 101, 257, 65521};
  constexpr int kLast = static_cast<int>(std::size(kPrimes)) - 1;
  TrialSide got, want;
  int exact = 0;
  ASSERT_EQ(
      std::memcmp(got.module->window().data(), want.module->window().data(), arith::Window::kSize),
      0);
  for (std::size_t n = 1; n <= 12; ++n) {
    // T: a random cofactor times some of the primes, of exactly n words.
    Mpz t;
    do {
      t = Mpz(RandomWords(rng, static_cast<int>(n)));
      for (const std::uint16_t p : kPrimes) {
        if (rng() % 3 == 0) mpz_mul_ui(t.get(), t.get(), p);
      }
    } while (t.words().size() != n);
    SCOPED_TRACE("T = " + t.str());
    const NumRef t_got = got.LoadT(t.words());
    const NumRef t_want = want.LoadT(t.words());
    Calc::Trials trials(got.calc, got.b.trial, t_got, got.b.prime);
    for (int j = 0; j <= kLast; ++j) {
      SCOPED_TRACE("prime " + std::to_string(kPrimes[j]));
      const bool divides = trials.FirstDividing(kPrimes, j, j) == j;
      const std::optional<NumRef> quotient = want.Trial(t_want, kPrimes[j]);
      ASSERT_EQ(FirstDifference(got, want), "");
      ASSERT_EQ(divides, quotient.has_value());
      if (divides) {
        ++exact;
        EXPECT_EQ(trials.quotient().at, quotient->at);
        EXPECT_EQ(trials.quotient().length, quotient->length);
      }
    }
  }
  EXPECT_GT(exact, 0) << "no trial divided exactly";
}

}  // namespace
}  // namespace factor::testing
