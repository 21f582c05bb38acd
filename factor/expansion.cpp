#include "factor/expansion.hpp"

#include <initializer_list>
#include <optional>

namespace factor {

struct FactorStage::Storage {
  Buffer r, two_root, u, u_prev, v, v_prev, p, p_prev, a;
  Buffer t;        // the saved V or P of an update, the rest of V in trial division
  Buffer trial;    // the copy of T that a trial division consumes
  Buffer product;  // a product copied out of the work area
  Buffer scratch;  // TwoRoot - (U mod V)
  Buffer prime;    // the base prime being tried
  Buffer x;        // the relation's residue
};

void WriteLineTo(std::initializer_list<Sink*> sinks,
                 std::initializer_list<std::string_view> parts) {
  for (Sink* sink : sinks) {
    for (std::string_view part : parts) sink->Write(part);
    sink->WriteLine();
  }
}

FactorStage::FactorStage(Calc& calc)
    : calc_(calc), s_(calc.module().Allocate<Storage>()), base_(calc), elimination_(calc) {}

void FactorStage::InitExpansion(NumRef d) {
  r_ = calc_.Copy(s_.r, d);
  calc_.IntSqrt(r_);
  two_root_ = calc_.Adde(calc_.Copy(s_.two_root, r_), r_);
  u_ = calc_.Copy(s_.u, two_root_);
  u_prev_ = calc_.Copy(s_.u_prev, two_root_);
  v_ = calc_.Set(s_.v, 1);
  const NumRef square = calc_.Copy(s_.product, calc_.Mult(r_, r_));
  v_prev_ = calc_.Subt(calc_.Copy(s_.v_prev, d), square);
  p_ = calc_.Copy(s_.p, r_);
  p_prev_ = calc_.Set(s_.p_prev, 1);
  a_ = calc_.Set(s_.a, 0);
  sign_ = 0;
}

void FactorStage::Advance() {
  const NumRef t = calc_.Copy(s_.t, v_);
  // V := Vprev + A Uprev - A U, the addition first so that nothing goes negative.
  v_ = calc_.Copy(s_.v, v_prev_);
  v_ = calc_.Adde(v_, calc_.Copy(s_.product, calc_.Mult(a_, u_prev_)));
  v_ = calc_.Subt(v_, calc_.Copy(s_.product, calc_.Mult(a_, u_)));
  v_prev_ = calc_.Copy(s_.v_prev, t);
  u_prev_ = calc_.Copy(s_.u_prev, u_);
  const Calc::Division division = calc_.Divi(u_, v_);
  a_ = calc_.Copy(s_.a, division.quotient);
  u_ = calc_.Copy(s_.u, calc_.Subt(calc_.Copy(s_.scratch, two_root_), division.remainder));
  sign_ = static_cast<std::uint8_t>(1 - sign_);
}

bool FactorStage::FactorValue() {
  const int m = base_.count();
  exponents_[0] = sign_;
  for (int j = 1; j <= m; ++j) exponents_[static_cast<std::size_t>(j)] = 0;
  NumRef t = calc_.Copy(s_.t, v_);
  // Each exact division gives a new T, which the same prime is tried on again.
  for (int j = 1;;) {
    Calc::Trials trials(calc_, s_.trial, t, s_.prime);
    j = trials.FirstDividing(base_.entries(), j, m);
    if (j > m) break;
    t = calc_.Copy(s_.t, trials.quotient());
    ++exponents_[static_cast<std::size_t>(j)];
  }
  return calc_.IsOne(t);
}

void FactorStage::PrintRelation(Sink& screen, NumRef n, NumRef x) {
  for (int i = x.length; i < n.length; ++i) screen.WriteInteger(0, 6);
  for (int i = 1; i <= x.length; ++i) screen.WriteInteger(calc_.Word(x, i), 6);
  for (int c = 0; c <= base_.count(); ++c) {
    screen.WriteInteger(exponents_[static_cast<std::size_t>(c)], 3);
  }
  screen.Write(" (");
  screen.WriteInteger(counts_.relations, 3);
  screen.Write(")");
  screen.WriteLine();
}

void FactorStage::AdvanceResidue(NumRef n) {
  const NumRef t = calc_.Copy(s_.t, p_);
  p_ = calc_.Copy(s_.p, calc_.Mult(a_, p_));
  p_ = calc_.Adde(p_, p_prev_);
  p_ = calc_.Copy(s_.p, calc_.Divi(p_, n).remainder);
  p_prev_ = calc_.Copy(s_.p_prev, t);
}

FactorOutcome FactorStage::Run(NumRef n, std::string_view line_text, Sinks sinks) {
  counts_.glitches = 0;
  base_.Choose(n, sinks.screen);
  const int m = base_.count();
  elimination_.Clear(n, base_.entries(), m, sinks.screen);
  counts_.relations = 0;
  InitExpansion(base_.kn());
  for (std::uint64_t steps = 1;; ++steps) {
    if (step_limit_ != 0 && steps > step_limit_) return {FactorOutcome::kStopped, {}};
    Advance();
    // Now P^2 = (-1)^S V (mod N).
    std::optional<NumRef> factor;
    if (FactorValue()) {
      const NumRef x = calc_.Copy(s_.x, p_);
      ++counts_.relations;
      PrintRelation(sinks.screen, n, x);
      factor = elimination_.AddRelation(s_.x, x, exponents_, counts_);
    }
    if (factor) return {FactorOutcome::kFound, *factor};
    if (calc_.IsOne(v_)) {
      WriteLineTo({&sinks.out, &sinks.screen},
                  {"Continued fraction cycled -- factoring failed for: ", line_text});
      return {FactorOutcome::kCycled, {}};
    }
    if (counts_.glitches > 5 * m) {
      WriteLineTo({&sinks.screen, &sinks.out}, {"Over 5m glitches -- giving up for: ", line_text});
      return {FactorOutcome::kGaveUp, {}};
    }
    AdvanceResidue(n);
  }
}

}  // namespace factor
