// factor with GMP: the program's whole method on mpz numbers, writing the program's screen and
// "outfile.fil" byte for byte. Reads "nsin.fil" and "primes.fil" from the current folder.
//
// Per input line: comments to the output file; lines the format excludes reported as skipped;
// small factors removed by gcd with the product of the primes up to 103, pass by pass; six
// probable-prime trials (the module's generator of bases, which runs on from number to number);
// the perfect-square test; then the continued-fraction stage: the multiplier k of 1 to 10 whose
// base reaches its 10th prime soonest, a base of up to 114 primes of the prime list passing
// Euler's criterion for kN (the list re-read for every k, as the program does; the power by
// mpz_powm_ui, or, built as factor_gmp_powermod, by PowerMod on one-word values, reduced only
// once a product reaches 15 words, as the program must compute it), the expansion
// of sqrt(kN), trial division of each V over the base (mpz_divisible_ui_p, every prime tried),
// the relation lines, and the elimination modulo 2 against a triangular store of rows, with the
// same reductions of X and Y.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bench/programs/gmp_forms.hpp"

namespace {

using gmpform::LineSink;

constexpr char kInputName[] = "c:nsin.fil";  // as the messages name it
constexpr char kInputPath[] = "nsin.fil";
constexpr char kPrimeListPath[] = "primes.fil";
constexpr char kOutputPath[] = "outfile.fil";
constexpr std::size_t kLineLimit = 80;
constexpr int kMaxDigits = 49;
constexpr int kPrimalityTrials = 6;
constexpr int kMaxBase = 114;
constexpr int kPositions = kMaxBase + 1;  // the sign and the base primes
constexpr std::size_t kReduceWords = 15;  // running products are reduced from this length on
// How the factor base's residue test raises kN mod p to (p - 1)/2 modulo p: by PowerMod on
// one-word values, as the program must, or by mpz_powm_ui, as a GMP user would.
#if defined(FACTOR_BASE_BY_POWERMOD)
constexpr bool kBaseByPowerMod = true;
#else
constexpr bool kBaseByPowerMod = false;
#endif

using Exponents = std::array<std::int32_t, kPositions>;

// --- The input list --------------------------------------------------------------------------

struct LineCheck {
  enum Kind { kNumber, kBlank, kTooLong, kNoDigit, kZero, kTooManyDigits, kBadCharacter };
  Kind kind = kNumber;
  unsigned char character = 0;
};

LineCheck CheckNumberLine(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  if (i == line.size()) return {LineCheck::kBlank};
  if (line.size() >= kLineLimit) return {LineCheck::kTooLong};
  const auto code = [&](std::size_t at) { return static_cast<unsigned char>(line[at]); };
  if (code(i) < '0' || code(i) > '9') return {LineCheck::kNoDigit};
  int significant = 0;
  for (; i < line.size(); ++i) {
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

// The number of a checked line: blanks, then digits, commas ignored, up to the first character
// below the digit zero.
mpz_class ParseNumber(std::string_view line) {
  std::string digits;
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  for (; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == ',') continue;
    if (c < '0' || c > '9') break;
    digits.push_back(static_cast<char>(c));
  }
  return mpz_class(digits, 10);
}

// --- The prime list, read as the program reads it: the first integer of each line ------------

class PrimeList {
 public:
  PrimeList() : text_(gmpform::ReadFile(kPrimeListPath)) {}

  std::uint16_t Next() {
    SkipSpace();
    bool negative = false;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
      negative = text_[pos_] == '-';
      ++pos_;
    }
    if (pos_ == text_.size() || text_[pos_] < '0' || text_[pos_] > '9')
      Bad("invalid numeric format");
    long value = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      if (value > 100000) Bad("integer too large");
      value = value * 10 + (text_[pos_++] - '0');
    }
    if (pos_ < text_.size() && !IsSpace(text_[pos_])) Bad("invalid numeric format");
    while (pos_ < text_.size() && text_[pos_++] != '\n') {
    }
    if (negative) value = -value;
    if (value < 2 || value > 65535) Bad("not a prime from 2 to 65535");
    return static_cast<std::uint16_t>(value);
  }

  // True when nothing but blanks, tabs and line ends remains.
  bool SeekEof() {
    SkipSpace();
    return pos_ == text_.size();
  }

 private:
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  void SkipSpace() {
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
  }
  [[noreturn]] void Bad(const char* what) {
    std::fprintf(stderr, "read a prime from %s: %s\n", kPrimeListPath, what);
    std::exit(2);
  }

  std::string text_;
  std::size_t pos_ = 0;
};

// --- The helpers ------------------------------------------------------------------------------

// R^E mod m by right-to-left square and multiply, reducing a running value only once it has
// 15 or more words, and once at the end.
mpz_class PowerMod(mpz_class r, mpz_class e, const mpz_class& m) {
  mpz_class s = r;
  r = 1;
  while (e != 0) {
    if (mpz_odd_p(e.get_mpz_t())) {
      r *= s;
      if (gmpform::Words16(r) >= kReduceWords) r %= m;
    }
    s *= s;
    if (gmpform::Words16(s) >= kReduceWords) s %= m;
    e >>= 1;
  }
  return r % m;
}

// --- Factor base and multiplier ---------------------------------------------------------------

class FactorBase {
 public:
  // kN := k N; the first value of the list untested, then every p with
  // (kN mod p)^((p - 1)/2) mod p at most 1, until the list ends or 114 entries are held.
  // Returns the number of entries plus one.
  int Build(const mpz_class& n, unsigned k) {
    kn_ = n * k;
    PrimeList list;
    int c = 1;
    do {
      const std::uint16_t p = list.Next();
      entries_[static_cast<std::size_t>(c)] = p;
      if (c == 1) {
        c = 2;
        continue;
      }
      residue_ = static_cast<unsigned long>(mpz_fdiv_ui(kn_.get_mpz_t(), p));
      if constexpr (kBaseByPowerMod) {
        residue_ = PowerMod(residue_, (p - 1u) / 2u, p);
      } else {
        mpz_powm_ui(residue_.get_mpz_t(), residue_.get_mpz_t(), (p - 1u) / 2u,
                    mpz_class(p).get_mpz_t());
      }
      if (residue_ <= 1) ++c;
    } while (!list.SeekEof() && c <= kMaxBase);
    return c;
  }

  // The k of 1 to 10 with the smallest 10th entry below 999 (ties keep the smaller k, k = 1
  // when none has 10 entries); the base rebuilt for it and its line written on the screen.
  void Choose(const mpz_class& n, LineSink& screen) {
    std::uint16_t best_value = 999;
    unsigned best_k = 1;
    for (unsigned k = 1; k <= 10; ++k) {
      const int c = Build(n, k);
      if (c >= 11 && entries_[10] < best_value) {
        best_value = entries_[10];
        best_k = k;
      }
    }
    k_ = best_k;
    count_ = Build(n, k_) - 1;
    for (int j = 1; j <= count_; ++j) screen.Int(entry(j), 5);
    screen.Text("  Running with k= ").Int(k_, 2).Text(", m= ").Int(count_, 3).End();
  }

  int count() const { return count_; }
  std::uint16_t entry(int j) const { return entries_[static_cast<std::size_t>(j)]; }
  const mpz_class& kn() const { return kn_; }

 private:
  std::array<std::uint16_t, kPositions> entries_{};  // position 0 unused
  unsigned k_ = 1;
  int count_ = 0;
  mpz_class kn_, residue_;
};

// --- Elimination ------------------------------------------------------------------------------

struct RelationCounts {
  std::uint8_t relations = 0;
  std::uint16_t glitches = 0;
};

class Elimination {
 public:
  void Clear(const mpz_class& n, const FactorBase& base, LineSink& screen) {
    n_ = &n;
    base_ = &base;
    m_ = base.count();
    screen_ = &screen;
    row_count_ = 0;
    pivot_row_.fill(-1);
  }

  // Reduces (x, e) against the stored rows: stores it, drops it as useless, or returns the
  // factor found.
  std::optional<mpz_class> AddRelation(mpz_class& x, Exponents& e, RelationCounts& counts) {
    int i = m_;
    for (;;) {
      while (i >= 0 && e[static_cast<std::size_t>(i)] % 2 == 0) --i;
      if (i < 0) return Dependency(x, e, counts);
      const std::int16_t pivot = pivot_row_[static_cast<std::size_t>(i)];
      if (pivot < 0) break;
      const Row& row = rows_[static_cast<std::size_t>(pivot)];
      x *= row.value;
      x %= *n_;
      for (int c = 0; c <= m_; ++c) {
        e[static_cast<std::size_t>(c)] += row.exponents[static_cast<std::size_t>(c)];
      }
      --i;
    }
    pivot_row_[static_cast<std::size_t>(i)] = row_count_;
    Row& row = rows_[row_count_];
    row.value = x;
    for (int c = 0; c <= m_; ++c) {
      row.exponents[static_cast<std::size_t>(c)] = e[static_cast<std::size_t>(c)];
    }
    ++row_count_;
    return std::nullopt;
  }

 private:
  struct Row {
    mpz_class value;
    Exponents exponents{};
  };

  std::optional<mpz_class> Dependency(const mpz_class& x, const Exponents& e,
                                      RelationCounts& counts) {
    const mpz_class& n = *n_;
    mpz_class y = 1;
    for (int j = 1; j <= m_; ++j) {
      const auto count = static_cast<std::uint32_t>(e[static_cast<std::size_t>(j)]);
      if (count == 0) continue;
      y *= PowerMod(base_->entry(j), count / 2, n);
      if (gmpform::Words16(y) > kReduceWords) y %= n;
    }
    if (gmpform::Words16(y) >= gmpform::Words16(n)) y %= n;
    if (e[0] % 4 == 2) y = n - y;
    if (x == y) return Useless("X = Y for current linear combination.", counts);
    if (x + y == n) return Useless("X + Y = N for current linear combination.", counts);
    mpz_class d = x > y ? mpz_class(x - y) : mpz_class(x + n - y);
    mpz_gcd(d.get_mpz_t(), d.get_mpz_t(), n.get_mpz_t());
    return d;
  }

  std::optional<mpz_class> Useless(const char* message, RelationCounts& counts) {
    screen_->Text(message).End();
    --counts.relations;
    ++counts.glitches;
    return std::nullopt;
  }

  const mpz_class* n_ = nullptr;
  const FactorBase* base_ = nullptr;
  int m_ = 0;
  LineSink* screen_ = nullptr;
  std::array<Row, kPositions> rows_{};
  std::array<std::int16_t, kPositions> pivot_row_{};
  std::uint8_t row_count_ = 0;
};

// --- The continued-fraction stage -------------------------------------------------------------

struct FactorOutcome {
  enum Kind { kFound, kCycled, kGaveUp };
  Kind kind = kFound;
  mpz_class factor;
};

class FactorStage {
 public:
  FactorOutcome Run(const mpz_class& n, const std::string& line_text, LineSink& screen,
                    LineSink& out) {
    counts_.glitches = 0;
    base_.Choose(n, screen);
    const int m = base_.count();
    elimination_.Clear(n, base_, screen);
    counts_.relations = 0;
    Init(base_.kn());

    for (;;) {
      Advance();
      // Now P^2 = (-1)^S V (mod N).
      std::optional<mpz_class> factor;
      if (FactorValue()) {
        x_ = p_;
        ++counts_.relations;
        PrintRelation(screen, n);
        factor = elimination_.AddRelation(x_, exponents_, counts_);
      }
      if (factor) return {FactorOutcome::kFound, *factor};
      if (v_ == 1) {
        for (LineSink* sink : {&out, &screen}) {
          sink->Text("Continued fraction cycled -- factoring failed for: ").Text(line_text).End();
        }
        return {FactorOutcome::kCycled, {}};
      }
      if (counts_.glitches > 5 * m) {
        for (LineSink* sink : {&screen, &out}) {
          sink->Text("Over 5m glitches -- giving up for: ").Text(line_text).End();
        }
        return {FactorOutcome::kGaveUp, {}};
      }
      // P := (A P + Pprev) mod N, modulo N and not kN.
      t_ = p_;
      p_ *= a_;
      p_ += p_prev_;
      p_ %= n;
      p_prev_ = t_;
    }
  }

 private:
  void Init(const mpz_class& d) {
    mpz_sqrt(r_.get_mpz_t(), d.get_mpz_t());
    two_root_ = r_ + r_;
    u_ = two_root_;
    u_prev_ = two_root_;
    v_ = 1;
    v_prev_ = d - r_ * r_;
    p_ = r_;
    p_prev_ = 1;
    a_ = 0;
    sign_ = 0;
  }

  void Advance() {
    t_ = v_;
    // V := Vprev + A Uprev - A U.
    v_ = v_prev_;
    mpz_addmul(v_.get_mpz_t(), a_.get_mpz_t(), u_prev_.get_mpz_t());
    mpz_submul(v_.get_mpz_t(), a_.get_mpz_t(), u_.get_mpz_t());
    v_prev_ = t_;
    u_prev_ = u_;
    mpz_tdiv_qr(a_.get_mpz_t(), remainder_.get_mpz_t(), u_.get_mpz_t(), v_.get_mpz_t());
    u_ = two_root_ - remainder_;
    sign_ = static_cast<std::uint8_t>(1 - sign_);
  }

  // Trial division of V over the whole base; true when V splits completely.
  bool FactorValue() {
    const int m = base_.count();
    exponents_[0] = sign_;
    for (int j = 1; j <= m; ++j) exponents_[static_cast<std::size_t>(j)] = 0;
    t_ = v_;
    for (int j = 1; j <= m; ++j) {
      const unsigned long p = base_.entry(j);
      while (mpz_divisible_ui_p(t_.get_mpz_t(), p)) {
        mpz_divexact_ui(t_.get_mpz_t(), t_.get_mpz_t(), p);
        ++exponents_[static_cast<std::size_t>(j)];
      }
    }
    return t_ == 1;
  }

  // X as 16-bit words, 6 wide, with zero words up to N's length; the exponents, 3 wide; the
  // relation count.
  void PrintRelation(LineSink& screen, const mpz_class& n) {
    const std::vector<std::uint16_t> words = gmpform::WordsOf(x_);
    for (std::size_t i = words.size(); i < gmpform::Words16(n); ++i) screen.Int(0, 6);
    for (std::uint16_t word : words) screen.Int(word, 6);
    for (int c = 0; c <= base_.count(); ++c) {
      screen.Int(exponents_[static_cast<std::size_t>(c)], 3);
    }
    screen.Text(" (").Int(counts_.relations, 3).Text(")").End();
  }

  FactorBase base_;
  Elimination elimination_;
  mpz_class r_, two_root_, u_, u_prev_, v_, v_prev_, p_, p_prev_, a_, t_, x_, remainder_;
  std::uint8_t sign_ = 0;
  Exponents exponents_{};
  RelationCounts counts_;
};

// --- The driver -------------------------------------------------------------------------------

class Driver {
 public:
  void Run() {
    // The input list is opened before the output file is created, as in the program.
    const std::string input = gmpform::ReadFile(kInputPath);
    out_.emplace(kOutputPath);
    std::size_t pos = 0, line_number = 0;
    while (pos < input.size()) {
      const std::size_t end = input.find('\n', pos);
      std::string line = input.substr(pos, end == std::string::npos ? end : end - pos);
      pos = end == std::string::npos ? input.size() : end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      ++line_number;
      if (!line.empty() && line[0] == '*') {
        out_->Text(line).End();
        continue;
      }
      const LineCheck check = CheckNumberLine(line);
      if (check.kind == LineCheck::kBlank) continue;
      if (check.kind != LineCheck::kNumber) {
        const std::string message = SkipMessage(line_number, check);
        screen_.Text(message).End();
        out_->Text(message).End();
        continue;
      }
      Number(line);
    }
  }

 private:
  void Number(const std::string& line) {
    std::string line_text = line + " ";
    mpz_class n = ParseNumber(line_text), g;

    for (;;) {
      mpz_gcd(g.get_mpz_t(), n.get_mpz_t(), small_primes_.get_mpz_t());
      if (g <= 1) break;
      n /= g;
      screen_.Text(line_text).Text("Small factor(s) found; value or product: ").Num(g).End();
      out_->Text(line_text).Text("small factors: ").Num(g).End();
      screen_.Text("New n to factor: ").Num(n).End();
      out_->Text("New n to factor: ").Num(n).End();
      line_text = n.get_str() + " ";
    }

    bool prime = true;
    for (int trial = 0; trial < kPrimalityTrials; ++trial) {
      if (!prob_.Trial(n)) prime = false;  // all six trials are made
    }
    if (prime) {
      screen_.Text(line_text).Text("is prime: cannot factor it.").End();
      out_->Text(line_text).Text("is prime: cannot factor it.").End();
      out_->Text(" ").End();
      return;
    }

    mpz_class root, rest;
    mpz_sqrtrem(root.get_mpz_t(), rest.get_mpz_t(), n.get_mpz_t());
    if (rest == 0) {
      screen_.Text(line_text).Text("is square of ").Num(root).Text("--factoring halted.").End();
      out_->Text(line_text).Text(" is square of ").Num(root).Text("--factoring halted.").End();
      out_->Text(" ").End();
      return;
    }

    const FactorOutcome outcome = stage_.Run(n, line_text, screen_, *out_);
    if (outcome.kind != FactorOutcome::kFound) return;
    const mpz_class h = n / outcome.factor;
    out_->Text(line_text).Num(outcome.factor).Text("x").Num(h).End();
    out_->Text(" ").End();
    screen_.Text(line_text).Num(outcome.factor).Text("x").Num(h).End();
  }

  // The product of the 27 primes from 2 to 103.
  const mpz_class small_primes_{"23984823528925228172706521638692258396210", 10};
  gmpform::ProbablePrime prob_;
  FactorStage stage_;
  LineSink screen_;
  std::optional<LineSink> out_;
};

}  // namespace

int main() {
  Driver driver;
  driver.Run();
  return 0;
}
