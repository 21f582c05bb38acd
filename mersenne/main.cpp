// mersenne: the Lucas-Lehmer search over a fixed table of exponent ranges, shown on the text
// screen. Takes no arguments and reads nothing; ends with status 0, or with the run-time error
// report when the screen cannot be written.
#include "arith/arith.hpp"
#include "mersenne/search.hpp"
#include "platform/runtime_error.hpp"
#include "platform/screen.hpp"

int main() {
  platform::SetProgramName("mersenne");
  platform::Screen screen;
  mersenne::Search(arith::WideModule(), screen);
  screen.Flush();
  return 0;
}
