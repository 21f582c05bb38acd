// CONB through ArithCall: a number to decimal text that ends at a given byte; and the round
// trip COND -> CONB against GMP's decimal conversion, in the standard and the wide build.
#include <string>

#include "tests/arith/program_harness.hpp"

namespace arith::testing {
namespace {

constexpr std::uint8_t kFieldFill = '#';

// Fills the text field with `fill`, runs CONB with the zero byte at text[end], and checks the
// request reference (first digit in the text's own paragraph, Length1 = digits + 1), the zero
// byte, and that no byte of the field outside the digits and the zero byte changed. Returns
// the digits.
template <class P>
std::string ConbIntoField(P& program, const Words& value, std::size_t end,
                          std::uint8_t fill = kFieldFill) {
  auto& text = program.storage().text;
  text.fill(fill);
  const Num result = program.Conb(value, end);
  const std::size_t digits = result.length - 1u;
  EXPECT_GE(result.length, 2);
  EXPECT_LE(digits, end);
  if (result.length < 2 || digits > end) return {};
  EXPECT_EQ(program.request().Operand1, program.Far(&text[end - digits]));
  EXPECT_EQ(text[end], 0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i >= end - digits && i <= end) continue;
    if (text[i] != fill) {
      ADD_FAILURE() << "byte " << i << " outside the text changed";
      break;
    }
  }
  return program.TextAt(result.offset, digits);
}

// The words in front of the number's word 0 and behind its last word are not written.
template <class P>
void ExpectNumberStorageBounded(P& program, std::size_t length) {
  const auto& s = program.storage();
  const std::size_t first = P::kNumberWords - 1 - length;
  for (std::size_t i = 0; i < first; ++i) {
    ASSERT_EQ(s.number.element[i], kGuard) << "element " << i << " in front of word 0";
  }
  for (std::uint16_t guard : s.after_number) EXPECT_EQ(guard, kGuard);
}

TEST(Conb, Zero) {
  StandardProgram program(kStandardBuild);
  EXPECT_EQ(ConbIntoField(program, {0}, 49, ' '), "0");
  EXPECT_EQ(program.request().Length1, 2);
}

// 65536^2 needs all three words and ten digits; the conversion consumes the number's storage.
TEST(Conb, ThreeWordNumberIsConsumed) {
  StandardProgram program(kStandardBuild);
  EXPECT_EQ(ConbIntoField(program, {1, 0, 0}, 49, ' '), "4294967296");
  EXPECT_EQ(program.request().Length1, 11);
  const std::size_t first = StandardProgram::kNumberWords - 1 - 3;
  EXPECT_NE(program.NumberWords(first, 3), (Words{1, 0, 0}));
  ExpectNumberStorageBounded(program, 3);
}

// A field that already holds other characters: only the digit bytes and the zero byte change.
TEST(Conb, FieldWithOtherCharacters) {
  StandardProgram program(kStandardBuild);
  auto& text = program.storage().text;
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>('A' + i % 26);
  const std::array<std::uint8_t, 4096> before = text;
  const Num result = program.Conb({12345}, 40);
  ASSERT_EQ(result.length, 6);
  EXPECT_EQ(program.TextAt(result.offset, 6), std::string("12345\0", 6));
  EXPECT_EQ(program.request().Operand1, program.Far(&text[35]));
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i >= 35 && i <= 40) continue;
    ASSERT_EQ(text[i], before[i]) << "byte " << i;
  }
}

TEST(Conb, NamedValues) {
  struct Case {
    Words value;
    const char* digits;
  };
  const Case cases[] = {
      {{9}, "9"},
      {{10}, "10"},
      {{65535}, "65535"},
      {{1, 0}, "65536"},
      {{0x8AC7, 0x2304, 0x89E8, 0x0000}, "10000000000000000000"},  // 10^19: a power of ten
      {{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, "18446744073709551615"},
      {Mpz("123456789012345678901234567890").words(), "123456789012345678901234567890"},
  };
  StandardProgram program(kStandardBuild);
  for (const Case& c : cases) {
    EXPECT_EQ(ConbIntoField(program, c.value, 60), c.digits);
    ExpectNumberStorageBounded(program, c.value.size());
  }
}

// CONB of random numbers of 1 to `max_words` words (with the all-ones, zero-word and top-bit
// patterns), including W-word values, against GMP's digits.
template <class P>
void ConbAgainstGmp(Build build, int max_words, int iterations, const char* what) {
  SeededRandom random(what);
  SCOPED_TRACE(random.Trace());
  P program(build);
  for (int k = 0; k < iterations; ++k) {
    const int length = k % 8 == 0
                           ? max_words
                           : 1 + static_cast<int>(random.rng() % static_cast<unsigned>(max_words));
    const Words value = RandomWords(random.rng, length);
    const Mpz expected(value);
    SCOPED_TRACE(expected.str());
    ASSERT_EQ(ConbIntoField(program, value, 4000), expected.str());
    ExpectNumberStorageBounded(program, value.size());
  }
}

TEST(Conb, RandomNumbersAgainstGmpStandardBuild) {
  ConbAgainstGmp<StandardProgram>(kStandardBuild, kStandardWords, Iterations(300),
                                  "Conb.RandomStandard");
}

TEST(Conb, RandomNumbersAgainstGmpWideBuild) {
  ConbAgainstGmp<WideProgram>(kWideBuild, kWideWords, Iterations(12), "Conb.RandomWide");
}

// A random decimal text of 1 to `max_digits` digits, as COND reads it: some leading blanks,
// sometimes leading zeros, commas anywhere after the first digit, one of the ending
// characters. `digits` receives the plain digits.
std::string RandomText(std::mt19937_64& rng, int max_digits, std::string& digits) {
  const int count = 1 + static_cast<int>(rng() % static_cast<unsigned>(max_digits));
  digits.clear();
  for (int i = 0; i < count; ++i) digits += static_cast<char>('0' + rng() % 10);
  if (rng() % 4 != 0 && digits[0] == '0') digits[0] = static_cast<char>('1' + rng() % 9);
  std::string text(rng() % 4, ' ');
  for (std::size_t i = 0; i < digits.size(); ++i) {
    text += digits[i];
    while (rng() % 8 == 0) text += ',';
  }
  static constexpr char kEnds[] = {' ', '\0', '/', 'x', '\xB0', '\xFF', '\r'};
  text += kEnds[rng() % sizeof(kEnds)];
  return text;
}

// COND's value equals GMP's reading of the digits; CONB of that value gives back GMP's digits.
template <class P>
void RoundTrip(Build build, int max_digits, int iterations, const char* what) {
  SeededRandom random(what);
  SCOPED_TRACE(random.Trace());
  P program(build);
  std::string digits;
  for (int k = 0; k < iterations; ++k) {
    const int top = k % 10 == 0
                        ? max_digits
                        : 1 + static_cast<int>(random.rng() % static_cast<unsigned>(max_digits));
    const std::string text = RandomText(random.rng, top, digits);
    SCOPED_TRACE("text \"" + text + "\"");
    const Mpz expected(digits.c_str());
    const Num number = program.Cond(text);
    const Words value = Read(program.window(), number);
    ASSERT_EQ(value, expected.words());
    ASSERT_EQ(ConbIntoField(program, value, 4000), expected.str());
  }
}

TEST(DecimalRoundTrip, StandardBuildUpTo149Digits) {
  RoundTrip<StandardProgram>(kStandardBuild, 149, Iterations(300), "DecimalRoundTrip.Standard");
}

TEST(DecimalRoundTrip, WideBuildUpTo149Digits) {
  RoundTrip<WideProgram>(kWideBuild, 149, Iterations(100), "DecimalRoundTrip.Wide");
}

TEST(DecimalRoundTrip, WideBuildLongNumbers) {
  RoundTrip<WideProgram>(kWideBuild, 3000, Iterations(6), "DecimalRoundTrip.WideLong");
}

}  // namespace
}  // namespace arith::testing
