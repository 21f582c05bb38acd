// factor: splits each number of the input list "c:nsin.fil" into two factors.
#include <csignal>

#include "arith/arith.hpp"
#include "factor/driver.hpp"
#include "platform/runtime_error.hpp"

int main() {
  platform::SetProgramName("factor");
  // A closed pipe then shows up as a failed write, reported like any other.
  std::signal(SIGPIPE, SIG_IGN);
  return factor::RunFactor(arith::StandardModule());
}
