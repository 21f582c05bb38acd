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

// Appends `text` to the line being built in [at, end), as far as it fits.
char* Append(char* at, const char* end, std::string_view text) {
  const std::size_t room = static_cast<std::size_t>(end - at);
  const std::size_t count = text.size() < room ? text.size() : room;
  std::memcpy(at, text.data(), count);
  return at + count;
}

}  // namespace

void SetProgramName(std::string_view name) { ProgramName() = std::string(name); }

void SetFlushHook(FlushHook hook) { Hook() = hook; }

void ReportBrokenPipes() {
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
  at = Append(at, end, std::strerror(ENOMEM));
  char code[16];
  const auto [code_end, ignored] = std::to_chars(code, code + sizeof code, ENOMEM);
  (void)ignored;
  at = Append(at, end, " [error ");
  at = Append(at, end, std::string_view(code, static_cast<std::size_t>(code_end - code)));
  at = Append(at, end, "]");
  *at++ = '\n';
  EndWithReport(std::string_view(line, static_cast<std::size_t>(at - line)));
}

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
  std::_Exit(kRuntimeErrorStatus);
}

void Fail(FailureReporter* reporter, std::string_view operation, std::string_view file, int code,
          std::string_view text) {
  if (reporter == nullptr) RuntimeError(operation, file, code, text);
  reporter->Report(RuntimeErrorLine(operation, file, code, text));
  std::abort();  // a reporter does not return
}

}  // namespace platform
