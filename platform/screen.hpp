// The text screen: clear, cursor placement, text and right-aligned integers at the cursor, as
// ANSI/VT100 sequences on an output descriptor (standard output for the programs).
//
// Output is buffered and handed to the host when a reading of the clock finds that the flush
// interval has passed since the last hand-over (so a person watching sees counters move a few
// times a second), when the buffer grows large, and at Flush. The first write is handed over
// at once, so an output that cannot be written is caught before any work is done. A failed
// host write ends the program with the run-time error report (runtime_error.hpp). An
// interrupting signal (platform/interrupt.hpp) ends the program after the next write, with
// everything buffered handed over.
//
// The clock is read after a count of writes, not on every one; each reading sets the next
// count from the time the last one took, so that readings come about every kReadingSpacing:
// the count doubles while they come sooner than half of that, and shrinks in proportion when
// they come later. At a steady pace of writes a hand-over is thus late by at most about
// kReadingSpacing plus the time of one write; when writes slow down all at once by a factor F,
// the first reading after that comes up to F * kReadingSpacing late, and the count shrinks then.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class Screen {
 public:
  using Clock = std::chrono::steady_clock;
  // The time source read after each count of writes; tests hand in their own.
  using Now = Clock::time_point (*)();

  static constexpr Clock::duration kFlushInterval = std::chrono::milliseconds(200);
  static constexpr Clock::duration kReadingSpacing = std::chrono::milliseconds(1);
  // The largest count of writes between two readings of the clock.
  static constexpr std::uint32_t kMostWritesPerReading = 1 << 12;
  static constexpr std::size_t kBufferLimit = 1 << 16;

  // Writes to descriptor `fd`, named `name` in the error report. The screen does not own the
  // descriptor.
  explicit Screen(int fd = 1, std::string_view name = "standard output", Now now = &Clock::now);
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  // Whatever is still buffered is lost unless Flush was called: a program flushes before it
  // ends, and a destructor has no way to report a failure.
  ~Screen();

  // Clears the screen and puts the cursor at column 1, row 1.
  void Clear();
  // Places the cursor; columns and rows count from 1.
  void GotoXY(int column, int row);
  // Text at the cursor; the cursor moves on past it.
  void Write(std::string_view text);
  // An unsigned integer right-aligned in `width` columns, padded with blanks in front; width 0
  // (or a number wider than the field) writes just its digits.
  void WriteUnsigned(std::uint64_t value, int width = 0);
  // Ends the line: carriage return and line feed, so the cursor goes to column 1 of the next row.
  void WriteLine();
  // Hands everything buffered to the host.
  void Flush();

 private:
  void Append(std::string_view bytes);
  // After every write: hands the buffer over when it is due.
  void Written();
  // Sets the count of writes until the next reading from the time since the last one.
  void Calibrate(Clock::time_point now);
  void HandOver(Clock::time_point now);
  // The interrupt hook: everything buffered to the host, a failure not reported.
  static void HandOverQuietly(void* screen);

  int fd_;
  std::string name_;
  Now now_;
  Clock::time_point last_flush_;
  bool flushed_once_ = false;
  Clock::time_point last_reading_;
  std::uint32_t writes_per_reading_ = 1;
  std::uint32_t writes_to_reading_ = 1;  // the first write reads the clock
  std::string buffer_;
};

}  // namespace platform
