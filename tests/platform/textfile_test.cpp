// The host layer's text files: names, reading lines and integers, end of file, writing with
// widths and CR LF, and the run-time error report that ends a program on a failed operation.
#include "platform/textfile.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "platform/runtime_error.hpp"
#include "tests/platform/child_process.hpp"

namespace {

using platform::TextFile;
using platform::testing::ChildOptions;
using platform::testing::ReadFile;
using platform::testing::RunChild;
using platform::testing::RuntimeErrorLine;
using platform::testing::ScratchDir;
using platform::testing::WriteFile;

// Makes `folder` the current folder for the scope.
class InFolder {
 public:
  explicit InFolder(const std::filesystem::path& folder)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;
  ~InFolder() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

// A file with the given bytes, opened for reading.
class Input {
 public:
  explicit Input(const std::string& bytes) {
    WriteFile(folder_ / "input.fil", bytes);
    file.Assign((folder_ / "input.fil").string());
    file.Reset();
  }
  TextFile file;

 private:
  ScratchDir folder_;
};

TEST(HostPath, DropsALeadingDriveLetterAndColonOnly) {
  const struct {
    const char* name;
    const char* path;
  } cases[] = {
      {"c:nsin.fil", "nsin.fil"},
      {"C:OUTFILE.FIL", "OUTFILE.FIL"},
      {"z:a", "a"},
      {"PRIMESOUT.FIL", "PRIMESOUT.FIL"},
      {"1:x.fil", "1:x.fil"},
      {"cd:x.fil", "cd:x.fil"},
      {"c", "c"},
      {"/tmp/c:x", "/tmp/c:x"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::HostPath(c.name), c.path) << c.name;
}

TEST(TextFile, DriveQualifiedNamesNameFilesInTheCurrentFolder) {
  ScratchDir folder;
  InFolder here(folder.path());
  {
    TextFile out;
    out.Assign("c:outfile.fil");
    out.Rewrite();
    out.Write("first");
    out.WriteLine();
    out.WriteInteger(42);
    out.WriteLine();
    out.Close();
  }
  EXPECT_EQ(ReadFile(folder / "outfile.fil"), "first\r\n42\r\n");
  EXPECT_FALSE(std::filesystem::exists(folder / "c:outfile.fil"));

  TextFile in;
  in.Assign("C:outfile.fil");
  in.Reset();
  EXPECT_EQ(in.ReadLine(), "first");
  EXPECT_EQ(in.ReadInteger(), 42);
  EXPECT_TRUE(in.Eof());
  EXPECT_EQ(in.name(), "C:outfile.fil");
}

TEST(TextFile, ReadLineGivesTheFirst80CharactersAndSkipsTheRest) {
  const std::string longest(80, 'a');
  const std::string longer = std::string(80, 'b') + std::string(45, 'c');
  Input input(longer + "\n" + longest + "\r\n" + "\r\n" + "lf only\n" + "crlf\r\n" +
              "ends without a line end");
  TextFile& f = input.file;
  EXPECT_EQ(f.ReadLine(), std::string(80, 'b'));
  EXPECT_EQ(f.ReadLine(), longest);
  EXPECT_EQ(f.ReadLine(), "");
  EXPECT_EQ(f.ReadLine(), "lf only");
  EXPECT_FALSE(f.Eof());
  EXPECT_EQ(f.ReadLine(), "crlf");
  EXPECT_EQ(f.ReadLine(), "ends without a line end");
  EXPECT_TRUE(f.Eof());
}

// A line read in pieces of at most `limit` characters: a carriage return belongs to the line
// end only right before the line feed or the end of the file, wherever the pieces split.
TEST(TextFile, ReadLinePieceReadsALineInBoundedPieces) {
  Input input("abcdefg\r\nabc\r\nab\rc\r\nab\r\n\nabcd");
  const struct {
    std::size_t limit;
    const char* piece;
    bool ended;
  } steps[] = {
      {3, "abc", false},  {3, "def", false}, {3, "g", true},  // "abcdefg"
      {3, "abc", false},  {3, "", true},                      // the CR starts the next piece
      {3, "ab\r", false}, {3, "c", true},                     // a CR inside the line stays
      {3, "ab", true},                                        // a CR that a piece ends on
      {3, "", true},                                          // an empty line
      {4, "abcd", true},                                      // the end of the file ends it
  };
  TextFile& f = input.file;
  std::string piece = "old content";
  for (const auto& step : steps) {
    EXPECT_EQ(f.ReadLinePiece(piece, step.limit), step.ended) << step.piece;
    EXPECT_EQ(piece, step.piece);
  }
  EXPECT_TRUE(f.Eof());
}

TEST(TextFile, LinesReadCountsTheLineEndsConsumed) {
  Input input("first\r\nsecond line that is long\n\n  7 and more\r\n");
  TextFile& f = input.file;
  EXPECT_EQ(f.LinesRead(), 0u);
  EXPECT_EQ(f.ReadLine(), "first");
  EXPECT_EQ(f.LinesRead(), 1u);
  EXPECT_EQ(f.ReadLine(5), "secon");
  EXPECT_EQ(f.LinesRead(), 2u);
  EXPECT_FALSE(f.SeekEof());
  EXPECT_EQ(f.LinesRead(), 3u) << "the integer stands on line 4";
  EXPECT_EQ(f.ReadInteger(), 7);
  EXPECT_EQ(f.LinesRead(), 4u);
}

// A Ctrl-Z at the start of a line, where the next integer would start, or after the last
// integer ends the file; inside other text it is a character like any other.
TEST(TextFile, CtrlZAtTheStartOfALineOrAfterAnIntegerEndsTheFile) {
  Input lines(
      "first\r\n\x1a"
      "after the mark\r\n");
  EXPECT_EQ(lines.file.ReadLine(), "first");
  EXPECT_TRUE(lines.file.Eof());
  EXPECT_EQ(lines.file.ReadLine(), "");

  Input inside("a\x1a b\r\n* note\x1a\r\nlast\r\n");
  EXPECT_EQ(inside.file.ReadLine(), "a\x1a b");
  EXPECT_EQ(inside.file.ReadLine(), "* note\x1a");
  EXPECT_EQ(inside.file.ReadLine(), "last");

  const struct {
    const char* bytes;
    std::vector<long> integers;
  } lists[] = {
      {"2\r\n3\r\n5\x1a", {2, 3, 5}},
      {"2\r\n3\r\n5\r\n\x1a", {2, 3, 5}},
      {"2\r\n3\r\n5 \t\x1a\r\n7\r\n", {2, 3, 5}},
      {"2\r\n3\x1a\r\n7\r\n", {2, 3}},
      {"2\r\n   \x1a 7\r\n", {2}},
      {"\x1a\r\n2\r\n", {}},
      {"2 and \x1a text\r\n3\r\n", {2, 3}},  // not after the integer: the rest of its line
  };
  for (const auto& list : lists) {
    Input input(list.bytes);
    std::vector<long> read;
    while (!input.file.SeekEof()) read.push_back(input.file.ReadInteger());
    EXPECT_EQ(read, list.integers) << list.bytes;
    EXPECT_TRUE(input.file.Eof());
  }
}

TEST(TextFile, ReadIntegerSkipsTheRestOfItsLine) {
  Input input("  17 primes follow, 99\r\n-3\n\n   +8\r\n65535");
  TextFile& f = input.file;
  EXPECT_EQ(f.ReadInteger(), 17);
  EXPECT_EQ(f.ReadInteger(), -3);
  EXPECT_EQ(f.ReadInteger(), 8);  // the empty line before it is skipped as white space
  EXPECT_FALSE(f.Eof());
  EXPECT_EQ(f.ReadInteger(), 65535);
  EXPECT_TRUE(f.Eof());
}

TEST(TextFile, EndOfFile) {
  Input empty("");
  EXPECT_TRUE(empty.file.Eof());
  EXPECT_EQ(empty.file.ReadLine(), "");
  EXPECT_TRUE(empty.file.Eof());

  Input one("only\r\n");
  EXPECT_FALSE(one.file.Eof());
  EXPECT_EQ(one.file.ReadLine(), "only");
  EXPECT_TRUE(one.file.Eof());

  Input trailing("5\r\n  \r\n\n");
  EXPECT_EQ(trailing.file.ReadInteger(), 5);
  EXPECT_FALSE(trailing.file.Eof());
  EXPECT_TRUE(trailing.file.SeekEof());
  EXPECT_TRUE(trailing.file.Eof());
}

TEST(TextFile, WritesIntegersRightAlignedInTheirWidthAndEndsLinesWithCrLf) {
  const struct {
    long long value;
    int width;
    const char* text;
  } cases[] = {
      {5, 4, "   5"}, {12345, 5, "12345"},   {123456, 3, "123456"}, {-7, 3, " -7"},
      {0, 0, "0"},    {133073, 0, "133073"}, {2, 1, "2"},
  };
  ScratchDir folder;
  std::string expected;
  {
    TextFile out;
    out.Assign((folder / "numbers.fil").string());
    out.Rewrite();
    for (const auto& c : cases) {
      out.WriteChar('|');
      out.WriteInteger(c.value, c.width);
      out.WriteLine();
      expected += std::string("|") + c.text + "\r\n";
    }
    out.Close();
  }
  EXPECT_EQ(ReadFile(folder / "numbers.fil"), expected);
}

TEST(TextFile, RewriteReplacesAnExistingFile) {
  ScratchDir folder;
  WriteFile(folder / "old.fil", std::string(500, 'x'));
  TextFile out;
  out.Assign((folder / "old.fil").string());
  out.Rewrite();
  out.Write("new");
  out.WriteLine();
  out.Close();
  EXPECT_EQ(ReadFile(folder / "old.fil"), "new\r\n");
}

// Each case fails one operation in a child process, which must end with the report and the
// run-time error status.
TEST(TextFile, AFailedOperationEndsTheProgramWithTheReport) {
  ScratchDir folder;
  WriteFile(folder / "words.fil", "abc\r\n");
  const struct {
    const char* what;
    std::function<void()> body;
    std::string report;
    bool full_stdout;
  } cases[] = {
      {"open a missing file",
       [] {
         TextFile f;
         f.Assign("c:missing.fil");
         f.Reset();
       },
       RuntimeErrorLine("test", "open for reading", "c:missing.fil", ENOENT), false},
      {"create in a missing folder",
       [] {
         TextFile f;
         f.Assign("c:nofolder/out.fil");
         f.Rewrite();
       },
       RuntimeErrorLine("test", "create", "c:nofolder/out.fil", ENOENT), false},
      {"write to a full device, at the close that hands the line over",
       [] {
         TextFile f;
         f.Assign("/dev/full");
         f.Rewrite();
         f.Write("line");
         f.WriteLine();
         f.Close();
       },
       RuntimeErrorLine("test", "write to", "/dev/full", ENOSPC), false},
      {"console on a full device, at the flush",
       [] {
         platform::Console().Write("line");
         platform::Console().WriteLine();
         platform::Console().Flush();
       },
       RuntimeErrorLine("test", "write to", "standard output", ENOSPC), true},
      {"read a word as an integer",
       [] {
         TextFile f;
         f.Assign("c:words.fil");
         f.Reset();
         f.ReadInteger();
       },
       "test: run-time error: read an integer from \"c:words.fil\": invalid numeric format "
       "[error " +
           std::to_string(EINVAL) + "]\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChildOptions options(folder.path());
    if (c.full_stdout) options.stdout_device = "/dev/full";
    const auto run = RunChild(
        [&c] {
          platform::SetProgramName("test");
          c.body();
        },
        options);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, platform::kRuntimeErrorStatus);
    EXPECT_EQ(run.err, c.report);
  }
}

// A write the host takes only in part (the file size limit reached inside a line), or an
// interrupt while a long unfinished line has been handed over in part, leaves a file the
// program created ending at its last complete line.
TEST(TextFile, AFileIsLeftAtItsLastLineEnd) {
  ScratchDir folder;
  const std::string line(28, 'x');  // 30 bytes with its line end
  {
    const auto run = RunChild(
        [&line] {
          platform::SetProgramName("test");
          TextFile f;
          f.Assign("c:limited.fil");
          f.Rewrite();
          for (;;) {
            f.Write(line);
            f.WriteLine();
            f.HandOverLines();
          }
        },
        ChildOptions(folder.path()).FileSizeLimit(1000));
    EXPECT_EQ(run.exit_status, platform::kRuntimeErrorStatus);
    EXPECT_EQ(run.err, RuntimeErrorLine("test", "write to", "c:limited.fil", EFBIG));
    std::string expected;
    while (expected.size() + 30 <= 1000) expected += line + "\r\n";
    EXPECT_EQ(ReadFile(folder / "limited.fil"), expected);
  }
  {
    const std::string piece(4096, 'c');
    const auto run = RunChild(
        [&line, &piece] {
          TextFile f;
          f.Assign("c:long.fil");
          f.Rewrite();
          f.Write(line);
          f.WriteLine();
          // 80 KB of a line that has not ended: its first 64 KB go to the host as a block.
          for (int i = 0; i < 20; ++i) f.Write(piece);
          TextFile::HandOverCompleteLines(nullptr);
        },
        ChildOptions(folder.path()));
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(ReadFile(folder / "long.fil"), line + "\r\n");
  }
}

// Once the host layer is in use, memory that the host refuses ends the program with the
// report, not with a signal, also when nothing at all is left for the report itself: the files'
// lines are handed over first. Within a RefusedMemoryThrows the refusal throws instead.
TEST(TextFile, RefusedMemoryEndsTheProgramWithTheReport) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator reports a refused request itself";
#else
  if (!platform::testing::kAddressSpaceLimitBinds) {
    GTEST_SKIP() << "the emulator applies no address-space limit, so no request is refused";
  }
  ScratchDir folder;
  const auto run = RunChild(
      [] {
        platform::SetProgramName("test");
        TextFile kept;
        kept.Assign("c:kept.fil");
        kept.Rewrite();
        kept.Write("one");
        kept.WriteLine();
        platform::Console().Write("on the console");
        platform::Console().WriteLine();
        {
          platform::RefusedMemoryThrows refusals;
          try {
            static char* volatile huge;
            huge = new char[std::size_t{1} << 30];
            huge[0] = 1;
            return;  // not refused: the test fails on the status
          } catch (const std::bad_alloc&) {
          }
        }
        // Every block the host gives, large ones first, until it gives none: the report has no
        // memory left.
        void* blocks = nullptr;  // each block holds the one before it
        {
          platform::RefusedMemoryThrows refusals;
          for (const std::size_t size : {4096, 512, 64, 16}) {
            try {
              for (;;) {
                void* block = ::operator new(size);
                *static_cast<void**>(block) = blocks;
                blocks = block;
              }
            } catch (const std::bad_alloc&) {
            }
          }
        }
        *static_cast<void**>(::operator new(16)) = blocks;
      },
      ChildOptions(folder.path()).AddressSpaceLimit(std::size_t{256} << 20));
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, platform::kRuntimeErrorStatus);
  EXPECT_EQ(run.err, RuntimeErrorLine("test", "allocate", "memory", ENOMEM));
  EXPECT_EQ(run.out, "on the console\r\n");
  EXPECT_EQ(ReadFile(folder / "kept.fil"), "one\r\n");
#endif
}

TEST(TextFile, WhatWasWrittenBeforeAFailureStaysWritten) {
  ScratchDir folder;
  const auto run = RunChild(
      [] {
        platform::SetProgramName("test");
        TextFile kept;
        kept.Assign("c:kept.fil");
        kept.Rewrite();
        kept.Write("one");
        kept.WriteLine();
        platform::Console().Write("on the console");
        platform::Console().WriteLine();
        kept.Write("two");
        kept.WriteLine();
        kept.Write("unfinished");
        TextFile failing;
        failing.Assign("/dev/full");
        failing.Rewrite();
        failing.Write("lost");
        failing.WriteLine();
        failing.Close();
      },
      ChildOptions(folder.path()));
  EXPECT_EQ(run.exit_status, platform::kRuntimeErrorStatus);
  EXPECT_EQ(run.err, RuntimeErrorLine("test", "write to", "/dev/full", ENOSPC));
  EXPECT_EQ(run.out, "on the console\r\n");
  EXPECT_EQ(ReadFile(folder / "kept.fil"), "one\r\ntwo\r\nunfinished");
}

// The report calls whatever flush hook is registered, once, before it ends the program; the
// text files' hook is only one such hook.
TEST(RuntimeError, CallsTheRegisteredFlushHookFirst) {
  ScratchDir folder;
  const auto run = RunChild(
      [] {
        platform::SetProgramName("test");
        platform::SetFlushHook([] { [[maybe_unused]] const ssize_t n = ::write(1, "hook\n", 5); });
        platform::RuntimeError("open for reading", "c:x.fil", ENOENT);
      },
      ChildOptions(folder.path()));
  EXPECT_EQ(run.exit_status, platform::kRuntimeErrorStatus);
  EXPECT_EQ(run.out, "hook\n");
  EXPECT_EQ(run.err, RuntimeErrorLine("test", "open for reading", "c:x.fil", ENOENT));
}

}  // namespace
