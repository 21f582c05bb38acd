// primegen as a whole program: the primes of its range in "PRIMESOUT.FIL" and on standard
// output, byte for byte, and the report when either output cannot be written.
#include <gmp.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include "platform/runtime_error.hpp"
#include "platform/textfile.hpp"
#include "tests/platform/argument_cases.hpp"
#include "tests/platform/child_process.hpp"
#include "tests/platform/interrupted_run.hpp"

namespace {

using platform::testing::ChildOptions;
using platform::testing::ReadFile;
using platform::testing::RunProgram;
using platform::testing::RuntimeErrorLine;
using platform::testing::ScratchDir;
using platform::testing::WriteFile;

constexpr const char* kOutput = "PRIMESOUT.FIL";

// The primes between 50,001 and 133,073, one per line with CR LF, as GMP finds them.
const std::string& ExpectedBytes() {
  static const std::string bytes = [] {
    std::string out;
    mpz_t n;
    mpz_init(n);
    for (unsigned long candidate = 50001; candidate <= 133073; candidate += 2) {
      mpz_set_ui(n, candidate);
      if (mpz_probab_prime_p(n, 30) != 0) out += std::to_string(candidate) + "\r\n";
    }
    mpz_clear(n);
    return out;
  }();
  return bytes;
}

std::size_t CountLines(const std::string& bytes) {
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = bytes.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  return lines;
}

TEST(Primegen, WritesThePrimesToTheFileAndToStandardOutput) {
  ScratchDir folder;
  const auto run = RunProgram(PRIMEGEN_PATH, ChildOptions(folder.path()));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  const std::string file = ReadFile(folder / kOutput);
  ASSERT_GE(file.size(), 8u);
  EXPECT_EQ(file.size(), 53837u);
  EXPECT_EQ(CountLines(file), 7287u);
  EXPECT_EQ(file.substr(0, 7), "50021\r\n");
  EXPECT_EQ(file.substr(file.size() - 8), "133073\r\n");
  EXPECT_TRUE(file == ExpectedBytes()) << "PRIMESOUT.FIL differs from the primes of the range";
  EXPECT_TRUE(run.out == file) << "standard output differs from PRIMESOUT.FIL";
}

TEST(Primegen, ReplacesAnExistingOutputFile) {
  ScratchDir folder;
  WriteFile(folder / kOutput, std::string(80000, 'x') + "\r\n");
  const auto run = RunProgram(PRIMEGEN_PATH, ChildOptions(folder.path()));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_TRUE(ReadFile(folder / kOutput) == ExpectedBytes());
}

TEST(Primegen, OutputFileThatCannotBeCreated) {
  // A folder of that name cannot be opened for writing, whatever the user's rights.
  ScratchDir folder;
  std::filesystem::create_directory(folder / kOutput);
  const auto run = RunProgram(PRIMEGEN_PATH, ChildOptions(folder.path()));
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, platform::kRuntimeErrorStatus);
  EXPECT_EQ(run.err, RuntimeErrorLine("primegen", "create", kOutput, EISDIR));
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(std::filesystem::is_empty(folder / kOutput));
}

// Each output holds the whole table in one block, so the file reaches the host at its close
// and standard output at the flush that ends the run.
TEST(Primegen, TheTableFitsOneBlock) {
  ASSERT_LT(ExpectedBytes().size(), platform::TextFile::kWriteBlock);
}

TEST(Primegen, FullStandardOutputKeepsTheFileWrittenBefore) {
  // The file is closed, the whole table written, before standard output fails at the flush.
  ScratchDir folder;
  ChildOptions options(folder.path());
  options.StdoutTo("/dev/full");
  const auto run = RunProgram(PRIMEGEN_PATH, options);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, platform::kRuntimeErrorStatus);
  EXPECT_EQ(run.err, RuntimeErrorLine("primegen", "write to", "standard output", ENOSPC));
  EXPECT_TRUE(ReadFile(folder / kOutput) == ExpectedBytes());
}

TEST(Primegen, FullFileKeepsTheLinesWrittenToStandardOutputBefore) {
  // A file size limit of ten lines: the file's close writes those and fails on the eleventh.
  // The report's flush then hands over what standard output holds: the whole table.
  const std::size_t limit = 70;
  ASSERT_EQ(ExpectedBytes().substr(0, limit).size(), limit);
  ASSERT_EQ(ExpectedBytes()[limit - 1], '\n');
  ScratchDir folder;
  ChildOptions options(folder.path());
  options.FileSizeLimit(limit);
  const auto run = RunProgram(PRIMEGEN_PATH, options);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, platform::kRuntimeErrorStatus);
  EXPECT_EQ(run.err, RuntimeErrorLine("primegen", "write to", kOutput, EFBIG));
  EXPECT_TRUE(run.out == ExpectedBytes());
  EXPECT_EQ(ReadFile(folder / kOutput), ExpectedBytes().substr(0, limit));
}

// Arguments end the run before "PRIMESOUT.FIL" is created: an existing one keeps its bytes.
class PrimegenArguments : public ::testing::TestWithParam<platform::testing::ArgumentCase> {};
TEST_P(PrimegenArguments, StatusStreamAndFolder) {
  platform::testing::CheckArgumentCase("primegen", PRIMEGEN_PATH, GetParam(),
                                       {{kOutput, "50021\r\nan older table\r\n"}});
}
INSTANTIATE_TEST_SUITE_P(Cases, PrimegenArguments,
                         ::testing::ValuesIn(platform::testing::ArgumentCases()),
                         platform::testing::ArgumentCaseName);

// Interrupted by SIGINT, SIGTERM or SIGHUP at a point of its run (a fraction of how long a whole
// run takes with that screen), primegen ends by that signal, PRIMESOUT.FIL holding every prime
// the screen showed, a prefix of the whole file that ends at a line end. A run that ends before
// the signal comes holds everything.
TEST(PrimeGenInterrupted, KeepsEveryPrimeShown) {
  using platform::testing::InterruptOptions;
  using platform::testing::RunAndInterrupt;
  using platform::testing::ScreenKind;
  const std::string& expected = ExpectedBytes();
  const auto lines = [](const std::string& text) {
    return std::count(text.begin(), text.end(), '\n');
  };
  const auto ends_at_line_end = [](const std::string& text) {
    return text.empty() || text.back() == '\n';
  };
  // Runs stopped after the first prime was shown.
  for (const ScreenKind screen : {ScreenKind::kPipe, ScreenKind::kFile, ScreenKind::kTerminal}) {
    SCOPED_TRACE(std::string("screen ") + platform::testing::ScreenName(screen));
    InterruptOptions whole;
    whole.screen = screen;
    whole.after = std::chrono::hours(1);
    const ScratchDir folder;
    whole.folder = folder.path();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunAndInterrupt(PRIMEGEN_PATH, whole).exit_status, 0);
    const auto took = std::chrono::steady_clock::now() - start;
    int interrupted = 0;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      for (const double fraction : {0.3, 0.6, 0.9}) {
        InterruptOptions options = whole;
        options.signal = signal;
        options.after = std::chrono::duration_cast<std::chrono::microseconds>(took * fraction);
        SCOPED_TRACE("signal " + std::to_string(signal) + " after " +
                     std::to_string(options.after.count()) + " us");
        const auto run = RunAndInterrupt(PRIMEGEN_PATH, options);
        const std::string file = ReadFile(folder / kOutput);
        if (run.exit_status == 0) {
          EXPECT_EQ(file, expected);
          EXPECT_EQ(run.screen, expected);
          continue;
        }
        interrupted += run.screen.empty() ? 0 : 1;
        EXPECT_EQ(run.signal, signal) << "status " << run.exit_status << ": " << run.err;
        EXPECT_TRUE(ends_at_line_end(file));
        EXPECT_EQ(expected.compare(0, file.size(), file), 0);
        EXPECT_TRUE(ends_at_line_end(run.screen));
        EXPECT_EQ(expected.compare(0, run.screen.size(), run.screen), 0);
        EXPECT_GE(lines(file), lines(run.screen));
      }
    }
    EXPECT_GT(interrupted, 0) << "no signal came while primes were being shown";
  }
}

}  // namespace
