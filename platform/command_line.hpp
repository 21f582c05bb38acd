// The command line of the programs. The arguments that ask about the program itself stand
// alone:
//   --help, -h   a short usage on standard output, exit status 0;
//   --version    the program's name and the toolkit's version on standard output, exit status 0.
// A program may also accept options that tune how it works (each with a value, given at most
// once, as "--name VALUE", "--name=VALUE" or "-x VALUE"); they change nothing of what it
// writes. Anything else, or an argument after --help or --version, is refused with one line on
// standard error,
//   <program>: unexpected argument '<arg>'; try '<program> --help'
// and exit status kUsageStatus; so is an option without its value or with a value the program
// cannot use. In every one of these cases the program opens no file.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

inline constexpr int kUsageStatus = 2;

// The toolkit's version, as the build sets it.
std::string_view ToolkitVersion();

// What a program tells about itself in its usage: the lines that follow the "Usage:" line,
// each ended by a line feed (what it reads and writes, and where the README explains it).
// An option with a value that a program accepts.
struct ProgramOption {
  std::string_view name;   // "--" and this
  char letter = 0;         // "-" and this; 0: none
  std::string_view value;  // the value's name in the usage
  std::string_view help;   // its lines in the usage (indented by six), without the last line feed
};

struct ProgramAbout {
  std::string_view name;  // the fixed program name, used in every message
  std::string_view description;
  std::span<const ProgramOption> options = {};
};

// The options given, each with its value, in the order given.
using OptionValues = std::vector<std::pair<std::string_view, std::string>>;

// Looks at the arguments before the program does any work, once the standard streams the
// program was started without are held closed (HoldClosedStandardStreams). With none it returns
// nothing and the program runs as usual; otherwise it writes the help, the version or the
// refusal and returns the status the program ends with. A failed write of the help or the
// version ends the program with the run-time error report.
// The options given go to `values` (which may be null for a program that has none).
std::optional<int> HandleArguments(const ProgramAbout& about, int argc, const char* const* argv,
                                   OptionValues* values = nullptr);

// Refuses an option's value that the program cannot use: one line on standard error,
//   <program>: invalid value '<value>' for --<name>: <expected>; try '<program> --help'
// Returns kUsageStatus, the status the program ends with.
int RefuseValue(const ProgramAbout& about, std::string_view name, std::string_view value,
                std::string_view expected);

}  // namespace platform
