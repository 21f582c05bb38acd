// factor stopped before its list is done: by SIGINT, SIGTERM or SIGHUP it ends by that signal
// within moments, its output file holding every result the screen showed, a prefix of the
// whole run's file that ends at a line end; by SIGKILL it loses at most the number in
// progress; a screen on a pipe closed early ends it with the broken pipe's report, the file
// holding every result the pipe was given.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/arith/fixture.hpp"
#include "tests/factor/support.hpp"
#include "tests/platform/interrupted_run.hpp"

namespace factor::testing {
namespace {

using platform::testing::InterruptedRun;
using platform::testing::InterruptOptions;
using platform::testing::ScreenKind;

// Products of two random primes of 8 to 10 digits (fixed seed), a few milliseconds each: a
// list that runs for seconds.
const std::string& LongList() {
  static const std::string list = SemiprimeList(24, 6000, 8, 3);
  return list;
}

// Whether `line` ends a number: its result "<n> <g>x<h>", or the stage's failure.
bool EndsANumber(std::string_view line) {
  if (line.rfind("Continued fraction cycled", 0) == 0 || line.rfind("Over 5m glitches", 0) == 0)
    return true;
  const auto digits = [&line](std::size_t at) {
    std::size_t end = at;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    return end > at ? end : std::string_view::npos;
  };
  std::size_t at = digits(0);
  if (at == std::string_view::npos || at >= line.size() || line[at] != ' ') return false;
  at = digits(at + 1);
  if (at == std::string_view::npos || at >= line.size() || line[at] != 'x') return false;
  return digits(at + 1) == line.size();
}

// The lines of `text` that end a number.
int Results(const std::string& text) {
  int count = 0;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    count += EndsANumber(std::string_view(text).substr(start, end - start)) ? 1 : 0;
  }
  return count;
}

// How much later than natively the signals come: the emulator and the sanitizers run the
// program several times slower, and a signal must find it with results shown.
#if defined(NUMTOOLKIT_TEST_EMULATOR) || defined(__SANITIZE_ADDRESS__) || \
    defined(__SANITIZE_THREAD__)
constexpr int kSlower = 3;
#else
constexpr int kSlower = 1;
#endif

bool EndsAtLineEnd(const std::string& text) {
  return text.empty() || (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0);
}

bool IsPrefix(const std::string& start, const std::string& whole) {
  return whole.compare(0, start.size(), start) == 0;
}

struct Interrupted {
  InterruptedRun run;
  std::string out;
  // The run of the lines the interrupted run reached, and one more, on all CPUs (which write
  // what one job writes: tests/factor/jobs_test.cpp).
  ProgramRun reference;
};

Interrupted Interrupt(InterruptOptions options) {
  const ScratchDir folder;
  WriteFile(folder / "nsin.fil", LongList());
  WriteFile(folder / "primes.fil", PrimeList(PrimesBelow(3000)));
  options.folder = folder.path();
  Interrupted result;
  result.run = platform::testing::RunAndInterrupt(FACTOR_PROGRAM, options);
  result.out = ReadFile(folder / "outfile.fil");
  // Every line of the list is a number: the lines reached are the results shown, and the one
  // in progress.
  const int reached = std::max(Results(result.out), Results(result.run.screen)) + 1;
  result.reference = RunProgramIn(folder.path(), {"--lines", "1-" + std::to_string(reached)});
  return result;
}

std::string Describe(const InterruptOptions& options) {
  return std::string("signal ") + std::to_string(options.signal) + ", screen " +
         platform::testing::ScreenName(options.screen) + ", " +
         (options.args.empty() ? "all CPUs" : "--jobs 1") + ", after " +
         std::to_string(options.after.count() / 1000) + " ms";
}

TEST(FactorInterrupted, EachSignalLeavesEveryResultShownOnDisk) {
  arith::testing::SeededRandom random("FactorInterrupted.EachSignalLeavesEveryResultShownOnDisk");
  std::uniform_int_distribution<int> delay_ms(300 * kSlower, 1200 * kSlower);
  // Every signal with every screen, one job and all CPUs in turn, so that each signal and each
  // screen meets both.
  int turn = 0;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (const ScreenKind screen : {ScreenKind::kPipe, ScreenKind::kFile, ScreenKind::kTerminal}) {
      const bool one_job = turn++ % 2 == 0;
      InterruptOptions options;
      options.signal = signal;
      options.screen = screen;
      if (one_job) options.args = {"--jobs", "1"};
      options.after = std::chrono::milliseconds(delay_ms(random.rng));
      SCOPED_TRACE(Describe(options) + "; " + random.Trace());
      const Interrupted result = Interrupt(options);
      const InterruptedRun& run = result.run;
      EXPECT_EQ(run.signal, signal) << "status " << run.exit_status << ": " << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_LT(run.end_after_signal, std::chrono::seconds(2));
      ASSERT_EQ(result.reference.status, 0);
      EXPECT_TRUE(EndsAtLineEnd(result.out));
      EXPECT_TRUE(IsPrefix(result.out, result.reference.out));
      EXPECT_TRUE(EndsAtLineEnd(run.screen));
      EXPECT_TRUE(IsPrefix(run.screen, result.reference.screen));
      EXPECT_GE(Results(result.out), Results(run.screen));
      EXPECT_GT(Results(run.screen), 0) << "the signal came before the first result";
    }
  }
}

// SIGKILL leaves no time for anything: what the file holds is what each number's end handed
// over, so at most the number in progress is missing.
TEST(FactorInterrupted, KillLosesAtMostTheNumberInProgress) {
  arith::testing::SeededRandom random("FactorInterrupted.KillLosesAtMostTheNumberInProgress");
  std::uniform_int_distribution<int> delay_ms(300 * kSlower, 1200 * kSlower);
  for (const bool one_job : {true, false}) {
    InterruptOptions options;
    options.signal = SIGKILL;
    if (one_job) options.args = {"--jobs", "1"};
    options.after = std::chrono::milliseconds(delay_ms(random.rng));
    SCOPED_TRACE(Describe(options) + "; " + random.Trace());
    const Interrupted result = Interrupt(options);
    EXPECT_EQ(result.run.signal, SIGKILL);
    ASSERT_EQ(result.reference.status, 0);
    EXPECT_TRUE(EndsAtLineEnd(result.out));
    EXPECT_TRUE(IsPrefix(result.out, result.reference.out));
    EXPECT_GE(Results(result.out) + 1, Results(result.run.screen));
    EXPECT_GT(Results(result.run.screen), 0) << "the signal came before the first result";
  }
}

// `factor | head -c N`: the documented report of a failed console write, and the file holds
// every result the pipe was given.
TEST(FactorInterrupted, ScreenPipeClosedEarlyKeepsTheReport) {
  for (const bool one_job : {true, false}) {
    InterruptOptions options;
    options.close_after = 200000;
    if (one_job) options.args = {"--jobs", "1"};
    SCOPED_TRACE(one_job ? "--jobs 1" : "all CPUs");
    const Interrupted result = Interrupt(options);
    EXPECT_EQ(result.run.signal, 0);
    EXPECT_EQ(result.run.exit_status, 2);
    EXPECT_EQ(result.run.err.rfind("factor: run-time error: write to \"standard output\": ", 0), 0u)
        << result.run.err;
    EXPECT_NE(result.run.err.find("[error " + std::to_string(EPIPE) + "]\n"), std::string::npos);
    ASSERT_EQ(result.reference.status, 0);
    EXPECT_TRUE(EndsAtLineEnd(result.out));
    EXPECT_TRUE(IsPrefix(result.out, result.reference.out));
    EXPECT_GE(Results(result.out), Results(result.run.screen));
    EXPECT_GT(Results(result.run.screen), 0);
  }
}

// In the middle of a number that takes many seconds, the lines it has shown so far (the base
// line, relations) reach the screen, whatever the screen is, and the lines before it are on
// disk; the run ends within moments of the signal.
TEST(FactorInterrupted, ALongNumberEndsWithItsLinesSoFar) {
  const std::string forty_digits = "6197377742132828256909437874828299040881";
  for (const ScreenKind screen : {ScreenKind::kPipe, ScreenKind::kFile}) {
    for (const bool one_job : {true, false}) {
      InterruptOptions options;
      options.screen = screen;
      options.signal = SIGTERM;
      options.after = std::chrono::milliseconds(700 * kSlower);
      if (one_job) options.args = {"--jobs", "1"};
      SCOPED_TRACE(Describe(options));
      const ScratchDir folder;
      WriteFile(folder / "nsin.fil", CrLf({"* first", "11663", forty_digits}));
      WriteFile(folder / "primes.fil", PrimeList(PrimesBelow(3000)));
      options.folder = folder.path();
      const InterruptedRun run = platform::testing::RunAndInterrupt(FACTOR_PROGRAM, options);
      EXPECT_EQ(run.signal, SIGTERM) << "status " << run.exit_status << ": " << run.err;
      EXPECT_LT(run.end_after_signal, std::chrono::seconds(2));
      EXPECT_EQ(ReadFile(folder / "outfile.fil"), CrLf({"* first", "11663 107x109", " "}));
      EXPECT_TRUE(EndsAtLineEnd(run.screen));
      // The long number's base line comes after the result before it, then its first relation
      // (the residue's words, the exponents, the count in parentheses).
      const std::size_t result = run.screen.find("\r\n11663 107x109\r\n");
      ASSERT_NE(result, std::string::npos) << run.screen.substr(0, 200);
      const std::size_t base = run.screen.find("  Running with k= ", result);
      ASSERT_NE(base, std::string::npos);
      EXPECT_NE(run.screen.find(" (  1)\r\n", base), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace factor::testing
