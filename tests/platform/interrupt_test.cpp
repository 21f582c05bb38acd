// The end of an interrupted program: the signal is noted, and at the next point where the
// outputs stand between lines every text file hands over its complete lines (nothing of an
// unfinished one) and the screen what it holds; then the process ends by that signal. A second
// signal before that point ends it at once.
#include "platform/interrupt.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/screen.hpp"
#include "platform/textfile.hpp"
#include "tests/platform/child_process.hpp"

namespace {

using platform::TextFile;
using platform::testing::ChildOptions;
using platform::testing::ReadFile;
using platform::testing::RunChild;
using platform::testing::ScratchDir;

// A child of the test starts with the test's dispositions: a signal the test itself was started
// with ignored (as a shell's background job starts with SIGINT) stays ignored in the host
// layer, by design, and cannot be tested here.
bool Ignored(int signal) {
  struct sigaction action {};
  return ::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

#define SKIP_IF_IGNORED(signal) \
  if (Ignored(signal)) GTEST_SKIP() << "the test was started with signal " << signal << " ignored"

TEST(Interrupt, TextFilesHandOverTheirCompleteLinesThenTheSignalEndsTheProgram) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    SKIP_IF_IGNORED(signal);
    ScratchDir folder;
    const auto run = RunChild(
        [signal] {
          TextFile file;
          file.Assign("c:out.fil");
          file.Rewrite();
          file.Write("first");
          file.WriteLine();
          platform::Console().Write("on the screen");
          platform::Console().WriteLine();
          file.Write("second");
          file.WriteLine();
          file.Write("unfinished");
          platform::Console().Write("half");
          ::raise(signal);
          // Noted only: the program goes on to the next point between lines.
          file.Write(" line");
          platform::EndIfInterrupted();
          file.WriteLine();
          file.Close();
        },
        ChildOptions(folder.path()));
    EXPECT_EQ(run.signal, signal);
    EXPECT_EQ(run.exit_status, -1);
    EXPECT_EQ(ReadFile(folder / "out.fil"), "first\r\nsecond\r\n");
    EXPECT_EQ(run.out, "on the screen\r\n");
  }
}

TEST(Interrupt, TheScreenHandsOverWhatItHoldsAtTheNextWrite) {
  SKIP_IF_IGNORED(SIGINT);
  const auto run = RunChild(
      [] {
        platform::Screen screen;
        screen.Write("a");  // the first write goes to the host at once
        screen.Write("bcd");
        ::raise(SIGINT);
        screen.Write("e");
        screen.Write("not written");
        screen.Flush();
      },
      ChildOptions());
  EXPECT_EQ(run.signal, SIGINT);
  EXPECT_EQ(run.out, "abcde");
}

TEST(Interrupt, ASecondSignalEndsTheProgramAtOnce) {
  SKIP_IF_IGNORED(SIGINT);
  SKIP_IF_IGNORED(SIGTERM);
  ScratchDir folder;
  const auto run = RunChild(
      [] {
        TextFile file;
        file.Assign("c:out.fil");
        file.Rewrite();
        file.Write("held");
        file.WriteLine();
        ::raise(SIGTERM);
        ::raise(SIGINT);
        platform::EndIfInterrupted();
      },
      ChildOptions(folder.path()));
  EXPECT_EQ(run.signal, SIGINT);
  EXPECT_EQ(ReadFile(folder / "out.fil"), "");
}

}  // namespace
