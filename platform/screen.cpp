#include "platform/screen.hpp"

#include <charconv>

#include "platform/descriptor.hpp"
#include "platform/runtime_error.hpp"

namespace platform {

Screen::Screen(int fd, std::string_view name, Now now) : fd_(fd), name_(name), now_(now) {
  ReportBrokenPipes();
  buffer_.reserve(kBufferLimit);
}

void Screen::Clear() { Append("\x1b[2J\x1b[H"); }

void Screen::GotoXY(int column, int row) {
  std::string sequence = "\x1b[";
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
  if (buffer_.size() >= kBufferLimit) {
    Flush();
    return;
  }
  if (!flushed_once_ || now_() - last_flush_ >= kFlushInterval) Flush();
}

void Screen::Flush() {
  WriteAllOrReport(fd_, buffer_, name_);
  buffer_.clear();
  flushed_once_ = true;
  last_flush_ = now_();
}

}  // namespace platform
