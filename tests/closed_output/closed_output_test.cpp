// A program whose standard output is a pipe with its reading end closed (a pager or a "head"
// that has quit) gets a failed write, which must end it with the run-time error report and
// its status, not silently through the host's broken-pipe signal.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/runtime_error.hpp"
#include "tests/platform/child_process.hpp"

namespace {

using platform::testing::ChildOptions;
using platform::testing::ReadFile;
using platform::testing::RunIntoClosedPipe;
using platform::testing::RuntimeErrorLine;
using platform::testing::ScratchDir;

TEST(ClosedOutput, TheFirstConsoleHandOverEndsTheProgramWithTheReport) {
  const struct {
    const char* name;
    const char* path;
  } programs[] = {
      {"powdemo", POWDEMO_PATH}, {"repdemo", REPDEMO_PATH}, {"primegen", PRIMEGEN_PATH}};
  for (const auto& program : programs) {
    SCOPED_TRACE(program.name);
    ScratchDir dir;
    const auto run = RunIntoClosedPipe(program.path, ChildOptions(dir.path()));
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, platform::kRuntimeErrorStatus);
    EXPECT_EQ(run.err, RuntimeErrorLine(program.name, "write to", "standard output", EPIPE));
    if (std::string(program.name) == "primegen") {
      // The console's lines reach the pipe at the flush that ends the run, after the file was
      // closed with the whole table: 7287 lines from 50021 to 133073.
      const std::string file = ReadFile(dir / "PRIMESOUT.FIL");
      EXPECT_EQ(file.size(), 53837u);
      EXPECT_EQ(file.substr(0, 7), "50021\r\n");
      EXPECT_EQ(file.substr(file.size() - 8), "133073\r\n");
    }
  }
}

}  // namespace
