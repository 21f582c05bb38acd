// A program started without one of its standard streams (a shell's `<&-`, `>&-`, `2>&-`) must
// not hand that descriptor to a file it opens: its files hold what a normal run writes, or,
// when its console lines cannot be written, what it wrote up to the console hand-over that
// failed (a prefix of the normal files, ending at a line end: factor hands its lines over at
// every number's end); a failed console write ends it with the run-time error report, which
// lands in no file when standard error is closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/runtime_error.hpp"
#include "tests/platform/child_process.hpp"

namespace {

using platform::testing::ChildOptions;
using platform::testing::ChildResult;
using platform::testing::ReadFile;
using platform::testing::RuntimeErrorLine;
using platform::testing::ScratchDir;
using platform::testing::WriteFile;

// A folder's files, name -> bytes.
using Files = std::map<std::string, std::string>;

Files FilesIn(const std::filesystem::path& folder) {
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files[entry.path().filename().string()] = ReadFile(entry.path());
  }
  return files;
}

// How the folder's files differ from what was expected, file by file; empty when they agree.
// With `prefixes`, a file may also hold the start of what was expected, up to a line end.
// Whole files are not printed: a doubled prime list would fill screens.
std::string Differences(const Files& expected, const Files& actual, bool prefixes = false) {
  std::string report;
  for (const auto& [name, bytes] : expected) {
    const auto found = actual.find(name);
    if (found == actual.end()) {
      report += name + ": missing\n";
      continue;
    }
    const std::string& got = found->second;
    if (got == bytes) continue;
    if (prefixes && (got.empty() || got.back() == '\n') && bytes.compare(0, got.size(), got) == 0)
      continue;
    const std::size_t at = static_cast<std::size_t>(
        std::mismatch(bytes.begin(), bytes.end(), got.begin(), got.end()).first - bytes.begin());
    report += name + ": " + std::to_string(got.size()) + " bytes, expected " +
              std::to_string(bytes.size()) + "; from byte " + std::to_string(at) + " it holds \"" +
              got.substr(at, 100) + "\" where \"" + bytes.substr(at, 100) + "\" was expected\n";
  }
  for (const auto& [name, bytes] : actual) {
    if (!expected.count(name)) report += name + ": not expected\n";
  }
  return report;
}

// The lists factor reads: a comment, which goes to its file alone, then a prime and a number
// that the continued-fraction stage splits, whose lines go to both.
Files FactorInputs() {
  return {{"nsin.fil", "* a comment\r\n1000003\r\n11663\r\n"},
          {"primes.fil", ReadFile(std::filesystem::path(FACTOR_EXAMPLES) / "primes.fil")}};
}

struct Program {
  const char* name;
  const char* path;
  Files (*inputs)();  // what the folder holds when the program starts, if anything
};

void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }

struct ProgramRun {
  ChildResult result;
  Files files;  // the folder's files afterwards, the inputs included
};

ProgramRun RunIn(const Program& program, const Files& inputs, const std::vector<int>& closed,
                 const std::optional<std::string>& stdout_device) {
  const ScratchDir folder;
  for (const auto& [name, bytes] : inputs) WriteFile(folder / name, bytes);
  ChildOptions options(folder.path());
  options.TimeLimit(std::chrono::seconds(60));
  if (stdout_device) options.StdoutTo(*stdout_device);
  for (int fd : closed) options.CloseStream(fd);
  ProgramRun run{platform::testing::RunProgram(program.path, options), {}};
  run.files = FilesIn(folder.path());
  return run;
}

class ClosedStream : public ::testing::TestWithParam<Program> {};

TEST_P(ClosedStream, NeverLendsItsDescriptorToAFile) {
  const struct {
    const char* shell;  // how a shell starts the program so
    std::vector<int> closed;
    std::optional<std::string> stdout_device;
  } cases[] = {
      {"<&-", {0}, std::nullopt},
      {">&-", {1}, std::nullopt},
      {"2>&-", {2}, std::nullopt},
      {">&- 2>&-", {1, 2}, std::nullopt},
      // The report of the failed console write has nowhere to go.
      {">/dev/full 2>&-", {2}, "/dev/full"},
  };
  const Program& program = GetParam();
  const Files inputs = program.inputs ? program.inputs() : Files{};
  const ProgramRun normal = RunIn(program, inputs, {}, std::nullopt);
  ASSERT_EQ(normal.result.exit_status, 0);
  ASSERT_FALSE(normal.result.out.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell);
    const ProgramRun run = RunIn(program, inputs, c.closed, c.stdout_device);
    const auto is_closed = [&c](int fd) {
      return std::find(c.closed.begin(), c.closed.end(), fd) != c.closed.end();
    };
    const bool console_fails = is_closed(1) || c.stdout_device.has_value();
    EXPECT_EQ(run.result.signal, 0);
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(Differences(normal.files, run.files, console_fails), "");
    if (console_fails) {
      EXPECT_EQ(run.result.exit_status, platform::kRuntimeErrorStatus);
      if (!is_closed(2)) {
        EXPECT_EQ(run.result.err,
                  RuntimeErrorLine(program.name, "write to", "standard output", EBADF));
      }
    } else {
      EXPECT_EQ(run.result.exit_status, 0);
      EXPECT_EQ(run.result.out, normal.result.out);
      if (!is_closed(2)) {
        EXPECT_EQ(run.result.err, "");
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachProgram, ClosedStream,
                         ::testing::Values(Program{"factor", FACTOR_PATH, &FactorInputs},
                                           Program{"mersenne", MERSENNE_PATH, nullptr},
                                           Program{"primegen", PRIMEGEN_PATH, nullptr},
                                           Program{"powdemo", POWDEMO_PATH, nullptr},
                                           Program{"repdemo", REPDEMO_PATH, nullptr}),
                         [](const ::testing::TestParamInfo<Program>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
