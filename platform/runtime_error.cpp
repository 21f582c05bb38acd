#include "platform/runtime_error.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/textfile.hpp"

namespace platform {
namespace {

std::string& ProgramName() {
  static std::string name = "program";
  return name;
}

}  // namespace

void SetProgramName(std::string_view name) { ProgramName() = std::string(name); }

void ReportBrokenPipes() {
  static const bool ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)ignored;
}

void RuntimeError(std::string_view operation, std::string_view file, int code) {
  RuntimeError(operation, file, code, std::strerror(code));
}

void RuntimeError(std::string_view operation, std::string_view file, int code,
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
  // What the other files hold is written out before the report; a failure there is not
  // reported again.
  TextFile::FlushAllQuietly();
  [[maybe_unused]] const ssize_t written = ::write(2, line.data(), line.size());
  std::_Exit(kRuntimeErrorStatus);
}

}  // namespace platform
