// factor: splits each number of the input list "c:nsin.fil" into two factors.
#include "arith/arith.hpp"
#include "factor/driver.hpp"
#include "platform/runtime_error.hpp"

int main() {
  platform::SetProgramName("factor");
  return factor::RunFactor(arith::StandardModule());
}
