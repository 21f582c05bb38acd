// The factoring stage: the continued-fraction expansion of sqrt(kN), trial division of each
// value over the factor base, and the relations handed to the elimination.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "factor/elimination.hpp"
#include "factor/factor_base.hpp"
#include "factor/helpers.hpp"
#include "factor/native_expansion.hpp"
#include "factor/sink.hpp"

namespace factor {

// Writes one line, the parts and then the line end, to each sink in the order given: the lines
// that appear the same on the screen and in the output file.
void WriteLineTo(std::initializer_list<Sink*> sinks, std::initializer_list<std::string_view> parts);

// The buffers one trial division of a value over the base works in: the rest of the value,
// the copy that each trial consumes, and the prime being tried.
struct TrialBuffers {
  Buffer& rest;
  Buffer& trial;
  Buffer& prime;
};

// Trial division of V over the base entries[1..m]: e[0] := sign, e[j] := the exponent of
// entries[j] in V, every entry tried in order (also after the rest has become 1), each exact
// division followed by a trial of the same prime on the quotient. True when V splits over the
// base (the rest is 1).
bool FactorOverBase(Calc& calc, TrialBuffers buffers, NumRef v, const std::uint16_t* entries, int m,
                    std::uint8_t sign, Exponents& e);

// P := (A P + Pprev) mod N and Pprev := the old P, in P's and Pprev's buffers (`saved` holds
// the old P meanwhile). The reduction is modulo N, not kN.
void AdvanceResidue(Calc& calc, Buffer& p_buffer, Buffer& p_prev_buffer, Buffer& saved, NumRef& p,
                    NumRef& p_prev, NumRef a, NumRef n);

// The expansion's state on one module copy: 2r, U, Uprev, V, Vprev, the partial quotient A and
// the sign parity S, in buffers of the copy's window. The stage's own copy runs it from the
// start; a helper's copy runs a block of it from the block's start state.
class Expansion {
 public:
  explicit Expansion(Calc& calc);
  Expansion(const Expansion&) = delete;
  Expansion& operator=(const Expansion&) = delete;

  // TwoRoot = 2r, U = Uprev = TwoRoot, V = 1, Vprev = d - r^2, A = 0, S = 0.
  void Start(NumRef d, NumRef r);
  // The state `state` placed in the buffers.
  void Place(const NativeExpansion& state);
  // U, V, A and the sign parity one step on; A, the partial quotient, after it.
  void Advance();
  // The state in 128-bit words, when 2r lies below 2^127.
  std::optional<NativeExpansion> Native() const {
    return NativeExpansion::Of(calc_, two_root_, u_, u_prev_, v_, v_prev_, a_, sign_);
  }

  NumRef u() const { return u_; }
  NumRef v() const { return v_; }
  NumRef v_prev() const { return v_prev_; }
  NumRef a() const { return a_; }
  std::uint8_t sign() const { return sign_; }

 private:
  struct Storage;
  Calc& calc_;
  Storage& s_;
  NumRef two_root_, u_, u_prev_, v_, v_prev_, a_;
  std::uint8_t sign_ = 0;
};

class StagePipeline;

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
  NumRef v_prev() const { return expansion_.v_prev(); }
  // U, V, A and the sign parity one step on; A, the partial quotient, after it.
  void Advance() { expansion_.Advance(); }
  NumRef partial_quotient() const { return expansion_.a(); }
  const Expansion& expansion() const { return expansion_; }

  // Factors N (composite, no prime factor up to 103, not a square). Prints the base line and
  // every relation on the screen; reports a cycled expansion or more than 5m useless
  // combinations on both sinks (`line_text` echoes the number) before returning that outcome.
  // The expansion is periodic and comes back to V = 1 at the end of its period, so the stage
  // always ends, however short the base; over a base of a few primes that may take some
  // sqrt(kN) steps.
  FactorOutcome Run(NumRef n, std::string_view line_text, Sinks sinks);

  const FactorBase& base() const { return base_; }

  // From now on Run works on the expansion in blocks of steps, which `pipeline` shares with
  // the threads that help (factor/pipeline.hpp); null: step by step, every request on this
  // stage's module copy (the default). Either way it writes the same lines.
  void SetPipeline(StagePipeline* pipeline) { pipeline_ = pipeline; }
  // A failure of the prime list goes to `reporter` (FactorBase::SetReporter).
  void SetReporter(platform::FailureReporter* reporter) { base_.SetReporter(reporter); }

  // Bounds the steps of each later Run: after `steps` steps (0: no bound, the default) Run
  // returns kStopped without writing anything more.
  void SetStepLimit(std::uint64_t steps) { step_limit_ = steps; }

 private:
  struct Storage;
  // Trial division of v over the base into the exponent vector; true when smooth.
  bool FactorValue(NumRef v, std::uint8_t sign);
  // A value given as its words, placed in the stage's buffer for trial division.
  NumRef PlaceTested(const std::uint16_t* words, std::uint16_t n);
  // The relation of a smooth step, its exponents in the vector: X := P, counted, printed and
  // eliminated; the factor when one was found.
  std::optional<NumRef> TakeRelation(NumRef p, NumRef n, Sink& screen);
  void PrintRelation(Sink& screen, NumRef n, NumRef x);
  // The stop tests of a step whose value `v` has been offered (and `factor` possibly found):
  // the outcome when the stage ends there, with its message written.
  std::optional<FactorOutcome> StopTests(const std::optional<NumRef>& factor, bool v_is_one,
                                         std::string_view line_text, Sinks sinks);
  // What Run does before the first step: the multiplier and base chosen and printed, the
  // elimination emptied, the counts reset, the expansion set up for kN.
  void StartStage(NumRef n, Sinks sinks);
  // Run's steps in blocks over the pipeline (factor/pipeline.cpp).
  FactorOutcome RunInBlocks(NumRef n, std::string_view line_text, Sinks sinks);

  Calc& calc_;
  Storage& s_;
  FactorBase base_;
  Elimination elimination_;
  Expansion expansion_;
  NumRef r_, p_, p_prev_;
  std::uint64_t step_limit_ = 0;
  StagePipeline* pipeline_ = nullptr;
  Exponents exponents_{};
  RelationCounts counts_;
};

}  // namespace factor
