// Sequential text files and console text output, each operation's result tested at once.
//
// A drive-qualified name such as "c:nsin.fil" names that file in the current directory.
// Output lines end with CR LF; input lines may end with CR LF or LF.
//
// An output keeps its lines in a buffer and hands them to the host in blocks: when the lines it
// holds reach kWriteBlock bytes, at HandOverLines (a program calls it after each result, so that
// what the screen has shown is on disk), at Flush and at Close, before the run-time error report
// and before a fatal end of the arithmetic module. An output that is a terminal (standard output
// on a console, as a rule) hands each line over at its end instead, so that a person sees it
// at once. When the program is interrupted (platform/interrupt.hpp) every output hands over its
// complete lines and nothing of an unfinished one. A failed write is reported at the hand-over
// that fails, naming the file; what was handed over before stays written, and a regular file
// the program created is cut back to its last line end, so that it never ends inside a line
// after a short write. Any failure ends the program with the run-time error report
// (runtime_error.hpp). A program closes its files (and flushes the console) before it ends
// normally: a file destroyed unclosed loses what it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime_error.hpp"

namespace platform {

// The host path of a program's file name: a leading drive letter and colon are dropped.
std::string HostPath(std::string_view name);

class TextFile {
 public:
  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile();

  // Names the file; it is opened by Reset or Rewrite.
  void Assign(std::string_view name);
  // Opens the named file for reading, from its start.
  void Reset();
  // Creates the named file for writing; an existing file is replaced.
  void Rewrite();

  // Reading. Nothing is held beyond a fixed buffer and the characters asked for, so a line
  // of any length, even one that never ends, is read in bounded memory. A Ctrl-Z (code 26) at
  // the start of a line, where SeekEof looks for the next word, or after the integer that
  // ReadInteger reads, is the end of the file: nothing after it is read.
  //
  // ReadLine gives the line's first `limit` characters and skips the rest of the line. The
  // line end is not part of it.
  std::string ReadLine(std::size_t limit = 80);
  // Reads the next characters of the current line into `piece`, at most `limit` (at least 1)
  // of them, and returns true when the line ends with them (its line end consumed, not part
  // of the piece); otherwise the rest of the line is left for the next call.
  bool ReadLinePiece(std::string& piece, std::size_t limit);
  // Skips the rest of the current line and its line end.
  void SkipLine();
  // Reads a decimal integer (blanks, tabs and line ends before it are skipped, an optional
  // sign is allowed) and skips the rest of its line. No integer there: run-time error.
  long ReadInteger();
  // True at the end of the file.
  bool Eof();
  // True when nothing but blanks, tabs and line ends remains (or a Ctrl-Z after them).
  bool SeekEof();
  // The number of line ends read so far: the next character read lies on line LinesRead() + 1.
  std::size_t LinesRead() const { return lines_read_; }

  // Writing.
  void Write(std::string_view text);
  void WriteChar(char c);
  // An integer right-aligned in `width` characters, padded with blanks (wider when needed).
  void WriteInteger(long long value, int width = 0);
  // Ends the line with CR LF; on a terminal the line goes to the host at once.
  void WriteLine();
  void Close();

  const std::string& name() const { return name_; }
  bool is_open() const { return fd_ >= 0; }

  // Binds the file to standard output (descriptor 1) under the given name.
  void BindStandardOutput(std::string_view name = "standard output");
  // From now on a failed operation of the file is handed to `reporter` (null: the run-time error
  // report ends the program, the default).
  void SetReporter(FailureReporter* reporter) { reporter_ = reporter; }

  // Writes out what has been buffered; a failure is a run-time error.
  void Flush();
  // Hands the ended lines over now, an unfinished line kept; a failure is a run-time error.
  void HandOverLines() { HandOver(ended_); }

  // Flushes every open output file without reporting errors: the run-time error report's flush
  // hook.
  static void FlushAllQuietly();
  // Hands every open output file's ended lines to the host, a failure reported: the module's
  // fatal-end hook. The bytes each file then has written are the ones it would have written
  // had every line gone to the host at its end: the lines ended, and of an unfinished line of
  // kLongLine bytes or more what had been written of it by the last Write that took its
  // unwritten part to that length; the rest of an unfinished line stays unwritten.
  static void HandOverEndedLines();
  // Hands every open output file's complete lines to the host without reporting errors, and
  // cuts a regular file of the program's own back to its last line end: the interrupt hook.
  static void HandOverCompleteLines(void* unused);

  // The ended lines held are handed over once they reach this many bytes.
  static constexpr std::size_t kWriteBlock = 1 << 16;
  // A line that grows this long without ending counts as ended up to there, and so on for each
  // such length; a terminal receives it in such pieces.
  static constexpr std::size_t kLongLine = 1 << 14;

 private:
  [[noreturn]] void Fail(std::string_view operation, int code);
  [[noreturn]] void Fail(std::string_view operation, int code, std::string_view text);
  // The buffer holds ended lines up to `ended_`: hands them over when due.
  void LineEnded();
  // Writes the first `count` bytes of the buffer to the host and drops them; a failure is a
  // run-time error.
  void HandOver(std::size_t count);
  // Writes the first `count` bytes of the buffer to the host and drops them; returns 0 or the
  // host's error code, after which a regular file of the program's own is cut back to its last
  // line end.
  int Hand(std::size_t count);
  // Cuts the bytes handed over since the last line end off a regular file of the program's own.
  void CutToLineEnd();
  bool FillBuffer();
  int Peek();
  int Get();
  // Ends the file at a Ctrl-Z standing next; true when it did.
  bool EndAtMark();

  std::string name_;
  std::string path_;
  int fd_ = -1;
  bool writing_ = false;
  bool owns_fd_ = false;
  std::vector<char> out_;
  std::size_t ended_ = 0;           // the bytes of out_ that belong to ended lines
  bool line_at_a_time_ = false;     // the output is a terminal
  std::size_t after_line_end_ = 0;  // bytes handed over since the last line end
  std::vector<char> in_;
  std::size_t in_pos_ = 0;
  bool in_eof_ = false;
  bool at_line_start_ = true;
  bool end_mark_ = false;  // a Ctrl-Z that ends the file has been met
  std::size_t lines_read_ = 0;
  FailureReporter* reporter_ = nullptr;
};

// An integer right-aligned in `width` characters, padded with blanks (wider when needed): the
// text WriteInteger writes.
std::string IntegerText(long long value, int width);

// Standard output as a text file, for the programs' console lines.
TextFile& Console();

}  // namespace platform
