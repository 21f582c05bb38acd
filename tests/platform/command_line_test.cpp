// The argument check itself, in child processes: what it returns to the program, and a help or
// version text that cannot be written, which is a failed console write like any other.
#include "platform/command_line.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "platform/runtime_error.hpp"
#include "tests/platform/child_process.hpp"

namespace {

using platform::testing::ChildOptions;
using platform::testing::RunChild;

constexpr platform::ProgramAbout kAbout{"sample", "Reads nothing.\n"};

// The child ends with 100 when the program is to run, or with the status it was handed.
void Check(std::vector<const char*> argv) {
  argv.insert(argv.begin(), "/any/path/to/a-renamed-copy");
  const auto status = platform::HandleArguments(kAbout, static_cast<int>(argv.size()), argv.data());
  std::_Exit(status ? *status : 100);
}

TEST(CommandLine, NoArgumentsLetTheProgramRun) {
  const auto run = RunChild([] { Check({}); }, ChildOptions());
  EXPECT_EQ(run.exit_status, 100);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

TEST(CommandLine, MessagesUseTheFixedNameNotTheInvokedPath) {
  const auto help = RunChild([] { Check({"-h"}); }, ChildOptions());
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.out.rfind("Usage: sample [--help | --version]\nReads nothing.\n", 0), 0u)
      << help.out;
  const auto refused = RunChild([] { Check({"-v"}); }, ChildOptions());
  EXPECT_EQ(refused.exit_status, platform::kUsageStatus);
  EXPECT_EQ(refused.err, "sample: unexpected argument '-v'; try 'sample --help'\n");
}

TEST(CommandLine, UnwritableHelpEndsWithTheReport) {
  for (const char* argument : {"--help", "--version"}) {
    SCOPED_TRACE(argument);
    const auto run = RunChild(
        [argument] {
          platform::SetProgramName(kAbout.name);
          Check({argument});
        },
        ChildOptions().StdoutTo("/dev/full"));
    EXPECT_EQ(run.exit_status, platform::kRuntimeErrorStatus);
    EXPECT_EQ(run.err,
              platform::testing::RuntimeErrorLine("sample", "write to", "standard output", ENOSPC));
  }
}

}  // namespace
