#include "factor/expansion.hpp"

#include <initializer_list>
#include <optional>

#include "platform/interrupt.hpp"

namespace factor {

struct Expansion::Storage {
  Buffer two_root, u, u_prev, v, v_prev, a;
  Buffer t;        // the saved V of an update
  Buffer product;  // a product copied out of the work area
  Buffer scratch;  // TwoRoot - (U mod V)
};

Expansion::Expansion(Calc& calc) : calc_(calc), s_(calc.module().Allocate<Storage>()) {}

void Expansion::Start(NumRef d, NumRef r) {
  two_root_ = calc_.Adde(calc_.Copy(s_.two_root, r), r);
  u_ = calc_.Copy(s_.u, two_root_);
  u_prev_ = calc_.Copy(s_.u_prev, two_root_);
  v_ = calc_.Set(s_.v, 1);
  const NumRef square = calc_.Copy(s_.product, calc_.Mult(r, r));
  v_prev_ = calc_.Subt(calc_.Copy(s_.v_prev, d), square);
  a_ = calc_.Set(s_.a, 0);
  sign_ = 0;
}

void Expansion::Place(const NativeExpansion& state) {
  std::uint16_t words[8];
  const auto place = [&](Buffer& buffer, Word128 value) {
    const std::uint16_t n = WordsOf(value, words);
    return calc_.Place(buffer, words, n);
  };
  two_root_ = place(s_.two_root, state.two_root);
  u_ = place(s_.u, state.u);
  u_prev_ = place(s_.u_prev, state.u_prev);
  v_ = place(s_.v, state.v);
  v_prev_ = place(s_.v_prev, state.v_prev);
  a_ = place(s_.a, state.a);
  sign_ = state.sign;
}

void Expansion::Advance() {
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

struct FactorStage::Storage {
  Buffer r, p, p_prev;
  Buffer t;       // the saved P of an update, the rest of V in trial division
  Buffer trial;   // the copy of T that a trial division consumes
  Buffer prime;   // the base prime being tried
  Buffer x;       // the relation's residue
  Buffer tested;  // a value placed for its trial divisions, when the stage runs in blocks
};

void WriteLineTo(std::initializer_list<Sink*> sinks,
                 std::initializer_list<std::string_view> parts) {
  for (Sink* sink : sinks) {
    for (std::string_view part : parts) sink->Write(part);
    sink->WriteLine();
  }
}

FactorStage::FactorStage(Calc& calc)
    : calc_(calc),
      s_(calc.module().Allocate<Storage>()),
      base_(calc),
      elimination_(calc),
      expansion_(calc) {}

void FactorStage::InitExpansion(NumRef d) {
  r_ = calc_.Copy(s_.r, d);
  calc_.IntSqrt(r_);
  expansion_.Start(d, r_);
  p_ = calc_.Copy(s_.p, r_);
  p_prev_ = calc_.Set(s_.p_prev, 1);
}

bool FactorOverBase(Calc& calc, TrialBuffers buffers, NumRef v, const std::uint16_t* entries, int m,
                    std::uint8_t sign, Exponents& e) {
  e[0] = sign;
  for (int j = 1; j <= m; ++j) e[static_cast<std::size_t>(j)] = 0;
  NumRef t = calc.Copy(buffers.rest, v);
  // Each exact division gives a new T, which the same prime is tried on again.
  for (int j = 1;;) {
    Calc::Trials trials(calc, buffers.trial, t, buffers.prime);
    // The search resumes at j, not j + 1, so repeated primes are counted. With entries 2 and 3, V
    // = 12 leaves 6, 3, then 1, giving exponents 2 and 1.
    j = trials.FirstDividing(entries, j, m);
    if (j > m) break;
    t = calc.Copy(buffers.rest, trials.quotient());
    ++e[static_cast<std::size_t>(j)];
  }
  return calc.IsOne(t);
}

bool FactorStage::FactorValue(NumRef v, std::uint8_t sign) {
  return FactorOverBase(calc_, {s_.t, s_.trial, s_.prime}, v, base_.entries(), base_.count(), sign,
                        exponents_);
}

NumRef FactorStage::PlaceTested(const std::uint16_t* words, std::uint16_t n) {
  return calc_.Place(s_.tested, words, n);
}

std::optional<NumRef> FactorStage::TakeRelation(NumRef p, NumRef n, Sink& screen) {
  // The elimination changes X and the exponents while reducing, so it gets a copy that leaves P
  // intact for the next step, and the relation is printed beforehand.
  const NumRef x = calc_.Copy(s_.x, p);
  ++counts_.relations;
  PrintRelation(screen, n, x);
  return elimination_.AddRelation(s_.x, x, exponents_, counts_);
}

void FactorStage::PrintRelation(Sink& screen, NumRef n, NumRef x) {
  // Leading zeros fill X up to the word count of N, which keeps the columns of successive
  // relations aligned.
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

void AdvanceResidue(Calc& calc, Buffer& p_buffer, Buffer& p_prev_buffer, Buffer& saved, NumRef& p,
                    NumRef& p_prev, NumRef a, NumRef n) {
  const NumRef t = calc.Copy(saved, p);
  p = calc.Copy(p_buffer, calc.Mult(a, p));
  p = calc.Adde(p, p_prev);
  p = calc.Copy(p_buffer, calc.Divi(p, n).remainder);
  p_prev = calc.Copy(p_prev_buffer, t);
}

void FactorStage::StartStage(NumRef n, Sinks sinks) {
  counts_.glitches = 0;
  base_.Choose(n, sinks.screen);
  // Needs the base already chosen, because the elimination keeps the pointer to its entries and
  // their count.
  elimination_.Clear(n, base_.entries(), base_.count(), sinks.screen);
  counts_.relations = 0;
  InitExpansion(base_.kn());
}

FactorOutcome FactorStage::Run(NumRef n, std::string_view line_text, Sinks sinks) {
  if (pipeline_ != nullptr) return RunInBlocks(n, line_text, sinks);
  StartStage(n, sinks);
  for (std::uint64_t steps = 1;; ++steps) {
    if (step_limit_ != 0 && steps > step_limit_) return {FactorOutcome::kStopped, {}};
    // Between two steps every line of the number is whole: an interrupted run ends here, also
    // in a number that takes hours. (This form runs on the thread that writes the outputs.)
    platform::EndIfInterrupted();
    Advance();
    // Now P^2 = (-1)^S V (mod N).
    std::optional<NumRef> factor;
    const NumRef v = expansion_.v();
    if (FactorValue(v, expansion_.sign())) factor = TakeRelation(p_, n, sinks.screen);
    if (auto outcome = StopTests(factor, calc_.IsOne(v), line_text, sinks)) return *outcome;
    AdvanceResidue(calc_, s_.p, s_.p_prev, s_.t, p_, p_prev_, expansion_.a(), n);
  }
}

std::optional<FactorOutcome> FactorStage::StopTests(const std::optional<NumRef>& factor,
                                                    bool v_is_one, std::string_view line_text,
                                                    Sinks sinks) {
  // A factor takes precedence, since V = 1 also splits over the base and its relation may yield
  // one on the very step that ends the period.
  if (factor) return FactorOutcome{FactorOutcome::kFound, *factor};
  if (v_is_one) {
    WriteLineTo({&sinks.out, &sinks.screen},
                {"Continued fraction cycled -- factoring failed for: ", line_text});
    return FactorOutcome{FactorOutcome::kCycled, {}};
  }
  // With m = 40, 200 glitches still continue and the 201st ends the stage.
  if (counts_.glitches > 5 * base_.count()) {
    WriteLineTo({&sinks.screen, &sinks.out}, {"Over 5m glitches -- giving up for: ", line_text});
    return FactorOutcome{FactorOutcome::kGaveUp, {}};
  }
  return std::nullopt;
}

}  // namespace factor
