// The screen layout of the Mersenne search (columns and rows count from 1):
//
//   row 1     "non-prime" at 1, the letter q at 29, the exponent under test at 30-34,
//             "Mersenne" at 39-46, the letter k at 64, the iteration counter at 70-74
//   row 2     "odd numbers" at 1-11, "prime" at 30-34, "non-prime" at 46-54
//   rows 4-20 three lists, each entry an exponent right-aligned in 5 columns:
//             list A at 1-5 (odd exponents that are not prime), list B at 30-34 (2^q - 1
//             prime), list C at 50-54 (q prime, 2^q - 1 not prime)
//   row 21    the termination message
//
// Each list's row counter starts at 4, moves down one row per entry and goes back to 4 after
// row 20, so a list shows its latest 17 entries and each entry overwrites the one 17 earlier.
#pragma once

#include <array>
#include <cstdint>

#include "mersenne/lucas_lehmer.hpp"
#include "platform/screen.hpp"

namespace mersenne {

enum class List { kNotPrime, kMersennePrime, kMersenneComposite };

inline constexpr int kFirstListRow = 4;
inline constexpr int kLastListRow = 20;
inline constexpr int kMessageRow = 21;
inline constexpr int kFieldWidth = 5;
inline constexpr int kStatusRow = 1;
inline constexpr int kExponentColumn = 30;
inline constexpr int kIterationColumn = 70;

// The column at which a list's entries start.
constexpr int ListColumn(List list) {
  switch (list) {
    case List::kNotPrime:
      return 1;
    case List::kMersennePrime:
      return 30;
    case List::kMersenneComposite:
      return 50;
  }
  return 1;
}

class Layout final : public IterationSink {
 public:
  explicit Layout(platform::Screen& screen) : screen_(screen) {}

  // Clears the screen and writes the two header lines.
  void WriteHeader();
  // Sets the three row counters to the first list row.
  void ResetRows();
  // Writes q into a list at its row counter and moves the counter on.
  void Add(List list, std::uint16_t q);
  // The exponent under test, on row 1.
  void ShowExponent(std::uint16_t q);
  // The iteration counter, on row 1.
  void Iteration(std::uint16_t i) override;
  // Row 21: q and the message that it cannot be tested, without a line end.
  void ShowTooLarge(std::uint16_t q);

 private:
  platform::Screen& screen_;
  std::array<std::uint8_t, 3> rows_{};
};

}  // namespace mersenne
