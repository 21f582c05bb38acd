// The run-time error report: how a program ends when a file or console operation fails.
//
// One line on standard error:
//   <program>: run-time error: <operation> <file>: <host error text> [error <code>]
// then the program ends with exit status kRuntimeErrorStatus. The flush hook runs first, so
// that nothing written before the failure is lost: the text files register one that writes
// out every open output file.
#pragma once

#include <string>
#include <string_view>

namespace platform {

inline constexpr int kRuntimeErrorStatus = 2;

// The name the report starts with; each program sets it first thing in main.
void SetProgramName(std::string_view name);

// What the report calls before it writes its line: hands buffered output to the host without
// reporting failures (the report is already under way). One hook; registering again replaces
// it, and a null hook is none.
using FlushHook = void (*)();
void SetFlushHook(FlushHook hook);

// Makes a write to a pipe whose reader has gone fail like any other write, so that it is
// reported; by default the host would end the program with a signal instead. Every output of
// the host layer calls it when it is opened.
void ReportBrokenPipes();

// Makes a request for memory that the host refuses a failed operation like any other, so that
// it is reported; by default the program would end with a signal instead. Every file of the
// host layer calls it when it is opened.
void ReportRefusedMemory();

// Within its scope, a request for memory that the host refuses throws std::bad_alloc in the
// thread that made it, where by default it ends the program with the report: for a thread that
// hands its failures to the thread that writes the outputs, or that can do without the memory.
class RefusedMemoryThrows {
 public:
  RefusedMemoryThrows();
  ~RefusedMemoryThrows();
  RefusedMemoryThrows(const RefusedMemoryThrows&) = delete;
  RefusedMemoryThrows& operator=(const RefusedMemoryThrows&) = delete;

 private:
  bool previous_;
};

// Ends the program with the report of memory the host refused (operation "allocate", file
// "memory", ENOMEM), which is made and written without asking for memory.
[[noreturn]] void EndWithRefusedMemory();

// The host's text for an error code (an errno value). In the browser build, whose C library
// numbers and words its errors in a way of its own, the report carries the number and the
// text the Linux build gives for the same error, so that both builds write the same bytes.
const char* ErrorText(int code);
int ReportedCode(int code);

// Reports a failed operation on `file` with the host's error code `code` (an errno value) and
// ends the program.
[[noreturn]] void RuntimeError(std::string_view operation, std::string_view file, int code);

// The report's line as RuntimeError writes it, its line feed included.
std::string RuntimeErrorLine(std::string_view operation, std::string_view file, int code,
                             std::string_view text);

// Ends the program with a report line made by RuntimeErrorLine: the flush hook, the line on
// standard error, exit status kRuntimeErrorStatus.
[[noreturn]] void EndWithReport(std::string_view line);

// Who ends the program when an operation of a text file fails. By default (no reporter) the
// file ends it at once with EndWithReport. A program that works on its input in threads gives
// the files of a worker a reporter of its own, which keeps the line for the moment the
// program's output reaches that point; Report must not return.
class FailureReporter {
 public:
  [[noreturn]] virtual void Report(const std::string& line) = 0;

 protected:
  ~FailureReporter() = default;
};

// Reports a failed operation through `reporter`, or ends the program when it is null.
[[noreturn]] void Fail(FailureReporter* reporter, std::string_view operation, std::string_view file,
                       int code, std::string_view text);

// As RuntimeError, with a text of the program's own in place of the host's error text (data
// that the format excludes, such as a prime list entry that is not an integer).
[[noreturn]] void RuntimeError(std::string_view operation, std::string_view file, int code,
                               std::string_view text);

}  // namespace platform
