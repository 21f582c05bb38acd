#include "factor/jobs.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "arith/arith.hpp"
#include "factor/pipeline.hpp"
#include "platform/interrupt.hpp"
#include "platform/runtime_error.hpp"
#include "platform/textfile.hpp"
#include "platform/threads.hpp"

namespace factor {
namespace {

// The bytes the reader may keep of comment and skip lines not yet taken by the writer, in all.
constexpr std::size_t kHeldTextBytes = std::size_t{1} << 20;
// The stack of each thread of the run: eight times what a worker needs (the numbers, blocks and
// module copies live on the heap; every factor test passes with stacks of 32 KB and fails with
// 16 KB), and more under the sanitizers, whose frames are larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kThreadStack = std::size_t{8} << 20;
#else
constexpr std::size_t kThreadStack = std::size_t{256} << 10;
#endif
// The memory a new worker must leave free beside its own: room for the logs of the numbers read
// ahead and for the reader, so that a run that starts a worker under a memory limit does not
// starve later where fewer workers would have done.
constexpr std::size_t kWorkerHeadroom = std::size_t{8} << 20;
// How often the writer, while it waits, looks for an interrupting signal.
constexpr auto kInterruptLook = std::chrono::milliseconds(100);

// One operation on a sink, kept until the writing reaches it.
struct Op {
  enum Kind : std::uint8_t { kScreenText, kScreenLine, kOutText, kOutLine, kReport, kFatal };
  Kind kind;
  std::string text;  // the text; for kReport the report's line, for kFatal the module's message
};

// A piece of the run's output in input order: the lines the reader writes between two number
// lines, or one number line's.
struct Item {
  std::vector<Op> ops;          // not yet written
  std::size_t held_bytes = 0;   // of the reader's operations in `ops`
  bool complete = false;        // nothing more comes
  bool memory_refused = false;  // it ended where the host refused memory: the run ends there
  // A number line:
  bool number = false;
  bool taken = false;
  std::string line;
  std::uint64_t passed_over = 0;  // the number lines before it
  std::uint64_t rank = 0;         // its place among the items
};

// Thrown by a reporter after it has kept a failure in its item's log: the item ends there.
struct ItemEnded {};

class Run;

// A sink whose operations go to an item's log.
class LogSink final : public Sink {
 public:
  LogSink(Run& run, Op::Kind text, Op::Kind line) : run_(run), text_(text), line_(line) {}
  void Bind(Item* item) { item_ = item; }
  void Write(std::string_view text) override;
  void WriteLine() override;

 private:
  Run& run_;
  Op::Kind text_, line_;
  Item* item_ = nullptr;
};

// A failure of an item's file: kept as the item's last operation.
class LogReporter final : public platform::FailureReporter {
 public:
  explicit LogReporter(Run& run) : run_(run) {}
  void Bind(Item* item) { item_ = item; }
  [[noreturn]] void Report(const std::string& line) override;

 private:
  Run& run_;
  Item* item_ = nullptr;
};

// The reader's sinks and reporter: the lines between number lines go to an item of their own,
// opened at the first of them.
class ReaderLog final : public platform::FailureReporter {
 public:
  explicit ReaderLog(Run& run)
      : run_(run),
        screen_(run, Op::kScreenText, Op::kScreenLine),
        out_(run, Op::kOutText, Op::kOutLine) {}
  Sinks sinks() { return {screen_, out_}; }
  [[noreturn]] void Report(const std::string& line) override;

 private:
  class Text final : public Sink {
   public:
    Text(Run& run, Op::Kind text, Op::Kind line) : run_(run), text_(text), line_(line) {}
    void Write(std::string_view text) override;
    void WriteLine() override;

   private:
    Run& run_;
    Op::Kind text_, line_;
  };
  Run& run_;
  Text screen_, out_;
};

class Worker;

class Run {
 public:
  explicit Run(const RunOptions& options) : options_(options) {}

  int Go();

  // Under the mutex: appends to an item's log (the reader's text item when `item` is null),
  // waking the writer at a line end.
  void Append(Item* item, Op::Kind kind, std::string_view text);
  // Appends the failure (a report, or a module's fatal message) as the item's last operation;
  // the reader or worker then unwinds.
  void EndWith(Item* item, const std::string& line, Op::Kind kind = Op::kReport);

  HelpBoard& board() { return board_; }
  const RunOptions& options() const { return options_; }

  // What a worker asks of the run, with the run's mutex held by `lock`. TakeNumber: the next
  // number line no worker has taken, now taken, or null; NumberDone: the item is complete (the
  // writer may go past it); MemoryRefused: the item ended where the host refused memory (mutex
  // not held); Idle: waits, counted idle, until work may have appeared since the board's news
  // were `seen`; finished: the run is over and the worker leaves.
  Item* TakeNumber();
  void NumberDone(Item& item);
  void MemoryRefused(Item& item);
  void Idle(std::unique_lock<std::mutex>& lock, std::uint64_t seen);
  bool finished() const { return finished_; }

 private:
  void Read();
  void ReadList();
  void Write();
  Item* OpenText();  // the reader's text item, opened when there is none (mutex held)
  void CloseText();  // (mutex held)
  void Replay(const std::vector<Op>& ops);

  // Starts a worker when every one started so far is busy and fewer than the jobs run
  // (mutex held): the first starts with the run, the others as the work asks for them.
  void WorkAppeared();
  // Starts one more worker (mutex held); false when the host refuses its thread.
  bool StartWorker();

  const RunOptions options_;
  HelpBoard board_;
  std::condition_variable written_;  // the writer waits here for lines or ended items
  std::condition_variable room_;     // the reader waits here for the writing to catch up
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
  unsigned idle_ = 0;                         // workers waiting for work
  std::size_t worker_limit_ = options_.jobs;  // lowered when the host gives no more threads
  std::deque<std::unique_ptr<Item>> items_;   // from the one being written on
  Item* text_ = nullptr;                      // the reader's open text item
  std::uint64_t ranks_ = 0;
  std::uint64_t numbers_read_ = 0;
  std::size_t numbers_pending_ = 0;  // number items not yet written out
  std::size_t held_text_ = 0;        // the reader's bytes in logs not yet written out
  bool read_all_ = false;
  bool read_refused_ = false;  // the reader ended where the host refused memory
  bool finished_ = false;
  platform::TextFile input_;
  platform::TextFile out_;
  platform::TextFile& screen_ = platform::Console();
};

// A worker: two module copies of its own, each with its program storage in its window: one
// for its numbers (and, while it has none, the trial divisions it does for others) and one
// for their residue chain.
class Worker {
 public:
  explicit Worker(Run& run)
      : run_(run),
        own_(std::make_unique<arith::Module>(arith::kStandardBuild)),
        residue_(std::make_unique<arith::Module>(arith::kStandardBuild)),
        work_(*own_),
        chain_(*residue_),
        tester_(*own_),
        pipeline_(run.board(), chain_),
        screen_(run, Op::kScreenText, Op::kScreenLine),
        out_(run, Op::kOutText, Op::kOutLine),
        reporter_(run) {
    stages_.reserve(run.options().jobs);
    work_.stage().SetPipeline(&pipeline_);
    work_.stage().SetReporter(&reporter_);
    own_->SetFatalHandler(&fatal_handler_);
    residue_->SetFatalHandler(&fatal_handler_);
  }

  void Loop();

 private:
  void Work(Item& item);

  Run& run_;
  ThrowingFatalHandler fatal_handler_;
  std::unique_ptr<arith::Module> own_, residue_;
  NumberWork work_;
  ResidueChain chain_;
  ValueTester tester_;
  StagePipeline pipeline_;
  LogSink screen_, out_;
  LogReporter reporter_;
  std::vector<StagePipeline*> stages_;  // the stages to help, in the order of help
  std::uint64_t passed_ = 0;            // number lines the own module's generator has moved for
};

void LogSink::Write(std::string_view text) { run_.Append(item_, text_, text); }
void LogSink::WriteLine() { run_.Append(item_, line_, {}); }

void LogReporter::Report(const std::string& line) {
  run_.EndWith(item_, line);
  throw ItemEnded{};
}

void ReaderLog::Text::Write(std::string_view text) { run_.Append(nullptr, text_, text); }
void ReaderLog::Text::WriteLine() { run_.Append(nullptr, line_, {}); }

void ReaderLog::Report(const std::string& line) {
  run_.EndWith(nullptr, line);
  throw ItemEnded{};
}

Item* Run::OpenText() {
  if (text_ == nullptr) {
    items_.push_back(std::make_unique<Item>());
    text_ = items_.back().get();
    text_->rank = ranks_++;
  }
  return text_;
}

void Run::CloseText() {
  if (text_ == nullptr) return;
  text_->complete = true;
  text_ = nullptr;
  written_.notify_one();
}

void Run::Append(Item* item, Op::Kind kind, std::string_view text) {
  std::unique_lock lock(board_.mutex);
  const bool reader = item == nullptr;
  if (reader) item = OpenText();
  // A worker's text joins the text before it on the same line: a relation line is one piece,
  // not one for each exponent. (A number's lines are far shorter than a text file's long-line
  // piece, so the file hands them over just as it would the pieces; the reader's pieces of a
  // long comment stay apart.)
  if (!reader && (kind == Op::kScreenText || kind == Op::kOutText) && !item->ops.empty() &&
      item->ops.back().kind == kind) {
    item->ops.back().text += text;
  } else {
    item->ops.push_back({kind, std::string(text)});
  }
  if (kind == Op::kScreenLine || kind == Op::kOutLine) written_.notify_one();
  // The reader keeps a bounded amount of comment and skip lines, over all its items: beyond
  // it, it waits for the writing to take them.
  if (!reader) return;
  item->held_bytes += text.size() + 2;
  held_text_ += text.size() + 2;
  if (held_text_ > kHeldTextBytes) {
    written_.notify_one();
    room_.wait(lock, [&] { return held_text_ <= kHeldTextBytes; });
  }
}

void Run::EndWith(Item* item, const std::string& line, Op::Kind kind) {
  std::unique_lock lock(board_.mutex);
  if (item == nullptr) item = OpenText();
  item->ops.push_back({kind, line});
  written_.notify_one();
}

Item* Run::TakeNumber() {
  for (const auto& item : items_) {
    if (item->number && !item->taken) {
      item->taken = true;
      return item.get();
    }
  }
  return nullptr;
}

void Run::NumberDone(Item& item) {
  item.complete = true;
  written_.notify_one();
}

void Run::MemoryRefused(Item& item) {
  std::lock_guard lock(board_.mutex);
  item.memory_refused = true;
}

void Run::Idle(std::unique_lock<std::mutex>& lock, std::uint64_t seen) {
  ++idle_;
  board_.Idle(lock, seen);
  --idle_;
}

void Run::Read() {
  // A refusal of memory ends the reading; the run ends with its report once everything read
  // before it is written.
  platform::RefusedMemoryThrows refusals;
  try {
    ReadList();
  } catch (const std::bad_alloc&) {
    input_.SetReporter(nullptr);
    std::unique_lock lock(board_.mutex);
    CloseText();
    read_refused_ = read_all_ = true;
    written_.notify_one();
  }
}

void Run::ReadList() {
  ReaderLog log(*this);
  input_.SetReporter(&log);
  const std::size_t read_ahead = ReadAheadNumbers(options_.jobs);
  try {
    ReadInputList(
        input_, log.sinks(),
        [&](std::size_t line_number, const std::string& line) {
          std::unique_lock lock(board_.mutex);
          const std::uint64_t index = numbers_read_++;
          if (!options_.lines.Contains(line_number)) return;
          CloseText();
          auto item = std::make_unique<Item>();
          item->number = true;
          item->line = line;
          item->passed_over = index;
          item->rank = ranks_++;
          items_.push_back(std::move(item));
          ++numbers_pending_;
          board_.Announce(1);
          room_.wait(lock, [&] { return numbers_pending_ < read_ahead; });
        },
        options_.lines);
  } catch (const ItemEnded&) {
  }
  // The log ends with this function; a failure of the close, once everything is written,
  // is reported at once, as the one-job run reports it.
  input_.SetReporter(nullptr);
  std::unique_lock lock(board_.mutex);
  CloseText();
  read_all_ = true;
  written_.notify_one();
}

void Run::Replay(const std::vector<Op>& ops) {
  for (const Op& op : ops) {
    switch (op.kind) {
      case Op::kScreenText:
        screen_.Write(op.text);
        break;
      case Op::kScreenLine:
        screen_.WriteLine();
        break;
      case Op::kOutText:
        out_.Write(op.text);
        break;
      case Op::kOutLine:
        out_.WriteLine();
        break;
      case Op::kReport:
        platform::EndWithReport(op.text);
      case Op::kFatal:
        arith::EndFatally(op.text.data(), op.text.size());
    }
  }
}

// The program's own thread: the logs, in input order. An interrupting signal ends the run from
// here, with the lines written so far: between two hand-overs of a log, or while it waits.
void Run::Write() {
  std::unique_lock lock(board_.mutex);
  const auto wait = [&] {
    written_.wait_for(lock, kInterruptLook);
    platform::EndIfInterrupted();
  };
  for (;;) {
    if (items_.empty()) {
      if (read_refused_) platform::EndWithRefusedMemory();
      if (read_all_) return;
      wait();
      continue;
    }
    Item& head = *items_.front();
    if (!head.ops.empty()) {
      std::vector<Op> ops;
      ops.swap(head.ops);
      held_text_ -= head.held_bytes;
      head.held_bytes = 0;
      room_.notify_one();  // a reader waiting for room goes on
      lock.unlock();
      Replay(ops);
      platform::EndIfInterrupted();
      lock.lock();
      continue;
    }
    if (head.complete) {
      // The read-ahead counts the numbers until they are written: those that end behind a
      // slow one are held with their logs, so they count until then.
      if (head.number) {
        --numbers_pending_;
        room_.notify_one();
      }
      const bool refused = head.memory_refused;
      items_.pop_front();
      if (refused) platform::EndWithRefusedMemory();
      // What the screen has shown of the item is on disk before the next one shows a line.
      out_.HandOverLines();
      screen_.HandOverLines();
      continue;
    }
    wait();
  }
}

bool Run::StartWorker() {
  // A worker whose memory or thread the host refuses is not started: the run goes on with
  // those it has, and asks for no more.
  platform::RefusedMemoryThrows refusals;
  try {
    workers_.reserve(workers_.size() + 1);
    threads_.reserve(threads_.size() + 1);
    auto worker = std::make_unique<Worker>(*this);
    void* headroom = std::malloc(kWorkerHeadroom);
    if (headroom == nullptr) throw std::bad_alloc();
    std::free(headroom);
    workers_.push_back(std::move(worker));
  } catch (const std::bad_alloc&) {
    worker_limit_ = workers_.size();
    return false;
  }
  Worker* worker = workers_.back().get();
  try {
    threads_.emplace_back([worker] {
      platform::RefusedMemoryThrows in_this_thread;
      worker->Loop();
    });
  } catch (const std::system_error&) {
    workers_.pop_back();
    worker_limit_ = workers_.size();
    return false;
  }
  return true;
}

void Run::WorkAppeared() {
  if (finished_ || idle_ > 0 || workers_.size() >= worker_limit_) return;
  // A thread the host refuses leaves the work to the workers started so far: there is one.
  StartWorker();
  board_.may_start = workers_.size() < worker_limit_;
}

int Run::Go() {
  platform::SizeThreads(kThreadStack);
  input_.Assign(kInputName);
  input_.Reset();
  out_.Assign(kOutputName);
  out_.Rewrite();
  board_.on_work = [this] { WorkAppeared(); };
  board_.may_start = options_.jobs > 1;
  std::thread reader;
  bool started = false;
  {
    std::lock_guard lock(board_.mutex);
    started = StartWorker();
  }
  if (started) {
    try {
      reader = std::thread([this] { Read(); });
    } catch (const std::system_error&) {
      started = false;
    }
  }
  if (!started) {
    // The host refuses the run its first threads, before anything is written: the run of one
    // job, from the start, writes what it writes.
    {
      std::lock_guard lock(board_.mutex);
      finished_ = true;
      board_.news.fetch_add(1);
      board_.work.notify_all();
    }
    for (std::thread& thread : threads_) thread.join();
    input_.Close();
    out_.Close();
    return RunFactor(arith::StandardModule(), options_.lines);
  }
  Write();
  {
    std::lock_guard lock(board_.mutex);
    finished_ = true;
    board_.news.fetch_add(1);
    board_.work.notify_all();
  }
  reader.join();
  // No worker starts once the run has finished, so the list of threads is complete.
  for (std::thread& thread : threads_) thread.join();
  input_.Close();
  out_.Close();
  screen_.Flush();
  platform::EndIfInterrupted();
  return 0;
}

void Worker::Loop() {
  std::unique_lock lock(run_.board().mutex);
  while (!run_.finished()) {
    const std::uint64_t seen = run_.board().news.load();
    if (Item* item = run_.TakeNumber()) {
      lock.unlock();
      Work(*item);
      lock.lock();
      run_.NumberDone(*item);
      continue;
    }
    // Nothing to take: help the stages in progress (the board holds a stage of each worker at
    // most, which the worker's list has room for).
    if (!HelpFurthestFirst(run_.board().stages, stages_, lock, tester_)) run_.Idle(lock, seen);
  }
}

void Worker::Work(Item& item) {
  screen_.Bind(&item);
  out_.Bind(&item);
  reporter_.Bind(&item);
  pipeline_.SetRank(item.rank);
  try {
    for (; passed_ < item.passed_over; ++passed_) work_.PassOver();
    work_.Number(item.line, {screen_, out_});
  } catch (const ItemEnded&) {
    // The failure is the item's last operation: the run ends when the writing reaches it.
  } catch (const FatalEnded& end) {
    run_.EndWith(&item, end.message, Op::kFatal);
  } catch (const std::bad_alloc&) {
    // The run ends with the report when the writing reaches the item's end.
    run_.MemoryRefused(item);
  }
  ++passed_;
}

}  // namespace

int RunFactorJobs(const RunOptions& options) {
  Run run(options);
  return run.Go();
}

}  // namespace factor
