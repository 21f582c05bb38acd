// Fuzz target: the factoring program's prime list, in-process. The input is the list
// "c:primes.fil"; the factor base for a fixed N is chosen from it (FactorBase::Choose, the
// multipliers 1 to 10 and the rebuild for the best) on a fresh module copy.
//
// Checked against a model worked out from the bytes and GMP alone: the list's reading (blanks,
// tabs and line ends before a value, a sign, the rest of its line skipped, a Ctrl-Z that ends
// the list) and its refusals, each with the exact run-time error report; for a list the
// program takes, the multiplier, the entries, kN and the base line on the screen.
#include <gmpxx.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arith/arith.hpp"
#include "factor/factor_base.hpp"
#include "factor/helpers.hpp"
#include "platform/runtime_error.hpp"
#include "platform/textfile.hpp"
#include "tests/fuzz/factor_support.hpp"
#include "tests/fuzz/seam.hpp"

namespace {

constexpr char kTarget[] = "factor_primelist";
// Both factors lie above 65535, the highest value a list may hold, so a prime from the list
// divides kN only when it divides k.
constexpr char kN[] = "998244359987710471";  // 998244353 x 1000000007
constexpr int kMaxBase = factor::kMaxBase;

// Thrown at the first fault the model meets, with the full text that the program's report must
// equal byte for byte.
struct Refusal {
  std::string report;
};

std::string Report(const std::string& operation, int code, const std::string& text) {
  return "factor: run-time error: " + operation + " \"" + factor::kPrimeListName + "\": " + text +
         " [error " + std::to_string(code) + "]\n";
}

// The prime list as the program reads it, one Build at a time.
class ListModel {
 public:
  explicit ListModel(const std::string& bytes) : bytes_(bytes) {}

  // The entries Build keeps for kN (position 0 unused), or the refusal.
  std::vector<long> Build(const mpz_class& kn) {
    // Build runs up to eleven times on one model, so each call starts over at the first byte.
    at_ = 0;
    line_start_ = true;
    ended_ = false;
    lines_ = 0;
    std::vector<long> entries(1);
    long previous = 0;
    // The test at the bottom, which the continue reaches too, calls SeekEof first, so blank lines
    // ahead of the next value are counted before ReadPrime names its line. At kMaxBase entries the
    // reading stops and later values are not judged.
    do {
      const long p = ReadPrime(previous);
      previous = p;
      if (entries.size() == 1) {
        entries.push_back(p);
        continue;
      }
      // Euler's criterion: kN to the power (p - 1) / 2 mod p is 1 for a square mod p, 0 when p
      // divides kN, and p - 1 otherwise. With k = 1 and p = 7, kN leaves 6 and 6^3 = 216 leaves 6
      // again, so 7 is left out; for p = 5 the result is 1, so 5 is kept.
      mpz_class residue = kn % p;
      mpz_powm_ui(residue.get_mpz_t(), residue.get_mpz_t(), static_cast<unsigned long>(p - 1) / 2,
                  mpz_class(p).get_mpz_t());
      if (residue <= 1) entries.push_back(p);
    } while (!SeekEof() && static_cast<int>(entries.size()) <= kMaxBase);
    return entries;
  }

 private:
  // Gives the next byte without taking it, or -1 at the end. A Ctrl-Z ends the list here only as
  // the first byte of a line; elsewhere it comes back as 26 and the caller decides.
  int Peek() {
    if (ended_ || at_ >= bytes_.size()) return -1;
    const int c = static_cast<unsigned char>(bytes_[at_]);
    if (c == 26 && line_start_) {
      ended_ = true;
      return -1;
    }
    return c;
  }
  void Get() {
    line_start_ = bytes_[at_] == '\n';
    if (line_start_) ++lines_;
    ++at_;
  }
  static bool Space(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  bool SeekEof() {
    for (int c = Peek(); c >= 0; c = Peek()) {
      if (c == 26) {
        ended_ = true;
        return true;
      }
      if (!Space(c)) return false;
      Get();
    }
    return true;
  }
  long ReadInteger() {
    int c = Peek();
    for (; Space(c); c = Peek()) Get();
    bool negative = false;
    if (c == '+' || c == '-') {
      negative = c == '-';
      Get();
      c = Peek();
    }
    const Refusal invalid{Report("read an integer from", EINVAL, "invalid numeric format")};
    if (c < '0' || c > '9') throw invalid;
    // The value in a wide type, so that the model's own sum cannot overflow.
    mpz_class value = 0;
    for (; c >= '0' && c <= '9'; c = Peek()) {
      // Tested before the next digit is added, so the result fits a long. With a 64-bit long,
      // 922337203685477571 may still take a digit and gives at most 9223372036854775719.
      if (value > std::numeric_limits<long>::max() / 10 - 9) {
        throw Refusal{Report("read an integer from", ERANGE, "integer too large")};
      }
      value = value * 10 + (c - '0');
      Get();
    }
    // White space, a Ctrl-Z or the end of the list must close the number: 7x is refused, while 7 x
    // gives 7. A Ctrl-Z after blanks alone then ends the list; one behind other text is skipped
    // with it.
    if (c >= 0 && !Space(c) && c != 26) throw invalid;
    for (; c == ' ' || c == '\t'; c = Peek()) Get();
    if (c == 26) {
      ended_ = true;
    } else {
      for (c = Peek(); c >= 0 && c != '\n'; c = Peek()) Get();
      if (c == '\n') Get();
    }
    return (negative ? -value : value).get_si();
  }
  long ReadPrime(long previous) {
    if (previous == 0 && SeekEof()) {
      throw Refusal{Report("read a prime from", EDOM, "the list holds no prime")};
    }
    const std::string line = "line " + std::to_string(lines_ + 1) + ": ";
    const long value = ReadInteger();
    // The order of the checks settles which report a value with several faults gets: 70000 after 7
    // is too large and not prime, and is reported for its size. A previous of 0 marks the first
    // value, which is checked for its range but not for primality.
    if (previous == 0 && value < 2) {
      throw Refusal{Report("read a prime from", EDOM,
                           line + "the list starts with " + std::to_string(value) + ", below 2")};
    }
    if (previous != 0 && value <= previous) {
      throw Refusal{Report("read a prime from", EDOM,
                           line + std::to_string(value) + " is not greater than " +
                               std::to_string(previous) + " before it")};
    }
    if (value > 65535) {
      throw Refusal{
          Report("read a prime from", ERANGE, line + std::to_string(value) + " is above 65535")};
    }
    if (previous != 0 && mpz_probab_prime_p(mpz_class(value).get_mpz_t(), 30) == 0) {
      throw Refusal{
          Report("read a prime from", EDOM, line + std::to_string(value) + " is not prime")};
    }
    return value;
  }

  const std::string& bytes_;
  std::size_t at_ = 0;
  bool line_start_ = true;
  bool ended_ = false;
  std::size_t lines_ = 0;
};

struct Choice {
  unsigned k = 1;
  std::vector<long> entries;  // position 0 unused
  std::string screen;         // the base line
};

// The multiplier with the smallest tenth entry wins. A tie keeps the lower k, a base with fewer
// than ten entries cannot win, and k stays 1 when no tenth entry is below 999. A refusal can come
// from a later k: one that rejects more primes reads further down the list before its base is
// full.
Choice ModelChoose(const std::string& bytes, const mpz_class& n) {
  ListModel list(bytes);
  long best_value = 999;
  unsigned best_k = 1;
  for (unsigned k = 1; k <= 10; ++k) {
    const std::vector<long> entries = list.Build(k * n);
    if (entries.size() >= 11 && entries[10] < best_value) {
      best_value = entries[10];
      best_k = k;
    }
  }
  Choice choice{best_k, list.Build(best_k * n), {}};
  char field[16];
  for (std::size_t j = 1; j < choice.entries.size(); ++j) {
    // Entries reach 65535 at most, so five columns hold each one. The entries 2, 3 and 5 give
    // three fields of four blanks and a digit, with m shown as 3.
    std::snprintf(field, sizeof field, "%5ld", choice.entries[j]);
    choice.screen += field;
  }
  std::snprintf(field, sizeof field, "%2u", best_k);
  choice.screen += std::string("  Running with k= ") + field;
  std::snprintf(field, sizeof field, "%3zu", choice.entries.size() - 1);
  choice.screen += std::string(", m= ") + field + "\r\n";
  return choice;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::InScratchFolder scratch;
  platform::SetProgramName("factor");
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  fuzz::WriteFile(platform::HostPath(factor::kPrimeListName), bytes);
  const mpz_class n(kN, 10);

  std::optional<Refusal> expected_refusal;
  Choice expected;
  try {
    expected = ModelChoose(bytes, n);
  } catch (const Refusal& refusal) {
    expected_refusal = refusal;
  }

  const auto module = std::make_unique<arith::Module>(arith::kStandardBuild);
  factor::Calc calc(*module);
  factor::Buffer& n_buffer = module->Allocate<factor::Buffer>();
  const std::string n_text = std::string(kN) + " ";
  char* text = module->Allocate<std::array<char, 32>>().data();
  n_text.copy(text, n_text.size());
  const factor::NumRef n_ref = calc.Cond(n_buffer, module->Far(text));
  factor::FactorBase base(calc);
  std::optional<std::string> report;
  factor::FileSink screen(platform::Console());
  // RunToTheEnd would fail the target on a run-time error report, which is a right outcome here
  // when the model refuses the list too.
  fuzz::ArmCapture();
  try {
    base.Choose(n_ref, screen);
    platform::Console().Flush();
  } catch (const fuzz::FatalEnd& end) {
    fuzz::Fail(kTarget, "the module ended the process, status " + std::to_string(end.status),
               fuzz::CapturedText());
  } catch (const fuzz::RuntimeReport& refusal) {
    report = refusal.text;
  }
  fuzz::DisarmCapture();
  const std::string shown = fuzz::CapturedText();

  if (expected_refusal) {
    if (!report) fuzz::Fail(kTarget, "a list to refuse was taken", expected_refusal->report);
    if (*report != expected_refusal->report) {
      fuzz::Fail(kTarget, "the wrong report",
                 "expected: " + expected_refusal->report + "got:      " + *report);
    }
    if (!shown.empty()) fuzz::Fail(kTarget, "screen output before the report", shown);
    return 0;
  }
  if (report) fuzz::Fail(kTarget, "a list to take was refused", *report);
  std::string detail = "expected: " + expected.screen + "got:      " + shown;
  if (shown != expected.screen) fuzz::Fail(kTarget, "the wrong base line", detail);
  // Position 0 of the model's entries is unused, hence the 1 added to the count. Equal counts also
  // keep the loop below inside the model's entries.
  if (base.k() != expected.k || base.count() + 1 != static_cast<int>(expected.entries.size())) {
    fuzz::Fail(kTarget, "the wrong multiplier or count", detail);
  }
  for (int j = 1; j <= base.count(); ++j) {
    if (base.entry(j) != expected.entries[static_cast<std::size_t>(j)]) {
      fuzz::Fail(kTarget, "the wrong entry " + std::to_string(j), detail);
    }
  }
  if (calc.Digits(base.kn()) != mpz_class(expected.k * n).get_str()) {
    fuzz::Fail(kTarget, "kN is wrong", calc.Digits(base.kn()));
  }
  return 0;
}
