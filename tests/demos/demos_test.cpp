// powdemo and repdemo as whole programs: their exact output bytes, and the report when
// standard output cannot be written.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/runtime_error.hpp"
#include "tests/arith/mpz.hpp"
#include "tests/platform/argument_cases.hpp"
#include "tests/platform/child_process.hpp"

namespace {

using arith::testing::Mpz;
using platform::testing::ChildOptions;
using platform::testing::RunProgram;
using platform::testing::ScratchDir;

// A 40-character digit field as CONB leaves it: blanks, the digits, the zero byte.
std::string DigitField(const Mpz& value) {
  // The field is 39 characters plus the zero byte, so a value may have at most 39 digits: with
  // more, the unsigned subtraction wraps to a huge blank count. The zero is added as a
  // one-character string because a "\0" literal would be read as an empty C string and add
  // nothing.
  const std::string digits = value.str();
  return std::string(39 - digits.size(), ' ') + digits + std::string(1, '\0');
}

// Each piece keeps its own CR LF, so a line comparison also checks the ending. Bytes after the
// last CR LF become a final piece of their own: "a\r\nb" gives "a\r\n" and "b", so unfinished
// output is not lost. Empty input gives no pieces.
std::vector<std::string> SplitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(bytes.substr(start, end + 2 - start));
  }
  if (start < bytes.size()) lines.push_back(bytes.substr(start));
  return lines;
}

bool FolderIsEmpty(const std::filesystem::path& folder) {
  // A default-constructed directory_iterator is the end iterator, so equality means there is no
  // first entry.
  return std::filesystem::directory_iterator(folder) == std::filesystem::directory_iterator();
}

TEST(Powdemo, PrintsItsTenLinesByteForByte) {
  const Mpz p48m1 = Mpz::Power(2, 48) - 1;
  const Mpz p80m1 = Mpz::Power(2, 80) - 1;
  // The product is 2**128 - 2**80 - 2**48 + 1, about 3.4e38. That has 39 digits, the most
  // DigitField can hold. Dividing it by 2**48 - 1 is exact and must give 2**80 - 1 again.
  const Mpz product = p80m1 * p48m1;
  const struct {
    const char* label;
    Mpz value;
  } table[] = {
      {"2 ** 30 is:        ", Mpz::Power(2, 30)},
      {"2**45 is:          ", Mpz::Power(2, 45)},
      {"2**60 is:          ", Mpz::Power(2, 60)},
      {"2**75 is:          ", Mpz::Power(2, 75)},
      {"2**80 is:          ", Mpz::Power(2, 80)},
      {"2**48 is:          ", Mpz::Power(2, 48)},
      {"2**48 - 1 is:      ", p48m1},
      {"2**80 - 1 is:      ", p80m1},
      {"Product, last 2 is:", product},
      {"Dividend,(-1)/(-3):", product / p48m1},
  };
  std::vector<std::string> expected;
  for (const auto& row : table) {
    // The label width fixes every later position: 19 + 40 + 2 = 61 bytes a line, hence 610 for ten
    // lines, and the zero byte at index 19 + 39 = 58.
    ASSERT_EQ(std::string(row.label).size(), 19u);
    expected.push_back(row.label + DigitField(row.value) + "\r\n");
  }

  ScratchDir folder;
  const auto run = RunProgram(POWDEMO_PATH, ChildOptions(folder.path()));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.size(), 610u);
  const auto lines = SplitLines(run.out);
  // Fatal, because the loop below indexes expected by the line number of the actual output.
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
    EXPECT_EQ(lines[i][58], '\0') << "line " << i + 1;
  }
  // The product fills the field: no blank between its label and its digits.
  EXPECT_EQ(lines[8].substr(0, 20), "Product, last 2 is:3");
  EXPECT_TRUE(FolderIsEmpty(folder.path()));
}

TEST(Repdemo, PrintsOneLineEndingWithTheZeroByte) {
  // The prefix has 31 characters and the fourth power 33 digits. With six blanks and the zero byte
  // the number takes the same 40 characters as a DigitField, so the zero byte lies at 31 + 39 = 70
  // and the line has 73 bytes.
  const std::string expected = "111111111 ** 4 is: C Value is: " + std::string(6, ' ') +
                               Mpz::Power(111111111, 4).str() + std::string(1, '\0') + "\r\n";
  ASSERT_EQ(expected.size(), 73u);

  ScratchDir folder;
  const auto run = RunProgram(REPDEMO_PATH, ChildOptions(folder.path()));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, expected);
  ASSERT_EQ(run.out.size(), 73u);
  EXPECT_EQ(run.out[70], '\0');
  EXPECT_TRUE(FolderIsEmpty(folder.path()));
}

TEST(Demos, FullStandardOutputEndsWithTheRuntimeErrorReport) {
  for (const char* name : {"powdemo", "repdemo"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(name) == "powdemo" ? POWDEMO_PATH : REPDEMO_PATH;
    ScratchDir folder;
    ChildOptions options(folder.path());
    // Opening /dev/full succeeds and writing to it fails with ENOSPC, which is the error the
    // expected report carries.
    options.StdoutTo("/dev/full");
    const auto run = RunProgram(path, options);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, platform::kRuntimeErrorStatus);
    EXPECT_EQ(run.err,
              platform::testing::RuntimeErrorLine(name, "write to", "standard output", ENOSPC));
  }
}

// Arguments end the run before any output: help, version or a refusal, and the folder as it
// was.
using platform::testing::ArgumentCase;
using platform::testing::ArgumentCaseName;
using platform::testing::ArgumentCases;
using platform::testing::CheckArgumentCase;

// The empty fixture gives the program a suite of its own, so the shared argument cases are listed
// and filtered per program.
class PowdemoArguments : public ::testing::TestWithParam<ArgumentCase> {};
TEST_P(PowdemoArguments, StatusStreamAndFolder) {
  CheckArgumentCase("powdemo", POWDEMO_PATH, GetParam(), {{"kept.txt", "kept\r\n"}});
}
INSTANTIATE_TEST_SUITE_P(Cases, PowdemoArguments, ::testing::ValuesIn(ArgumentCases()),
                         ArgumentCaseName);

class RepdemoArguments : public ::testing::TestWithParam<ArgumentCase> {};
TEST_P(RepdemoArguments, StatusStreamAndFolder) {
  CheckArgumentCase("repdemo", REPDEMO_PATH, GetParam(), {{"kept.txt", "kept\r\n"}});
}
INSTANTIATE_TEST_SUITE_P(Cases, RepdemoArguments, ::testing::ValuesIn(ArgumentCases()),
                         ArgumentCaseName);

}  // namespace
