// factor: splits each number of the input list "c:nsin.fil" into two factors.
#include "arith/arith.hpp"
#include "factor/driver.hpp"
#include "platform/command_line.hpp"
#include "platform/runtime_error.hpp"

namespace {

constexpr platform::ProgramAbout kAbout{
    "factor",
    "Splits each number of the list nsin.fil into two factors by the continued-fraction\n"
    "method, with a factor base taken from the prime list primes.fil. Both are read from the\n"
    "current folder. Progress and results go to standard output; the results also go to\n"
    "outfile.fil in the current folder, which is replaced.\n"
    "The README, section \"factor\", explains the input and the output.\n"};

}  // namespace

int main(int argc, char** argv) {
  platform::SetProgramName(kAbout.name);
  if (const auto status = platform::HandleArguments(kAbout, argc, argv)) return *status;
  return factor::RunFactor(arith::StandardModule());
}
