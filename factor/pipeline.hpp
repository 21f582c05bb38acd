// One number's factoring stage in blocks of steps, over several threads.
//
// The stage's own thread runs the expansion (U, V and the partial quotient A, one step after
// the other, on the stage's module copy) a few blocks ahead and takes the relations strictly in
// step order: it prints them, eliminates them and makes the stop tests, exactly as the stage
// does step by step. The residue P := (A P + Pprev) mod N, which only a relation reads, runs as
// a chain of its own on a second module copy; the trial divisions of a block's values over the
// base are tasks that any thread takes, each on a module copy of its own. Work past the step
// that ends the number is dropped. Every shared field is guarded by the run's one mutex; a
// task's data belongs to the thread that claimed it until it hands the task back under that
// mutex.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "arith/arith.hpp"
#include "factor/expansion.hpp"
#include "factor/helpers.hpp"

namespace factor {

inline constexpr int kBlockSteps = 256;
inline constexpr int kRingBlocks = 16;     // blocks between the last taken and the last expanded
inline constexpr int kLookAheadAlone = 1;  // blocks expanded ahead while no thread helps

// A number's words 1..length, most significant first, out of any module copy.
struct NumberWords {
  std::uint16_t length = 0;
  std::array<std::uint16_t, kWords> word{};
  bool IsOne() const { return length == 1 && word[0] == 1; }
  // The words of a number in a module copy's window.
  static NumberWords Of(const Calc& calc, NumRef n) {
    NumberWords w;
    w.length = n.length;
    calc.ReadWords(n, w.word.data());
    return w;
  }
};

// A fatal end of a worker's module copy, on its way to the step at which the one-job run meets
// it: thrown by the copy's handler, kept at that step, and met again when the steps are taken.
struct FatalEnded {
  std::string message;
};

class ThrowingFatalHandler final : public arith::FatalHandler {
 public:
  [[noreturn]] void End(const char* text, std::size_t size) override {
    throw FatalEnded{std::string(text, size)};
  }
};

struct Block {
  // A fatal end met at step `step` of the block; none while `step` is -1.
  struct Fatal {
    int step = -1;
    std::string message;
  };
  struct Step {
    NumberWords v;  // the value factored at the step
    NumberWords a;  // the partial quotient of the step, which the residue's advance multiplies by
    std::uint8_t sign = 0;
  };
  int count = 0;                    // steps expanded into it
  std::bitset<kBlockSteps> smooth;  // bit i: the value of step i splits over the base
  bool trial_taken = false;
  bool trial_done = false;
  Fatal expansion_fatal;  // at step `count`, which the expansion could not reach
  Fatal trial_fatal;      // in the trial divisions of a step
  Fatal residue_fatal;    // in the residue's advance after a step
  std::array<Step, kBlockSteps> steps;
  std::array<NumberWords, kBlockSteps> p;  // P at each step, the relation's residue when smooth
};

// Tests the block's steps in order with `smooth` (step -> bool) into block.smooth; a fatal end
// stops the tests at its step.
template <class Smooth>
void TestSteps(Block& block, Smooth&& smooth) {
  block.smooth.reset();
  for (int i = 0; i < block.count; ++i) {
    try {
      block.smooth[static_cast<std::size_t>(i)] = smooth(block.steps[static_cast<std::size_t>(i)]);
    } catch (FatalEnded& end) {
      block.trial_fatal = {i, std::move(end.message)};
      return;
    }
  }
}

// The trial divisions of values over a base, on a module copy of a helping thread.
class ValueTester {
 public:
  explicit ValueTester(arith::Module& module);
  ValueTester(const ValueTester&) = delete;
  ValueTester& operator=(const ValueTester&) = delete;
  // Marks in block.smooth every step whose value splits over entries[1..m].
  void Test(Block& block, const std::uint16_t* entries, int m);

 private:
  struct Storage;
  Calc calc_;
  Storage& s_;
  Exponents exponents_{};
};

// The residue P of every step, on a module copy of its own.
class ResidueChain {
 public:
  explicit ResidueChain(arith::Module& module);
  ResidueChain(const ResidueChain&) = delete;
  ResidueChain& operator=(const ResidueChain&) = delete;
  // P := r, Pprev := 1, for the number N.
  void Start(const NumberWords& n, const NumberWords& r);
  // For each step of the block: its P, then P := (A P + Pprev) mod N with the step's A.
  void Advance(Block& block);

 private:
  struct Storage;
  Calc calc_;
  Storage& s_;
  NumRef n_, p_, p_prev_;
};

class StagePipeline;

// For tests: told of each task of a stage that a thread has done (`residues`: a block's
// residues; otherwise its trial divisions), by the thread that did it, before it hands the
// task back, with the board's mutex released. A test holds a helper there, inside the block.
class TaskHook {
 public:
  virtual void Done(std::uint64_t block, bool residues) = 0;

 protected:
  ~TaskHook() = default;
};

// The stages that take help, the earliest number of the list first, under the run's mutex;
// idle workers wait on `work`.
struct HelpBoard {
  std::mutex mutex;
  std::condition_variable work;
  std::vector<StagePipeline*> stages;
  // Called, with the mutex held, when tasks that any thread may take have appeared: the run
  // may start a worker for them.
  std::function<void()> on_work;
  void Announce(int tasks) {
    for (int i = 0; i < tasks; ++i) work.notify_one();
    if (on_work) on_work();
  }
};

// A helper's turn, with the board's mutex held by `lock`: the stages of `board` in the order of
// service, the one furthest from its end first (the least Progress; the earliest in the list
// among equals), since the run ends with the last of them, each asked for a task until one
// gives it; true when one did. The order is made in `stages`, the helper's own list, which asks
// for no memory once it has room for the board (a helper's turn needs none).
template <class Stage, class Tester>
bool HelpFurthestFirst(const std::vector<Stage*>& board, std::vector<Stage*>& stages,
                       std::unique_lock<std::mutex>& lock, Tester& tester) {
  stages.assign(board.begin(), board.end());
  std::stable_sort(stages.begin(), stages.end(),
                   [](const Stage* a, const Stage* b) { return a->Progress() < b->Progress(); });
  for (Stage* stage : stages) {
    if (stage->Help(lock, tester)) return true;
  }
  return false;
}

class StagePipeline {
 public:
  // `residues` is the chain's module copy, used by whichever thread holds the chain; `rank`
  // orders the stages on the board (the number's place in the list).
  StagePipeline(HelpBoard& board, ResidueChain& residues);
  StagePipeline(const StagePipeline&) = delete;
  StagePipeline& operator=(const StagePipeline&) = delete;

  void SetRank(std::uint64_t rank) { rank_ = rank; }
  // For tests: the hook told of every task of this stage (none in a program's run).
  void SetTaskHook(TaskHook* hook) { hook_ = hook; }

  // How far the stage has come, with the board's mutex held: the relations kept so far over
  // the m + 2 that a combination of squares needs at the latest. A rough measure, for the
  // choice of the stage a helper goes to.
  double Progress() const { return static_cast<double>(relations_) / (m_ + 2); }

  // For a helping thread, with the board's mutex held by `lock`: does one task of this stage
  // (the next block's residues, or a block's trial divisions with `tester`), releasing the
  // lock meanwhile, and returns true; false when the stage has nothing to give.
  bool Help(std::unique_lock<std::mutex>& lock, ValueTester& tester);

 private:
  friend class FactorStage;
  // The stage's own thread, with the board's mutex held. Enter: the stage starts a number over
  // the base `entries`[1..m]: every cursor and flag back to the start, and the stage on the
  // board in rank order. Leave: no task is given any more; returns once no helper holds one,
  // with the stage off the board, so that its storage may be used again.
  void Enter(const std::uint16_t* entries, int m);
  void Leave(std::unique_lock<std::mutex>& lock);
  // The next block in step order when its residues and trials are done, or null.
  Block* NextToSettle();
  // The block just settled is done with; `relations` are kept so far.
  void Settled(int relations);
  // The ring slot of the next block to expand, emptied of an earlier number's block, when the
  // expansion may run that far ahead (further once a helper has come); null otherwise.
  Block* NextToExpand();
  // The block NextToExpand gave holds its steps; `ended`: the expansion stops there.
  void Expanded(Block& block, int count, bool ended);

  Block& BlockAt(std::uint64_t index) { return ring_[index % kRingBlocks]; }
  // Claims and does a task for the stage's own thread or a helper; false when there is none.
  bool ResidueTask(std::unique_lock<std::mutex>& lock);
  template <class Tester>
  bool TrialTask(std::unique_lock<std::mutex>& lock, Tester&& test);

  HelpBoard& board_;
  std::condition_variable owner_;  // the stage's own thread waits here for tasks to end
  ResidueChain& residues_;
  std::uint64_t rank_ = 0;
  std::vector<Block> ring_;
  const std::uint16_t* entries_ = nullptr;  // the base, fixed while the stage runs
  int m_ = 0;
  int relations_ = 0;  // the relations kept when the last block was settled
  // Blocks are numbered from 0; [settled_, expanded_) are in the ring.
  std::uint64_t settled_ = 0;   // blocks whose steps have been taken in step order
  std::uint64_t expanded_ = 0;  // blocks expanded
  std::uint64_t residued_ = 0;  // blocks whose P are all known
  bool expansion_ended_ = false;
  bool residue_busy_ = false;
  bool helped_ = false;   // a helper has taken a task: the expansion runs further ahead
  bool stopped_ = false;  // the number has ended: no task is given any more
  int helpers_busy_ = 0;  // tasks that helpers hold
  TaskHook* hook_ = nullptr;
};

}  // namespace factor
