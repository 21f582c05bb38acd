// The Mersenne search: every odd exponent of a fixed table of ranges, sorted onto the screen's
// three lists by the primality of q and of 2^q - 1.
#pragma once

#include <array>
#include <cstdint>

#include "arith/arith.hpp"
#include "platform/screen.hpp"

namespace mersenne {

struct ExponentRange {
  std::uint16_t start;
  std::uint16_t end;
};

// The ranges, searched in this order; each runs over its odd exponents start, start + 2, ...
inline constexpr std::array<ExponentRange, 10> kExponentRanges{{
    {3, 613},
    {1261, 1287},
    {2163, 2211},
    {2271, 2291},
    {3205, 3227},
    {4243, 4259},
    {4411, 4445},
    {9663, 9695},
    {9931, 9965},
    {11179, 11241},
}};

// Runs the search with `module` (a wide build) on `screen`. For each odd q: three PROB trials;
// a q that fails one goes to list A; a prime q is shown on row 1 and, when its residue fits the
// buffers, tested by Lucas-Lehmer into list B or C. The first prime q too large for the
// buffers is reported on row 21 and ends the search. The caller flushes the screen.
void Search(arith::Module& module, platform::Screen& screen);

}  // namespace mersenne
