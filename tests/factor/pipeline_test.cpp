// One number's stage over several threads, in-process: the order in which a helper serves the
// stages, and a stage that ends while a helper is still inside one of its blocks.
#include "factor/pipeline.hpp"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "factor/driver.hpp"
#include "tests/factor/support.hpp"

namespace factor::testing {
namespace {

// A stage as a helper sees it: how far it has come, and whether it gives a task when asked.
struct StandIn {
  int id;
  double progress;
  bool gives;
  std::vector<int>* asked;
  double Progress() const { return progress; }
  bool Help(std::unique_lock<std::mutex>& lock, int& tester) {
    EXPECT_TRUE(lock.owns_lock());
    EXPECT_EQ(tester, 7);
    asked->push_back(id);
    return gives;
  }
  bool Spare(std::unique_lock<std::mutex>&, int&) { return false; }
};

// The order of service: the stage with the least progress first, the earliest among equals,
// each asked in turn until one gives a task.
TEST(HelpOrder, TheStageFurthestFromItsEndIsServedFirst) {
  struct Case {
    std::vector<double> progress;
    int giver;  // the stage that gives a task, or -1
    std::vector<int> asked;
  } cases[] = {
      {{0.5, 0.1, 0.9}, -1, {1, 0, 2}}, {{0.5, 0.1, 0.9}, 0, {1, 0}},
      {{0.9, 0.5, 0.1}, 2, {2}},        {{0.3, 0.3, 0.1, 0.3}, -1, {2, 0, 1, 3}},
      {{0.0, 1.0, 0.25}, 1, {0, 2, 1}}, {{}, -1, {}},
  };
  for (const Case& c : cases) {
    std::vector<int> asked;
    std::vector<StandIn> stages;
    for (std::size_t i = 0; i < c.progress.size(); ++i) {
      const int id = static_cast<int>(i);
      stages.push_back({id, c.progress[i], id == c.giver, &asked});
    }
    std::vector<StandIn*> board;
    for (StandIn& stage : stages) board.push_back(&stage);
    std::mutex mutex;
    std::unique_lock lock(mutex);
    int tester = 7;
    std::vector<StandIn*> order;
    EXPECT_EQ(HelpFurthestFirst(board, order, lock, tester), c.giver >= 0);
    EXPECT_EQ(asked, c.asked) << "stages of progress " << ::testing::PrintToString(c.progress);
  }
}

class NullSink final : public Sink {
 public:
  void Write(std::string_view) override {}
  void WriteLine() override {}
};

// Holds any thread but the stage's own inside a block beyond the one in which the number ends,
// for a window, or until the stage has left; counts the holds, and those the stage left
// during.
class HoldHelpers final : public TaskHook {
 public:
  HoldHelpers(std::thread::id owner, std::uint64_t last_block)
      : owner_(owner), last_block_(last_block) {}

  void Done(std::uint64_t block, bool) override {
    if (std::this_thread::get_id() == owner_ || block <= last_block_) return;
    std::unique_lock lock(mutex_);
    ++holds_;
    changed_.wait_for(lock, std::chrono::milliseconds(300), [&] { return left_; });
    if (left_) ++left_during_hold_;
  }
  // The stage's Run has returned; Restart before the next.
  void Left() {
    std::lock_guard lock(mutex_);
    left_ = true;
    changed_.notify_all();
  }
  void Restart() {
    std::lock_guard lock(mutex_);
    left_ = false;
  }
  int holds() {
    std::lock_guard lock(mutex_);
    return holds_;
  }
  int left_during_hold() {
    std::lock_guard lock(mutex_);
    return left_during_hold_;
  }

 private:
  const std::thread::id owner_;
  const std::uint64_t last_block_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool left_ = false;
  int holds_ = 0;
  int left_during_hold_ = 0;
};

// Runs in a scratch folder of its own, where "c:primes.fil" is looked for.
class InScratchFolder : public ::testing::Test {
 protected:
  InScratchFolder() {
    EXPECT_EQ(::getcwd(previous_, sizeof previous_), previous_);
    EXPECT_EQ(::chdir(folder_.path().c_str()), 0);
  }
  ~InScratchFolder() override { EXPECT_EQ(::chdir(previous_), 0); }

  const ScratchDir folder_;
  char previous_[4096] = {};
};

// A sink that keeps what it is given.
class TextSink final : public Sink {
 public:
  void Write(std::string_view text) override { text_ += text; }
  void WriteLine() override { text_ += "\r\n"; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// What a number's stage wrote and how it ended.
struct StageRun {
  std::optional<FactorOutcome::Kind> outcome;
  std::string screen, out;
  bool operator==(const StageRun&) const = default;
};

void PrintTo(const StageRun& run, std::ostream* os) {
  *os << "outcome " << (run.outcome ? static_cast<int>(*run.outcome) : -1) << ", "
      << run.screen.size() << " screen bytes";
}

// The number `line` step by step on one module copy, the expansion ending after `limit` steps
// (0: no limit).
StageRun RunStepByStep(const std::string& line, std::uint64_t limit) {
  TextSink screen, out;
  arith::Module module(arith::kStandardBuild);
  NumberWork work(module);
  work.stage().SetStepLimit(limit);
  const auto outcome = work.Number(line, {screen, out});
  return {outcome, screen.text(), out.text()};
}

// The relation lines of a screen.
std::size_t Relations(const std::string& screen) {
  std::size_t count = 0;
  for (std::size_t at = screen.find(")\r\n"); at != std::string::npos;
       at = screen.find(")\r\n", at + 1)) {
    ++count;
  }
  return count;
}

// The least step limit from which `holds` (true from some limit on) holds, by bisection.
template <class Holds>
std::uint64_t LeastLimit(Holds&& holds) {
  std::uint64_t low = 1, high = 1;
  while (!holds(high)) high *= 2;
  while (low < high) {
    const std::uint64_t mid = low + (high - low) / 2;
    if (holds(mid)) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return low;
}

// The step limit ends a number in blocks where it ends it step by step: at a block's start,
// inside one, at its end, on either side of the first relation and of the step that ends the
// number (a factor found, the expansion back at its start), and beyond the number's end. The
// block run takes only the steps where something happens; the others it counts.
TEST_F(InScratchFolder, TheStepLimitEndsTheBlockRunAsItEndsTheStepByStepRun) {
  struct Case {
    const char* line;
    std::vector<unsigned> primes;
    FactorOutcome::Kind end;
  } cases[] = {
      {"38769351729357658919", PrimesBelow(3000), FactorOutcome::kFound},
      {"824953", {2, 3, 5, 7}, FactorOutcome::kGaveUp},
      {"25787", PrimesBelow(3000), FactorOutcome::kCycled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    WriteFile("primes.fil", PrimeList(c.primes));
    const std::uint64_t first_relation = LeastLimit(
        [&](std::uint64_t limit) { return Relations(RunStepByStep(c.line, limit).screen) > 0; });
    const std::uint64_t last = LeastLimit([&](std::uint64_t limit) {
      return RunStepByStep(c.line, limit).outcome != FactorOutcome::kStopped;
    });
    ASSERT_EQ(RunStepByStep(c.line, last).outcome, c.end);
    for (const std::uint64_t limit :
         {std::uint64_t{1}, std::uint64_t{kBlockSteps - 1}, std::uint64_t{kBlockSteps},
          std::uint64_t{kBlockSteps + 1}, first_relation - 1, first_relation, first_relation + 1,
          last - 1, last, std::uint64_t{1} << 40}) {
      if (limit == 0) continue;
      SCOPED_TRACE("limit " + std::to_string(limit) + " (first relation at step " +
                   std::to_string(first_relation) + ", the last step " + std::to_string(last) +
                   ")");
      TextSink screen, out;
      arith::Module own(arith::kStandardBuild), residue(arith::kStandardBuild);
      NumberWork work(own);
      ResidueChain chain(residue);
      HelpBoard board;
      StagePipeline pipeline(board, chain);
      work.stage().SetPipeline(&pipeline);
      work.stage().SetStepLimit(limit);
      const auto outcome = work.Number(c.line, {screen, out});
      EXPECT_EQ((StageRun{outcome, screen.text(), out.text()}), RunStepByStep(c.line, limit));
    }
  }
}

using PipelineInThreads = InScratchFolder;

// A helping thread on a board of its own, with a module copy of its own, until it is stopped.
class Helper {
 public:
  explicit Helper(HelpBoard& board)
      : board_(board), tester_(module_), thread_([this] { Loop(); }) {}
  ~Helper() {
    {
      std::lock_guard lock(board_.mutex);
      finished_ = true;
      board_.news.fetch_add(1);
      board_.work.notify_all();
    }
    thread_.join();
  }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  void Loop() {
    std::unique_lock lock(board_.mutex);
    std::vector<StagePipeline*> order;
    while (!finished_) {
      const std::uint64_t seen = board_.news.load();
      if (!HelpFurthestFirst(board_.stages, order, lock, tester_)) board_.Idle(lock, seen);
    }
  }

  HelpBoard& board_;
  arith::Module module_{arith::kStandardBuild};
  ValueTester tester_;
  bool finished_ = false;
  std::thread thread_;
};

// A product of two primes, the first the prime after 2^bits, the second after 2^bits + 2^(bits/2).
Mpz ProductNear(unsigned long bits) {
  Mpz p = Mpz::Power(2, bits), q;
  mpz_add(q.get(), p.get(), Mpz::Power(2, bits / 2).get());
  mpz_nextprime(p.get(), p.get());
  mpz_nextprime(q.get(), q.get());
  return p * q;
}

// Where 2r (r = floor(sqrt(kN))) is 2^127 or more the expansion has no 128-bit form and the
// stage's own copy expands every block; below it the helpers' copies expand them. Either way a
// step limit a few blocks in ends the run as it ends the step-by-step run.
TEST_F(PipelineInThreads, BlocksBelowAndAbove2rOf2To127EndAsStepByStep) {
  WriteFile("primes.fil", PrimeList(PrimesBelow(3000)));
  const struct {
    Mpz n;
    bool native;
  } cases[] = {{ProductNear(120), true}, {ProductNear(126), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("N = " + c.n.str());
    const auto run = [&](bool blocks) {
      arith::Module own(arith::kStandardBuild), residue(arith::kStandardBuild);
      Calc calc(own);
      FactorStage stage(calc);
      ResidueChain chain(residue);
      HelpBoard board;
      StagePipeline pipeline(board, chain);
      std::optional<Helper> helper;
      if (blocks) {
        stage.SetPipeline(&pipeline);
        helper.emplace(board);
      }
      stage.SetStepLimit(3 * kBlockSteps + 7);
      const Words words = c.n.words();
      const NumRef n = calc.Place(own.Allocate<Buffer>(), words.data(),
                                  static_cast<std::uint16_t>(words.size()));
      TextSink screen, out;
      const FactorOutcome outcome = stage.Run(n, "N", {screen, out});
      if (blocks) {
        EXPECT_EQ(stage.expansion().Native().has_value(), c.native);
      }
      return StageRun{outcome.kind, screen.text(), out.text()};
    };
    const StageRun alone = run(false);
    EXPECT_EQ(alone.outcome, FactorOutcome::kStopped);
    EXPECT_EQ(run(true), alone);
  }
}

// Has the serial residue chain jump over every odd block with its unit chains (run by the
// helper) and step through the others.
class JumpOddBlocks final : public TaskHook {
 public:
  void Done(std::uint64_t, bool) override {}
  bool Jump(std::uint64_t block) override { return block % 2 == 1; }
};

// Blocks jumped over with their unit chains and blocks stepped through, in turn, give the
// bytes of the step-by-step run, with relations in both kinds of block.
TEST_F(PipelineInThreads, BlocksJumpedWithTheirUnitChainsEndAsStepByStep) {
  WriteFile("primes.fil", PrimeList(PrimesBelow(3000)));
  const Mpz n = ProductNear(50);
  const std::string line = n.str();
  const std::uint64_t limit = 200 * kBlockSteps + 11;
  const StageRun alone = RunStepByStep(line, limit);
  ASSERT_GT(Relations(alone.screen), 5u);
  TextSink screen, out;
  arith::Module own(arith::kStandardBuild), residue(arith::kStandardBuild);
  NumberWork work(own);
  ResidueChain chain(residue);
  HelpBoard board;
  StagePipeline pipeline(board, chain);
  JumpOddBlocks hook;
  pipeline.SetTaskHook(&hook);
  work.stage().SetPipeline(&pipeline);
  work.stage().SetStepLimit(limit);
  Helper helper(board);
  const auto outcome = work.Number(line, {screen, out});
  EXPECT_EQ((StageRun{outcome, screen.text(), out.text()}), alone);
}

// Holds the one helper `helper` when it has done the trial divisions of a block up to
// `last_block` (the one in which the number ends: the stage's own thread goes no further than
// 16 blocks beyond it) until the stage's own thread sleeps for want of a task (at once when it
// already does), and counts the holds that saw it so. The stage's own thread asleep then waits
// for that helper's next hand-back, which must wake it.
class HoldUntilTheOwnerSleeps final : public TaskHook {
 public:
  void Hold(std::thread::id helper, std::uint64_t last_block) {
    std::lock_guard lock(mutex_);
    helper_ = helper;
    last_block_ = last_block;
  }
  void Done(std::uint64_t block, bool residues) override {
    std::unique_lock lock(mutex_);
    if (residues || block > last_block_ || std::this_thread::get_id() != helper_) return;
    if (changed_.wait_for(lock, std::chrono::seconds(2), [&] { return owner_sleeps_; })) ++held_;
    owner_sleeps_ = false;
  }
  void OwnerSleeps() override {
    std::lock_guard lock(mutex_);
    owner_sleeps_ = true;
    changed_.notify_all();
  }
  int held() {
    std::lock_guard lock(mutex_);
    return held_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread::id helper_;
  std::uint64_t last_block_ = 0;
  bool owner_sleeps_ = false;
  int held_ = 0;
};

// The stage's own thread sleeps when every task it could do is a helper's, and the helper's
// hand-back wakes it: a helper is held after a block's trials until the stage sleeps for want
// of them (it has done every other task of the blocks ahead itself). The run must end, within
// a bound, with the lines of the step-by-step run.
TEST_F(PipelineInThreads, TheStageSleepsForAHelpersBlockAndGoesOnWhenItIsHandedBack) {
  WriteFile("primes.fil", PrimeList(PrimesBelow(3000)));
  const std::string line = "38769351729357658919";
  const StageRun alone = RunStepByStep(line, 0);
  const std::uint64_t last_step = LeastLimit([&](std::uint64_t limit) {
    return RunStepByStep(line, limit).outcome != FactorOutcome::kStopped;
  });

  arith::Module own(arith::kStandardBuild), residue(arith::kStandardBuild);
  NumberWork work(own);
  ResidueChain chain(residue);
  HelpBoard board;
  StagePipeline pipeline(board, chain);
  work.stage().SetPipeline(&pipeline);
  HoldUntilTheOwnerSleeps hold;
  pipeline.SetTaskHook(&hold);
  Helper helper(board);
  hold.Hold(helper.id(), (last_step - 1) / kBlockSteps);
  TextSink screen, out;
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::optional<FactorOutcome::Kind> outcome;
  std::thread stage([&] {
    const auto end = work.Number(line, {screen, out});
    std::lock_guard lock(mutex);
    outcome = end;
    done = true;
    ended.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    if (!ended.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) {
      ADD_FAILURE() << "the stage has not ended within 60 s: asleep for a hand-back that came";
      std::fflush(nullptr);
      std::_Exit(1);
    }
  }
  stage.join();
  EXPECT_GE(hold.held(), 1) << "the stage never slept for a helper's block";
  std::cout << "the stage slept for " << hold.held() << " held block(s)\n";
  EXPECT_EQ((StageRun{outcome, screen.text(), out.text()}), alone);
}

// However a stage ends, it leaves only once no helper is inside one of its blocks. A helper is
// held inside a block after the one in which the number ends (found first by runs of one job
// with a step limit), which the stage does not wait for; the stage's Run must not return
// while the helper is held there.
TEST_F(PipelineInThreads, AStageLeavesOnlyOnceItsHelpersHaveLeft) {
  WriteFile("primes.fil", PrimeList(PrimesBelow(3000)));
  const std::string line = "38769351729357658919";  // 6718910659 x 5770184141
  NullSink screen, out;
  const Sinks sinks{screen, out};

  // The block in which the number ends: the one of the step that ends it step by step.
  const std::uint64_t last_step = LeastLimit([&](std::uint64_t limit) {
    return RunStepByStep(line, limit).outcome != FactorOutcome::kStopped;
  });
  const std::uint64_t last_block = (last_step - 1) / kBlockSteps;

  arith::Module own(arith::kStandardBuild), residue(arith::kStandardBuild);
  NumberWork work(own);
  ResidueChain chain(residue);
  HelpBoard board;
  StagePipeline pipeline(board, chain);
  work.stage().SetPipeline(&pipeline);
  HoldHelpers hold(std::this_thread::get_id(), last_block);
  pipeline.SetTaskHook(&hold);
  std::optional<Helper> helper(std::in_place, board);
  // A run holds a helper as a rule; the few in which the helper reached no block beyond the
  // end before the number ended are run again.
  int runs = 0;
  for (; runs < 100 && hold.holds() == 0; ++runs) {
    hold.Restart();
    EXPECT_EQ(work.Number(line, sinks), FactorOutcome::kFound);
    hold.Left();
  }
  helper.reset();
  EXPECT_GE(hold.holds(), 1) << "no helper came inside a block after block " << last_block << " in "
                             << runs << " runs";
  EXPECT_EQ(hold.left_during_hold(), 0) << "the stage left while a helper was inside its block";
  std::cout << "the number ends in block " << last_block << "; a helper held after " << runs
            << " run(s)\n";
}

}  // namespace
}  // namespace factor::testing
