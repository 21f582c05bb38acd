// mersenne: the Lucas-Lehmer search over a fixed table of exponent ranges, shown on the text
// screen. Takes no arguments for its work and reads nothing; ends with status 0, or with the
// run-time error report when the screen cannot be written.
#include "arith/arith.hpp"
#include "mersenne/search.hpp"
#include "platform/command_line.hpp"
#include "platform/interrupt.hpp"
#include "platform/runtime_error.hpp"
#include "platform/screen.hpp"

namespace {

constexpr platform::ProgramAbout kAbout{
    "mersenne",
    "Runs the Lucas-Lehmer test on 2^q - 1 for the prime exponents of a fixed table of\n"
    "ranges and shows three running lists on a text screen (ANSI/VT100 sequences on standard\n"
    "output, at least 80 x 21). Reads no file and writes no file.\n"
    "The README, section \"mersenne\", explains the screen.\n"};

}  // namespace

int main(int argc, char** argv) {
  platform::SetProgramName(kAbout.name);
  if (const auto status = platform::HandleArguments(kAbout, argc, argv)) return *status;
  platform::Screen screen;
  mersenne::Search(arith::WideModule(), screen);
  // The run ends on a fresh line below the screen, where the shell's prompt goes.
  screen.WriteLine();
  screen.Flush();
  platform::EndIfInterrupted();
  return 0;
}
