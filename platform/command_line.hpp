// The command line of the programs. They take no arguments for their work; the only ones they
// accept ask about the program itself:
//   --help, -h   a short usage on standard output, exit status 0;
//   --version    the program's name and the toolkit's version on standard output, exit status 0.
// Anything else, or a second argument, is refused with one line on standard error,
//   <program>: unexpected argument '<arg>'; try '<program> --help'
// and exit status kUsageStatus. In every one of these cases the program opens no file.
#pragma once

#include <optional>
#include <string_view>

namespace platform {

inline constexpr int kUsageStatus = 2;

// The toolkit's version, as the build sets it.
std::string_view ToolkitVersion();

// What a program tells about itself in its usage: the lines that follow the "Usage:" line,
// each ended by a line feed (what it reads and writes, and where the README explains it).
struct ProgramAbout {
  std::string_view name;  // the fixed program name, used in every message
  std::string_view description;
};

// Looks at the arguments before the program does any work, once the standard streams the
// program was started without are held closed (HoldClosedStandardStreams). With none it returns
// nothing and the program runs as usual; otherwise it writes the help, the version or the
// refusal and returns the status the program ends with. A failed write of the help or the
// version ends the program with the run-time error report.
std::optional<int> HandleArguments(const ProgramAbout& about, int argc, const char* const* argv);

}  // namespace platform
