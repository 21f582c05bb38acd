#include "platform/runtime_error.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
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

// Set in a thread while a RefusedMemoryThrows is in scope there. Per thread, as what a refusal
// does depends on the thread that meets it.
thread_local bool refused_memory_throws = false;

// The new-handler: a refusal throws where the thread asked for that, and otherwise ends the
// program with the report, which needs no memory.
void MemoryRefused() {
  if (refused_memory_throws) throw std::bad_alloc();
  EndWithRefusedMemory();
}

#if defined(__EMSCRIPTEN__)
// The errors a program can meet, as the Linux build reports them.
struct LinuxError {
  int code;
  int linux_code;
  const char* text;
};
constexpr LinuxError kLinuxErrors[] = {
    {EPERM, 1, "Operation not permitted"},
    {ENOENT, 2, "No such file or directory"},
    {EINTR, 4, "Interrupted system call"},
    {EIO, 5, "Input/output error"},
    {EBADF, 9, "Bad file descriptor"},
    {EAGAIN, 11, "Resource temporarily unavailable"},
    {ENOMEM, 12, "Cannot allocate memory"},
    {EACCES, 13, "Permission denied"},
    {EEXIST, 17, "File exists"},
    {ENOTDIR, 20, "Not a directory"},
    {EISDIR, 21, "Is a directory"},
    {EINVAL, 22, "Invalid argument"},
    {ENFILE, 23, "Too many open files in system"},
    {EMFILE, 24, "Too many open files"},
    {EFBIG, 27, "File too large"},
    {ENOSPC, 28, "No space left on device"},
    {ESPIPE, 29, "Illegal seek"},
    {EROFS, 30, "Read-only file system"},
    {EPIPE, 32, "Broken pipe"},
    {ERANGE, 34, "Numerical result out of range"},
    {ENAMETOOLONG, 36, "File name too long"},
    {ELOOP, 40, "Too many levels of symbolic links"},
    {EDQUOT, 122, "Disk quota exceeded"},
};

const LinuxError* AsOnLinux(int code) {
  for (const LinuxError& error : kLinuxErrors) {
    if (error.code == code) return &error;
  }
  return nullptr;
}
#endif

// Appends `text` to the line being built in [at, end), as far as it fits.
char* Append(char* at, const char* end, std::string_view text) {
  const std::size_t room = static_cast<std::size_t>(end - at);
  const std::size_t count = text.size() < room ? text.size() : room;
  std::memcpy(at, text.data(), count);
  return at + count;
}

}  // namespace

const char* ErrorText(int code) {
#if defined(__EMSCRIPTEN__)
  if (const LinuxError* error = AsOnLinux(code)) return error->text;
#endif
  return std::strerror(code);
}

int ReportedCode(int code) {
#if defined(__EMSCRIPTEN__)
  if (const LinuxError* error = AsOnLinux(code)) return error->linux_code;
#endif
  return code;
}

void SetProgramName(std::string_view name) { ProgramName() = std::string(name); }

void SetFlushHook(FlushHook hook) { Hook() = hook; }

void ReportBrokenPipes() {
  // The static initializer runs once, so repeated calls do not set the signal's disposition again.
  static const bool ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)ignored;
}

void ReportRefusedMemory() { std::set_new_handler(MemoryRefused); }

RefusedMemoryThrows::RefusedMemoryThrows() : previous_(refused_memory_throws) {
  refused_memory_throws = true;
}

RefusedMemoryThrows::~RefusedMemoryThrows() { refused_memory_throws = previous_; }

void EndWithRefusedMemory() {
  // The line of RuntimeErrorLine("allocate", "memory", ENOMEM, ...), in storage of its own.
  char line[256];
  const char* const end = line + sizeof line - 1;
  char* at = Append(line, end, ProgramName());
  at = Append(at, end, ": run-time error: allocate \"memory\": ");
  at = Append(at, end, ErrorText(ENOMEM));
  char code[16];
  const auto [code_end, ignored] = std::to_chars(code, code + sizeof code, ReportedCode(ENOMEM));
  (void)ignored;
  at = Append(at, end, " [error ");
  at = Append(at, end, std::string_view(code, static_cast<std::size_t>(code_end - code)));
  at = Append(at, end, "]");
  *at++ = '\n';
  EndWithReport(std::string_view(line, static_cast<std::size_t>(at - line)));
}

void RuntimeError(std::string_view operation, std::string_view file, int code) {
  RuntimeError(operation, file, code, ErrorText(code));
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
  line += std::to_string(ReportedCode(code));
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
