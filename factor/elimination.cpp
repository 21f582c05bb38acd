#include "factor/elimination.hpp"

namespace factor {

struct Elimination::Storage {
  std::array<Buffer, kPositions> row_values;
  Buffer y;
  Buffer sum;       // X + Y, then the difference whose gcd with N is taken
  Buffer n_copy;    // N - Y, then the other operand of the gcd
  Buffer prime;     // the base prime raised by PowerMod
  Buffer exponent;  // half its exponent count
  Buffer accumulator;
};

Elimination::Elimination(Calc& calc) : calc_(calc), s_(calc.module().Allocate<Storage>()) {}

void Elimination::Clear(NumRef n, const std::uint16_t* base, int m, Sink& screen) {
  n_ = n;
  base_ = base;
  m_ = m;
  screen_ = &screen;
  row_count_ = 0;
  pivot_row_.fill(-1);
}

std::optional<NumRef> Elimination::AddRelation(Buffer& x_buffer, NumRef x, Exponents& e,
                                               RelationCounts& counts) {
  int i = m_;
  for (;;) {
    while (i >= 0 && e[static_cast<std::size_t>(i)] % 2 == 0) --i;
    if (i < 0) return Dependency(x, e, counts);
    const std::int16_t pivot = pivot_row_[static_cast<std::size_t>(i)];
    if (pivot < 0) break;
    // Combine with the row whose highest odd position is i: multiply the values modulo N and
    // add the exponent counts; position i becomes even, the positions above stay even.
    const Row& row = rows_[static_cast<std::size_t>(pivot)];
    x = calc_.Copy(x_buffer, calc_.Mult(x, row.value));
    x = calc_.Copy(x_buffer, calc_.Divi(x, n_).remainder);
    for (int c = 0; c <= m_; ++c) {
      e[static_cast<std::size_t>(c)] += row.exponents[static_cast<std::size_t>(c)];
    }
    --i;
  }
  pivot_row_[static_cast<std::size_t>(i)] = row_count_;
  Row& row = rows_[row_count_];
  row.value = calc_.Copy(s_.row_values[row_count_], x);
  for (int c = 0; c <= m_; ++c) {
    row.exponents[static_cast<std::size_t>(c)] = e[static_cast<std::size_t>(c)];
  }
  ++row_count_;
  return std::nullopt;
}

std::optional<NumRef> Elimination::Dependency(NumRef x, const Exponents& e,
                                              RelationCounts& counts) {
  // Y := the product of p_j^(e_j / 2) modulo N.
  NumRef y = calc_.Set(s_.y, 1);
  for (int j = 1; j <= m_; ++j) {
    const auto count = static_cast<std::uint32_t>(e[static_cast<std::size_t>(j)]);
    if (count == 0) continue;
    const std::uint32_t half = count / 2;
    const NumRef exponent =
        half < 65536 ? calc_.Set(s_.exponent, static_cast<std::uint16_t>(half))
                     : calc_.SetTwoWords(s_.exponent, static_cast<std::uint16_t>(half >> 16),
                                         static_cast<std::uint16_t>(half & 0xFFFF));
    NumRef t = calc_.Set(s_.prime, base_[j]);
    calc_.PowerMod(t, s_.accumulator, exponent, n_);
    y = calc_.Copy(s_.y, calc_.Mult(y, t));
    if (y.length > 15) y = calc_.Divi(y, n_).remainder;
  }
  if (y.length >= n_.length) y = calc_.Divi(y, n_).remainder;
  if (e[0] % 4 == 2) y = calc_.Subt(calc_.Copy(s_.n_copy, n_), y);

  if (calc_.SameNumber(x, y)) {
    screen_->Write("X = Y for current linear combination.");
    screen_->WriteLine();
    --counts.relations;
    ++counts.glitches;
    return std::nullopt;
  }
  const NumRef z = calc_.Adde(calc_.Copy(s_.sum, x), y);
  if (calc_.SameNumber(z, n_)) {
    screen_->Write("X + Y = N for current linear combination.");
    screen_->WriteLine();
    --counts.relations;
    ++counts.glitches;
    return std::nullopt;
  }
  // d := X - Y, or (X + N) - Y when X is not the larger, so that nothing goes negative.
  NumRef d = calc_.Compare(x, y) > 0 ? calc_.Subt(calc_.Copy(s_.sum, x), y)
                                     : calc_.Subt(calc_.Adde(calc_.Copy(s_.sum, x), n_), y);
  calc_.NumGcd(d, calc_.Copy(s_.n_copy, n_));
  return d;
}

}  // namespace factor
