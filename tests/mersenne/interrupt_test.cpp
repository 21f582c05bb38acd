// mersenne interrupted by SIGINT, SIGTERM or SIGHUP at points of its run: it ends by that
// signal, its screen a prefix of the whole run's byte stream, everything written before the
// signal handed over.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "tests/platform/child_process.hpp"
#include "tests/platform/interrupted_run.hpp"

namespace mersenne::testing {
namespace {

using platform::testing::InterruptOptions;
using platform::testing::RunAndInterrupt;

TEST(ProgramInterrupted, EndsBySignalWithItsScreenSoFar) {
  const platform::testing::ScratchDir folder;
  InterruptOptions whole;
  whole.folder = folder.path();
  whole.after = std::chrono::hours(1);
  const auto start = std::chrono::steady_clock::now();
  const auto full = RunAndInterrupt(MERSENNE_PROGRAM, whole);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(full.exit_status, 0);
  int interrupted = 0;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (const double fraction : {0.3, 0.7}) {
      InterruptOptions options = whole;
      options.signal = signal;
      options.after = std::chrono::duration_cast<std::chrono::microseconds>(took * fraction);
      SCOPED_TRACE("signal " + std::to_string(signal) + " after " +
                   std::to_string(options.after.count()) + " us");
      const auto run = RunAndInterrupt(MERSENNE_PROGRAM, options);
      if (run.exit_status == 0) {
        EXPECT_EQ(run.screen, full.screen);
        continue;
      }
      EXPECT_EQ(run.signal, signal) << "status " << run.exit_status << ": " << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_LT(run.screen.size(), full.screen.size());
      EXPECT_EQ(full.screen.compare(0, run.screen.size(), run.screen), 0);
      interrupted += run.screen.empty() ? 0 : 1;
    }
  }
  EXPECT_GT(interrupted, 0) << "no signal came while the screen was being drawn";
}

}  // namespace
}  // namespace mersenne::testing
