// Whole-program runs of `factor`: the worked example, the driver's outcomes as golden cases on
// both sinks, excluded input, failures, and semiprimes factored end to end.
#include <gmp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>

#include "tests/factor/support.hpp"

namespace factor::testing {
namespace {

// A result line "<number as typed> <g>x<h>" (CR LF ended): the three parts, or nothing.
struct ResultLine {
  std::string number, g, h;
};
std::optional<ResultLine> ParseResult(std::string line) {
  if (line.empty() || line.back() != '\r') return std::nullopt;
  line.pop_back();
  const std::size_t blank = line.rfind(' ');
  if (blank == std::string::npos) return std::nullopt;
  const std::string product = line.substr(blank + 1);
  const std::size_t times = product.find('x');
  if (times == std::string::npos) return std::nullopt;
  ResultLine out{line.substr(0, blank), product.substr(0, times), product.substr(times + 1)};
  const auto digits = [](const std::string& text, const char* allowed) {
    return !text.empty() && text.find_first_not_of(allowed) == std::string::npos;
  };
  if (!digits(out.number, "0123456789,") || !digits(out.g, "0123456789") ||
      !digits(out.h, "0123456789")) {
    return std::nullopt;
  }
  return out;
}

const std::string& Primes3000() {
  static const std::string list = PrimeList(PrimesBelow(3000));
  return list;
}

// N = 107 * 109 with the primes below 3000: k = 9, the base is 2 followed by the primes p
// for which 9N is a square or zero modulo p, the first relation is X = 323 with
// V = 638 = 2 * 11 * 29 and S = 1, the second X = 324 with V = 9 = 3^2 and S = 0, whose
// dependency gives gcd(321, 11663) = 107.
TEST(FactorProgram, WorkedExample) {
  std::vector<unsigned> base = {2};
  for (unsigned p : PrimesBelow(3000)) {
    if (p == 2 || base.size() == 114) continue;
    if ((9u * 11663u) % p == 0 || mpz_legendre(Mpz(std::to_string(9 * 11663 % p).c_str()).get(),
                                               Mpz(std::to_string(p).c_str()).get()) == 1) {
      base.push_back(p);
    }
  }
  ASSERT_EQ(std::vector<unsigned>(base.begin(), base.begin() + 10),
            (std::vector<unsigned>{2, 3, 7, 11, 17, 19, 23, 29, 31, 43}));
  const int m = static_cast<int>(base.size());

  std::string base_line;
  for (unsigned p : base) base_line += Width(p, 5);
  base_line += "  Running with k=  9, m= " + Width(m, 3);
  // Exponent positions: 0 the sign, then 2, 3, 7, 11, 17, 19, 23, 29, ...
  std::string first = "   323  1  1  0  0  1  0  0  0  1";
  std::string second = "   324  0  0  2";
  for (int c = 9; c <= m; ++c) first += "  0";
  for (int c = 3; c <= m; ++c) second += "  0";
  first += " (  1)";
  second += " (  2)";

  const ProgramRun run = RunProgram({{"nsin.fil", "11663\r\n"}, {"primes.fil", Primes3000()}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.screen, CrLf({base_line, first, second, "11663 107x109"}));
  EXPECT_EQ(run.out, CrLf({"11663 107x109", " "}));
  EXPECT_EQ(run.errors, "");
}

struct Golden {
  const char* name;
  std::string input;
  std::string screen;
  std::string out;
};

void PrintTo(const Golden& c, std::ostream* os) { *os << c.name; }

class DriverGolden : public ::testing::TestWithParam<Golden> {};

TEST_P(DriverGolden, BothSinks) {
  const Golden& c = GetParam();
  const ProgramRun run = RunProgram({{"nsin.fil", c.input}, {"primes.fil", Primes3000()}});
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.screen, c.screen);
  EXPECT_TRUE(run.out_exists);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.errors, "");
}

const std::string kPrime79 = "1000003" + std::string(72, ' ');  // a line of 79 characters

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverGolden,
    ::testing::Values(
        Golden{"Prime", "1000003\r\n", CrLf({"1000003 is prime: cannot factor it."}),
               CrLf({"1000003 is prime: cannot factor it.", " "})},
        Golden{"SmallFactorsLeaveOne", "30\r\n",
               CrLf({"30 Small factor(s) found; value or product: 30", "New n to factor: 1",
                     "1 is prime: cannot factor it."}),
               CrLf({"30 small factors: 30", "New n to factor: 1", "1 is prime: cannot factor it.",
                     " "})},
        Golden{"RepeatedSmallFactor", "8\n",
               CrLf({"8 Small factor(s) found; value or product: 2", "New n to factor: 4",
                     "4 Small factor(s) found; value or product: 2", "New n to factor: 2",
                     "2 Small factor(s) found; value or product: 2", "New n to factor: 1",
                     "1 is prime: cannot factor it."}),
               CrLf({"8 small factors: 2", "New n to factor: 4", "4 small factors: 2",
                     "New n to factor: 2", "2 small factors: 2", "New n to factor: 1",
                     "1 is prime: cannot factor it.", " "})},
        Golden{"AllSmallPrimesAtOnce", "23984823528925228172706521638692258396210\r\n",
               CrLf({"23984823528925228172706521638692258396210 Small factor(s) found; value or "
                     "product: 23984823528925228172706521638692258396210",
                     "New n to factor: 1", "1 is prime: cannot factor it."}),
               CrLf({"23984823528925228172706521638692258396210 small factors: "
                     "23984823528925228172706521638692258396210",
                     "New n to factor: 1", "1 is prime: cannot factor it.", " "})},
        Golden{"Square", "1018081\r\n", CrLf({"1018081 is square of 1009--factoring halted."}),
               CrLf({"1018081  is square of 1009--factoring halted.", " "})},
        Golden{"CommasAreEchoed", "1,018,081\r\n2,000,006\r\n",
               CrLf({"1,018,081 is square of 1009--factoring halted.",
                     "2,000,006 Small factor(s) found; value or product: 2",
                     "New n to factor: 1000003", "1000003 is prime: cannot factor it."}),
               CrLf({"1,018,081  is square of 1009--factoring halted.", " ",
                     "2,000,006 small factors: 2", "New n to factor: 1000003",
                     "1000003 is prime: cannot factor it.", " "})},
        Golden{"CommentsGoToTheFileOnly", "* first\r\n1000003\r\n*\r\n* last one\r\n",
               CrLf({"1000003 is prime: cannot factor it."}),
               CrLf({"* first", "1000003 is prime: cannot factor it.", " ", "*", "* last one"})},
        Golden{"OnlyComments", "* a\r\n* b\r\n", "", CrLf({"* a", "* b"})},
        Golden{"EmptyList", "", "", ""},
        Golden{"LineOf79Characters", kPrime79 + "\r\n",
               CrLf({kPrime79 + " is prime: cannot factor it."}),
               CrLf({kPrime79 + " is prime: cannot factor it.", " "})},
        // Of the codes above the digits, 176 is the lowest that ends the number; 175, one below,
        // is a character inside it like any letter (with no printable form in the message).
        Golden{"Codes175And176AfterTheDigits", "1000003\xAF\r\n1000003\xB0\r\n",
               CrLf({"Line 1 of c:nsin.fil skipped: character of code 175 inside the number.",
                     "1000003\xB0 is prime: cannot factor it."}),
               CrLf({"Line 1 of c:nsin.fil skipped: character of code 175 inside the number.",
                     "1000003\xB0 is prime: cannot factor it.", " "})},
        Golden{"CtrlZAfterTheLastNumberEndsTheList", "* kept\r\n1000003 \x1a\r\n30\r\n",
               CrLf({"1000003  is prime: cannot factor it."}),
               CrLf({"* kept", "1000003  is prime: cannot factor it.", " "})},
        Golden{"CtrlZAtTheStartOfALineEndsTheList", "1000003\r\n\x1a\r\n30\r\n",
               CrLf({"1000003 is prime: cannot factor it."}),
               CrLf({"1000003 is prime: cannot factor it.", " "})},
        Golden{"CtrlZElsewhereIsText", "* a\x1a b\r\n1000003 is\x1a\r\n",
               CrLf({"1000003 is\x1a is prime: cannot factor it."}),
               CrLf({"* a\x1a b", "1000003 is\x1a is prime: cannot factor it.", " "})},
        Golden{"TrailingTextAndHighCodesEndTheNumber", "1000003 is it?\r\n1000003\xB0\r\n",
               CrLf({"1000003 is it? is prime: cannot factor it.",
                     "1000003\xB0 is prime: cannot factor it."}),
               CrLf({"1000003 is it? is prime: cannot factor it.", " ",
                     "1000003\xB0 is prime: cannot factor it.", " "})}),
    [](const ::testing::TestParamInfo<Golden>& param) { return param.param.name; });

// 25787 = 107 * 241: the expansion of sqrt(kN) comes back to V = 1 with S = 0 before any
// useful combination. That relation (X = 1, all exponents 0) is printed and eliminated
// (X = Y) before the cycle is reported, and the run goes on with the next line.
TEST(FactorProgram, CycledExpansion) {
  const ProgramRun run =
      RunProgram({{"nsin.fil", "25787\r\n1000003\r\n"}, {"primes.fil", Primes3000()}});
  EXPECT_EQ(run.status, 0);
  const std::string cycled = "Continued fraction cycled -- factoring failed for: 25787 ";
  EXPECT_EQ(run.out, CrLf({cycled, "1000003 is prime: cannot factor it.", " "}));
  std::vector<std::string> lines;
  std::istringstream screen(run.screen);
  for (std::string line; std::getline(screen, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[lines.size() - 1], "1000003 is prime: cannot factor it.\r");
  EXPECT_EQ(lines[lines.size() - 2], cycled + "\r");
  EXPECT_EQ(lines[lines.size() - 3], "X = Y for current linear combination.\r");
  const std::string& relation = lines[lines.size() - 4];
  const std::size_t count = relation.find(" (");
  ASSERT_NE(count, std::string::npos) << relation;
  std::string zeros;
  while (zeros.size() + 6 < count) zeros += "  0";
  EXPECT_EQ(relation.substr(0, count), "     1" + zeros) << relation;
}

// The verdict "prime" needs six passed trials. 9083163764503 = 2131099 x 4262197 (q = 2p - 1,
// a form with about one strong liar in four) is the first number of the run, so its trials
// take the bases drawn from the generator's first six values after the start value: the first
// five (1069948066091, 1302041628414, 7265880940165, 4627419691752, 7787408511535) are strong
// liars, the sixth (5077673843442) is a witness. With one trial fewer it would be called prime.
TEST(FactorProgram, CompositePassingFiveTrialsIsFactored) {
  const ProgramRun run =
      RunProgram({{"nsin.fil", "9083163764503\r\n"}, {"primes.fil", Primes3000()}});
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.out, CrLf({"9083163764503 2131099x4262197", " "}));
  const std::string last = CrLf({"9083163764503 2131099x4262197"});
  ASSERT_GE(run.screen.size(), last.size());
  EXPECT_EQ(run.screen.substr(run.screen.size() - last.size()), last);
}

// A short list is not an error: the base is simply shorter, and the expansion goes on until it
// finds a factor or comes back to its start. With the primes up to 13 the base of
// 68411312897303 = 972787 * 70325069 is 2 and 13 (k = 1): its first six relations come some
// 79,000 steps apart and give nothing, the seventh, 1,227,298 steps after the sixth, gives the
// factor. The run then goes on with the next line.
TEST(FactorProgram, AShortPrimeListEndsEveryNumberAsDesigned) {
  static_assert(972787ULL * 70325069ULL == 68411312897303ULL);
  const ProgramRun run = RunProgram({{"nsin.fil", CrLf({"68411312897303", "11663"})},
                                     {"primes.fil", PrimeList(PrimesBelow(14))}});
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.out, CrLf({"68411312897303 972787x70325069", " ", "11663 107x109", " "}));
  EXPECT_EQ(run.screen.rfind(CrLf({"    2   13  Running with k=  1, m=   2"}), 0), 0u)
      << run.screen;
  const std::string tail =
      CrLf({"68411312897303 972787x70325069", "    2    7   11  Running with k=  1, m=   3",
            "   108  0  0  0  0 (  1)", "11663 107x109"});
  ASSERT_GE(run.screen.size(), tail.size());
  EXPECT_EQ(run.screen.substr(run.screen.size() - tail.size()), tail);
  EXPECT_EQ(std::count(run.screen.begin(), run.screen.end(), '('), 8) << "seven relations and one";
}

// A prime list that ends in a Ctrl-Z, after its last prime or on a line of its own, is read
// as the same list without it.
TEST(FactorProgram, APrimeListEndingInCtrlZ) {
  const std::string primes = PrimeList(PrimesBelow(60));
  const std::string input = CrLf({"11663", "25787"});
  const ProgramRun plain = RunProgram({{"nsin.fil", input}, {"primes.fil", primes}});
  ASSERT_EQ(plain.status, 0) << plain.errors;
  ASSERT_NE(plain.out.find("11663 107x109"), std::string::npos);
  for (const std::string& marked :
       {primes + "\x1a", primes.substr(0, primes.size() - 2) + "\x1a",
        primes.substr(0, primes.size() - 2) + " \x1a\r\n", primes + "\x1a\r\n99\r\n"}) {
    const ProgramRun run = RunProgram({{"nsin.fil", input}, {"primes.fil", marked}});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.screen, plain.screen);
    EXPECT_EQ(run.out, plain.out);
  }
}

// A file of `head`, then `count` copies of `fill`, then `tail`, written and compared in
// chunks, so that the test itself never holds it.
void WriteRun(const std::string& path, const std::string& head, char fill, std::size_t count,
              const std::string& tail) {
  std::ofstream file(path, std::ios::binary);
  file << head;
  const std::string chunk(1 << 16, fill);
  for (std::size_t left = count; left > 0;) {
    const std::size_t n = std::min(left, chunk.size());
    file.write(chunk.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  file << tail;
}

bool HoldsRun(const std::string& path, const std::string& head, char fill, std::size_t count,
              const std::string& tail) {
  std::ifstream file(path, std::ios::binary);
  std::string part(head.size(), '\0');
  if (!file.read(part.data(), static_cast<std::streamsize>(part.size())) || part != head) {
    return false;
  }
  std::vector<char> chunk(1 << 16);
  for (std::size_t left = count; left > 0;) {
    const std::size_t n = std::min(left, chunk.size());
    if (!file.read(chunk.data(), static_cast<std::streamsize>(n))) return false;
    if (std::count(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n), fill) !=
        static_cast<std::ptrdiff_t>(n)) {
      return false;
    }
    left -= n;
  }
  const std::string rest(std::istreambuf_iterator<char>(file), {});
  return rest == tail;
}

// Runs the program in `folder` with a small address space and, when given, a time limit.
// Under AddressSanitizer, which needs a large address space of its own and keeps freed memory
// resident for a while (its quarantine), with one job: the many-job run hands a long comment
// from its reader to its writer piece by piece, and only the plain builds show that it does so
// in flat memory.
platform::testing::ChildResult RunBounded(const std::string& folder,
                                          std::chrono::milliseconds time_limit = {}) {
  platform::testing::ChildOptions options(folder);
  std::vector<std::string> arguments;
#if defined(__SANITIZE_ADDRESS__)
  arguments = {"--jobs", "1"};
#else
  options.AddressSpaceLimit(std::size_t{32} << 20);
#endif
  if (time_limit.count() > 0) options.TimeLimit(time_limit);
  return platform::testing::RunProgram(FACTOR_PROGRAM, options, arguments);
}

// The peak resident set of a run over a one-line list: what the program and the runner take
// whatever the input.
long BaselineResidentKb() {
  const ScratchDir scratch;
  const std::string folder = scratch.path().string();
  WriteFile(folder + "/nsin.fil", "1000003\r\n");
  const platform::testing::ChildResult run = RunBounded(folder);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  return run.peak_rss_kb;
}

constexpr long kGrowthLimitKb = 16 << 10;

// A line of 100 MB is read in flat memory: a number line is skipped with its message, a
// comment line is copied whole. A reader that held the whole line took 125 MB and 207 MB.
TEST(FactorProgram, AHundredMegabyteLineIsReadInFlatMemory) {
  constexpr std::size_t kLength = 100'000'000;
  const long baseline = BaselineResidentKb();
  const std::string skipped = "Line 1 of c:nsin.fil skipped: the line has 80 or more characters.";
  const std::string prime = "1000003 is prime: cannot factor it.";
  const std::string next = "\r\n1000003\r\n";
  {
    SCOPED_TRACE("number line");
    const ScratchDir scratch;
    const std::string folder = scratch.path().string();
    WriteRun(folder + "/nsin.fil", "", '7', kLength, next);
    const platform::testing::ChildResult run = RunBounded(folder);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_LT(run.peak_rss_kb, baseline + kGrowthLimitKb);
    EXPECT_EQ(run.out, CrLf({skipped, prime}));
    EXPECT_EQ(ReadFile(folder + "/outfile.fil"), CrLf({skipped, prime, " "}));
  }
  {
    SCOPED_TRACE("comment line");
    const ScratchDir scratch;
    const std::string folder = scratch.path().string();
    WriteRun(folder + "/nsin.fil", "*", '-', kLength, next);
    const platform::testing::ChildResult run = RunBounded(folder);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_LT(run.peak_rss_kb, baseline + kGrowthLimitKb);
    EXPECT_EQ(run.out, CrLf({prime}));
    EXPECT_TRUE(HoldsRun(folder + "/outfile.fil", "*", '-', kLength, "\r\n" + CrLf({prime, " "})))
        << "the comment is copied whole";
  }
}

// A line that never ends (the input list a link to an endless device) is read for as long
// as it lasts, in flat memory, with no report and no end by a signal of its own; the test
// ends it at its time limit.
TEST(FactorProgram, AnEndlessLineRunsInFlatMemory) {
  const long baseline = BaselineResidentKb();
  const ScratchDir scratch;
  const std::string folder = scratch.path().string();
  ASSERT_EQ(::symlink("/dev/zero", (folder + "/nsin.fil").c_str()), 0);
  const platform::testing::ChildResult run = RunBounded(folder, std::chrono::milliseconds(1500));
  EXPECT_TRUE(run.timed_out) << "status " << run.exit_status << ", signal " << run.signal;
  EXPECT_EQ(run.signal, SIGKILL);
  EXPECT_EQ(run.err, "");
  EXPECT_LT(run.peak_rss_kb, baseline + kGrowthLimitKb);
}

// Lines the input format excludes: each gets one line naming it and why, on both sinks, and
// the run goes on. Blank lines, however long, are skipped silently; any other line of 80 or
// more characters is reported, also one whose first 80 characters are blanks; long comments
// are copied whole.
TEST(FactorProgram, ExcludedInputIsReportedAndSkipped) {
  Mpz prime49;  // the first prime above 10^48: 49 digits
  mpz_ui_pow_ui(prime49.get(), 10, 48);
  mpz_nextprime(prime49.get(), prime49.get());
  const std::string fifty_digits = "1" + std::string(49, '0');
  const std::string long_comment = "*" + std::string(120, '-');
  const std::string long_line = "1000003" + std::string(73, ' ');  // 80 characters
  const std::string blanks_then_digits = std::string(80, ' ') + "1000003";
  const std::string long_blank_line = std::string(9000, ' ');
  const std::string far_digit = long_blank_line + "7";
  const std::string input =
      CrLf({"", "   ", "abc", "-5", "\t7", "0", "0,000", fifty_digits, long_line, "12a34", "12~3",
            blanks_then_digits, long_blank_line, far_digit, long_comment, prime49.str(),
            "0000000000000000000000000000000000000000000000000000001"});
  const std::vector<std::string> skipped = {
      "Line 3 of c:nsin.fil skipped: no digit where the number should start.",
      "Line 4 of c:nsin.fil skipped: no digit where the number should start.",
      "Line 5 of c:nsin.fil skipped: no digit where the number should start.",
      "Line 6 of c:nsin.fil skipped: the value is 0.",
      "Line 7 of c:nsin.fil skipped: the value is 0.",
      "Line 8 of c:nsin.fil skipped: the number has more than 49 digits.",
      "Line 9 of c:nsin.fil skipped: the line has 80 or more characters.",
      "Line 10 of c:nsin.fil skipped: character of code 97 (a) inside the number.",
      "Line 11 of c:nsin.fil skipped: character of code 126 (~) inside the number.",
      "Line 12 of c:nsin.fil skipped: the line has 80 or more characters.",
      "Line 14 of c:nsin.fil skipped: the line has 80 or more characters."};
  const std::string prime_line = prime49.str() + " is prime: cannot factor it.";
  const std::string one_line =
      "0000000000000000000000000000000000000000000000000000001 is prime: cannot factor it.";
  std::vector<std::string> screen = skipped, out = skipped;
  screen.insert(screen.end(), {prime_line, one_line});
  out.insert(out.end(), {long_comment, prime_line, " ", one_line, " "});

  const ProgramRun run = RunProgram({{"nsin.fil", input}, {"primes.fil", Primes3000()}});
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.screen, CrLf(screen));
  EXPECT_EQ(run.out, CrLf(out));
}

// Failures end the run with the report on standard error and status 2; what the output file
// received before stays there, complete.
struct Fault {
  const char* name;
  std::map<std::string, std::string> files;
  std::string report;  // expected start of the report
  std::string out;     // the output file's bytes at the end
};

void PrintTo(const Fault& c, std::ostream* os) { *os << c.name; }

class FactorFault : public ::testing::TestWithParam<Fault> {};

TEST_P(FactorFault, EndsWithTheReport) {
  const Fault& c = GetParam();
  const ProgramRun run = RunProgram(c.files);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.errors.rfind(c.report, 0), 0u) << run.errors;
  EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.screen.find("Running with"), std::string::npos) << "nothing was factored";
}

const std::string kBeforeComposite = CrLf({"* kept", "1000003"});
const std::string kOutBeforeComposite =
    CrLf({"* kept", "1000003 is prime: cannot factor it.", " "});

// The report for a prime list that the factor base cannot be built from.
std::string ListReport(const std::string& text, int code = EDOM) {
  return "factor: run-time error: read a prime from \"c:primes.fil\": " + text + " [error " +
         std::to_string(code) + "]\n";
}

Fault ListFault(const char* name, const std::string& primes, const std::string& text,
                int code = EDOM) {
  return Fault{
      name,
      {{"nsin.fil", kBeforeComposite + CrLf({"11663", "1000003"})}, {"primes.fil", primes}},
      ListReport(text, code),
      kOutBeforeComposite};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FactorFault,
    ::testing::Values(
        Fault{"MissingInputList",
              {},
              "factor: run-time error: open for reading \"c:nsin.fil\": ",
              ""},
        Fault{"MissingPrimeList",
              {{"nsin.fil", kBeforeComposite + CrLf({"11663", "1000003"})}},
              "factor: run-time error: open for reading \"c:primes.fil\": ",
              kOutBeforeComposite},
        ListFault("PrimeListEmpty", "", "the list holds no prime"),
        ListFault("PrimeListOfBlankLines", "\r\n   \r\n\r\n", "the list holds no prime"),
        ListFault("PrimeListStartingAt0", "0\r\n3\r\n", "line 1: the list starts with 0, below 2"),
        ListFault("PrimeListStartingAt1", "\r\n1\r\n3\r\n",
                  "line 2: the list starts with 1, below 2"),
        ListFault("PrimeListStartingAbove65535", "65536\r\n65537\r\n",
                  "line 1: 65536 is above 65535", ERANGE),
        ListFault("PrimeListValueOne", "2\r\n1\r\n3\r\n",
                  "line 2: 1 is not greater than 2 before it"),
        ListFault("PrimeListRepeats", "2\r\n3\r\n5\r\n5\r\n7\r\n",
                  "line 4: 5 is not greater than 5 before it"),
        ListFault("PrimeListFalls", "2\r\n3\r\n7\r\n5\r\n",
                  "line 4: 5 is not greater than 7 before it"),
        ListFault("PrimeListNotPrime", "2\r\n3\r\n5\r\n9\r\n11\r\n", "line 4: 9 is not prime"),
        ListFault("PrimeListNotPrimeAfterABlankLine", "2\r\n3\r\n\r\n  15 fifteen\r\n",
                  "line 4: 15 is not prime"),
        ListFault("PrimeListValueTooLarge", "2\r\n3\r\n65537\r\n", "line 3: 65537 is above 65535",
                  ERANGE),
        Fault{"PrimeListFirstWordNotAnInteger",
              {{"nsin.fil", kBeforeComposite + CrLf({"11663"})}, {"primes.fil", "2.5\r\n3\r\n"}},
              "factor: run-time error: read an integer from \"c:primes.fil\": ",
              kOutBeforeComposite},
        Fault{"PrimeListWordNotAnInteger",
              {{"nsin.fil", kBeforeComposite + CrLf({"11663"})},
               {"primes.fil", "2\r\n3\r\nfive\r\n"}},
              "factor: run-time error: read an integer from \"c:primes.fil\": ",
              kOutBeforeComposite}),
    [](const ::testing::TestParamInfo<Fault>& param) { return param.param.name; });

// Any first value from 2 to 65535 enters the base without a test; the values after it are
// rising primes. 11663 = 108^2 - 1 gives V = 1 at the second step, a relation over any base
// (X = 108, every exponent 0), and from it the factor 107.
struct FirstValue {
  const char* name;
  std::string primes;
  std::string base_line;
  int m;
};

void PrintTo(const FirstValue& c, std::ostream* os) { *os << c.name; }

class PrimeListFirstValue : public ::testing::TestWithParam<FirstValue> {};

TEST_P(PrimeListFirstValue, EntersTheBaseUntested) {
  const FirstValue& c = GetParam();
  const ProgramRun run = RunProgram({{"nsin.fil", "11663\r\n"}, {"primes.fil", c.primes}});
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  std::string relation = "   108  0";
  for (int j = 1; j <= c.m; ++j) relation += "  0";
  relation += " (  1)";
  EXPECT_EQ(run.screen, CrLf({c.base_line, relation, "11663 107x109"}));
  EXPECT_EQ(run.out, CrLf({"11663 107x109", " "}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrimeListFirstValue,
    ::testing::Values(
        // 3 is no square modulo 3 for 11663, and stays first for every k.
        FirstValue{"Three", "3\r\n5\r\n7\r\n11\r\n13\r\n",
                   "    3    7   11  Running with k=  1, m=   3", 3},
        FirstValue{"FourIsNoPrime", "4\n5\n7\n11\n13\n17\n19\n23\n29\n31\n37\n41\n43\n47\n",
                   "    4    7   11   17   19   23   29   31   43   47  Running with k=  1, m=  10",
                   10},
        FirstValue{"Largest", "65535\r\n", "65535  Running with k=  1, m=   1", 1}),
    [](const ::testing::TestParamInfo<FirstValue>& param) { return param.param.name; });

TEST(FactorProgram, FullDeviceForTheOutputFile) {
  const ScratchDir folder;
  WriteFile(folder / "nsin.fil", CrLf({"1000003", "30"}));
  ASSERT_EQ(::symlink("/dev/full", (folder / "outfile.fil").c_str()), 0);
  const ProgramRun run = RunProgramIn(folder.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.errors.rfind("factor: run-time error: write to \"c:outfile.fil\": ", 0), 0u)
      << run.errors;
  // The output file's lines reach the host at the first number's end: that write fails, and
  // the report's flush hands over the screen's lines up to there; the run goes no further.
  EXPECT_EQ(run.screen, CrLf({"1000003 is prime: cannot factor it."}));
}

// A screen that nobody reads any more (a pipe whose reader has gone) is a failed console
// write like any other: the report and status 2, not an end by signal, and the output file
// keeps what was written before: the first number's lines, handed over at its end just before
// the screen's, whose write fails. The child starts with the default action for a broken pipe,
// whatever the test runner has set.
TEST(FactorProgram, ClosedScreenPipeEndsWithTheReport) {
  const ScratchDir folder;
  WriteFile(folder / "nsin.fil", CrLf({"* copied first", "1000003", "30"}));
  const platform::testing::ChildResult run = platform::testing::RunIntoClosedPipe(
      FACTOR_PROGRAM, platform::testing::ChildOptions(folder.path()));
  ASSERT_EQ(run.signal, 0) << "ended by signal " << run.signal;
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.err.rfind("factor: run-time error: write to \"standard output\": ", 0), 0u)
      << run.err;
  EXPECT_NE(run.err.find("[error " + std::to_string(EPIPE) + "]\n"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(folder / "outfile.fil"),
            CrLf({"* copied first", "1000003 is prime: cannot factor it.", " "}));
}

// Products of two random primes above 103 (fixed seed), 14 to 26 digits, in one run: every
// one is split, and the factor printed divides N, lies strictly between 1 and N, and the
// cofactor printed is N divided by it.
TEST(FactorProgram, SemiprimesAreSplit) {
  gmp_randstate_t state;
  gmp_randinit_default(state);
  gmp_randseed_ui(state, 20240611);
  std::vector<std::string> numbers;
  for (int i = 0; i < 24; ++i) {
    const unsigned long digits = 14 + static_cast<unsigned long>(i) % 13;
    Mpz p, q, n, low;
    for (;;) {
      const unsigned long bits = (digits * 3322 / 1000) / 2;
      mpz_urandomb(p.get(), state, bits);
      mpz_setbit(p.get(), bits - 1);
      mpz_nextprime(p.get(), p.get());
      mpz_ui_pow_ui(low.get(), 10, digits - 1);
      mpz_cdiv_q(q.get(), low.get(), p.get());
      Mpz spread;
      mpz_urandomm(spread.get(), state, q.get());
      mpz_add(q.get(), q.get(), spread.get());
      mpz_nextprime(q.get(), q.get());
      mpz_mul(n.get(), p.get(), q.get());
      if (mpz_cmp_ui(p.get(), 103) > 0 && mpz_sizeinbase(n.get(), 10) == digits &&
          mpz_cmp(p.get(), q.get()) != 0)
        break;
    }
    numbers.push_back(n.str());
  }
  gmp_randclear(state);

  const ProgramRun run = RunProgram({{"nsin.fil", CrLf(numbers)}, {"primes.fil", Primes3000()}});
  ASSERT_EQ(run.status, 0) << run.errors;
  std::istringstream out(run.out);
  std::string line;
  std::size_t next = 0;
  while (std::getline(out, line)) {
    if (line == " \r") continue;
    const std::optional<ResultLine> result = ParseResult(line);
    ASSERT_TRUE(result.has_value()) << line;
    ASSERT_LT(next, numbers.size());
    EXPECT_EQ(result->number, numbers[next]);
    const Mpz n(numbers[next].c_str()), g(result->g.c_str()), h(result->h.c_str());
    EXPECT_GT(mpz_cmp_ui(g.get(), 1), 0) << line;
    EXPECT_LT(mpz_cmp(g.get(), n.get()), 0) << line;
    EXPECT_TRUE(mpz_divisible_p(n.get(), g.get())) << line;
    Mpz product;
    mpz_mul(product.get(), g.get(), h.get());
    EXPECT_EQ(product, n) << line;
    ++next;
  }
  EXPECT_EQ(next, numbers.size());
}

// The bundled examples: the prime list is the primes below 3000, one per line with CR LF,
// and the input list runs to its end with every kind of outcome, each factor line exact.
TEST(FactorProgram, BundledExamples) {
  const std::string primes = ReadFile(FACTOR_EXAMPLES "/primes.fil");
  EXPECT_EQ(primes, Primes3000());
  const std::string input = ReadFile(FACTOR_EXAMPLES "/nsin.fil");
  const ProgramRun run = RunProgram({{"nsin.fil", input}, {"primes.fil", primes}});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.out.rfind("*", 0), 0u) << "the list starts with a comment";
  for (const char* outcome : {"is prime: cannot factor it.", " is square of ", "small factors: "}) {
    EXPECT_NE(run.out.find(outcome), std::string::npos) << outcome;
  }
  std::istringstream out(run.out);
  std::string line;
  int factored = 0;
  while (std::getline(out, line)) {
    const std::optional<ResultLine> result = ParseResult(line);
    if (!result) continue;
    std::string digits = result->number;
    digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
    Mpz product;
    mpz_mul(product.get(), Mpz(result->g.c_str()).get(), Mpz(result->h.c_str()).get());
    EXPECT_EQ(product.str(), digits) << line;
    ++factored;
  }
  EXPECT_GE(factored, 5);
}

}  // namespace
}  // namespace factor::testing
