// The factor base and multiplier, and the elimination, run in-process on a module copy.
#include <unistd.h>

#include <optional>

#include "factor/elimination.hpp"
#include "factor/factor_base.hpp"
#include "platform/textfile.hpp"
#include "tests/factor/support.hpp"

namespace factor::testing {
namespace {

unsigned Legendre(const Mpz& a, unsigned p) {
  Mpz residue, prime(std::to_string(p).c_str());
  mpz_mod(residue.get(), a.get(), prime.get());
  const int symbol = mpz_legendre(residue.get(), prime.get());
  return symbol < 0 ? p - 1 : static_cast<unsigned>(symbol);
}

// The base the description asks for: the list's first value, then every later value p
// with (kN)^((p-1)/2) = 0 or 1 mod p, at most 114 entries.
std::vector<unsigned> ReferenceBase(const Mpz& kn, const std::vector<unsigned>& list) {
  std::vector<unsigned> base = {list[0]};
  for (std::size_t i = 1; i < list.size() && base.size() < 114; ++i) {
    if (Legendre(kn, list[i]) <= 1) base.push_back(list[i]);
  }
  return base;
}

// Runs in a scratch folder of its own, where "c:primes.fil" is looked for.
class InFolder : public ModuleTest {
 protected:
  InFolder() {
    EXPECT_EQ(::getcwd(previous_, sizeof previous_), previous_);
    EXPECT_EQ(::chdir(folder_.path().c_str()), 0);
  }
  ~InFolder() override { EXPECT_EQ(::chdir(previous_), 0); }

  std::string Capture(const std::function<void(platform::TextFile&)>& write) {
    platform::TextFile screen;
    screen.Assign("c:screen.txt");
    screen.Rewrite();
    write(screen);
    screen.Close();
    return ReadFile(folder_ / "screen.txt");
  }

  const ScratchDir folder_;  // removed after the test, once the previous folder is current again
  char previous_[4096] = {};
};

std::vector<unsigned> Entries(const FactorBase& base, int count) {
  return std::vector<unsigned>(base.entries() + 1, base.entries() + 1 + count);
}

class FactorBaseTest : public InFolder {
 protected:
  // Build for k = 1 to 10 on each number against the reference base of the list: the entry
  // count and the entries (and, with `check_kn`, kN left for the expansion).
  void ExpectBuildsMatchReference(FactorBase& base, Buffer& n_buffer,
                                  std::initializer_list<const char*> numbers,
                                  const std::vector<unsigned>& list, bool check_kn) {
    for (const char* text : numbers) {
      const Mpz n(text);
      const NumRef n_ref = Load(n_buffer, n);
      for (std::uint16_t k = 1; k <= 10; ++k) {
        Mpz kn;
        mpz_mul_ui(kn.get(), n.get(), k);
        const std::vector<unsigned> expected = ReferenceBase(kn, list);
        const int c = base.Build(n_ref, k);
        ASSERT_EQ(c, static_cast<int>(expected.size()) + 1)
            << text << " k=" << k << " first " << list[0];
        EXPECT_EQ(Entries(base, c - 1), expected) << text << " k=" << k << " first " << list[0];
        if (check_kn) {
          EXPECT_EQ(Value(base.kn()), kn);
        }
      }
    }
  }
};

TEST_F(FactorBaseTest, BuildKeepsTheResiduesForEveryMultiplier) {
  const std::vector<unsigned> primes = PrimesBelow(3000);
  // After the 114th entry the list is not read any further: the bad line is never reached.
  WriteFile("primes.fil", PrimeList(primes) + "not a prime\r\n");
  FactorBase base(calc_);
  Buffer& n_buffer = NewBuffer();
  ASSERT_NO_FATAL_FAILURE(ExpectBuildsMatchReference(
      base, n_buffer, {"11663", "3095807222844030916261", "1000073001431003663"}, primes, true));
}

TEST_F(FactorBaseTest, ChooseTakesTheSmallestTenthEntryAndPrintsTheBase) {
  const std::vector<unsigned> primes = PrimesBelow(2000);
  WriteFile("primes.fil", PrimeList(primes));
  Buffer& n_buffer = NewBuffer();
  for (const char* text : {"11663", "26430411216799", "339982813088209026014033"}) {
    const Mpz n(text);
    unsigned best_value = 999, best_k = 1;
    for (unsigned k = 1; k <= 10; ++k) {
      Mpz kn;
      mpz_mul_ui(kn.get(), n.get(), k);
      const std::vector<unsigned> b = ReferenceBase(kn, primes);
      if (b.size() >= 10 && b[9] < best_value) best_value = b[9], best_k = k;
    }
    Mpz kn;
    mpz_mul_ui(kn.get(), n.get(), best_k);
    const std::vector<unsigned> expected = ReferenceBase(kn, primes);
    std::string line;
    for (unsigned p : expected) line += Width(p, 5);
    line += "  Running with k= " + Width(best_k, 2) + ", m= " + Width(expected.size(), 3) + "\r\n";

    FactorBase base(calc_);
    const NumRef n_ref = Load(n_buffer, n);
    EXPECT_EQ(Capture([&](platform::TextFile& screen) {
                FileSink sink(screen);
                base.Choose(n_ref, sink);
              }),
              line);
    EXPECT_EQ(base.k(), best_k) << text;
    EXPECT_EQ(Entries(base, base.count()), expected) << text;
    EXPECT_EQ(Value(base.kn()), kn) << "kN of the chosen k stays for the expansion";
  }
}

// The list's first value is the first entry for every k, without the residue test: 3 is
// no square modulo 3 for 11663 (k = 1), 4 is no prime, and 65535 is the largest value an
// entry holds. The values after it are tested as usual.
TEST_F(FactorBaseTest, TheFirstValueEntersUntested) {
  ASSERT_EQ(Legendre(Mpz("11663"), 3), 2u) << "3 fails the test for k = 1";
  const std::vector<unsigned> primes = PrimesBelow(3000);
  const std::vector<unsigned> from_three(primes.begin() + 1, primes.end());
  std::vector<unsigned> from_four(primes.begin() + 2, primes.end());
  from_four.insert(from_four.begin(), 4);
  Buffer& n_buffer = NewBuffer();
  FactorBase base(calc_);
  for (const std::vector<unsigned>& list : {std::vector<unsigned>{3, 5, 7, 11, 13}, from_three,
                                            from_four, std::vector<unsigned>{65535}}) {
    WriteFile("primes.fil", PrimeList(list));
    ASSERT_NO_FATAL_FAILURE(ExpectBuildsMatchReference(
        base, n_buffer, {"11663", "3095807222844030916261"}, list, false));
  }
}

// A short list is accepted: the base is simply shorter.
TEST_F(FactorBaseTest, ShortLists) {
  Buffer& n_buffer = NewBuffer();
  const NumRef n = Load(n_buffer, Mpz("11663"));
  FactorBase base(calc_);
  WriteFile("primes.fil", "2\r\n");
  EXPECT_EQ(base.Build(n, 3), 2);
  EXPECT_EQ(base.entry(1), 2);

  // Fewer than 10 entries for every k: the multiplier stays 1 and m is below 10.
  WriteFile("primes.fil", PrimeList(PrimesBelow(30)));
  Capture([&](platform::TextFile& screen) {
    FileSink sink(screen);
    base.Choose(n, sink);
  });
  EXPECT_EQ(base.k(), 1);
  EXPECT_LT(base.count(), 10);
  EXPECT_EQ(Entries(base, base.count()), ReferenceBase(Mpz("11663"), PrimesBelow(30)));
}

// The elimination for N = 11663 = 107 * 109 over the base 2, 3, 5, 7, 11, 13.
class EliminationTest : public InFolder {
 protected:
  static constexpr int kM = 6;
  EliminationTest() : n_buffer_(NewBuffer()), x_buffer_(NewBuffer()), elimination_(calc_) {
    n_ = Load(n_buffer_, n_value_);
  }
  struct Outcome {
    std::optional<Mpz> factor;
    std::string screen;
  };
  Outcome Add(const Mpz& x, Exponents e) {
    Outcome outcome;
    outcome.screen = Capture([&](platform::TextFile& file) {
      FileSink screen(file);
      elimination_.Clear(n_, base_, kM, screen);
      counts_ = {5, 7};
      const std::optional<NumRef> g =
          elimination_.AddRelation(x_buffer_, Load(x_buffer_, x), e, counts_);
      if (g) outcome.factor = Value(*g);
    });
    return outcome;
  }

  const Mpz n_value_{"11663"};
  const std::uint16_t base_[kM + 1] = {0, 2, 3, 5, 7, 11, 13};
  Buffer& n_buffer_;
  Buffer& x_buffer_;
  Elimination elimination_;
  NumRef n_;
  RelationCounts counts_;
};

TEST_F(EliminationTest, AllEvenRelationsOnArrival) {
  // Position 2 is the prime 3: e = 2 there makes Y = 3 (or N - 3 when the sign count is
  // 2 modulo 4).
  const struct {
    const char* x;
    int sign;
    const char* screen;
    const char* factor;
  } cases[] = {
      {"324", 0, "", "107"},  // d = 321 = 3 * 107
      {"3", 0, "X = Y for current linear combination.\r\n", nullptr},
      {"11660", 0, "X + Y = N for current linear combination.\r\n", nullptr},
      {"11660", 2, "X = Y for current linear combination.\r\n", nullptr},  // Y := N - 3
      {"3", 2, "X + Y = N for current linear combination.\r\n", nullptr},
      {"5", 0, "", "1"},  // 5 - 3 = 2: no factor, and none is claimed beyond the gcd
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.x) + " sign " + std::to_string(c.sign));
    Exponents e{};
    e[0] = c.sign;
    e[2] = 2;
    const Outcome outcome = Add(Mpz(c.x), e);
    EXPECT_EQ(outcome.screen, c.screen);
    EXPECT_EQ(elimination_.row_count(), 0);
    if (c.factor) {
      ASSERT_TRUE(outcome.factor.has_value());
      EXPECT_EQ(outcome.factor->str(), c.factor);
      EXPECT_EQ(counts_.relations, 5);
      EXPECT_EQ(counts_.glitches, 7);
    } else {
      EXPECT_FALSE(outcome.factor.has_value());
      EXPECT_EQ(counts_.relations, 4);
      EXPECT_EQ(counts_.glitches, 8);
    }
  }
}

// Relations X^2 = +-V (mod N) with V smooth over the base, none of them all-even on
// arrival: the ones whose highest odd position is free are stored, the others are combined
// with the stored rows until one becomes all-even, and that one gives a proper factor.
TEST_F(EliminationTest, CombinedRelationsGiveAProperFactor) {
  std::string screen;
  std::optional<Mpz> factor;
  int fed = 0;
  screen = Capture([&](platform::TextFile& file) {
    FileSink sink(file);
    elimination_.Clear(n_, base_, kM, sink);
    for (unsigned long x = 109; x < 11663 && !factor; ++x) {
      const unsigned long square = x * x % 11663;
      for (int sign : {0, 1}) {
        unsigned long v = sign == 0 ? square : 11663 - square;
        Exponents e{};
        e[0] = sign;
        for (int j = 1; j <= kM; ++j) {
          while (v % base_[j] == 0) v /= base_[j], ++e[static_cast<std::size_t>(j)];
        }
        bool all_even = true;
        for (int c = 0; c <= kM; ++c)
          all_even = all_even && e[static_cast<std::size_t>(c)] % 2 == 0;
        if (v != 1 || all_even) continue;
        const int rows_before = elimination_.row_count();
        ++fed;
        const std::optional<NumRef> g = elimination_.AddRelation(
            x_buffer_, Load(x_buffer_, Mpz(std::to_string(x).c_str())), e, counts_);
        if (g) {
          factor = Value(*g);
          EXPECT_EQ(elimination_.row_count(), rows_before);
          break;
        }
        EXPECT_LE(elimination_.row_count(), rows_before + 1);
        EXPECT_LE(elimination_.row_count(), kM + 1);
      }
    }
  });
  ASSERT_TRUE(factor.has_value()) << "after " << fed << " relations; screen:\n" << screen;
  EXPECT_TRUE(factor->str() == "107" || factor->str() == "109") << factor->str();
  EXPECT_GE(fed, 2);
}

}  // namespace
}  // namespace factor::testing
