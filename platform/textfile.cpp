/*
 * Reads and writes text files through buffers of its own on host descriptors. Reading goes through
 * Peek, which refills by FillBuffer and detects the end, and Get, which takes the byte and tracks
 * line starts; the line and integer readers build on these two. Written text collects in out_,
 * where ended_ marks the part that may go out, and passes through HandOver and Hand to the host.
 * Open outputs sit in one shared set, which the report, fatal-end and interrupt hooks walk. Assign
 * names a file before Reset or Rewrite opens it.
 */
#include "platform/textfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>

#include "arith/module.hpp"
#include "platform/descriptor.hpp"
#include "platform/interrupt.hpp"
#include "platform/runtime_error.hpp"

namespace platform {
namespace {

constexpr std::size_t kReadChunk = 1 << 14;
constexpr int kEndMark = 26;  // Ctrl-Z, the end of a text file of the original host

// Never destroyed, so that files with static storage can leave it at any time. The first use
// registers the run-time error report's flush hook, which writes out every file in the set,
// the module's fatal-end hook, which writes out their ended lines, and the interrupt hook,
// which writes out their complete lines.
std::set<TextFile*>& OpenOutputs() {
  // The interrupt hook is added once and without a context, so it takes a single slot however many
  // files are open.
  static auto* files = [] {
    SetFlushHook(&TextFile::FlushAllQuietly);
    arith::SetFatalEndHook(&TextFile::HandOverEndedLines);
    CatchInterrupts();
    AddInterruptHook(&TextFile::HandOverCompleteLines, nullptr);
    return new std::set<TextFile*>;
  }();
  return *files;
}

// The bytes after the last line end of `bytes`, or npos when it holds none.
std::size_t AfterLineEnd(std::string_view bytes) {
  const std::size_t end = bytes.rfind('\n');
  return end == std::string_view::npos ? end : bytes.size() - end - 1;
}

}  // namespace

std::string HostPath(std::string_view name) {
  // Only a single letter before the colon counts as a drive: C:data.txt becomes data.txt, while
  // ab:c stays whole.
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) {
    name.remove_prefix(2);
  }
  return std::string(name);
}

// Only output files are in the set of open outputs; input files never touch it, so that
// threads may read files of their own while the outputs are written.
TextFile::~TextFile() {
  if (writing_) OpenOutputs().erase(this);
  if (owns_fd_ && fd_ >= 0) ::close(fd_);
}

void TextFile::Assign(std::string_view name) {
  name_ = std::string(name);
  path_ = HostPath(name);
}

void TextFile::Reset() {
  if (fd_ >= 0) Close();
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("open for reading", errno);
  fd_ = fd;
  owns_fd_ = true;
  writing_ = false;
  in_.clear();
  in_pos_ = 0;
  in_eof_ = false;
  ReportRefusedMemory();
  at_line_start_ = true;
  end_mark_ = false;
  lines_read_ = 0;
}

void TextFile::Rewrite() {
  if (fd_ >= 0) Close();
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) Fail("create", errno);
  fd_ = fd;
  owns_fd_ = true;
  writing_ = true;
  out_.clear();
  ended_ = 0;
  after_line_end_ = 0;
  line_at_a_time_ = ::isatty(fd) == 1;
  ReportBrokenPipes();
  ReportRefusedMemory();
  OpenOutputs().insert(this);
}

void TextFile::BindStandardOutput(std::string_view name) {
  name_ = std::string(name);
  path_.clear();
  fd_ = 1;
  // Not owned: Close and the destructor leave descriptor 1 open, and CutToLineEnd does not
  // truncate it.
  owns_fd_ = false;
  writing_ = true;
  line_at_a_time_ = ::isatty(1) == 1;
  ReportBrokenPipes();
  ReportRefusedMemory();
  OpenOutputs().insert(this);
}

bool TextFile::FillBuffer() {
  if (in_eof_) return false;
  if (fd_ < 0 || writing_) Fail("read from", EBADF);
  in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(in_pos_));
  in_pos_ = 0;
  const std::size_t old = in_.size();
  in_.resize(old + kReadChunk);
  ssize_t n;
  do {
    n = ::read(fd_, in_.data() + old, kReadChunk);
  } while (n < 0 && errno == EINTR);
  if (n < 0) Fail("read from", errno);
  in_.resize(old + static_cast<std::size_t>(n));
  if (n == 0) in_eof_ = true;
  return n > 0;
}

int TextFile::Peek() {
  if (end_mark_) return -1;
  if (in_pos_ >= in_.size() && !FillBuffer()) return -1;
  // Through unsigned char, byte 255 comes back as 255 and not as the -1 that means the end.
  const int c = static_cast<unsigned char>(in_[in_pos_]);
  // Ctrl-Z ends the file here only at the start of a line; elsewhere it comes back as 26, and the
  // caller decides, as SeekEof and ReadInteger do through EndAtMark.
  if (c == kEndMark && at_line_start_) {
    end_mark_ = true;
    return -1;
  }
  return c;
}

int TextFile::Get() {
  const int c = Peek();
  if (c < 0) return c;
  ++in_pos_;
  at_line_start_ = c == '\n';
  if (c == '\n') ++lines_read_;
  return c;
}

bool TextFile::EndAtMark() {
  if (Peek() != kEndMark) return false;
  end_mark_ = true;
  return true;
}

// With a limit of 3, "abc\r\n" gives "abc" and false, then an empty piece and true, as the second
// call drops the carriage return.
bool TextFile::ReadLinePiece(std::string& piece, std::size_t limit) {
  piece.clear();
  int c = Peek();
  while (piece.size() < limit && c >= 0 && c != '\n') {
    piece.push_back(static_cast<char>(Get()));
    c = Peek();
  }
  const bool ended = c < 0 || c == '\n';
  if (c == '\n') Get();
  // A carriage return belongs to the line end only when the line ends right after it.
  if (ended && !piece.empty() && piece.back() == '\r') piece.pop_back();
  return ended;
}

void TextFile::SkipLine() {
  for (int c = Get(); c >= 0 && c != '\n'; c = Get()) {
  }
}

std::string TextFile::ReadLine(std::size_t limit) {
  std::string line;
  if (!ReadLinePiece(line, limit)) SkipLine();
  return line;
}

long TextFile::ReadInteger() {
  int c = Peek();
  while (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
    Get();
    c = Peek();
  }
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    Get();
    c = Peek();
  }
  if (c < '0' || c > '9') {
    Fail("read an integer from", EINVAL, "invalid numeric format");
  }
  long value = 0;
  // Tested before each multiplication: from kLimit the next value is at most 10 * kLimit + 9,
  // still below the largest long.
  constexpr long kLimit = std::numeric_limits<long>::max() / 10 - 9;
  while (c >= '0' && c <= '9') {
    if (value > kLimit) Fail("read an integer from", ERANGE, "integer too large");
    value = value * 10 + (c - '0');
    Get();
    c = Peek();
  }
  // The integer must end its word: "12x" is not an integer.
  if (c >= 0 && c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != kEndMark) {
    Fail("read an integer from", EINVAL, "invalid numeric format");
  }
  // A Ctrl-Z after the integer, or after the blanks that follow it, ends the file.
  while (c == ' ' || c == '\t') {
    Get();
    c = Peek();
  }
  // One integer is taken per line: "12 abc" gives 12 and the rest is dropped.
  if (!EndAtMark()) SkipLine();
  return negative ? -value : value;
}

bool TextFile::Eof() { return Peek() < 0; }

bool TextFile::SeekEof() {
  for (int c = Peek(); c >= 0; c = Peek()) {
    if (c == kEndMark) return EndAtMark();
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    Get();
  }
  return true;
}

void TextFile::Write(std::string_view text) {
  if (fd_ < 0 || !writing_) Fail("write to", EBADF);
  out_.insert(out_.end(), text.begin(), text.end());
  // An unfinished line of kLongLine bytes is treated as ended, so that it too can go out in
  // pieces; Hand keeps count of what the host has of it.
  if (out_.size() - ended_ >= kLongLine) LineEnded();
}

void TextFile::WriteChar(char c) { Write(std::string_view(&c, 1)); }

std::string IntegerText(long long value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) {
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), ' ');
  }
  return digits;
}

void TextFile::WriteInteger(long long value, int width) { Write(IntegerText(value, width)); }

void TextFile::WriteLine() {
  Write("\r\n");
  LineEnded();
}

void TextFile::LineEnded() {
  ended_ = out_.size();
  if (line_at_a_time_ || ended_ >= kWriteBlock) HandOver(ended_);
}

void TextFile::HandOver(std::size_t count) {
  if (count == 0) return;
  const int error = Hand(count);
  ended_ = 0;
  if (error != 0) {
    // Fail may run the flush hook, which would write these bytes again if the file were still in
    // the set with text held.
    out_.clear();
    OpenOutputs().erase(this);
    Fail("write to", error);
  }
}

int TextFile::Hand(std::size_t count) {
  std::size_t written = 0;
  const int error = WriteAll(fd_, std::string_view(out_.data(), count), &written);
  const std::size_t after = AfterLineEnd(std::string_view(out_.data(), written));
  // after_line_end_ counts the bytes the host has of an unfinished line: from 5, handing over
  // "abc" makes 8, while "ab\ncd" makes 2.
  after_line_end_ = after == std::string_view::npos ? after_line_end_ + written : after;
  out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(count));
  if (error != 0) CutToLineEnd();
  return error;
}

void TextFile::CutToLineEnd() {
  struct stat status {};
  // Only a regular file of its own can be cut back; a terminal or pipe has already passed the
  // bytes on.
  if (after_line_end_ == 0 || !owns_fd_ || ::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode))
    return;
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  const auto after = static_cast<off_t>(after_line_end_);
  // At offset 105 with 5 bytes after the last line end, the file is cut to 100. The zero makes a
  // second call do nothing.
  if (at >= after && ::ftruncate(fd_, at - after) == 0) after_line_end_ = 0;
}

void TextFile::Flush() { HandOver(out_.size()); }

void TextFile::FlushAllQuietly() {
  for (TextFile* file : OpenOutputs()) {
    // Straight to WriteAll, as HandOver would report a failure and so start a second report from
    // inside the first.
    if (!file->out_.empty())
      WriteAll(file->fd_, std::string_view(file->out_.data(), file->out_.size()));
    file->out_.clear();
    file->ended_ = 0;
  }
}

void TextFile::HandOverEndedLines() {
  for (TextFile* file : OpenOutputs()) file->HandOver(file->ended_);
}

void TextFile::HandOverCompleteLines(void* /*unused*/) {
  for (TextFile* file : OpenOutputs()) {
    const std::string_view held(file->out_.data(), file->out_.size());
    const std::size_t after = AfterLineEnd(held);
    // Of "ab\ncd" 3 bytes go out. CutToLineEnd then takes back, where it can, a piece of the line
    // that an earlier hand-over wrote.
    if (after != std::string_view::npos) file->Hand(held.size() - after);
    file->CutToLineEnd();
    file->out_.clear();
    file->ended_ = 0;
  }
}

void TextFile::Close() {
  if (fd_ < 0) Fail("close", EBADF);
  if (writing_) {
    Flush();
    OpenOutputs().erase(this);
  }
  const int fd = fd_;
  // Cleared before the close, so that the destructor does not try a failed close again.
  fd_ = -1;
  if (owns_fd_ && ::close(fd) != 0) Fail("close", errno);
  owns_fd_ = false;
}

TextFile& Console() {
  static TextFile console;
  // A console that was closed is bound to standard output again at its next use.
  if (!console.is_open()) console.BindStandardOutput();
  return console;
}

void TextFile::Fail(std::string_view operation, int code) {
  Fail(operation, code, ErrorText(code));
}

void TextFile::Fail(std::string_view operation, int code, std::string_view text) {
  // The report carries the name as assigned, not the host path.
  platform::Fail(reporter_, operation, name_, code, text);
}

}  // namespace platform
