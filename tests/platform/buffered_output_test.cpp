// The text files' output buffer: lines held and handed to the host in blocks, at Flush and at
// Close; each line at its end on a terminal; and, before the module's fatal message, exactly
// the bytes that a file wrote when every line went to the host at its end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "arith/arith.hpp"
#include "arith/client.hpp"
#include "platform/runtime_error.hpp"
#include "platform/textfile.hpp"
#include "tests/arith/fixture.hpp"
#include "tests/platform/child_process.hpp"

namespace {

using platform::TextFile;
using platform::testing::ChildOptions;
using platform::testing::ReadFile;
using platform::testing::RunChild;
using platform::testing::RuntimeErrorLine;
using platform::testing::ScratchDir;

// The straightforward form the buffer is compared with: each line goes to the host at its end,
// and the unfinished part of a line whenever a write makes it kLongLine long or longer.
class LineAtATime {
 public:
  void Write(std::string_view text) {
    pending_ += text;
    if (pending_.size() >= TextFile::kLongLine) HandOver();
  }
  void WriteLine() {
    pending_ += "\r\n";
    HandOver();
  }
  void Close() { HandOver(); }
  const std::string& written() const { return written_; }
  std::size_t unfinished() const { return pending_.size(); }

 private:
  void HandOver() {
    written_ += pending_;
    pending_.clear();
  }
  std::string pending_;
  std::string written_;
};

// Random texts, line ends and single characters into a file and into the straightforward form,
// with checks: after every step the file holds no more than the straightforward form has
// written; at random moments, a prefix of it, less than a block behind; the fatal end's
// hand-over makes the two equal; Close gives both the same bytes.
TEST(BufferedOutput, WritesWhatLineAtATimeOutputWrote) {
  arith::testing::SeededRandom random("BufferedOutput.WritesWhatLineAtATimeOutputWrote");
  std::mt19937_64& rng = random.rng;
  const auto below = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const int runs = arith::testing::Iterations(40);
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE(random.Trace() + ", run " + std::to_string(run));
    ScratchDir folder;
    const auto path = folder / "out.fil";
    TextFile file;
    file.Assign(path.string());
    file.Rewrite();
    LineAtATime reference;
    const std::size_t steps = 50 + below(1000);
    for (std::size_t step = 0; step < steps; ++step) {
      const std::size_t kind = below(100);
      if (kind < 45) {
        // Mostly short pieces of a line; now and then one of many kilobytes, or one that takes
        // the unfinished line to one byte short of kLongLine, to kLongLine or one byte past it.
        std::size_t length = below(2) == 0 ? below(100) : below(8);
        if (below(40) == 0) length = below(2 * TextFile::kLongLine + 100);
        if (below(30) == 0) length = TextFile::kLongLine - reference.unfinished() - 1 + below(3);
        const std::string text(length, static_cast<char>('a' + below(26)));
        file.Write(text);
        reference.Write(text);
      } else if (kind < 55) {
        const char c = static_cast<char>('0' + below(10));
        file.WriteChar(c);
        reference.Write(std::string_view(&c, 1));
      } else if (kind < 97) {
        file.WriteLine();
        reference.WriteLine();
      } else if (kind < 99) {
        const std::string on_disk = ReadFile(path);
        ASSERT_EQ(reference.written().compare(0, on_disk.size(), on_disk), 0) << "at step " << step;
        ASSERT_LT(reference.written().size() - on_disk.size(), TextFile::kWriteBlock);
      } else {
        TextFile::HandOverEndedLines();
        ASSERT_EQ(ReadFile(path), reference.written()) << "at step " << step;
      }
      // After every step, no byte the straightforward form holds back has been written.
      ASSERT_LE(std::filesystem::file_size(path), reference.written().size()) << "at step " << step;
    }
    file.Close();
    reference.Close();
    ASSERT_EQ(ReadFile(path), reference.written());
  }
}

TEST(BufferedOutput, HandsLinesOverInBlocksAtFlushAndAtClose) {
  ScratchDir folder;
  const auto path = folder / "lines.fil";
  TextFile file;
  file.Assign(path.string());
  file.Rewrite();
  const std::string line(98, 'x');  // 100 bytes with the line end
  std::string lines;
  while (lines.size() + 100 < TextFile::kWriteBlock) {
    file.Write(line);
    file.WriteLine();
    lines += line + "\r\n";
  }
  EXPECT_EQ(ReadFile(path), "") << "less than a block is held";
  file.Write(line);
  file.WriteLine();
  lines += line + "\r\n";
  EXPECT_EQ(ReadFile(path), lines) << "the line that fills the block hands all of them over";
  file.Write("unfinished");
  EXPECT_EQ(ReadFile(path), lines);
  file.Flush();
  lines += "unfinished";
  EXPECT_EQ(ReadFile(path), lines) << "Flush hands over an unfinished line too";
  file.WriteLine();
  file.Write("last");
  file.WriteLine();
  file.Close();
  EXPECT_EQ(ReadFile(path), lines + "\r\nlast\r\n");
}

// What can be read from `fd` within `wait_ms` milliseconds.
std::string Available(int fd, int wait_ms) {
  std::string text;
  pollfd ready{fd, POLLIN, 0};
  char chunk[256];
  while (::poll(&ready, 1, text.empty() ? wait_ms : 50) > 0) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

// Makes `fd` standard output and binds the console to it anew; false if it cannot.
bool ConsoleOn(int fd) {
  if (::dup2(fd, 1) < 0) return false;
  platform::Console().BindStandardOutput();
  return true;
}

// Standard output on a terminal gets each console line at its end; on a pipe the lines wait
// for the flush. The child reports on standard error what the reading end saw.
TEST(BufferedOutput, ATerminalGetsEachLineAtItsEnd) {
  const auto run = RunChild(
      [] {
        // A terminal in raw mode, so that the line ends pass unchanged.
        const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) ::_exit(90);
        const int device = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY);
        termios mode{};
        if (device < 0 || ::tcgetattr(device, &mode) != 0) ::_exit(91);
        ::cfmakeraw(&mode);
        if (::tcsetattr(device, TCSANOW, &mode) != 0 || !ConsoleOn(device)) ::_exit(92);
        std::string seen;
        platform::Console().Write("on the terminal");
        platform::Console().WriteLine();
        seen += "[" + Available(terminal, 2000) + "]";
        platform::Console().Write("unfinished");
        seen += "[" + Available(terminal, 100) + "]";
        platform::Console().Flush();
        seen += "[" + Available(terminal, 2000) + "]";

        int pipe_ends[2];
        if (::pipe(pipe_ends) != 0 || !ConsoleOn(pipe_ends[1])) ::_exit(93);
        platform::Console().Write("on the pipe");
        platform::Console().WriteLine();
        seen += "[" + Available(pipe_ends[0], 100) + "]";
        platform::Console().Flush();
        seen += "[" + Available(pipe_ends[0], 2000) + "]";
        [[maybe_unused]] const ssize_t n = ::write(2, seen.data(), seen.size());
      },
      ChildOptions());
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "[on the terminal\r\n][][unfinished][][on the pipe\r\n]");
}

// A request that names no routine, in a module of its own: the fatal end.
void FatalRequest() {
  const auto module = std::make_unique<arith::Module>(arith::kStandardBuild);
  auto& request = module->Allocate<arith::ArithRequest>();
  const arith::FarAddress at = module->Far(&request);
  arith::SetRequest(request, at, at, 1, 1, arith::MakeName("XXXX"));
  module->ArithCall(at);
}

// Before the module's fatal message, every open output writes its ended lines, and of a long
// unfinished line what had been written of it when it passed 16 KB (kLongLine, the length the
// README gives), and nothing more: what each output held when every line went to the host at
// its end. A hand-over that fails then is reported as any failed write is, in place of the
// message.
TEST(BufferedOutput, AFatalEndWritesTheEndedLinesFirst) {
  constexpr std::size_t kLongLine = 16 * 1024;
  const std::string long_line = std::string(kLongLine - 1, 'a') + "b";
  const auto body = [&long_line] {
    platform::SetProgramName("test");
    TextFile file;
    file.Assign("c:kept.fil");
    file.Rewrite();
    file.Write("one");
    file.WriteLine();
    file.Write("unfinished");
    platform::Console().Write("console");
    platform::Console().WriteLine();
    platform::Console().Write(long_line.substr(0, kLongLine - 1));
    platform::Console().Write("b");  // 16 KB: written so far
    platform::Console().Write("tail");
    FatalRequest();
  };
  const std::string message =
      std::string("Unrecognized routine name: XXXX -- program aborting.") + '\0';

  ScratchDir folder;
  const auto run = RunChild(body, ChildOptions(folder.path()));
  EXPECT_EQ(run.exit_status, static_cast<int>(message.size()));
  EXPECT_EQ(run.out, "console\r\n" + long_line + message);
  EXPECT_EQ(ReadFile(folder / "kept.fil"), "one\r\n");

  ScratchDir full;
  const auto failed = RunChild(body, ChildOptions(full.path()).StdoutTo("/dev/full"));
  EXPECT_EQ(failed.exit_status, platform::kRuntimeErrorStatus);
  EXPECT_EQ(failed.err, RuntimeErrorLine("test", "write to", "standard output", ENOSPC));
  EXPECT_EQ(ReadFile(full / "kept.fil"), "one\r\nunfinished");
}

}  // namespace
