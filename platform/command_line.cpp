#include "platform/command_line.hpp"

#include <unistd.h>

#include <string>

#include "platform/descriptor.hpp"
#include "platform/runtime_error.hpp"
#include "platform/standard_streams.hpp"

#if !defined(NUMTOOLKIT_NAME) || !defined(NUMTOOLKIT_VERSION)
#error "NUMTOOLKIT_NAME and NUMTOOLKIT_VERSION must be set by the build"
#endif

namespace platform {
namespace {

// The whole text, a failure reported.
void WriteToStandardOutput(std::string_view text) {
  ReportBrokenPipes();
  WriteAllOrReport(1, text, "standard output");
}

std::string Usage(const ProgramAbout& about) {
  std::string text = "Usage: ";
  text += about.name;
  text += " [--help | --version]\n";
  text += about.description;
  text += "Options:\n";
  text += "  -h, --help   show this help and exit\n";
  text += "  --version    show the program's name and the toolkit's version and exit\n";
  return text;
}

// The refusal goes out in one write; like the run-time error report, a failure to write it
// has nowhere else to be reported.
void Refuse(const ProgramAbout& about, std::string_view argument) {
  std::string line(about.name);
  line += ": unexpected argument '";
  line += argument;
  line += "'; try '";
  line += about.name;
  line += " --help'\n";
  [[maybe_unused]] const ssize_t written = ::write(2, line.data(), line.size());
}

}  // namespace

std::string_view ToolkitVersion() { return NUMTOOLKIT_VERSION; }

std::optional<int> HandleArguments(const ProgramAbout& about, int argc, const char* const* argv) {
  HoldClosedStandardStreams();
  if (argc <= 1) return std::nullopt;
  const std::string_view first = argv[1];
  const bool help = first == "--help" || first == "-h";
  const bool version = first == "--version";
  // Only a single argument is accepted: the first one that is not, is the one reported.
  if (!help && !version) {
    Refuse(about, first);
    return kUsageStatus;
  }
  if (argc > 2) {
    Refuse(about, argv[2]);
    return kUsageStatus;
  }
  if (help) {
    WriteToStandardOutput(Usage(about));
  } else {
    std::string line(about.name);
    line += " (" NUMTOOLKIT_NAME ") ";
    line += ToolkitVersion();
    line += '\n';
    WriteToStandardOutput(line);
  }
  return 0;
}

}  // namespace platform
