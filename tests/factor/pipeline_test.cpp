// One number's stage over several threads, in-process: the order in which a helper serves the
// stages, and a stage that ends while a helper is still inside one of its blocks.
#include "factor/pipeline.hpp"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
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

// The step limit ends a number in blocks where it ends it step by step: at a block's start,
// inside one, at its end, and beyond the number's end.
TEST_F(InScratchFolder, TheStepLimitEndsTheBlockRunAsItEndsTheStepByStepRun) {
  WriteFile("primes.fil", PrimeList(PrimesBelow(3000)));
  const std::string line = "38769351729357658919";
  for (const std::uint64_t limit :
       {std::uint64_t{1}, std::uint64_t{kBlockSteps - 1}, std::uint64_t{kBlockSteps},
        std::uint64_t{kBlockSteps + 1}, std::uint64_t{1000}, std::uint64_t{1} << 40}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    TextSink alone_screen, alone_out, blocks_screen, blocks_out;
    arith::Module alone_module(arith::kStandardBuild);
    NumberWork alone(alone_module);
    alone.stage().SetStepLimit(limit);
    const auto alone_outcome = alone.Number(line, {alone_screen, alone_out});

    arith::Module own(arith::kStandardBuild), residue(arith::kStandardBuild);
    NumberWork work(own);
    ResidueChain chain(residue);
    HelpBoard board;
    StagePipeline pipeline(board, chain);
    work.stage().SetPipeline(&pipeline);
    work.stage().SetStepLimit(limit);
    const auto blocks_outcome = work.Number(line, {blocks_screen, blocks_out});
    EXPECT_EQ(blocks_outcome, alone_outcome);
    EXPECT_EQ(blocks_screen.text(), alone_screen.text());
    EXPECT_EQ(blocks_out.text(), alone_out.text());
  }
}

using PipelineInThreads = InScratchFolder;

// However a stage ends, it leaves only once no helper is inside one of its blocks. A helper is
// held inside a block after the one in which the number ends (found first by runs of one job
// with a step limit), which the stage does not wait for; the stage's Run must not return
// while the helper is held there.
TEST_F(PipelineInThreads, AStageLeavesOnlyOnceItsHelpersHaveLeft) {
  WriteFile("primes.fil", PrimeList(PrimesBelow(3000)));
  const std::string line = "38769351729357658919";  // 6718910659 x 5770184141
  NullSink screen, out;
  const Sinks sinks{screen, out};

  // The block in which the number ends: the first whose last step, as a step limit, lets the
  // one-job stage find the factor.
  std::uint64_t last_block = 0;
  {
    arith::Module module(arith::kStandardBuild);
    NumberWork alone(module);
    for (;; ++last_block) {
      ASSERT_LT(last_block, 400u) << "the number must end within 400 blocks";
      alone.stage().SetStepLimit((last_block + 1) * kBlockSteps);
      const auto outcome = alone.Number(line, sinks);
      ASSERT_TRUE(outcome.has_value());
      if (*outcome != FactorOutcome::kStopped) {
        ASSERT_EQ(*outcome, FactorOutcome::kFound);
        break;
      }
    }
  }

  arith::Module own(arith::kStandardBuild), residue(arith::kStandardBuild),
      helping(arith::kStandardBuild);
  NumberWork work(own);
  ResidueChain chain(residue);
  ValueTester tester(helping);
  HelpBoard board;
  StagePipeline pipeline(board, chain);
  work.stage().SetPipeline(&pipeline);
  HoldHelpers hold(std::this_thread::get_id(), last_block);
  pipeline.SetTaskHook(&hold);
  bool finished = false;
  std::thread helper([&] {
    std::unique_lock lock(board.mutex);
    std::vector<StagePipeline*> order;
    while (!finished) {
      if (!HelpFurthestFirst(board.stages, order, lock, tester)) board.work.wait(lock);
    }
  });
  // A run holds a helper as a rule; the few in which the helper reached no block beyond the
  // end before the number ended are run again.
  int runs = 0;
  for (; runs < 100 && hold.holds() == 0; ++runs) {
    hold.Restart();
    EXPECT_EQ(work.Number(line, sinks), FactorOutcome::kFound);
    hold.Left();
  }
  {
    std::lock_guard lock(board.mutex);
    finished = true;
    board.work.notify_all();
  }
  helper.join();
  EXPECT_GE(hold.holds(), 1) << "no helper came inside a block after block " << last_block << " in "
                             << runs << " runs";
  EXPECT_EQ(hold.left_during_hold(), 0) << "the stage left while a helper was inside its block";
  std::cout << "the number ends in block " << last_block << "; a helper held after " << runs
            << " run(s)\n";
}

}  // namespace
}  // namespace factor::testing
