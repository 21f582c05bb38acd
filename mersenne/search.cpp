/*
 * Walks the exponent table, using the tester for both primality questions and the layout for
 * display as well as progress, since it is passed to Test as the sink.
 */
#include "mersenne/search.hpp"

#include "mersenne/layout.hpp"
#include "mersenne/lucas_lehmer.hpp"

namespace mersenne {

void Search(arith::Module& module, platform::Screen& screen) {
  LucasLehmer tester(module);
  Layout layout(screen);
  layout.WriteHeader();
  layout.ResetRows();

  // ExponentIsPrime takes no argument and reads this storage, so the loop must advance this very
  // variable.
  std::uint16_t& q = tester.exponent();
  for (const ExponentRange& range : kExponentRanges) {
    for (q = range.start; q <= range.end; q = static_cast<std::uint16_t>(q + 2)) {
      if (!tester.ExponentIsPrime()) {
        layout.Add(List::kNotPrime, q);
        continue;
      }
      layout.ShowExponent(q);
      if (q > kLargestExponent) {
        layout.ShowTooLarge(q);
        return;
      }
      layout.Add(tester.Test(q, &layout) ? List::kMersennePrime : List::kMersenneComposite, q);
    }
  }
}

}  // namespace mersenne
