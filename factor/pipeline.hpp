// One number's factoring stage in blocks of steps, over several threads.
//
// The stage's own thread runs the expansion (U, V and the partial quotient A) a few blocks
// ahead and takes the relations strictly in step order: it prints them, eliminates them and
// makes the stop tests, exactly as the stage does step by step. When 2r (r = floor(sqrt(kN)))
// lies below 2^127 it runs the expansion in 128-bit machine words (factor/native_expansion.hpp)
// and gives each block its start state; the block's steps through a module copy are then a task
// that any thread takes, followed on that thread by the block's trial divisions, and the
// block's end state is checked against the start of the next. Otherwise it expands each block
// through its own module copy. The residue P := (A P + Pprev) mod N, which only a relation
// reads, runs as a chain of its own on a second module copy; a thread with nothing else to do
// runs a block's two unit chains ahead of it (P is linear in the block's start), and the chain
// jumps over such a block instead of stepping through it; the trial divisions of a block's
// values over the base are tasks that any thread takes, each on a module copy of its own. Work
// past the step that ends the number is dropped.
//
// The stage's own thread takes no lock while the number runs: it hands a block over, and takes
// one back, through the block's phase and the stage's counters, which are atomic. A block
// belongs to the thread that claimed its task until that thread moves the phase or the counter
// on. The board's mutex guards the board, the helpers' visits to a stage and the stage's own
// thread asleep.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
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
  // The words of a number in a module copy's window.
  static NumberWords Of(const Calc& calc, NumRef n) {
    NumberWords w;
    w.length = n.length;
    calc.ReadWords(n, w.word.data());
    return w;
  }
  // The number of `length` words at `words`.
  static NumberWords Of(const std::uint16_t* words, std::uint16_t length) {
    NumberWords w;
    w.length = length;
    std::copy_n(words, length, w.word.begin());
    return w;
  }
};

// The numbers of a block's steps, one after the other in step order, each as its length and its
// words 1..length, most significant first: a block holds the words its numbers have, five for a
// value of a 40-digit number's expansion, not a buffer's 31.
class PackedNumbers {
 public:
  PackedNumbers() {}  // the words are written before they are read
  void Clear() { end_ = 0; }
  // Appends n (out of any module copy; 1 <= length <= 31).
  void Append(const Calc& calc, NumRef n) {
    words_[end_] = n.length;
    calc.ReadWords(n, &words_[end_ + 1u]);
    end_ += 1u + n.length;
  }

  // Reads the numbers in order, from the first.
  class Reader {
   public:
    explicit Reader(const PackedNumbers& numbers) : at_(numbers.words_.data()) {}
    std::uint16_t length() const { return at_[0]; }
    const std::uint16_t* words() const { return at_ + 1; }
    void Next() { at_ += 1u + at_[0]; }

   private:
    const std::uint16_t* at_;
  };

 private:
  std::size_t end_ = 0;
  // Room for every step's number at its longest (a length word and 31 words).
  std::array<std::uint16_t, std::size_t{kBlockSteps} * kWords> words_;
};

// A set of a block's steps, by their place in the block.
class StepSet {
 public:
  void Clear() { bits_.fill(0); }
  void Add(int i) { bits_[Word(i)] |= Bit(i); }
  bool Has(int i) const { return (bits_[Word(i)] & Bit(i)) != 0; }
  // The first step of the set at or after `from`; kBlockSteps when there is none.
  int Next(int from) const {
    for (int w = from / 64; w < kBlockSteps / 64; ++w) {
      std::uint64_t bits = bits_[static_cast<std::size_t>(w)];
      if (w == from / 64) bits &= ~std::uint64_t{0} << (from % 64);
      if (bits != 0) return 64 * w + std::countr_zero(bits);
    }
    return kBlockSteps;
  }

 private:
  static std::size_t Word(int i) { return static_cast<std::size_t>(i) / 64; }
  static std::uint64_t Bit(int i) { return std::uint64_t{1} << (i % 64); }
  std::array<std::uint64_t, kBlockSteps / 64> bits_{};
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
  // The two unit chains at a step: x from (P, Pprev) = (1, 0), y from (0, 1), each advanced
  // with the block's partial quotients as P is. From the block's start (Ps, Pprevs), P at the
  // step is (Ps x + Pprevs y) mod N.
  struct Units {
    NumberWords x, y;
  };
  // Who takes the block's residues: the serial chain steps through it (kStepped), or a spare
  // thread runs its unit chains (kUnitsRunning, then kUnitsReady) and the chain jumps over it.
  enum UnitsState : int { kNoUnits, kUnitsRunning, kUnitsReady, kStepped };

  // A fatal end met at step `step` of the block; none while `step` is -1.
  struct Fatal {
    int step = -1;
    std::string message;
  };
  // Where the block stands in its ring slot, in `phase` together with the block's number, so
  // that a thread that read the stage's counters before the slot was used again claims nothing.
  // kToExpand: its start state is known and its steps through a module copy wait for a thread;
  // from kToTest on its steps are expanded.
  enum Phase : std::uint64_t { kPlanning, kToExpand, kExpanding, kToTest, kTesting, kTested };
  static std::uint64_t PhaseOf(std::uint64_t index, Phase phase) { return index << 3 | phase; }

  Block() {}  // the steps' numbers are written before they are read

  // The value of step i is V = (-1)^S times a product over the base, with S the sign parity.
  int Sign(int i) const { return signs.Has(i) ? 1 : 0; }
  // The first step at or after `from` whose taking may write or end something: a relation
  // (also the step back at the expansion's start, whose value 1 splits over any base) or a
  // fatal end kept at it. Every other step is passed.
  int NextEvent(int from) const {
    int next = smooth.Next(from);
    for (const int step : {trial_fatal.step, residue_fatal.step}) {
      if (step >= from && step < next) next = step;
    }
    return next;
  }

  std::atomic<std::uint64_t> phase{PhaseOf(0, kPlanning)};
  int count = 0;               // steps expanded into it (from kToExpand: to expand)
  NativeExpansion start;       // from kToExpand: the state before its first step
  NativeExpansion end;         // from kToExpand: the state after its last step
  bool back_at_start = false;  // the value of its last step is 1
  StepSet signs;               // the steps whose sign parity S is 1
  StepSet smooth;              // the steps whose value splits over the base
  Fatal expansion_fatal;       // at step `count`, which the expansion could not reach
  Fatal trial_fatal;           // in the trial divisions of a step
  Fatal residue_fatal;         // in the residue's advance after a step
  PackedNumbers v;             // the value factored at each step
  PackedNumbers a;             // the partial quotient of each step, for the residue's advance
  PackedNumbers p;             // P at each step (at the smooth steps alone when `jumped`)
  std::atomic<int> units{kNoUnits};
  bool jumped = false;  // the serial chain jumped over the block with its unit chains
  Fatal units_fatal;    // in the unit chains' advance (the serial chain then steps through)
  PackedNumbers x, y;   // the unit chains at each smooth step, in step order
  Units after, last;    // the unit chains after the last step, and at it
};

// The two unit chains of blocks on a module copy: x and y at each smooth step of a block whose
// trials are done, and after its last two steps into the block.
class UnitChains {
 public:
  explicit UnitChains(arith::Module& module);
  UnitChains(const UnitChains&) = delete;
  UnitChains& operator=(const UnitChains&) = delete;
  // The chains through the block's steps with its partial quotients, modulo `n`; a fatal end of
  // the copy is kept in the block's units_fatal.
  void Run(Block& block, const NumberWords& n);

 private:
  struct Storage;
  Calc calc_;
  Storage& s_;
};

// Tests the block's steps in order with `smooth` (words, length, sign -> bool) into
// block.smooth; a fatal end stops the tests at its step.
template <class Smooth>
void TestSteps(Block& block, Smooth&& smooth) {
  block.smooth.Clear();
  PackedNumbers::Reader v(block.v);
  for (int i = 0; i < block.count; ++i, v.Next()) {
    try {
      if (smooth(v.words(), v.length(), block.Sign(i))) block.smooth.Add(i);
    } catch (FatalEnded& end) {
      block.trial_fatal = {i, std::move(end.message)};
      return;
    }
  }
}

// Expands the block's steps from block.start on `expansion`, through its module copy: each
// step's V, A and sign parity into the block. A fatal end of the copy is kept at its step (the
// block then ends there); otherwise the state after the last step must be block.end, and a
// difference ends the program with a report on standard error.
void ExpandBlock(Calc& calc, Expansion& expansion, Block& block);

// The trial divisions of values over a base, and the expansion of blocks, on a module copy of a
// helping thread.
class ValueTester {
 public:
  explicit ValueTester(arith::Module& module);
  ValueTester(const ValueTester&) = delete;
  ValueTester& operator=(const ValueTester&) = delete;
  // Marks in block.smooth every step whose value splits over entries[1..m].
  void Test(Block& block, const std::uint16_t* entries, int m);
  // ExpandBlock on this copy.
  void Expand(Block& block) { ExpandBlock(calc_, expansion_, block); }
  // The block's unit chains on this copy (after its trials).
  void Chain(Block& block, const NumberWords& n) { units_.Run(block, n); }

 private:
  struct Storage;
  Calc calc_;
  Storage& s_;
  Expansion expansion_;
  UnitChains units_;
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
  // Over a block whose unit chains are ready: P at each smooth step into block.p, then the
  // next block's start. Steps through the block instead if the module meets a fatal end.
  void Jump(Block& block);
  // P at the step whose unit chains are `units`: (P x + Pprev y) mod N.
  NumberWords At(const Block::Units& units);
  // The next block's start: P := P after the block's last step, Pprev := P at it.
  void Carry(const Block& block);
  // Unit chains on the chain's copy, for a test's forced jump.
  UnitChains& units() { return units_; }

 private:
  struct Storage;
  // (P x + Pprev y) mod N in `into`.
  NumRef Combine(const Block::Units& units, Buffer& into);
  Calc calc_;
  Storage& s_;
  UnitChains units_;
  NumRef n_, p_, p_prev_;
};

class StagePipeline;

// For tests: told of each task of a stage that a thread has done (`residues`: a block's
// residues; otherwise its trial divisions), by the thread that did it, before it hands the
// task back, with the board's mutex released. A test holds a helper there, inside the block.
// Told too when the stage's own thread, with nothing it may do, goes to sleep until a task is
// handed back: with the board's mutex held, which the hook must not take.
class TaskHook {
 public:
  virtual void Done(std::uint64_t block, bool residues) = 0;
  virtual void OwnerSleeps() {}
  // True: the serial chain, on reaching the block with its trials done, runs the block's unit
  // chains itself and jumps over it, instead of stepping through it; spare threads leave it.
  virtual bool Jump(std::uint64_t) { return false; }

 protected:
  ~TaskHook() = default;
};

// The stages that take help, the earliest number of the list first, under the run's mutex;
// idle helpers wait in Idle.
struct HelpBoard {
  std::mutex mutex;
  std::condition_variable work;
  std::vector<StagePipeline*> stages;
  // Called, with the mutex held, when tasks that any thread may take have appeared: the run
  // may start a worker for them.
  std::function<void()> on_work;
  // Moved on whenever tasks may have appeared. An idle helper watches it for a while before it
  // sleeps on `work`: a stage's blocks come every few tens of microseconds, and a helper that
  // sees one come needs no waking, which would cost the stage's own thread a system call.
  std::atomic<std::uint64_t> news{0};
  std::atomic<int> watching{0};        // helpers watching `news`
  std::atomic<int> sleeping{0};        // helpers asleep on `work`
  std::atomic<bool> may_start{false};  // on_work may start a worker

  // With the mutex held: `tasks` tasks have appeared (a number to take, the run's end).
  void Announce(int tasks) {
    news.fetch_add(1);
    for (int i = 0; i < tasks; ++i) work.notify_one();
    if (on_work) on_work();
  }
  // A stage's own thread, without the mutex: a task has appeared. `waiting`: tasks wait for a
  // helper (the stage has not been helped yet, or the block before is still untaken); only
  // then, and only when no helper watches, is a helper woken or started.
  void Posted(bool waiting) {
    news.fetch_add(1);
    if (!waiting || watching.load() > 0) return;
    if (sleeping.load() == 0 && !may_start.load()) return;
    std::lock_guard lock(mutex);
    if (sleeping.load() > 0) {
      work.notify_one();
    } else if (on_work) {
      on_work();
    }
  }
  // A helper that found no task since `news` was `seen`, with the mutex held by `lock`: watches
  // for news a short while, then sleeps on `work` until woken (or spuriously) unless news came.
  // Returns with the mutex held.
  void Idle(std::unique_lock<std::mutex>& lock, std::uint64_t seen);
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
  // Nothing else to do: a block's unit chains, ahead of the stage's serial residue chain.
  for (Stage* stage : stages) {
    if (stage->Spare(lock, tester)) return true;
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
  double Progress() const {
    return static_cast<double>(relations_.load(std::memory_order_relaxed)) / (m_ + 2);
  }

  // For a helping thread, with the board's mutex held by `lock`: does one task of this stage
  // (the next block's residues, or a block's trial divisions with `tester`), releasing the
  // lock meanwhile, and returns true; false when the stage has nothing to give.
  bool Help(std::unique_lock<std::mutex>& lock, ValueTester& tester);
  // The same for a helper with no other task anywhere: the unit chains of a block whose trials
  // are done, at least one whole block ahead of the serial residue chain.
  bool Spare(std::unique_lock<std::mutex>& lock, ValueTester& tester);

 private:
  friend class FactorStage;
  // The stage's own thread. Enter: the stage starts a number over the base `entries`[1..m]:
  // every cursor and flag back to the start, and the stage on the board in rank order. Leave:
  // no task is given any more; returns once no helper holds one, with the stage off the board,
  // so that its storage may be used again.
  void Enter(const std::uint16_t* entries, int m, const NumberWords& n);
  void Leave();
  // The next block in step order when its residues and trials are done, or null.
  Block* NextToSettle();
  // The block just settled is done with; `relations` are kept so far.
  void Settled(int relations);
  // The ring slot of the next block to expand, emptied of an earlier block, when the expansion
  // may run that far ahead (further once a helper has come); null otherwise.
  Block* NextToExpand();
  // The block NextToExpand gave holds `count` steps; `ended`: the expansion stops there.
  // `phase`: kToTest when its steps are expanded, kToExpand when only its start state is known.
  void Expanded(Block& block, int count, bool ended, Block::Phase phase = Block::kToTest);
  // Sleeps until a task of the stage has been handed back since `seen` (handed_back_).
  void AwaitHandBack(std::uint64_t seen);

  Block& BlockAt(std::uint64_t index) { return ring_[index % kRingBlocks]; }
  // Claims and does a task for the stage's own thread or a helper; false when there is none.
  bool ResidueTask();
  bool UnitsTask(ValueTester& tester);
  // A helper's visit, with the board's mutex held by `lock`: counted among the visitors, `task`
  // run with the lock released, and the stage's own thread woken if it sleeps; false at once
  // once the number has stopped.
  template <class Task>
  bool Visit(std::unique_lock<std::mutex>& lock, Task&& task);
  // A block's trial divisions, or its expansion and then its trial divisions: `test` (block)
  // and `expand` (block).
  template <class Tester, class Expander>
  bool BlockTask(Tester&& test, Expander&& expand);
  void HandBack();

  HelpBoard& board_;
  ResidueChain& residues_;
  std::uint64_t rank_ = 0;
  std::vector<Block> ring_;
  const std::uint16_t* entries_ = nullptr;  // the base, fixed while the stage runs
  int m_ = 0;
  NumberWords n_;  // the number, fixed while the stage runs
  // Guarded by the board's mutex:
  std::condition_variable owner_;  // the stage's own thread sleeps here (owner_waiting_)
  bool owner_waiting_ = false;
  int visitors_ = 0;  // helpers inside Help
  // Shared without a lock, each on a cache line of its own. Blocks are numbered from 0;
  // [settled_, expanded_) are in the ring.
  alignas(64) std::atomic<std::uint64_t> expanded_{0};  // blocks expanded
  alignas(64) std::atomic<std::uint64_t> settled_{0};   // blocks taken in step order
  alignas(64) std::atomic<std::uint64_t> residued_{0};  // blocks whose P are all known
  std::atomic<bool> residue_busy_{false};
  // The number has ended: no task is given any more (set with the board's mutex held).
  alignas(64) std::atomic<bool> stopped_{false};
  std::atomic<bool> helped_{false};  // a helper has come: the expansion runs further ahead
  std::atomic<int> relations_{0};    // the relations kept when the last block was settled
  std::atomic<std::uint64_t> handed_back_{0};  // tasks handed back so far
  alignas(64) bool expansion_ended_ = false;   // the stage's own thread's
  TaskHook* hook_ = nullptr;
};

}  // namespace factor
