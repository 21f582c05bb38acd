#include "factor/pipeline.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace factor {
namespace {

// How long an idle helper watches for news before it sleeps: a few blocks' expansion. Against
// helpers that sleep at once, the 35- and 40-digit numbers of bench/programs/factor_jobs.sh
// with 8 jobs end in 0.91 of the time (median of paired runs), the stage's own thread spending
// none of its time in waking helpers instead of 7% (perf record -e cpu-clock, per thread).
constexpr auto kWatchTime = std::chrono::microseconds(200);

// A pause in a loop that waits for another core, so that the waiting core does not starve it
// (none in the portable build).
inline void CpuRelax() {
#if defined(__GNUC__) && !defined(NUMTOOLKIT_PORTABLE) && (defined(__x86_64__) || defined(__i386__))
  __builtin_ia32_pause();
#elif defined(__GNUC__) && !defined(NUMTOOLKIT_PORTABLE) && defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

void HelpBoard::Idle(std::unique_lock<std::mutex>& lock, std::uint64_t seen) {
  lock.unlock();
  watching.fetch_add(1);
  bool came = false;
  const auto until = std::chrono::steady_clock::now() + kWatchTime;
  for (int round = 1; !came; ++round) {
    CpuRelax();
    came = news.load() != seen;
    if (round % 64 == 0 && std::chrono::steady_clock::now() > until) break;
  }
  watching.fetch_sub(1);
  lock.lock();
  if (came) return;
  // Whoever posts news after the test below sees this helper asleep, and wakes it under the
  // mutex, which it holds until it waits.
  sleeping.fetch_add(1);
  if (news.load() == seen) work.wait(lock);
  sleeping.fetch_sub(1);
}

void ExpandBlock(Calc& calc, Expansion& expansion, Block& block) {
  block.v.Clear();
  block.a.Clear();
  block.signs.Clear();
  expansion.Place(block.start);
  const int count = block.count;
  for (int i = 0; i < count; ++i) {
    try {
      expansion.Advance();
    } catch (FatalEnded& end) {
      block.expansion_fatal = {i, std::move(end.message)};
      block.count = i;
      block.back_at_start = false;
      return;
    }
    block.v.Append(calc, expansion.v());
    block.a.Append(calc, expansion.a());
    if (expansion.sign() != 0) block.signs.Add(i);
  }
  if (expansion.Native() != block.end) {
    // The two forms of the expansion disagree: a fault of this program, which must not write
    // lines from either.
    static constexpr char kReport[] =
        "factor: internal fault: a block's expansion through the module does not end where its "
        "128-bit form ends\n";
    [[maybe_unused]] const ssize_t written = ::write(2, kReport, sizeof kReport - 1);
    std::abort();
  }
}

struct ValueTester::Storage {
  Buffer value, rest, trial, prime;
};

ValueTester::ValueTester(arith::Module& module)
    : calc_(module), s_(module.Allocate<Storage>()), expansion_(calc_), units_(module) {}

void ValueTester::Test(Block& block, const std::uint16_t* entries, int m) {
  TestSteps(block, [&](const std::uint16_t* words, std::uint16_t length, int sign) {
    const NumRef v = calc_.Place(s_.value, words, length);
    return FactorOverBase(calc_, {s_.rest, s_.trial, s_.prime}, v, entries, m,
                          static_cast<std::uint8_t>(sign), exponents_);
  });
}

struct UnitChains::Storage {
  Buffer n, x, x_prev, y, y_prev, saved, a;
};

UnitChains::UnitChains(arith::Module& module) : calc_(module), s_(module.Allocate<Storage>()) {}

void UnitChains::Run(Block& block, const NumberWords& n_words) {
  block.x.Clear();
  block.y.Clear();
  const NumRef n = calc_.Place(s_.n, n_words.word.data(), n_words.length);
  NumRef x = calc_.Set(s_.x, 1), x_prev = calc_.Set(s_.x_prev, 0);
  NumRef y = calc_.Set(s_.y, 0), y_prev = calc_.Set(s_.y_prev, 1);
  PackedNumbers::Reader a(block.a);
  for (int i = 0; i < block.count; ++i, a.Next()) {
    if (block.smooth.Has(i)) {
      block.x.Append(calc_, x);
      block.y.Append(calc_, y);
    }
    try {
      const NumRef a_ref = calc_.Place(s_.a, a.words(), a.length());
      AdvanceResidue(calc_, s_.x, s_.x_prev, s_.saved, x, x_prev, a_ref, n);
      AdvanceResidue(calc_, s_.y, s_.y_prev, s_.saved, y, y_prev, a_ref, n);
    } catch (FatalEnded& end) {
      block.units_fatal = {i, std::move(end.message)};
      return;
    }
  }
  block.after = {NumberWords::Of(calc_, x), NumberWords::Of(calc_, y)};
  block.last = {NumberWords::Of(calc_, x_prev), NumberWords::Of(calc_, y_prev)};
}

struct ResidueChain::Storage {
  Buffer n, p, p_prev, saved, a, x, y, sum, product, next, next_prev;
};

ResidueChain::ResidueChain(arith::Module& module)
    : calc_(module), s_(module.Allocate<Storage>()), units_(module) {}

void ResidueChain::Start(const NumberWords& n, const NumberWords& r) {
  n_ = calc_.Place(s_.n, n.word.data(), n.length);
  p_ = calc_.Place(s_.p, r.word.data(), r.length);
  p_prev_ = calc_.Set(s_.p_prev, 1);
}

void ResidueChain::Advance(Block& block) {
  block.p.Clear();
  PackedNumbers::Reader a(block.a);
  for (int i = 0; i < block.count; ++i, a.Next()) {
    block.p.Append(calc_, p_);
    try {
      const NumRef a_ref = calc_.Place(s_.a, a.words(), a.length());
      AdvanceResidue(calc_, s_.p, s_.p_prev, s_.saved, p_, p_prev_, a_ref, n_);
    } catch (FatalEnded& end) {
      block.residue_fatal = {i, std::move(end.message)};
      return;
    }
  }
}

NumRef ResidueChain::Combine(const Block::Units& units, Buffer& into) {
  const NumRef x = calc_.Place(s_.x, units.x.word.data(), units.x.length);
  const NumRef y = calc_.Place(s_.y, units.y.word.data(), units.y.length);
  NumRef sum = calc_.Copy(s_.sum, calc_.Mult(p_, x));
  sum = calc_.Adde(sum, calc_.Copy(s_.product, calc_.Mult(p_prev_, y)));
  return calc_.Copy(into, calc_.Divi(sum, n_).remainder);
}

NumberWords ResidueChain::At(const Block::Units& units) {
  return NumberWords::Of(calc_, Combine(units, s_.next));
}

void ResidueChain::Carry(const Block& block) {
  const NumRef next = Combine(block.after, s_.next);
  const NumRef next_prev = Combine(block.last, s_.next_prev);
  p_ = calc_.Copy(s_.p, next);
  p_prev_ = calc_.Copy(s_.p_prev, next_prev);
}

void ResidueChain::Jump(Block& block) {
  block.p.Clear();
  try {
    PackedNumbers::Reader x(block.x), y(block.y);
    for (int i = block.smooth.Next(0); i < block.count; i = block.smooth.Next(i + 1)) {
      block.p.Append(calc_, Combine({NumberWords::Of(x.words(), x.length()),
                                     NumberWords::Of(y.words(), y.length())},
                                    s_.next));
      x.Next();
      y.Next();
    }
    Carry(block);
    block.jumped = true;
  } catch (FatalEnded&) {
    // P and Pprev move only once the block is through: the steps give the step-by-step end.
    block.jumped = false;
    Advance(block);
  }
}

StagePipeline::StagePipeline(HelpBoard& board, ResidueChain& residues)
    : board_(board), residues_(residues), ring_(kRingBlocks) {}

void StagePipeline::HandBack() { handed_back_.fetch_add(1); }

bool StagePipeline::ResidueTask() {
  if (stopped_.load() || residue_busy_.exchange(true)) return false;
  const std::uint64_t index = residued_.load();
  if (index >= expanded_.load() ||
      BlockAt(index).phase.load() < Block::PhaseOf(index, Block::kToTest)) {
    residue_busy_.store(false);
    return false;
  }
  Block& block = BlockAt(index);
  const bool forced = hook_ != nullptr && hook_->Jump(index);
  int units = Block::kNoUnits;
  if (!forced && block.units.compare_exchange_strong(units, Block::kStepped)) {
    block.jumped = false;
    residues_.Advance(block);
  } else if (units == Block::kUnitsReady) {
    if (block.units_fatal.step >= 0) {
      block.jumped = false;
      residues_.Advance(block);
    } else {
      residues_.Jump(block);
    }
  } else if (forced && units == Block::kNoUnits &&
             block.phase.load() == Block::PhaseOf(index, Block::kTested)) {
    // A test's block to jump over: its unit chains here, on the chain's copy.
    block.units.store(Block::kUnitsReady);
    residues_.units().Run(block, n_);
    if (block.units_fatal.step >= 0) {
      residues_.Advance(block);
    } else {
      residues_.Jump(block);
    }
  } else {
    // Its unit chains are running (or, forced, its trials are): the chain waits for them.
    residue_busy_.store(false);
    return false;
  }
  if (hook_ != nullptr) hook_->Done(index, true);
  residued_.store(index + 1);
  residue_busy_.store(false);
  HandBack();
  return true;
}

template <class Tester, class Expander>
bool StagePipeline::BlockTask(Tester&& test, Expander&& expand) {
  if (stopped_.load()) return false;
  const std::uint64_t end = expanded_.load();
  for (std::uint64_t index = settled_.load(); index < end; ++index) {
    Block& block = BlockAt(index);
    std::uint64_t phase = block.phase.load(std::memory_order_relaxed);
    const std::uint64_t to_expand = Block::PhaseOf(index, Block::kToExpand);
    const std::uint64_t to_test = Block::PhaseOf(index, Block::kToTest);
    if (phase != to_expand && phase != to_test) continue;
    const bool expanding = phase == to_expand;
    if (!block.phase.compare_exchange_strong(
            phase, Block::PhaseOf(index, expanding ? Block::kExpanding : Block::kTesting))) {
      continue;
    }
    if (expanding) {
      expand(block);
      // The steps are there: the residue chain may take the block while its trials run here.
      block.phase.store(Block::PhaseOf(index, Block::kTesting));
    }
    test(block);
    if (hook_ != nullptr) hook_->Done(index, false);
    block.phase.store(Block::PhaseOf(index, Block::kTested));
    HandBack();
    return true;
  }
  return false;
}

template <class Task>
bool StagePipeline::Visit(std::unique_lock<std::mutex>& lock, Task&& task) {
  if (stopped_.load()) return false;
  ++visitors_;
  lock.unlock();
  const bool done = task();
  lock.lock();
  --visitors_;
  // The stage's own thread sleeps for a task handed back, or for the last helper to leave.
  if (owner_waiting_) owner_.notify_one();
  return done;
}

bool StagePipeline::Help(std::unique_lock<std::mutex>& lock, ValueTester& tester) {
  return Visit(lock, [&] {
    helped_.store(true, std::memory_order_relaxed);
    return ResidueTask() || BlockTask([&](Block& block) { tester.Test(block, entries_, m_); },
                                      [&](Block& block) { tester.Expand(block); });
  });
}

bool StagePipeline::UnitsTask(ValueTester& tester) {
  if (stopped_.load()) return false;
  const std::uint64_t chain = residued_.load();
  const std::uint64_t end = expanded_.load();
  // Two unit chains take about twice a step through the block: a block two ahead of the serial
  // chain is ready about when the chain comes to it, one nearer would keep it waiting.
  for (std::uint64_t index = chain + 2; index < end; ++index) {
    if (hook_ != nullptr && hook_->Jump(index)) continue;
    Block& block = BlockAt(index);
    const std::uint64_t tested = Block::PhaseOf(index, Block::kTested);
    if (block.phase.load() != tested) continue;
    int units = Block::kNoUnits;
    if (!block.units.compare_exchange_strong(units, Block::kUnitsRunning)) continue;
    if (block.phase.load() != tested) {
      // The slot went on to a later block between the two looks: not this block's to take.
      block.units.store(Block::kNoUnits);
      continue;
    }
    tester.Chain(block, n_);
    if (hook_ != nullptr) hook_->Done(index, true);
    block.units.store(Block::kUnitsReady);
    HandBack();
    return true;
  }
  return false;
}

bool StagePipeline::Spare(std::unique_lock<std::mutex>& lock, ValueTester& tester) {
  return Visit(lock, [&] { return UnitsTask(tester); });
}

void StagePipeline::AwaitHandBack(std::uint64_t seen) {
  std::unique_lock lock(board_.mutex);
  owner_waiting_ = true;
  if (hook_ != nullptr && handed_back_.load() == seen) hook_->OwnerSleeps();
  owner_.wait(lock, [&] { return handed_back_.load() != seen; });
  owner_waiting_ = false;
}

void StagePipeline::Enter(const std::uint16_t* entries, int m, const NumberWords& n) {
  std::lock_guard lock(board_.mutex);
  entries_ = entries;
  m_ = m;
  n_ = n;
  settled_ = expanded_ = residued_ = 0;
  expansion_ended_ = false;
  residue_busy_ = helped_ = stopped_ = false;
  relations_ = 0;
  auto& stages = board_.stages;
  const auto at = std::find_if(stages.begin(), stages.end(),
                               [&](const StagePipeline* s) { return s->rank_ > rank_; });
  stages.insert(at, this);
}

void StagePipeline::Leave() {
  std::unique_lock lock(board_.mutex);
  stopped_ = true;
  owner_waiting_ = true;
  owner_.wait(lock, [&] { return visitors_ == 0; });
  owner_waiting_ = false;
  auto& stages = board_.stages;
  stages.erase(std::remove(stages.begin(), stages.end(), this), stages.end());
}

Block* StagePipeline::NextToSettle() {
  const std::uint64_t index = settled_.load(std::memory_order_relaxed);
  if (index >= expanded_.load(std::memory_order_relaxed) || residued_.load() <= index) {
    return nullptr;
  }
  Block& block = BlockAt(index);
  return block.phase.load() == Block::PhaseOf(index, Block::kTested) ? &block : nullptr;
}

void StagePipeline::Settled(int relations) {
  relations_.store(relations, std::memory_order_relaxed);
  settled_.fetch_add(1);
}

Block* StagePipeline::NextToExpand() {
  const std::uint64_t ahead =
      helped_.load(std::memory_order_relaxed) ? kRingBlocks : kLookAheadAlone;
  const std::uint64_t index = expanded_.load(std::memory_order_relaxed);
  if (expansion_ended_ || index >= settled_.load(std::memory_order_relaxed) + ahead) {
    return nullptr;
  }
  Block& block = BlockAt(index);
  block.phase.store(Block::PhaseOf(index, Block::kPlanning), std::memory_order_relaxed);
  block.expansion_fatal = block.trial_fatal = block.residue_fatal = block.units_fatal = {};
  block.units.store(Block::kNoUnits);
  return &block;
}

void StagePipeline::Expanded(Block& block, int count, bool ended, Block::Phase phase) {
  const std::uint64_t index = expanded_.load(std::memory_order_relaxed);
  block.count = count;
  expansion_ended_ = ended;
  block.phase.store(Block::PhaseOf(index, phase));
  expanded_.store(index + 1);
  // A helper is woken when the block before this one is still untaken: the helpers awake do
  // not keep up.
  const bool waiting = !helped_.load(std::memory_order_relaxed) ||
                       (index > settled_.load(std::memory_order_relaxed) &&
                        BlockAt(index - 1).phase.load(std::memory_order_relaxed) ==
                            Block::PhaseOf(index - 1, phase));
  board_.Posted(waiting);
}

// The stage's own thread: expands, takes the blocks in step order, and does any task that
// nobody else has taken when it has to wait for it.
FactorOutcome FactorStage::RunInBlocks(NumRef n, std::string_view line_text, Sinks sinks) {
  StagePipeline& pipe = *pipeline_;
  StartStage(n, sinks);
  const NumberWords n_words = NumberWords::Of(calc_, n);
  pipe.residues_.Start(n_words, NumberWords::Of(calc_, p_));

  pipe.Enter(base_.entries(), base_.count(), n_words);
  // However the stage ends (also by a failure that unwinds it), no helper holds a task of it
  // and it is off the board before its storage is used again.
  struct Leave {
    StagePipeline& pipe;
    ~Leave() { pipe.Leave(); }
  } leave{pipe};

  const auto own_trials = [&](Block& block) {
    TestSteps(block, [&](const std::uint16_t* words, std::uint16_t length, int sign) {
      return FactorValue(PlaceTested(words, length), static_cast<std::uint8_t>(sign));
    });
  };
  const auto own_expand = [&](Block& block) { ExpandBlock(calc_, expansion_, block); };
  // The expansion in 128-bit words when 2r fits (and blocks for every thread to expand);
  // otherwise the stage's own copy expands every block. Against that, the first number of
  // bench/programs/digits-40.fil ends in 0.67 of the time with 8 jobs and 0.70 with 13, that of
  // digits-35.fil in 0.65 and 0.69 (medians of paired runs of factor --jobs J under taskset -c
  // 9-14,0-5; the same time with 1 to 4 jobs).
  std::optional<NativeExpansion> native = expansion_.Native();

  std::uint64_t steps = 0;  // taken so far, for the step limit
  // The step limit ends the number where the step-by-step run ends it: before step `step`
  // (counted from 1) when that is beyond the limit.
  const auto beyond_limit = [&](std::uint64_t step) {
    return step_limit_ != 0 && step > step_limit_;
  };
  for (;;) {
    const std::uint64_t handed_back = pipe.handed_back_.load();
    if (Block* settling = pipe.NextToSettle()) {
      Block& block = *settling;
      // A fatal end kept at a step is met where the one-job run meets it.
      const auto meet = [](Block::Fatal& fatal, int step) {
        if (fatal.step == step) throw FatalEnded{std::move(fatal.message)};
      };
      PackedNumbers::Reader v(block.v), p(block.p);
      int read = 0;              // the step the reader of values is at
      bool first_smooth = true;  // a jumped block's P are at its smooth steps alone
      for (int i = block.NextEvent(0); i < block.count; i = block.NextEvent(i + 1)) {
        if (beyond_limit(steps + static_cast<std::uint64_t>(i) + 1)) {
          return {FactorOutcome::kStopped, {}};
        }
        for (; read < i; ++read) {
          v.Next();
          if (!block.jumped) p.Next();
        }
        std::optional<NumRef> factor;
        meet(block.trial_fatal, i);
        if (block.smooth.Has(i)) {
          // The exponents again, on this module: the same trials as the helper's.
          FactorValue(PlaceTested(v.words(), v.length()), static_cast<std::uint8_t>(block.Sign(i)));
          if (block.jumped && !first_smooth) p.Next();
          first_smooth = false;
          factor = TakeRelation(PlaceTested(p.words(), p.length()), n, sinks.screen);
        }
        const bool v_is_one = block.back_at_start && i == block.count - 1;
        if (auto outcome = StopTests(factor, v_is_one, line_text, sinks)) return *outcome;
        meet(block.residue_fatal, i);
      }
      steps += static_cast<std::uint64_t>(block.count);
      if (beyond_limit(steps)) return {FactorOutcome::kStopped, {}};
      if (block.expansion_fatal.step >= 0) {
        if (beyond_limit(steps + 1)) return {FactorOutcome::kStopped, {}};
        meet(block.expansion_fatal, block.count);
      }
      pipe.Settled(counts_.relations);
      continue;
    }
    if (Block* expanding = pipe.NextToExpand()) {
      Block& block = *expanding;
      if (native) {
        // The block's start and end in 128-bit words; its steps through a module copy are a
        // task for any thread.
        block.start = *native;
        int count = 0;
        bool ended = false;
        while (count < kBlockSteps && !ended) {
          native->Step();
          ++count;
          ended = native->v == 1;  // the expansion is back at its start: the stage ends there
        }
        block.end = *native;
        block.back_at_start = ended;
        pipe.Expanded(block, count, ended, Block::kToExpand);
        continue;
      }
      block.v.Clear();
      block.a.Clear();
      block.signs.Clear();
      int count = 0;
      bool ended = false;
      while (count < kBlockSteps && !ended) {
        try {
          Advance();
        } catch (FatalEnded& end) {
          block.expansion_fatal = {count, std::move(end.message)};
          break;
        }
        block.v.Append(calc_, expansion_.v());
        block.a.Append(calc_, expansion_.a());
        if (expansion_.sign() != 0) block.signs.Add(count);
        ++count;
        ended = calc_.IsOne(expansion_.v());  // back at its start: the stage ends there
      }
      block.back_at_start = ended;
      pipe.Expanded(block, count, ended || block.expansion_fatal.step >= 0);
      continue;
    }
    if (pipe.ResidueTask() || pipe.BlockTask(own_trials, own_expand)) continue;
    pipe.AwaitHandBack(handed_back);
  }
}

}  // namespace factor
