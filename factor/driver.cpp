#include "factor/driver.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>

#include "factor/expansion.hpp"
#include "factor/helpers.hpp"
#include "platform/interrupt.hpp"
#include "platform/textfile.hpp"

namespace factor {
namespace {

constexpr std::size_t kLineLimit = 80;    // a number line holds at most 79 characters
constexpr std::size_t kCopyPiece = 4096;  // the rest of a comment line is copied in pieces
constexpr char kEndMark = 26;             // Ctrl-Z
constexpr int kMaxDigits = 49;
constexpr int kPrimalityTrials = 6;

// The product of the 27 primes from 2 to 103, most significant word first.
constexpr std::array<std::uint16_t, 9> kSmallPrimeProduct = {0x0046, 0x7C2C, 0xFC09, 0x81C1, 0x216B,
                                                             0x2C90, 0x4305, 0x5A71, 0x3832};

class Driver {
 public:
  explicit Driver(arith::Module& module) : work_(module) {}

  int Run(LineRange lines) {
    input_.Assign(kInputName);
    input_.Reset();
    out_.Assign(kOutputName);
    out_.Rewrite();
    FileSink screen(screen_);
    FileSink out(out_);
    ReadInputList(
        input_, {screen, out},
        [&](std::size_t line_number, const std::string& line) {
          // The lines before this number (comments, skip reports) are on disk before the screen
          // shows its first line, and its own lines once it is answered.
          HandOverLines();
          platform::EndIfInterrupted();
          if (!lines.Contains(line_number)) {
            work_.PassOver();
            return;
          }
          const auto outcome = work_.Number(line, {screen, out});
          if (outcome == FactorOutcome::kStopped && bound_.stopped != nullptr) {
            bound_.stopped->push_back(line_number);
          }
          HandOverLines();
          platform::EndIfInterrupted();
        },
        lines);
    input_.Close();
    out_.Close();
    screen_.Flush();
    platform::EndIfInterrupted();
    return 0;
  }

  void Bound(const RunBound& bound) {
    bound_ = bound;
    work_.stage().SetStepLimit(bound.expansion_steps);
  }

 private:
  void HandOverLines() {
    out_.HandOverLines();
    screen_.HandOverLines();
  }

  NumberWork work_;
  platform::TextFile input_;
  platform::TextFile out_;
  platform::TextFile& screen_ = platform::Console();
  RunBound bound_;
};

// Reads the rest of the current input line, in pieces, and its line end: true when it holds
// a character other than a blank.
bool RestHoldsText(platform::TextFile& input) {
  std::string piece;
  for (bool ended = false; !ended;) {
    ended = input.ReadLinePiece(piece, kCopyPiece);
    if (piece.find_first_not_of(' ') != std::string::npos) {
      if (!ended) input.SkipLine();
      return true;
    }
  }
  return false;
}

}  // namespace

struct NumberWork::Storage {
  char line_text[kLineLimit + 2];  // the number line and the blank that ends its number
  Buffer n;
  Buffer small_primes;
  Buffer gcd_n;  // the copies that NumGcd overwrites
  Buffer gcd_primes;
  Buffer n_copy;  // the dividend of N div g
  Buffer cofactor;
  Buffer root_copy;
  Buffer one;  // the value the probable-prime requests of a passed-over line are made on
};

NumberWork::NumberWork(arith::Module& module)
    : calc_(module), s_(module.Allocate<Storage>()), stage_(calc_) {
  small_primes_ = {module.Far(&s_.small_primes.element[kWords - 1 - kSmallPrimeProduct.size()]),
                   static_cast<std::uint16_t>(kSmallPrimeProduct.size())};
  s_.small_primes[kWords - 1 - kSmallPrimeProduct.size()] = 0;
  for (std::size_t i = 0; i < kSmallPrimeProduct.size(); ++i) {
    s_.small_primes[kWords - kSmallPrimeProduct.size() + i] = kSmallPrimeProduct[i];
  }
}

void NumberWork::PassOver() {
  for (int trial = 0; trial < kPrimalityTrials; ++trial) calc_.Prob(calc_.Set(s_.one, 1));
}

std::optional<FactorOutcome::Kind> NumberWork::Number(const std::string& line, Sinks sinks) {
  const auto write = [](Sink& sink, std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts) sink.Write(part);
    sink.WriteLine();
  };
  std::string line_text = line + " ";
  for (std::size_t i = 0; i < line_text.size(); ++i) s_.line_text[i] = line_text[i];
  NumRef n = calc_.Cond(s_.n, calc_.module().Far(&s_.line_text[0]));

  // Each pass divides out every prime up to 103 that still divides N, once.
  for (;;) {
    NumRef g = calc_.Copy(s_.gcd_n, n);
    calc_.NumGcd(g, calc_.Copy(s_.gcd_primes, small_primes_));
    if (calc_.IsAtMostOne(g)) break;
    n = calc_.Copy(s_.n, calc_.Divi(n, g).quotient);
    const std::string g_digits = calc_.Digits(g);
    write(sinks.screen, {line_text, "Small factor(s) found; value or product: ", g_digits});
    write(sinks.out, {line_text, "small factors: ", g_digits});
    const std::string n_digits = calc_.Digits(n);
    WriteLineTo({&sinks.screen, &sinks.out}, {"New n to factor: ", n_digits});
    line_text = n_digits + " ";
  }

  char status = 'P';
  for (int trial = 0; trial < kPrimalityTrials; ++trial) {
    if (calc_.Prob(n) == 'C') status = 'C';
  }
  if (status == 'P') {
    WriteLineTo({&sinks.screen, &sinks.out}, {line_text, "is prime: cannot factor it."});
    write(sinks.out, {" "});
    return std::nullopt;
  }

  stage_.InitExpansion(n);
  if (calc_.IsZero(stage_.v_prev())) {
    const std::string root = calc_.Digits(stage_.root());
    write(sinks.screen, {line_text, "is square of ", root, "--factoring halted."});
    write(sinks.out, {line_text, " is square of ", root, "--factoring halted."});
    write(sinks.out, {" "});
    return std::nullopt;
  }

  const FactorOutcome outcome = stage_.Run(n, line_text, sinks);
  if (outcome.kind != FactorOutcome::kFound) return outcome.kind;
  const NumRef g = outcome.factor;
  const NumRef h = calc_.Copy(s_.cofactor, calc_.Divi(calc_.Copy(s_.n_copy, n), g).quotient);
  const std::string g_digits = calc_.Digits(g);
  const std::string h_digits = calc_.Digits(h);
  write(sinks.out, {line_text, g_digits, "x", h_digits});
  write(sinks.out, {" "});
  write(sinks.screen, {line_text, g_digits, "x", h_digits});
  return outcome.kind;
}

void ReadInputList(platform::TextFile& input, Sinks sinks, const NumberLineHandler& number,
                   LineRange range) {
  std::size_t line_number = 0;
  std::string line;
  bool at_end_mark = false;
  while (!at_end_mark && line_number < range.last && !input.Eof()) {
    const bool line_ended = input.ReadLinePiece(line, kLineLimit);
    ++line_number;
    const bool acted_on = range.Contains(line_number);
    if (!line.empty() && line[0] == '*') {
      // A comment is copied whole, piece by piece as it is read, whatever its length.
      if (acted_on) sinks.out.Write(line);
      for (bool ended = line_ended; !ended;) {
        ended = input.ReadLinePiece(line, kCopyPiece);
        if (acted_on) sinks.out.Write(line);
      }
      if (acted_on) sinks.out.WriteLine();
      continue;
    }
    // Only the first 80 characters are kept. A line that is blank so far is read on: it is a
    // blank line only when the rest of it is blank too.
    bool text_after_kept = false;
    if (!line_ended) {
      if (line.find_first_not_of(' ') == std::string::npos) {
        text_after_kept = RestHoldsText(input);
      } else {
        input.SkipLine();
      }
    }
    // A Ctrl-Z after the number is the end of the list.
    if (const std::size_t mark = EndMarkAfterNumber(line); mark != std::string::npos) {
      line.resize(mark);
      at_end_mark = true;
    }
    const LineCheck check = CheckNumberLine(line, text_after_kept);
    if (check.kind == LineCheck::kBlank) continue;
    if (check.kind != LineCheck::kNumber) {
      if (acted_on) WriteLineTo({&sinks.screen, &sinks.out}, {SkipMessage(line_number, check)});
      continue;
    }
    number(line_number, line);
  }
}

std::size_t EndMarkAfterNumber(std::string_view line) {
  std::size_t i = line.find_first_not_of(' ');
  if (i != std::string_view::npos && line[i] >= '0' && line[i] <= '9') {
    while (i < line.size() && ((line[i] >= '0' && line[i] <= '9') || line[i] == ',')) ++i;
    while (i < line.size() && line[i] == ' ') ++i;
  }
  return i < line.size() && line[i] == kEndMark ? i : std::string_view::npos;
}

LineCheck CheckNumberLine(std::string_view kept, bool text_after_kept) {
  std::size_t i = 0;
  while (i < kept.size() && kept[i] == ' ') ++i;
  if (i == kept.size() && !text_after_kept) return {LineCheck::kBlank};
  if (kept.size() >= kLineLimit || text_after_kept) return {LineCheck::kTooLong};
  const auto code = [&](std::size_t at) { return static_cast<unsigned char>(kept[at]); };
  if (code(i) < '0' || code(i) > '9') return {LineCheck::kNoDigit};
  // The number runs over digits and commas up to the first character below the digit zero
  // (or of code 176 and above); the blank appended to every line ends it at the latest.
  int significant = 0;
  for (; i < kept.size(); ++i) {
    const unsigned char c = code(i);
    if (c == ',') continue;
    if (c < '0' || c >= 176) break;
    if (c > '9') return {LineCheck::kBadCharacter, c};
    if (significant > 0 || c != '0') ++significant;
  }
  if (significant == 0) return {LineCheck::kZero};
  if (significant > kMaxDigits) return {LineCheck::kTooManyDigits};
  return {LineCheck::kNumber};
}

std::string SkipMessage(std::size_t line_number, const LineCheck& check) {
  std::string reason;
  switch (check.kind) {
    case LineCheck::kTooLong:
      reason = "the line has 80 or more characters";
      break;
    case LineCheck::kNoDigit:
      reason = "no digit where the number should start";
      break;
    case LineCheck::kZero:
      reason = "the value is 0";
      break;
    case LineCheck::kTooManyDigits:
      reason = "the number has more than 49 digits";
      break;
    case LineCheck::kBadCharacter:
      reason = "character of code " + std::to_string(check.character);
      if (check.character < 127)
        reason += std::string(" (") + static_cast<char>(check.character) + ")";
      reason += " inside the number";
      break;
    case LineCheck::kNumber:
    case LineCheck::kBlank:
      break;
  }
  return "Line " + std::to_string(line_number) + " of " + kInputName + " skipped: " + reason + ".";
}

int RunFactor(arith::Module& module, LineRange lines) {
  // Static storage, as the program's own: the window storage and the row store last for the
  // whole run.
  static Driver driver(module);
  return driver.Run(lines);
}

int RunFactorBounded(arith::Module& module, const RunBound& bound) {
  Driver driver(module);
  driver.Bound(bound);
  return driver.Run({});
}

}  // namespace factor
