// Fuzz target: the factoring program's whole run, in-process and bounded, on a fresh module
// copy per input. Byte 0 of the input gives the length of the prime list "c:primes.fil": the
// first 1 + (byte 0 mod 62) primes below 300; the rest is the input list "c:nsin.fil". The
// expansion takes at most kSteps steps per number, so every input ends quickly; a number that
// reaches the bound gets no answer and the run goes on. An input list of more than kNumbers
// number lines is passed over (the reading of long lists is factor_lines' part), so that every
// input is small.
//
// The output file is read back against a model of the input list: every comment copied, every
// skipped line reported, and every number answered with well-formed lines whose arithmetic
// holds (small factors divide it, a factor g divides N with 1 < g < N, a square root squares
// to it, a prime is never split), except a number that reached the bound, which must be
// composite and not a square. The screen's lines all end with CR LF.
#include <gmpxx.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "arith/arith.hpp"
#include "factor/driver.hpp"
#include "factor/factor_base.hpp"
#include "platform/runtime_error.hpp"
#include "platform/textfile.hpp"
#include "tests/fuzz/factor_support.hpp"
#include "tests/fuzz/seam.hpp"

namespace {

constexpr char kTarget[] = "factor_driver";
constexpr std::uint64_t kSteps = 300;
constexpr std::size_t kNumbers = 8;

std::string PrimeList(int count) {
  std::string text;
  for (int n = 2; count > 0; ++n) {
    bool prime = true;
    for (int d = 2; d * d <= n; ++d) prime = prime && n % d != 0;
    if (prime) {
      text += std::to_string(n) + "\r\n";
      --count;
    }
  }
  return text;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A decimal number as the program writes one: digits, no leading zero.
bool IsDecimal(const std::string& text, mpz_class& value) {
  if (text.empty() || text.size() > 60 || (text[0] == '0' && text.size() > 1)) return false;
  if (text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = mpz_class(text, 10);
  return true;
}

bool IsPrime(const mpz_class& n) { return mpz_probab_prime_p(n.get_mpz_t(), 30) != 0; }
bool IsSquare(const mpz_class& n) { return mpz_perfect_square_p(n.get_mpz_t()) != 0; }

class OutputCheck {
 public:
  OutputCheck(const std::vector<std::string>& out, const std::vector<std::size_t>& stopped,
              std::string dump)
      : out_(out), stopped_(stopped), dump_(std::move(dump)) {}

  void Check(const std::vector<fuzz::ListLine>& lines) {
    for (const fuzz::ListLine& line : lines) {
      where_ = "line " + std::to_string(line.line_number) + ": ";
      if (line.kind != fuzz::ListLine::kNumber) {
        if (Next("a copied or skipped line") != line.text) Fail("not copied or reported");
        continue;
      }
      Number(line);
    }
    if (at_ != out_.size()) Fail("output lines beyond the answers");
  }

 private:
  [[noreturn]] void Fail(const std::string& what) { fuzz::Fail(kTarget, where_ + what, dump_); }

  const std::string& Next(const std::string& what) {
    if (at_ >= out_.size()) Fail("the output file ends where " + what + " should follow");
    return out_[at_++];
  }
  bool NextStartsWith(const std::string& prefix) const {
    return at_ < out_.size() && StartsWith(out_[at_], prefix);
  }
  void BlankLine() {
    if (Next("a blank line") != " ") Fail("no blank line after the answer");
  }

  void Number(const fuzz::ListLine& line) {
    mpz_class n = line.value;
    std::string echo = line.text + " ";
    mpz_class a, b;
    while (NextStartsWith(echo + "small factors: ")) {
      const std::string got = Next("small factors");
      const std::string reduced = Next("the reduced number");
      if (!IsDecimal(got.substr(echo.size() + 15), a) ||
          !StartsWith(reduced, "New n to factor: ") || !IsDecimal(reduced.substr(17), b) ||
          a <= 1 || n % a != 0 || b != n / a) {
        Fail("wrong small-factor lines");
      }
      n = b;
      echo = b.get_str() + " ";
    }
    if (std::find(stopped_.begin(), stopped_.end(), line.line_number) != stopped_.end()) {
      if (IsPrime(n) || IsSquare(n)) Fail("a prime or a square reached the step bound");
      return;
    }
    const std::string got = Next("an answer");
    if (got == echo + "is prime: cannot factor it.") {
      BlankLine();
      return;
    }
    if (IsPrime(n)) Fail("a prime not reported prime: " + got);
    const std::string square = echo + " is square of ";
    const std::string halted = "--factoring halted.";
    if (StartsWith(got, square) && EndsWith(got, halted)) {
      const std::string root =
          got.substr(square.size(), got.size() - square.size() - halted.size());
      if (!IsDecimal(root, a) || a * a != n) Fail("wrong square answer");
      BlankLine();
      return;
    }
    if (got == "Continued fraction cycled -- factoring failed for: " + echo ||
        got == "Over 5m glitches -- giving up for: " + echo) {
      return;
    }
    const std::size_t x = got.find('x', echo.size());
    if (!StartsWith(got, echo) || x == std::string::npos ||
        !IsDecimal(got.substr(echo.size(), x - echo.size()), a) ||
        !IsDecimal(got.substr(x + 1), b) || a <= 1 || b <= 1 || a * b != n) {
      Fail("wrong answer \"" + got + "\"");
    }
    BlankLine();
  }

  const std::vector<std::string>& out_;
  const std::vector<std::size_t>& stopped_;
  std::string dump_;
  std::string where_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const fuzz::InScratchFolder scratch;
  platform::SetProgramName("factor");
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::vector<fuzz::ListLine> model = fuzz::ModelInputList(input);
  const auto numbers = std::count_if(model.begin(), model.end(), [](const fuzz::ListLine& line) {
    return line.kind == fuzz::ListLine::kNumber;
  });
  if (static_cast<std::size_t>(numbers) > kNumbers) return -1;  // not kept in the corpus
  fuzz::WriteFile(platform::HostPath(factor::kPrimeListName), PrimeList(1 + data[0] % 62));
  fuzz::WriteFile(platform::HostPath(factor::kInputName), input);

  const auto module = std::make_unique<arith::Module>(arith::kStandardBuild);
  std::vector<std::size_t> stopped;
  fuzz::RunToTheEnd(kTarget, [&] {
    if (factor::RunFactorBounded(*module, {kSteps, &stopped}) != 0) {
      fuzz::Fail(kTarget, "exit status not 0", fuzz::CapturedText());
    }
  });

  const std::string screen = fuzz::CapturedText();
  const std::string out = fuzz::ReadFile(platform::HostPath(factor::kOutputName));
  const std::string dump = "output file:\n" + out + "\nscreen:\n" + screen.substr(0, 4000);
  std::vector<std::string> lines;
  if (!fuzz::SplitLines(screen, lines)) fuzz::Fail(kTarget, "a screen line without CR LF", dump);
  if (!fuzz::SplitLines(out, lines)) fuzz::Fail(kTarget, "an output line without CR LF", dump);
  OutputCheck(lines, stopped, dump).Check(model);
  return 0;
}
