// Elimination over the integers modulo 2: relations X^2 = (-1)^e0 * prod p_j^e_j (mod N) are
// reduced as they arrive against a triangular store of rows; a relation that becomes
// all-even gives X^2 = Y^2 (mod N) and, unless X = +-Y, the factor gcd(X - Y, N).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "factor/helpers.hpp"
#include "factor/sink.hpp"

namespace factor {

inline constexpr int kPositions = 115;  // the sign and up to 114 base primes
using Exponents = std::array<std::int32_t, kPositions>;

// Per-number counts shared by the expansion and the elimination.
struct RelationCounts {
  std::uint8_t relations = 0;  // relations kept so far
  std::uint16_t glitches = 0;  // useless combinations so far
};

class Elimination {
 public:
  explicit Elimination(Calc& calc);

  // Empties the store for a new number N with base entries base[1..m] (base[0] unused). The
  // two useless-combination messages go to `screen`.
  void Clear(NumRef n, const std::uint16_t* base, int m, Sink& screen);

  // Reduces the relation (x, e) against the stored rows; x (below N, held in `x_buffer`) and
  // e are changed on the way. Stores it as a new row, or drops it as useless (message,
  // relations - 1, glitches + 1), or returns the factor g of N found, 1 < g < N.
  std::optional<NumRef> AddRelation(Buffer& x_buffer, NumRef x, Exponents& e,
                                    RelationCounts& counts);

  int row_count() const { return row_count_; }

 private:
  struct Storage;
  struct Row {
    NumRef value;
    Exponents exponents;
  };
  std::optional<NumRef> Dependency(NumRef x, const Exponents& e, RelationCounts& counts);

  Calc& calc_;
  Storage& s_;
  NumRef n_;
  const std::uint16_t* base_ = nullptr;
  int m_ = 0;
  Sink* screen_ = nullptr;
  std::array<Row, kPositions> rows_{};
  std::array<std::int16_t, kPositions> pivot_row_{};
  std::uint8_t row_count_ = 0;
};

}  // namespace factor
