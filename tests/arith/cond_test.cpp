// COND through ArithCall: decimal text to a number right-aligned in a NumBuffer of the module's
// length, in the standard and the wide build.
#include <unistd.h>

#include <string>

#include "arith/constants.hpp"
#include "tests/arith/program_harness.hpp"

namespace arith::testing {
namespace {

struct CondCase {
  const char* what;
  std::string text;
  Words value;
};

// Decimal text of a GMP value, with a closing blank as every program supplies it.
std::string TextOf(const Mpz& value) { return value.str() + " "; }

Mpz PowerOf65536Minus(unsigned long exponent, unsigned long minus) {
  Mpz value;
  mpz_ui_pow_ui(value.get(), 65536, exponent);
  mpz_sub_ui(value.get(), value.get(), minus);
  return value;
}

std::vector<CondCase> NamedCases() {
  return {
      {"comma inside the digits", "50,001 ", {50001}},
      {"leading blanks and zeros", "  007 ", {7}},
      {"just above one word", "65,536 ", {1, 0}},
      {"largest one-word value", "65535 ", {65535}},
      {"three words", "4294967296 ", {1, 0, 0}},
      {"zero", "0 ", {0}},
      {"zero written with zeros and a comma", "0,000 ", {0}},
      {"commas in a row and before the end", "1,,2, ", {12}},
      {"a letter ends the digits", "12A34 ", {12}},
      {"code 58 ends the digits", "12:34 ", {12}},
      {"code 175 ends the digits",
       "12\xAF"
       "34 ",
       {12}},
      {"code 176 ends the digits",
       "12\xB0"
       "34 ",
       {12}},
      {"code 47 ends the digits", "12/34 ", {12}},
      {"a zero byte ends the digits",
       std::string("98\0"
                   "7 ",
                   5),
       {98}},
      {"thirty digits", "  123456789012345678901234567890 ",
       Mpz("123456789012345678901234567890").words()},
      {"thirty digits, a comma before the last", "  12345678901234567890123456789,0 ",
       Mpz("123456789012345678901234567890").words()},
  };
}

// Checks one COND result: the value, its place (least significant word in element W - 1), the
// request's Operand1 in the buffer's own paragraph, and that nothing in front of word 0 and
// nothing outside the buffer was written.
template <class P>
void ExpectCond(P& program, Num result, const Words& value) {
  constexpr std::size_t W = P::kWords;
  auto& s = program.storage();
  ASSERT_EQ(result.length, value.size());
  const std::size_t first = W - 1 - value.size();
  EXPECT_EQ(program.request().Operand1, program.Far(&s.buffer.element[first]));
  EXPECT_EQ(result.offset, program.module().OffsetOf(&s.buffer.element[first]));
  EXPECT_EQ(Read(program.window(), result), value);
  for (std::size_t i = 0; i < first; ++i) {
    ASSERT_EQ(s.buffer.element[i], kGuard) << "element " << i << " in front of word 0";
  }
  for (std::uint16_t guard : s.before_buffer) EXPECT_EQ(guard, kGuard);
  for (std::uint16_t guard : s.after_buffer) EXPECT_EQ(guard, kGuard);
}

template <class P>
void RunNamedCases(Build build) {
  P program(build);
  for (const CondCase& c : NamedCases()) {
    SCOPED_TRACE(c.what);
    ExpectCond(program, program.Cond(c.text), c.value);
  }
}

TEST(Cond, NamedCasesStandardBuild) { RunNamedCases<StandardProgram>(kStandardBuild); }
TEST(Cond, NamedCasesWideBuild) { RunNamedCases<WideProgram>(kWideBuild); }

TEST(Cond, WordZeroLandsWhereTheLengthPutsIt) {
  StandardProgram standard(kStandardBuild);
  standard.Cond("50,001 ");
  EXPECT_EQ(standard.request().Operand1,
            standard.Far(&standard.storage().buffer.element[kStandardWords - 2]));
  standard.Cond("65,536 ");
  EXPECT_EQ(standard.request().Operand1,
            standard.Far(&standard.storage().buffer.element[kStandardWords - 3]));
  WideProgram wide(kWideBuild);
  wide.Cond("65,536 ");
  EXPECT_EQ(wide.request().Operand1, wide.Far(&wide.storage().buffer.element[kWideWords - 3]));
}

// The largest value a buffer can keep, W - 1 words of all ones: word 0 is element 0.
TEST(Cond, FillsTheWholeBuffer) {
  StandardProgram standard(kStandardBuild);
  const Mpz largest = PowerOf65536Minus(kStandardWords - 1, 1);
  ExpectCond(standard, standard.Cond(TextOf(largest)), largest.words());
  EXPECT_EQ(standard.request().Operand1, standard.Far(&standard.storage().buffer.element[0]));

  WideProgram wide(kWideBuild);
  const Mpz wide_largest = PowerOf65536Minus(kWideWords - 1, 1);
  ExpectCond(wide, wide.Cond(TextOf(wide_largest)), wide_largest.words());
  EXPECT_EQ(wide.request().Operand1, wide.Far(&wide.storage().buffer.element[0]));
}

// Runs COND on `text` with standard output sent to standard error, where the death test reads
// the module's message.
void CondWithMessageOnStderr(const std::string& text) {
  StandardProgram program(kStandardBuild);
  ::dup2(2, 1);
  program.Cond(text);
}

// A value of W words could not be kept with its word 0 inside the buffer: the module ends the
// process with the size message, whether the extra word comes from the multiplication by ten
// (10^150) or from the digit's addition (65536^31 = 10 x q + 6, with 10 x q still 31 words).
TEST(CondDeathTest, ValueTooLongForTheBufferEndsWithTheSizeMessage) {
  const std::string ten_to_150 = "1" + std::string(150, '0') + " ";
  EXPECT_EXIT(CondWithMessageOnStderr(ten_to_150), ::testing::ExitedWithCode(constant::kSizeStatus),
              "^Total module size excessive -- program aborting\\.");
  EXPECT_EXIT(CondWithMessageOnStderr(TextOf(PowerOf65536Minus(kStandardWords - 1, 0))),
              ::testing::ExitedWithCode(constant::kSizeStatus),
              "^Total module size excessive -- program aborting\\.");
}

}  // namespace
}  // namespace arith::testing
