#include "platform/screen.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/runtime_error.hpp"

namespace platform {
namespace {

// A clock the test moves by hand.
Screen::Clock::time_point fake_now{};
Screen::Clock::time_point FakeNow() { return fake_now; }

// A screen writing into a temporary file, whose contents the test reads back.
class ScreenOnFile : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
    fake_now = Screen::Clock::time_point{} + std::chrono::hours(1);
  }
  void TearDown() override { std::fclose(file_); }
  int fd() const { return fileno(file_); }
  std::string Contents() const {
    std::string text;
    char chunk[4096];
    off_t at = 0;
    for (ssize_t n; (n = ::pread(fd(), chunk, sizeof(chunk), at)) > 0; at += n) {
      text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
  }

  std::FILE* file_ = nullptr;
};

TEST_F(ScreenOnFile, WritesTheSequencesAndFields) {
  struct Case {
    const char* what;
    std::function<void(Screen&)> write;
    std::string bytes;
  };
  const Case cases[] = {
      {"clear", [](Screen& s) { s.Clear(); }, "\x1b[2J\x1b[H"},
      {"cursor", [](Screen& s) { s.GotoXY(70, 1); }, "\x1b[1;70H"},
      {"cursor far", [](Screen& s) { s.GotoXY(1, 21); }, "\x1b[21;1H"},
      {"text", [](Screen& s) { s.Write("non-prime"); }, "non-prime"},
      {"line end", [](Screen& s) { s.WriteLine(); }, "\r\n"},
      {"padded", [](Screen& s) { s.WriteUnsigned(3, 5); }, "    3"},
      {"exact width", [](Screen& s) { s.WriteUnsigned(11197, 5); }, "11197"},
      {"wider than field", [](Screen& s) { s.WriteUnsigned(123456, 5); }, "123456"},
      {"width 0", [](Screen& s) { s.WriteUnsigned(11197, 0); }, "11197"},
      {"zero", [](Screen& s) { s.WriteUnsigned(0, 2); }, " 0"},
      {"large", [](Screen& s) { s.WriteUnsigned(18446744073709551615u); }, "18446744073709551615"},
  };
  std::string expected;
  Screen screen(fd(), "test file", &FakeNow);
  for (const Case& c : cases) {
    c.write(screen);
    expected += c.bytes;
  }
  screen.Flush();
  EXPECT_EQ(Contents(), expected);
}

TEST_F(ScreenOnFile, HandsOverAtFirstWriteThenByTimeAndSize) {
  Screen screen(fd(), "test file", &FakeNow);
  screen.Write("a");
  EXPECT_EQ(Contents(), "a");  // the first write goes out at once
  screen.Write("b");
  fake_now += Screen::kFlushInterval / 2;
  screen.Write("c");
  EXPECT_EQ(Contents(), "a");  // held while the interval has not passed
  fake_now += Screen::kFlushInterval / 2;
  screen.Write("d");
  EXPECT_EQ(Contents(), "abcd");
  // Without time passing, a full buffer goes out too.
  const std::string block(Screen::kBufferLimit, 'x');
  screen.Write(block);
  EXPECT_EQ(Contents(), "abcd" + block);
  screen.Write("e");
  EXPECT_EQ(Contents().size(), 4 + block.size());
  screen.Flush();
  EXPECT_EQ(Contents(), "abcd" + block + "e");
}

TEST(Screen, FailedWriteEndsWithTheReport) {
  EXPECT_EXIT(
      {
        SetProgramName("mersenne");
        const int fd = ::open("/dev/full", O_WRONLY);
        if (fd < 0) std::_Exit(99);
        Screen screen(fd, "standard output", &FakeNow);
        screen.Clear();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(kRuntimeErrorStatus),
      "^mersenne: run-time error: write to \"standard output\": .* \\[error 28\\]\n$");
}

}  // namespace
}  // namespace platform
