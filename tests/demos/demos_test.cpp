// powdemo and repdemo as whole programs: their exact output bytes, and the report when
// standard output cannot be written.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/runtime_error.hpp"
#include "tests/platform/argument_cases.hpp"
#include "tests/platform/child_process.hpp"

namespace {

using platform::testing::ChildOptions;
using platform::testing::RunProgram;
using platform::testing::ScratchDir;

// A GMP integer with the little the expected lines need.
class Big {
 public:
  Big() { mpz_init(v_); }
  Big(const Big& other) { mpz_init_set(v_, other.v_); }
  Big& operator=(const Big&) = delete;
  ~Big() { mpz_clear(v_); }
  static Big PowerOfTwo(unsigned long k) {
    Big b;
    mpz_ui_pow_ui(b.v_, 2, k);
    return b;
  }
  static Big Power(unsigned long base, unsigned long k) {
    Big b;
    mpz_ui_pow_ui(b.v_, base, k);
    return b;
  }
  Big Minus(unsigned long c) const {
    Big b;
    mpz_sub_ui(b.v_, v_, c);
    return b;
  }
  Big Times(const Big& other) const {
    Big b;
    mpz_mul(b.v_, v_, other.v_);
    return b;
  }
  Big ExactlyDividedBy(const Big& other) const {
    Big b;
    mpz_divexact(b.v_, v_, other.v_);
    return b;
  }
  std::string Decimal() const {
    std::string text(mpz_sizeinbase(v_, 10) + 2, '\0');
    mpz_get_str(text.data(), 10, v_);
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text;
  }

 private:
  mpz_t v_;
};

// A 40-character digit field as CONB leaves it: blanks, the digits, the zero byte.
std::string DigitField(const Big& value) {
  const std::string digits = value.Decimal();
  return std::string(39 - digits.size(), ' ') + digits + std::string(1, '\0');
}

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
  return std::filesystem::directory_iterator(folder) == std::filesystem::directory_iterator();
}

TEST(Powdemo, PrintsItsTenLinesByteForByte) {
  const Big p48m1 = Big::PowerOfTwo(48).Minus(1);
  const Big p80m1 = Big::PowerOfTwo(80).Minus(1);
  const Big product = p80m1.Times(p48m1);
  const struct {
    const char* label;
    Big value;
  } table[] = {
      {"2 ** 30 is:        ", Big::PowerOfTwo(30)},
      {"2**45 is:          ", Big::PowerOfTwo(45)},
      {"2**60 is:          ", Big::PowerOfTwo(60)},
      {"2**75 is:          ", Big::PowerOfTwo(75)},
      {"2**80 is:          ", Big::PowerOfTwo(80)},
      {"2**48 is:          ", Big::PowerOfTwo(48)},
      {"2**48 - 1 is:      ", p48m1},
      {"2**80 - 1 is:      ", p80m1},
      {"Product, last 2 is:", product},
      {"Dividend,(-1)/(-3):", product.ExactlyDividedBy(p48m1)},
  };
  std::vector<std::string> expected;
  for (const auto& row : table) {
    ASSERT_EQ(std::string(row.label).size(), 19u);
    expected.push_back(row.label + DigitField(row.value) + "\r\n");
  }

  ScratchDir folder;
  const auto run = RunProgram(POWDEMO_PATH, ChildOptions(folder.path()));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.size(), 610u);
  const auto lines = SplitLines(run.out);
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
  const std::string expected = "111111111 ** 4 is: C Value is: " + std::string(6, ' ') +
                               Big::Power(111111111, 4).Decimal() + std::string(1, '\0') + "\r\n";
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
