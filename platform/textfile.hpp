// Sequential text files and console text output, each operation's result tested at once.
//
// A drive-qualified name such as "c:nsin.fil" names that file in the current directory.
// Output lines end with CR LF; input lines may end with CR LF or LF. Output is written to the
// host at every line end and at Close, so a failed write is caught on the line that failed.
// Any failure ends the program with the run-time error report (runtime_error.hpp). A program
// closes its files (and flushes the console) before it ends normally.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

  // Reading. ReadLine gives the line's first `limit` characters and skips the rest of the
  // line; ReadWholeLine gives all of it. The line end is not part of either.
  std::string ReadLine(std::size_t limit = 80);
  std::string ReadWholeLine();
  // Reads a decimal integer (blanks, tabs and line ends before it are skipped, an optional
  // sign is allowed) and skips the rest of its line. No integer there: run-time error.
  long ReadInteger();
  // True at the end of the file.
  bool Eof();
  // True when nothing but blanks, tabs and line ends remains.
  bool SeekEof();

  // Writing.
  void Write(std::string_view text);
  void WriteChar(char c);
  // An integer right-aligned in `width` characters, padded with blanks (wider when needed).
  void WriteInteger(long long value, int width = 0);
  // Ends the line with CR LF and hands the line to the host.
  void WriteLine();
  void Close();

  const std::string& name() const { return name_; }
  bool is_open() const { return fd_ >= 0; }

  // Binds the file to standard output (descriptor 1) under the given name.
  void BindStandardOutput(std::string_view name = "standard output");
  // Writes out what has been buffered; a failure is a run-time error.
  void Flush();

  // Flushes every open output file without reporting errors (the report's last step).
  static void FlushAllQuietly();

 private:
  bool FillBuffer();
  int Peek();
  int Get();

  std::string name_;
  std::string path_;
  int fd_ = -1;
  bool writing_ = false;
  bool owns_fd_ = false;
  std::vector<char> out_;
  std::vector<char> in_;
  std::size_t in_pos_ = 0;
  bool in_eof_ = false;
};

// Standard output as a text file, for the programs' console lines.
TextFile& Console();

}  // namespace platform
