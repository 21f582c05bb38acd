/*
 * Formats failures as one line and ends the process with it. Both RuntimeError forms lead through
 * RuntimeErrorLine to EndWithReport, which runs the hook, writes and exits; Fail can divert the
 * line to a reporter instead. The program name and hook are process-wide and unlocked, so set them
 * before other threads can report.
 */
#include "platform/runtime_error.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace platform {
namespace {

// A function-local static is built on first use, so the name is ready even during static
// initialization.
std::string& ProgramName() {
  static std::string name = "program";
  return name;
}

FlushHook& Hook() {
  static FlushHook hook = nullptr;
  return hook;
}

// The new-handler: the report itself needs a little memory; should that be refused too, a
// fixed line is written instead.
void MemoryRefused() {
  static bool reporting = false;
  if (reporting) {
    static constexpr char kLine[] = ": run-time error: allocate memory: out of memory\n";
    [[maybe_unused]] const ssize_t a = ::write(2, ProgramName().data(), ProgramName().size());
    [[maybe_unused]] const ssize_t b = ::write(2, kLine, sizeof kLine - 1);
    std::_Exit(kRuntimeErrorStatus);
  }
  // Set before the report is built, because its strings may allocate and re-enter this handler,
  // which then takes the fixed-line branch.
  reporting = true;
  RuntimeError("allocate", "memory", ENOMEM);
}

}  // namespace

void SetProgramName(std::string_view name) { ProgramName() = std::string(name); }

void SetFlushHook(FlushHook hook) { Hook() = hook; }

void ReportBrokenPipes() {
  // The static initializer runs once, so repeated calls do not set the signal's disposition again.
  static const bool ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)ignored;
}

void ReportRefusedMemory() { std::set_new_handler(MemoryRefused); }

void RuntimeError(std::string_view operation, std::string_view file, int code) {
  RuntimeError(operation, file, code, std::strerror(code));
}

void RuntimeError(std::string_view operation, std::string_view file, int code,
                  std::string_view text) {
  EndWithReport(RuntimeErrorLine(operation, file, code, text));
}

std::string RuntimeErrorLine(std::string_view operation, std::string_view file, int code,
                             std::string_view text) {
  std::string line = ProgramName();
  line += ": run-time error: ";
  line += operation;
  line += " \"";
  line += file;
  line += "\": ";
  line += text;
  line += " [error ";
  line += std::to_string(code);
  line += "]\n";
  return line;
}

void EndWithReport(std::string_view line) {
  // What the other outputs hold is written out before the report; a failure there is not
  // reported again.
  if (FlushHook hook = Hook()) hook();
  [[maybe_unused]] const ssize_t written = ::write(2, line.data(), line.size());
  // Skips destructors and atexit handlers, so buffered output the hook did not write is lost.
  std::_Exit(kRuntimeErrorStatus);
}

void Fail(FailureReporter* reporter, std::string_view operation, std::string_view file, int code,
          std::string_view text) {
  // RuntimeError does not return, so the reporter is non-null below.
  if (reporter == nullptr) RuntimeError(operation, file, code, text);
  reporter->Report(RuntimeErrorLine(operation, file, code, text));
  std::abort();  // a reporter does not return
}

}  // namespace platform
