// Requests far outside their preconditions (tests/arith/wild_requests.hpp), each replayed in a
// forked child under a time limit in every build it applies to: no signal, no hang, and either
// a normal return or exactly one of the two fatal messages with its status. Then what the
// module computes after such requests, where the answer is defined.
#include <unistd.h>

#include <csignal>
#include <string>

#include "arith/limbs.hpp"
#include "tests/arith/request_support.hpp"
#include "tests/arith/wild_requests.hpp"

namespace arith::testing {
namespace {

constexpr unsigned kTimeLimitSeconds = 60;  // far above any case's run, also under sanitizers

struct BuildOf {
  unsigned mask;
  Build build;
  const char* name;
};
constexpr BuildOf kBuildsByMask[] = {{wild::kStandard, kStandardBuild, "standard"},
                                     {wild::kWide, kWideBuild, "wide"},
                                     {wild::kRepdemo, kRepdemoBuild, "repdemo"}};

void PrintTo(const BuildOf& build, std::ostream* out) { *out << build.name; }

std::string ExpectedOutput(const wild::Case& c) {
  switch (c.end) {
    case wild::End::kReturns:
      return kBufferedMarker;
    case wild::End::kSizeMessage:
      return SizeMessage();
    case wild::End::kNameMessage: {
      const char* name = c.requests.back().name;
      return NameMessage({name[0], name[1], name[2], name[3]});
    }
  }
  return {};
}

TEST(WildRequests, EndByAReturnOrAFatalMessageWithoutSignalOrHang) {
  for (const wild::Case& c : wild::Cases()) {
    for (const BuildOf& b : kBuildsByMask) {
      if ((c.builds & b.mask) == 0) continue;
      SCOPED_TRACE(std::string(c.label) + ", " + b.name + " build");
      const auto module = FreshModule(b.build);
      const ChildOutcome outcome = RunInChild([&] {
        ::alarm(kTimeLimitSeconds);
        wild::Replay(*module, c);
      });
      ASSERT_EQ(outcome.signal, 0) << (outcome.signal == SIGALRM ? "time limit reached" : "");
      const std::string expected = ExpectedOutput(c);
      EXPECT_EQ(outcome.out, expected);
      EXPECT_EQ(outcome.exit_status,
                c.end == wild::End::kReturns ? 0 : static_cast<int>(expected.size()));
    }
  }
}

const wild::Case& CaseNamed(const std::string& label) {
  for (const wild::Case& c : wild::Cases()) {
    if (label == c.label) return c;
  }
  throw std::invalid_argument("no wild case " + label);
}

// The decimal text CONB wrote for the request at the replay's record.
std::string ConbText(Module& module) {
  const Window& w = module.window();
  const std::uint16_t first = w.Word(wild::kRecord + 4);
  const std::uint16_t length = w.Word(wild::kRecord + 12);
  std::string text;
  for (int i = 0; i + 1 < length; ++i) {
    text += static_cast<char>(w.Byte(static_cast<std::uint16_t>(first + i)));
  }
  return text;
}

class AfterWildRequests : public ::testing::TestWithParam<BuildOf> {};

// The window's ten, set to 0 or placed under the number, changes nothing CONB and COND compute;
// nor does a window whose constants were all cleared, after which the names are still found.
TEST_P(AfterWildRequests, ConversionsAndLookupUseTheModulesOwnConstants) {
  {
    const auto module = FreshModule(GetParam().build);
    wild::Replay(*module, CaseNamed("SUBT of ten from itself, then CONB"));
    EXPECT_EQ(ConbText(*module), "12345");
  }
  {
    const auto module = FreshModule(GetParam().build);
    wild::Replay(*module, CaseNamed("CONB of a number placed on the constant ten"));
    EXPECT_EQ(ConbText(*module), "10");
  }
  const auto module = FreshModule(GetParam().build);
  const wild::Case& cleared = CaseNamed("SHIF by 0 over the constants, then PROB");
  for (const wild::Bytes& bytes : cleared.window) wild::Write(*module, bytes);
  wild::Make(*module, cleared.requests.front());
  EXPECT_EQ(module->window().Word(static_cast<std::uint16_t>(module->Constants() + wild::kTen + 2)),
            0);
  wild::Write(*module, {wild::At(0x2600), {}, "  12,345,678,901,234,567 "});
  wild::Make(*module, {"COND", wild::At(0x2800), wild::At(0x2600), 0, 0});
  const Window& w = module->window();
  const Num number{w.Word(wild::kRecord + 4), w.Word(wild::kRecord + 12)};
  EXPECT_EQ(Mpz(Read(w, number)), Mpz("12345678901234567"));
  wild::Make(*module, {"CONB", wild::At(0x2400), wild::At(number.offset), 0, number.length});
  EXPECT_EQ(ConbText(*module), "12345678901234567");
  wild::Write(*module, {wild::At(0x2100), {0, 7}});
  const std::uint32_t verdict =
      wild::Make(*module, {"PROB", wild::At(0x2100), wild::At(0x2100), 1, 1});
  EXPECT_EQ(static_cast<char>(verdict & 0xFF), 'P');
}

// A quotient of W words is computed from the dividend as given, though its word 0 is the
// dividend's last word: a product of two 31-word numbers divided where it lies, and the
// reductions of PROB on a 31-word prime.
TEST_P(AfterWildRequests, QuotientsOfWWordsAreRight) {
  const auto module = FreshModule(GetParam().build);
  wild::Replay(*module,
               CaseNamed("MULT of two 31-word numbers, then DIVI of the product where it lies"));
  const Window& w = module->window();
  const Num quotient{w.Word(wild::kRecord + 4), w.Word(wild::kRecord + 12)};
  const Num remainder{w.Word(wild::kRecord + 8), w.Word(wild::kRecord + 14)};
  Mpz dividend(wild::Repeat(0xFFFF, 31));
  mpz_mul(dividend.get(), dividend.get(), Mpz(wild::kPrime150).get());
  const Mpz divisor(wild::Repeat(0x7000, 31));
  Mpz q, r;
  mpz_tdiv_qr(q.get(), r.get(), dividend.get(), divisor.get());
  EXPECT_EQ(Read(w, quotient), q.words());
  EXPECT_EQ(Read(w, remainder), r.words());

  ASSERT_NE(mpz_probab_prime_p(Mpz(wild::kPrime150).get(), 30), 0);
  const wild::Case& prime = CaseNamed("PROB of a 31-word prime");
  for (const wild::Bytes& bytes : prime.window) wild::Write(*module, bytes);
  for (int trial = 0; trial < 6; ++trial) {
    SCOPED_TRACE(trial);
    const std::uint32_t verdict = wild::Make(*module, prime.requests.front());
    EXPECT_EQ(static_cast<char>(verdict & 0xFF), 'P');
    EXPECT_EQ(Read(w, {0x2300, 31}), wild::kPrime150);  // N keeps its value and place
  }
}

std::string BuildLabel(const ::testing::TestParamInfo<BuildOf>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Builds, AfterWildRequests, ::testing::ValuesIn(kBuildsByMask), BuildLabel);

}  // namespace
}  // namespace arith::testing
