#include "factor/pipeline.hpp"

#include <algorithm>

namespace factor {

struct ValueTester::Storage {
  Buffer value, rest, trial, prime;
};

ValueTester::ValueTester(arith::Module& module) : calc_(module), s_(module.Allocate<Storage>()) {}

void ValueTester::Test(Block& block, const std::uint16_t* entries, int m) {
  TestSteps(block, [&](const Block::Step& step) {
    const NumRef v = calc_.Place(s_.value, step.v.word.data(), step.v.length);
    return FactorOverBase(calc_, {s_.rest, s_.trial, s_.prime}, v, entries, m, step.sign,
                          exponents_);
  });
}

struct ResidueChain::Storage {
  Buffer n, p, p_prev, saved, a;
};

ResidueChain::ResidueChain(arith::Module& module) : calc_(module), s_(module.Allocate<Storage>()) {}

void ResidueChain::Start(const NumberWords& n, const NumberWords& r) {
  n_ = calc_.Place(s_.n, n.word.data(), n.length);
  p_ = calc_.Place(s_.p, r.word.data(), r.length);
  p_prev_ = calc_.Set(s_.p_prev, 1);
}

void ResidueChain::Advance(Block& block) {
  for (int i = 0; i < block.count; ++i) {
    const auto at = static_cast<std::size_t>(i);
    block.p[at] = NumberWords::Of(calc_, p_);
    const NumberWords& a = block.steps[at].a;
    try {
      const NumRef a_ref = calc_.Place(s_.a, a.word.data(), a.length);
      AdvanceResidue(calc_, s_.p, s_.p_prev, s_.saved, p_, p_prev_, a_ref, n_);
    } catch (FatalEnded& end) {
      block.residue_fatal = {i, std::move(end.message)};
      return;
    }
  }
}

StagePipeline::StagePipeline(HelpBoard& board, ResidueChain& residues)
    : board_(board), residues_(residues), ring_(kRingBlocks) {}

bool StagePipeline::ResidueTask(std::unique_lock<std::mutex>& lock) {
  if (stopped_ || residue_busy_ || residued_ >= expanded_) return false;
  residue_busy_ = true;
  const std::uint64_t index = residued_;
  Block& block = BlockAt(index);
  lock.unlock();
  residues_.Advance(block);
  if (hook_ != nullptr) hook_->Done(index, true);
  lock.lock();
  residue_busy_ = false;
  ++residued_;
  owner_.notify_one();
  return true;
}

template <class Tester>
bool StagePipeline::TrialTask(std::unique_lock<std::mutex>& lock, Tester&& test) {
  if (stopped_) return false;
  for (std::uint64_t index = settled_; index < expanded_; ++index) {
    Block& block = BlockAt(index);
    if (block.trial_taken) continue;
    block.trial_taken = true;
    lock.unlock();
    test(block);
    if (hook_ != nullptr) hook_->Done(index, false);
    lock.lock();
    block.trial_done = true;
    owner_.notify_one();
    return true;
  }
  return false;
}

bool StagePipeline::Help(std::unique_lock<std::mutex>& lock, ValueTester& tester) {
  if (stopped_) return false;
  ++helpers_busy_;
  helped_ = true;
  const bool done =
      ResidueTask(lock) || TrialTask(lock, [&](Block& block) { tester.Test(block, entries_, m_); });
  --helpers_busy_;
  if (stopped_ && helpers_busy_ == 0) owner_.notify_one();
  return done;
}

void StagePipeline::Enter(const std::uint16_t* entries, int m) {
  entries_ = entries;
  m_ = m;
  settled_ = expanded_ = residued_ = 0;
  expansion_ended_ = residue_busy_ = helped_ = stopped_ = false;
  helpers_busy_ = 0;
  relations_ = 0;
  auto& stages = board_.stages;
  const auto at = std::find_if(stages.begin(), stages.end(),
                               [&](const StagePipeline* s) { return s->rank_ > rank_; });
  stages.insert(at, this);
}

void StagePipeline::Leave(std::unique_lock<std::mutex>& lock) {
  stopped_ = true;
  owner_.wait(lock, [&] { return helpers_busy_ == 0; });
  auto& stages = board_.stages;
  stages.erase(std::remove(stages.begin(), stages.end(), this), stages.end());
}

Block* StagePipeline::NextToSettle() {
  if (settled_ >= expanded_ || residued_ <= settled_) return nullptr;
  Block& block = BlockAt(settled_);
  return block.trial_done ? &block : nullptr;
}

void StagePipeline::Settled(int relations) {
  ++settled_;
  relations_ = relations;
}

Block* StagePipeline::NextToExpand() {
  const std::uint64_t ahead = helped_ ? kRingBlocks : kLookAheadAlone;
  if (expansion_ended_ || expanded_ >= settled_ + ahead) return nullptr;
  Block& block = BlockAt(expanded_);
  block.trial_taken = block.trial_done = false;
  block.expansion_fatal = block.trial_fatal = block.residue_fatal = {};
  return &block;
}

void StagePipeline::Expanded(Block& block, int count, bool ended) {
  block.count = count;
  expansion_ended_ = ended;
  ++expanded_;
  board_.Announce(1);  // the block's trials; the residues go to a helper between tasks
}

// The stage's own thread: expands, takes the blocks in step order, and does any task that
// nobody else has taken when it has to wait for it.
FactorOutcome FactorStage::RunInBlocks(NumRef n, std::string_view line_text, Sinks sinks) {
  StagePipeline& pipe = *pipeline_;
  StartStage(n, sinks);
  pipe.residues_.Start(NumberWords::Of(calc_, n), NumberWords::Of(calc_, p_));

  std::unique_lock lock(pipe.board_.mutex);
  pipe.Enter(base_.entries(), base_.count());
  // However the stage ends (also by a failure that unwinds it), no helper holds a task of it
  // and it is off the board before its storage is used again.
  struct Leave {
    StagePipeline& pipe;
    std::unique_lock<std::mutex>& lock;
    ~Leave() {
      if (!lock.owns_lock()) lock.lock();
      pipe.Leave(lock);
    }
  } leave{pipe, lock};

  const auto own_trials = [&](Block& block) {
    TestSteps(block, [&](const Block::Step& step) {
      return FactorValue(PlaceTested(step.v.word.data(), step.v.length), step.sign);
    });
  };

  std::uint64_t steps = 0;  // taken so far, for the step limit
  for (;;) {
    if (Block* settling = pipe.NextToSettle()) {
      Block& block = *settling;
      lock.unlock();
      // A fatal end kept at a step is met where the one-job run meets it.
      const auto meet = [](Block::Fatal& fatal, int step) {
        if (fatal.step == step) throw FatalEnded{std::move(fatal.message)};
      };
      for (int i = 0; i < block.count; ++i) {
        // The step limit ends the number where the step-by-step run ends it.
        if (step_limit_ != 0 && ++steps > step_limit_) return {FactorOutcome::kStopped, {}};
        const auto at = static_cast<std::size_t>(i);
        const Block::Step& step = block.steps[at];
        std::optional<NumRef> factor;
        meet(block.trial_fatal, i);
        if (block.smooth[at]) {
          // The exponents again, on this module: the same trials as the helper's.
          FactorValue(PlaceTested(step.v.word.data(), step.v.length), step.sign);
          factor = TakeRelation(PlaceTested(block.p[at].word.data(), block.p[at].length), n,
                                sinks.screen);
        }
        if (auto outcome = StopTests(factor, step.v.IsOne(), line_text, sinks)) return *outcome;
        meet(block.residue_fatal, i);
      }
      meet(block.expansion_fatal, block.count);
      lock.lock();
      pipe.Settled(counts_.relations);
      continue;
    }
    if (Block* expanding = pipe.NextToExpand()) {
      Block& block = *expanding;
      lock.unlock();
      int count = 0;
      bool ended = false;
      while (count < kBlockSteps && !ended) {
        try {
          Advance();
        } catch (FatalEnded& end) {
          block.expansion_fatal = {count, std::move(end.message)};
          ended = true;
          break;
        }
        Block::Step& step = block.steps[static_cast<std::size_t>(count++)];
        step.v = NumberWords::Of(calc_, v_);
        step.a = NumberWords::Of(calc_, a_);
        step.sign = sign_;
        ended = step.v.IsOne();  // the expansion is back at its start: the stage ends there
      }
      lock.lock();
      pipe.Expanded(block, count, ended);
      continue;
    }
    if (pipe.ResidueTask(lock) || pipe.TrialTask(lock, own_trials)) continue;
    pipe.owner_.wait(lock);
  }
}

}  // namespace factor
