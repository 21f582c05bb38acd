/*
 * Decides from the arguments whether the program runs or ends at once, and with which status.
 * HandleArguments checks the first argument for help or version; otherwise it walks them all,
 * matching each against the option table through NamedOption and collecting the values in a local
 * list. Usage builds its text from that same table, so an entry added there is both accepted and
 * described. Refusals, including those of RefuseValue, end in WriteRefusal, which appends the hint
 * about --help.
 */
#include "platform/command_line.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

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
  // Must come before the write: otherwise a closed pipe would end the process by signal before the
  // failure could be reported.
  ReportBrokenPipes();
  WriteAllOrReport(1, text, "standard output");
}

std::string Usage(const ProgramAbout& about) {
  std::string text = "Usage: ";
  text += about.name;
  text += " [--help | --version]\n";
  if (!about.options.empty()) {
    text += "       ";
    text += about.name;
    for (const ProgramOption& option : about.options) {
      text += " [--";
      text += option.name;
      text += ' ';
      text += option.value;
      text += ']';
    }
    text += '\n';
  }
  text += about.description;
  text += "Options:\n";
  text += "  -h, --help   show this help and exit\n";
  text += "  --version    show the program's name and the toolkit's version and exit\n";
  for (const ProgramOption& option : about.options) {
    text += "  ";
    if (option.letter != 0) {
      text += '-';
      text += option.letter;
      text += ' ';
      text += option.value;
      text += ", ";
    }
    text += "--";
    text += option.name;
    text += ' ';
    text += option.value;
    text += "\n      ";
    text += option.help;
    text += '\n';
  }
  return text;
}

// One line on standard error, in one write.
void WriteRefusal(const ProgramAbout& about, std::string line) {
  line += "; try '";
  line += about.name;
  line += " --help'\n";
  [[maybe_unused]] const ssize_t written = ::write(2, line.data(), line.size());
}

// The refusal goes out in one write; like the run-time error report, a failure to write it
// has nowhere else to be reported.
void Refuse(const ProgramAbout& about, std::string_view argument) {
  std::string line(about.name);
  line += ": unexpected argument '";
  line += argument;
  line += "'";
  WriteRefusal(about, std::move(line));
}

// The option an argument names ("--name", "--name=value" or "-x"), with the value given in it;
// null when it names none.
const ProgramOption* NamedOption(const ProgramAbout& about, std::string_view argument,
                                 std::optional<std::string_view>& inline_value) {
  inline_value.reset();
  for (const ProgramOption& option : about.options) {
    // The short form is exactly two characters, so a value attached to the letter, as in "-x5",
    // does not match.
    if (argument.size() == 2 && option.letter != 0 && argument[0] == '-' &&
        argument[1] == option.letter) {
      return &option;
    }
    // The length test comes first because substr throws when its start lies beyond the end, as it
    // would for a one-character argument.
    if (argument.size() < 2 + option.name.size() || argument.substr(0, 2) != "--" ||
        argument.substr(2, option.name.size()) != option.name) {
      continue;
    }
    // For an option named "size", "--size=4" leaves "=4" and yields "4", while "--sizes" leaves
    // "s" and the search goes on, so a name that is a prefix of another does not hide it.
    // "--size=" yields an empty value that still counts as given.
    const std::string_view rest = argument.substr(2 + option.name.size());
    if (rest.empty()) return &option;
    if (rest[0] == '=') {
      inline_value = rest.substr(1);
      return &option;
    }
  }
  return nullptr;
}

}  // namespace

std::string_view ToolkitVersion() { return NUMTOOLKIT_VERSION; }

std::optional<int> HandleArguments(const ProgramAbout& about, int argc, const char* const* argv,
                                   OptionValues* values) {
  HoldClosedStandardStreams();
  if (argc <= 1) return std::nullopt;
  const std::string_view first = argv[1];
  const bool help = first == "--help" || first == "-h";
  const bool version = first == "--version";
  if (!help && !version) {
    // Options only, each once with its value: the first argument that is not, is reported.
    OptionValues given;
    for (int i = 1; i < argc; ++i) {
      std::optional<std::string_view> value;
      const ProgramOption* option = NamedOption(about, argv[i], value);
      // Compared by name, so the letter form followed by the long form of one option is also a
      // repetition.
      const bool repeated =
          option != nullptr && std::any_of(given.begin(), given.end(),
                                           [&](const auto& g) { return g.first == option->name; });
      if (option == nullptr || repeated) {
        Refuse(about, argv[i]);
        return kUsageStatus;
      }
      if (!value) {
        if (i + 1 >= argc) {
          std::string line(about.name);
          line += ": option '";
          line += argv[i];
          line += "' needs a value";
          WriteRefusal(about, std::move(line));
          return kUsageStatus;
        }
        // The next argument is taken as the value whatever it looks like, even "--help", and the
        // increment keeps the loop from reading it again as an option.
        value = argv[++i];
      }
      // The value is copied, but the name remains a view into the option table, whose text must
      // outlive the collected list.
      given.emplace_back(option->name, std::string(*value));
    }
    // Handed over after every argument has been accepted, so a refusal leaves the caller's list
    // untouched.
    if (values != nullptr) *values = std::move(given);
    return std::nullopt;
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

int RefuseValue(const ProgramAbout& about, std::string_view name, std::string_view value,
                std::string_view expected) {
  std::string line(about.name);
  line += ": invalid value '";
  line += value;
  line += "' for --";
  line += name;
  line += ": ";
  line += expected;
  WriteRefusal(about, std::move(line));
  return kUsageStatus;
}

}  // namespace platform
