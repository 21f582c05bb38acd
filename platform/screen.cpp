/*
 * Collects terminal output in one buffer and decides when the host gets it. The public writers all
 * end in Written, which first ends an interrupted program, then hands over a full buffer, and
 * otherwise counts down to the next clock reading. That reading passes through Calibrate, and
 * leads to HandOver on the first write or once the flush interval has passed.
 */
#include "platform/screen.hpp"

#include <algorithm>
#include <charconv>

#include "platform/descriptor.hpp"
#include "platform/interrupt.hpp"
#include "platform/runtime_error.hpp"

namespace platform {

Screen::Screen(int fd, std::string_view name, Now now) : fd_(fd), name_(name), now_(now) {
  ReportBrokenPipes();
  CatchInterrupts();
  AddInterruptHook(&Screen::HandOverQuietly, this);
  buffer_.reserve(kBufferLimit);
}

// The same hook and context as at registration, or the slot would keep a pointer to a dead screen.
Screen::~Screen() { RemoveInterruptHook(&Screen::HandOverQuietly, this); }

void Screen::HandOverQuietly(void* screen) {
  auto& self = *static_cast<Screen*>(screen);
  WriteAll(self.fd_, self.buffer_);
  self.buffer_.clear();
}

void Screen::Clear() { Append("\x1b[2J\x1b[H"); }

void Screen::GotoXY(int column, int row) {
  std::string sequence = "\x1b[";
  // The sequence takes the row first: column 5, row 2 gives ESC [2;5H.
  sequence += std::to_string(row);
  sequence += ';';
  sequence += std::to_string(column);
  sequence += 'H';
  Append(sequence);
}

void Screen::Write(std::string_view text) { Append(text); }

void Screen::WriteUnsigned(std::uint64_t value, int width) {
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
  const auto count = static_cast<int>(end - digits);
  // Padding and digits share one Written, so an interrupt cannot end the program between them.
  if (width > count) buffer_.append(static_cast<std::size_t>(width - count), ' ');
  buffer_.append(digits, static_cast<std::size_t>(end - digits));
  Written();
}

void Screen::WriteLine() { Append("\r\n"); }

void Screen::Append(std::string_view bytes) {
  buffer_.append(bytes);
  Written();
}

void Screen::Written() {
  // Every write leaves the screen whole: an interrupted program ends here.
  EndIfInterrupted();
  if (buffer_.size() >= kBufferLimit) {
    Flush();
    return;
  }
  if (--writes_to_reading_ > 0) return;
  const Clock::time_point now = now_();
  Calibrate(now);
  if (!flushed_once_ || now - last_flush_ >= kFlushInterval) HandOver(now);
}

void Screen::Calibrate(Clock::time_point now) {
  const Clock::duration spacing = now - last_reading_;
  last_reading_ = now;
  if (spacing < kReadingSpacing / 2) {
    writes_per_reading_ = std::min(2 * writes_per_reading_, kMostWritesPerReading);
  } else if (spacing > kReadingSpacing) {
    // 400 writes that took 4 ms become 100 per reading; 3 writes over 10 ms would give 0, hence
    // the floor of 1.
    const auto scaled = writes_per_reading_ * kReadingSpacing.count() / spacing.count();
    writes_per_reading_ = static_cast<std::uint32_t>(std::max<decltype(scaled)>(scaled, 1));
  }
  writes_to_reading_ = writes_per_reading_;
}

void Screen::Flush() { HandOver(now_()); }

void Screen::HandOver(Clock::time_point now) {
  WriteAllOrReport(fd_, buffer_, name_);
  buffer_.clear();
  flushed_once_ = true;
  last_flush_ = now;
}

}  // namespace platform
