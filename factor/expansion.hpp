// The factoring stage: the continued-fraction expansion of sqrt(kN), trial division of each
// value over the factor base, and the relations handed to the elimination.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "factor/elimination.hpp"
#include "factor/factor_base.hpp"
#include "factor/helpers.hpp"
#include "factor/sink.hpp"

namespace factor {

// Writes one line, the parts and then the line end, to each sink in the order given: the lines
// that appear the same on the screen and in the output file.
void WriteLineTo(std::initializer_list<Sink*> sinks, std::initializer_list<std::string_view> parts);

struct FactorOutcome {
  // kGaveUp: more than 5m glitches; kStopped: the step limit reached (SetStepLimit)
  enum Kind { kFound, kCycled, kGaveUp, kStopped };
  Kind kind = kFound;
  NumRef factor;  // for kFound: 1 < factor < N
};

class FactorStage {
 public:
  explicit FactorStage(Calc& calc);

  // Sets the expansion up for D: r = floor(sqrt(D)), U = Uprev = TwoRoot = 2r, V = 1,
  // Vprev = D - r^2, P = r, Pprev = 1, A = 0, S = 0. Vprev is zero exactly when D is a square.
  void InitExpansion(NumRef d);
  NumRef root() const { return r_; }
  NumRef v_prev() const { return v_prev_; }

  // Factors N (composite, no prime factor up to 103, not a square). Prints the base line and
  // every relation on the screen; reports a cycled expansion or more than 5m useless
  // combinations on both sinks (`line_text` echoes the number) before returning that outcome.
  // The expansion is periodic and comes back to V = 1 at the end of its period, so the stage
  // always ends, however short the base; over a base of a few primes that may take some
  // sqrt(kN) steps.
  FactorOutcome Run(NumRef n, std::string_view line_text, Sinks sinks);

  const FactorBase& base() const { return base_; }

  // Bounds the steps of each later Run: after `steps` steps (0: no bound, the default) Run
  // returns kStopped without writing anything more.
  void SetStepLimit(std::uint64_t steps) { step_limit_ = steps; }

 private:
  struct Storage;
  void Advance();                 // U, V, A and the sign parity one step on
  bool FactorValue();             // trial division of V over the base; true when smooth
  void AdvanceResidue(NumRef n);  // P := (A P + Pprev) mod N
  void PrintRelation(Sink& screen, NumRef n, NumRef x);

  Calc& calc_;
  Storage& s_;
  FactorBase base_;
  Elimination elimination_;
  NumRef r_, two_root_, u_, u_prev_, v_, v_prev_, p_, p_prev_, a_;
  std::uint8_t sign_ = 0;
  std::uint64_t step_limit_ = 0;
  Exponents exponents_{};
  RelationCounts counts_;
};

}  // namespace factor
