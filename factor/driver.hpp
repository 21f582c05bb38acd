// The factoring program's driver: reads the input list "c:nsin.fil" line by line, screens
// each number (small prime factors up to 103, probable primality, perfect square), hands what
// is left to the factoring stage and reports every outcome on the screen and in
// "c:outfile.fil".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arith/arith.hpp"
#include "factor/expansion.hpp"
#include "platform/textfile.hpp"

namespace factor {

inline constexpr char kInputName[] = "c:nsin.fil";
inline constexpr char kOutputName[] = "c:outfile.fil";

// What the input format allows on a line that is not a comment.
struct LineCheck {
  enum Kind {
    kNumber,         // a number the program works on
    kBlank,          // nothing but blanks: skipped without a message
    kTooLong,        // 80 or more characters
    kNoDigit,        // no digit where the number should start
    kZero,           // the value 0
    kTooManyDigits,  // more than 49 significant digits
    kBadCharacter,   // a character of code 58 to 175 inside the digits
  };
  Kind kind = kNumber;
  unsigned char character = 0;  // for kBadCharacter
};

// Judges a number line from the characters kept of it, its first 80 (all of it when shorter),
// and `text_after_kept`: whether the line goes on beyond them with a character other than a
// blank. A line of nothing but blanks, however long, is kBlank; any other line of 80 or more
// characters is kTooLong.
LineCheck CheckNumberLine(std::string_view kept, bool text_after_kept = false);

// The position of a Ctrl-Z that ends the input list on a number line: one that follows the
// number (digits and commas, after leading blanks) or blanks alone, with nothing but blanks
// between; npos when there is none.
std::size_t EndMarkAfterNumber(std::string_view line);

// The one-line reason a line was skipped, naming it by its number in the input list.
std::string SkipMessage(std::size_t line_number, const LineCheck& check);

// Receives a number line of the input list: its line number and its kept characters (a
// Ctrl-Z after the number cut off).
using NumberLineHandler = std::function<void(std::size_t line_number, const std::string& line)>;

// The lines of the input list a run acts on, numbered from 1: all of them by default.
struct LineRange {
  std::size_t first = 1;
  std::size_t last = static_cast<std::size_t>(-1);
  bool Contains(std::size_t line_number) const {
    return line_number >= first && line_number <= last;
  }
};

// Reads the input list `input` to its end (or to a Ctrl-Z that ends it), as a run does: a
// comment line is copied whole to the output file, a blank line is passed over, a line the
// format excludes gets its skip message on the screen and in the output file, and every number
// line goes to `number`. With a range, the lines before it are read without a word to either
// sink (their number lines still go to `number`, which passes over them) and the list ends
// after its last line, so that the outputs of consecutive ranges, one after the other, are the
// outputs of the whole list.
void ReadInputList(platform::TextFile& input, Sinks sinks, const NumberLineHandler& number,
                   LineRange range = {});

// The steps of a number line on one module copy: the small factors, the six probable-prime
// requests, the square test, the factoring stage and the reports. Its storage is placed in the
// module's window, so a module serves one of these.
class NumberWork {
 public:
  explicit NumberWork(arith::Module& module);
  NumberWork(const NumberWork&) = delete;
  NumberWork& operator=(const NumberWork&) = delete;

  // Works on the number line `line` (its kept characters) and reports on `sinks`; returns the
  // outcome of the factoring stage when the number reached it.
  std::optional<FactorOutcome::Kind> Number(const std::string& line, Sinks sinks);
  // The six probable-prime requests of a number line, on the value 1: the generator moves on as
  // the number line would move it, and nothing is written.
  void PassOver();

  FactorStage& stage() { return stage_; }
  Calc& calc() { return calc_; }

 private:
  struct Storage;
  Calc calc_;
  Storage& s_;
  FactorStage stage_;
  NumRef small_primes_;
};

// How a run goes: the number of jobs (1: one module doing every request in order) and the
// lines it acts on.
struct RunOptions {
  unsigned jobs = 1;
  LineRange lines;
};

// Runs the program with one job on the given module copy; returns the exit status of a normal
// end. A failed file operation ends the process with the run-time error report.
int RunFactor(arith::Module& module, LineRange lines = {});

// A bound on a run's work, for tests that must end every input quickly. The default bounds
// nothing.
struct RunBound {
  // The continued-fraction steps the factoring stage may take on one number; 0: no bound. A
  // number that reaches the bound gets no answer, and the run goes on with the next line.
  std::uint64_t expansion_steps = 0;
  // When given, receives the line number of every number that reached the bound.
  std::vector<std::size_t>* stopped = nullptr;
};

// As RunFactor, with a driver of its own that ends with the call: its storage is placed in the
// module's window, so a module serves one such run.
int RunFactorBounded(arith::Module& module, const RunBound& bound);

}  // namespace factor
