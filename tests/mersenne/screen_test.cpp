#include "platform/screen.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/runtime_error.hpp"

namespace platform {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// A clock the test moves by hand, and the number of times it was read.
Screen::Clock::time_point fake_now{};
long readings = 0;
Screen::Clock::time_point FakeNow() {
  ++readings;
  return fake_now;
}

// A screen writing into a temporary file, whose contents the test reads back.
class ScreenOnFile : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
    fake_now = Screen::Clock::time_point{} + std::chrono::hours(1);
    readings = 0;
  }
  void TearDown() override { std::fclose(file_); }
  int fd() const { return fileno(file_); }
  std::size_t Size() const {
    struct stat status {};
    return ::fstat(fd(), &status) == 0 ? static_cast<std::size_t>(status.st_size) : 0;
  }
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

TEST_F(ScreenOnFile, HandsOverTheFirstWriteAtOnceAndAFullBuffer) {
  Screen screen(fd(), "test file", &FakeNow);
  screen.Write("a");
  EXPECT_EQ(Contents(), "a");  // the first write goes out at once
  screen.Write("b");
  EXPECT_EQ(Contents(), "a");  // held while the interval has not passed
  // Without time passing, a full buffer goes out too.
  const std::string block(Screen::kBufferLimit, 'x');
  screen.Write(block);
  EXPECT_EQ(Contents(), "ab" + block);
  screen.Write("e");
  EXPECT_EQ(Size(), 2 + block.size());
  screen.Flush();
  EXPECT_EQ(Contents(), "ab" + block + "e");
}

// However fast the writes come, the clock is read only once per count of writes, which grows
// to kMostWritesPerReading while the readings come close together.
TEST_F(ScreenOnFile, ReadsTheClockOncePerCountOfWrites) {
  Screen screen(fd(), "test file", &FakeNow);
  constexpr long kWrites = 1'000'000;
  for (long i = 0; i < kWrites; ++i) screen.Write("");
  EXPECT_LE(readings, kWrites / Screen::kMostWritesPerReading + 14);
  EXPECT_GE(readings, kWrites / Screen::kMostWritesPerReading);
}

// Writes `count` one-byte texts, the clock moving `pace` before each, and records when the
// file grew (each hand-over) and how often the clock was read.
struct Paced {
  std::vector<Screen::Clock::time_point> hand_overs;
  long readings = 0;
};
void WritePaced(Screen& screen, Screen::Clock::duration pace, long count,
                const std::function<std::size_t()>& size, Paced& paced) {
  const long before = readings;
  for (long i = 0; i < count; ++i) {
    fake_now += pace;
    const std::size_t held = size();
    screen.Write("x");
    if (size() != held) paced.hand_overs.push_back(fake_now);
  }
  paced.readings += readings - before;
}

// At any steady pace, each hand-over comes once the flush interval has passed, late by at
// most kReadingSpacing and one write's time; the clock is read at most about twice per
// kReadingSpacing, and on every write only when the writes are that slow.
TEST_F(ScreenOnFile, HandsOverAFewTimesASecondAtAnySteadyPace) {
  const Screen::Clock::duration paces[] = {microseconds(10), microseconds(100), milliseconds(1),
                                           milliseconds(7),  milliseconds(70),  milliseconds(300)};
  const Screen::Clock::duration run = std::chrono::seconds(4);
  for (const Screen::Clock::duration pace : paces) {
    SCOPED_TRACE(std::to_string(pace.count()) + " ns a write");
    ScreenOnFile::TearDown();  // a fresh file and clock for each pace
    ScreenOnFile::SetUp();
    Screen screen(fd(), "test file", &FakeNow);
    Paced paced;
    const long writes = run / pace;
    WritePaced(
        screen, pace, writes, [this] { return Size(); }, paced);
    ASSERT_GE(paced.hand_overs.size(), 2u);
    for (std::size_t k = 1; k < paced.hand_overs.size(); ++k) {
      const auto gap = paced.hand_overs[k] - paced.hand_overs[k - 1];
      EXPECT_GE(gap, Screen::kFlushInterval) << "hand-over " << k;
      EXPECT_LE(gap, Screen::kFlushInterval + Screen::kReadingSpacing + pace) << "hand-over " << k;
    }
    EXPECT_LE(paced.readings, std::min(writes, 2 * (run / Screen::kReadingSpacing) + 14));
    screen.Flush();
    EXPECT_EQ(Contents(), std::string(static_cast<std::size_t>(writes), 'x'));
  }
}

// Writes that slow down all at once, from 10 us to 1 ms each: the first hand-over after that
// is late by at most the factor times kReadingSpacing, and the ones after it by no more than
// at a steady pace.
TEST_F(ScreenOnFile, AfterASuddenSlowdownTheCountShrinks) {
  Screen screen(fd(), "test file", &FakeNow);
  const auto size = [this] { return Size(); };
  Paced fast, slow;
  WritePaced(screen, microseconds(10), 100'000, size, fast);  // 1 s
  WritePaced(screen, milliseconds(1), 2'000, size, slow);     // 2 s
  ASSERT_GE(slow.hand_overs.size(), 3u);
  const auto first_gap = slow.hand_overs[0] - fast.hand_overs.back();
  EXPECT_GE(first_gap, Screen::kFlushInterval);
  EXPECT_LE(first_gap, Screen::kFlushInterval + 100 * Screen::kReadingSpacing);
  for (std::size_t k = 1; k < slow.hand_overs.size(); ++k) {
    EXPECT_LE(slow.hand_overs[k] - slow.hand_overs[k - 1],
              Screen::kFlushInterval + Screen::kReadingSpacing + milliseconds(1))
        << "hand-over " << k;
  }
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
