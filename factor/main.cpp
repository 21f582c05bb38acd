// factor: splits each number of the input list "c:nsin.fil" into two factors.
#include <charconv>
#include <string>
#include <string_view>

#include "arith/arith.hpp"
#include "factor/driver.hpp"
#include "factor/jobs.hpp"
#include "platform/command_line.hpp"
#include "platform/cpus.hpp"
#include "platform/runtime_error.hpp"

namespace {

// main compares each parsed name with "jobs" and treats every other one as the line range, so a
// new option here needs a branch of its own there.
constexpr platform::ProgramOption kOptions[] = {
    {"jobs", 'j', "N",
     "work on N numbers, or on parts of one, at once; the default is the number of CPUs\n"
     "      this process may use, and 1 is one module doing every request in order; the\n"
     "      output is the same for every N"},
    {"lines", 0, "FIRST-LAST",
     "act only on lines FIRST to LAST of nsin.fil; the outputs of consecutive ranges, one\n"
     "      after the other, are those of the whole list"},
};

constexpr platform::ProgramAbout kAbout{
    "factor",
    "Splits each number of the list nsin.fil into two factors by the continued-fraction\n"
    "method, with a factor base taken from the prime list primes.fil. Both are read from the\n"
    "current folder. Progress and results go to standard output; the results also go to\n"
    "outfile.fil in the current folder, which is replaced.\n"
    "The README, section \"factor\", explains the input and the output.\n",
    kOptions};

constexpr unsigned kMaxJobs = 1024;

// A decimal number of at most 19 digits, nothing else.
bool ReadCount(std::string_view text, unsigned long long& value) {
  // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so a text that passes
  // here cannot overflow the value. Refusing an empty text also refuses a range with one side
  // missing, such as "5-".
  if (text.empty() || text.size() > 19) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The conversion stops at the first character that is not a digit, so it must have reached the
  // end of the text: "12x" stops after 12 and is refused.
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  platform::SetProgramName(kAbout.name);
  platform::OptionValues values;
  if (const auto status = platform::HandleArguments(kAbout, argc, argv, &values)) return *status;
  factor::RunOptions options;
  // Set before the options are read, so that a jobs value replaces it.
  options.jobs = platform::UsableCpus();
  for (const auto& [name, value] : values) {
    if (name == "jobs") {
      unsigned long long jobs = 0;
      if (!ReadCount(value, jobs) || jobs < 1 || jobs > kMaxJobs) {
        return platform::RefuseValue(kAbout, name, value,
                                     "a whole number from 1 to " + std::to_string(kMaxJobs));
      }
      options.jobs = static_cast<unsigned>(jobs);
    } else {
      const std::size_t dash = value.find('-');
      unsigned long long first = 0;
      unsigned long long last = 0;
      // The missing dash is tested first, since npos + 1 would wrap to 0 and read the whole text
      // as LAST. Only the first dash splits: "3-7-9" leaves "7-9" for LAST, which ReadCount
      // refuses.
      if (dash == std::string::npos || !ReadCount(std::string_view(value).substr(0, dash), first) ||
          !ReadCount(std::string_view(value).substr(dash + 1), last) || first < 1 || last < first) {
        return platform::RefuseValue(kAbout, name, value,
                                     "two line numbers FIRST-LAST, 1 <= FIRST <= LAST");
      }
      options.lines = {static_cast<std::size_t>(first), static_cast<std::size_t>(last)};
    }
  }
  // One job, whether asked for or the default on one CPU, goes straight to RunFactor on the
  // standard module.
  if (options.jobs == 1) return factor::RunFactor(arith::StandardModule(), options.lines);
  return factor::RunFactorJobs(options);
}
