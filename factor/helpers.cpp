/*
 * Carries out multiword arithmetic by filling one shared request record, calling the module and
 * returning the address and length it leaves in that record. Products and quotients come back in
 * the module's work area, which the next request may overwrite, while sums, differences and
 * remainders replace the first operand. The compound routines at the end therefore copy a value
 * into a scratch buffer before a request would destroy it. Those buffers belong to the object and
 * are shared between calls, so one object serves one calculation at a time.
 */
#include "factor/helpers.hpp"

#include <cstring>
#include <new>

namespace factor {
namespace {

constexpr arith::RoutineName kAdde = arith::MakeName("ADDE");
constexpr arith::RoutineName kSubt = arith::MakeName("SUBT");
constexpr arith::RoutineName kMult = arith::MakeName("MULT");
constexpr arith::RoutineName kDivi = arith::MakeName("DIVI");
constexpr arith::RoutineName kProb = arith::MakeName("PROB");
constexpr arith::RoutineName kCond = arith::MakeName("COND");
constexpr arith::RoutineName kConb = arith::MakeName("CONB");

// Room for 49 digits and the closing zero byte.
constexpr std::size_t kDigitField = 50;

}  // namespace

struct Calc::Storage {
  arith::ArithRequest request;
  Buffer guess;       // IntSqrt: x
  Buffer square;      // IntSqrt: x squared; PowerMod: the running square
  Buffer difference;  // IntSqrt: |M - x squared|
  Buffer twice;       // IntSqrt: 2x
  Buffer quotient;    // IntSqrt: the correction
  Buffer one;
  Buffer two;
  Buffer conversion;  // the copy that CONB consumes
  char digit_field[kDigitField];
};

Calc::Calc(arith::Module& module)
    : module_(module),
      bytes_(module.window().data()),
      s_(module.Allocate<Storage>()),
      request_(&s_.request),
      request_at_(module.Far(&s_.request)) {
  Set(s_.one, 1);
  Set(s_.two, 2);
  for (char& c : s_.digit_field) c = ' ';
}

// Refills the single record, so callers take address and length out as a NumRef before making
// another request.
arith::ArithRequest& Calc::Request(arith::RoutineName name, NumRef one, NumRef two) {
  arith::SetRequest(s_.request, one.at, two.at, one.length, two.length, name);
  return const_cast<arith::ArithRequest&>(Record(module_.ArithCall(request_at_)));
}

NumRef Calc::Mult(NumRef a, NumRef b) {
  const arith::ArithRequest& r = Request(kMult, a, b);
  return {r.Operand1, r.Length1};
}

NumRef Calc::Adde(NumRef a, NumRef b) {
  const arith::ArithRequest& r = Request(kAdde, a, b);
  return {r.Operand1, r.Length1};
}

NumRef Calc::Subt(NumRef a, NumRef b) {
  const arith::ArithRequest& r = Request(kSubt, a, b);
  return {r.Operand1, r.Length1};
}

Calc::Division Calc::Divi(NumRef dividend, NumRef divisor) {
  const arith::ArithRequest& r = Request(kDivi, dividend, divisor);
  return {{r.Operand1, r.Length1}, {r.Operand2, r.Length2}};
}

char Calc::Prob(NumRef n) {
  arith::SetRequest(s_.request, n.at, n.at, n.length, n.length, kProb);
  return arith::Verdict(module_, request_at_);
}

NumRef Calc::Cond(Buffer& destination, arith::FarAddress text) {
  arith::SetRequest(s_.request, arith::FarOf(OffsetIn(&destination.element[0])), text, 0, 0, kCond);
  const arith::ArithRequest& r = Record(module_.ArithCall(request_at_));
  return {r.Operand1, r.Length1};
}

std::string Calc::Digits(NumRef n) {
  const NumRef copy = Copy(s_.conversion, n);
  // The output is anchored at the field's last byte and grows towards the front, so its start is
  // known only from the returned length. With Length1 = 4 there are 3 digits, at indexes 46 to 48.
  const NumRef end{module_.Far(&s_.digit_field[kDigitField - 1]), 0};
  const arith::ArithRequest& r = Request(kConb, end, copy);
  // The digits are the Length1 - 1 characters that end just before the zero byte.
  const std::size_t count = r.Length1 - 1u;
  return std::string(s_.digit_field + (kDigitField - 1 - count), count);
}

// The length is 2 whatever the value, so high must be non-zero for the result to be in normal
// form. High 1 and low 2 give 65538.
NumRef Calc::SetTwoWords(Buffer& destination, std::uint16_t high, std::uint16_t low) {
  destination[kWords - 3] = 0;
  destination[kWords - 2] = high;
  destination[kWords - 1] = low;
  return {arith::FarOf(OffsetIn(&destination.element[kWords - 3])), 2};
}

std::uint16_t Calc::Word(NumRef n, int i) const {
  return module_.window().NumWord(arith::Resolve(n.at), i);
}

void Calc::ReadWords(NumRef n, std::uint16_t* words) const {
  for (int i = 1; i <= n.length; ++i) words[i - 1] = Word(n, i);
}

NumRef Calc::Place(Buffer& destination, const std::uint16_t* words, std::uint16_t n) {
  // Leaves one word in front for word 0: with n = 2 it is element 29, and the magnitude fills 30
  // and 31.
  const std::size_t at = kWords - 1 - n;
  destination[at] = 0;
  for (std::size_t i = 0; i < n; ++i) destination[at + 1 + i] = words[i];
  return {arith::FarOf(OffsetIn(&destination.element[at])), n};
}

// Relies on normal form, since a leading zero word would make the words 0, 5 count as larger than
// 7.
int Calc::Compare(NumRef a, NumRef b) const {
  if (a.length != b.length) return a.length > b.length ? 1 : -1;
  for (int i = 1; i <= a.length; ++i) {
    const std::uint16_t x = Word(a, i), y = Word(b, i);
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

NumRef Calc::One() { return Set(s_.one, 1); }
NumRef Calc::Two() { return Set(s_.two, 2); }

NumRef Calc::RefAt(std::uint16_t window_offset, std::uint16_t length) const {
  return {arith::FarOf(window_offset), length};
}

// Newton's iteration with the correction |M - x squared| / 2x, rounded down. For M = 100 the guess
// runs 63, 32, 17, 11; then 21 / 22 gives 0 and, as 121 is above 100, the root is 10.
void Calc::IntSqrt(NumRef& m) {
  const std::uint16_t n = m.length;
  const std::uint16_t h = static_cast<std::uint16_t>((n + 1) / 2);
  // The first guess: 63 or 4095 times 65536^(h - 1), depending on the parity of n.
  for (std::size_t i = kWords - 1 - h; i < kWords; ++i) s_.guess[i] = 0;
  s_.guess[kWords - h] = (n % 2 == 1) ? 63 : 4095;
  NumRef x{module_.Far(&s_.guess.element[kWords - 1 - h]), h};

  for (;;) {
    const NumRef y = Copy(s_.square, Mult(x, x));
    const bool ge = Compare(m, y) >= 0;
    // The larger value goes first because SUBT needs a >= b, and it is a copy because the
    // difference overwrites it.
    const NumRef d = ge ? Subt(Copy(s_.difference, m), y) : Subt(Copy(s_.difference, y), m);
    const NumRef t = Adde(Copy(s_.twice, x), x);
    NumRef q = Copy(s_.quotient, Divi(d, t).quotient);
    if (IsZero(q)) {
      // A zero correction means x squared is less than 2x away from M, so the root is x, or x - 1
      // when the square is too large.
      if (!ge) x = Subt(x, One());
      break;
    }
    if (ge) {
      x = Adde(x, q);
    } else {
      // The extra one rounds the step down from a too large x upwards, so the guess falls to the
      // root or near it instead of stopping short.
      q = Adde(q, One());
      x = Subt(x, q);
    }
  }

  // The root replaces M so that both end at the same word.
  arith::Window& window = module_.window();
  const std::uint16_t end = arith::Window::At(arith::Resolve(m.at), n);
  const std::uint16_t start = arith::Window::At(end, -static_cast<int>(x.length));
  const std::uint16_t from = arith::Resolve(x.at);
  for (int i = 0; i <= x.length; ++i) {
    window.SetWord(arith::Window::At(start, i), window.Word(arith::Window::At(from, i)));
  }
  m = RefAt(start, x.length);
}

// Euclid's algorithm by swapping references, without copying: 48 and 18 leave 12, then 6, then 0,
// and the last divisor, 6, is the result. The divisor stays non-zero because a zero remainder
// returns before it is used.
void Calc::NumGcd(NumRef& a, NumRef b) {
  for (;;) {
    const bool a_larger = Compare(a, b) >= 0;
    const NumRef dividend = a_larger ? a : b;
    const NumRef divisor = a_larger ? b : a;
    const NumRef remainder = Divi(dividend, divisor).remainder;
    a = divisor;
    if (IsZero(remainder)) return;
    b = remainder;
  }
}

void Calc::PowerMod(NumRef& r, Buffer& accumulator, NumRef e, NumRef m) {
  // The base must be saved first, because its storage is about to receive the one.
  NumRef s = Copy(s_.square, r);
  // R becomes one in its own storage: its last word 1, the word before it 0.
  arith::Window& window = module_.window();
  const std::uint16_t last = arith::Window::At(arith::Resolve(r.at), r.length);
  window.SetWord(last, 1);
  window.SetWord(arith::Window::At(last, -1), 0);
  r = RefAt(arith::Window::At(last, -1), 1);

  const std::uint16_t e_base = arith::Resolve(e.at);
  while (!IsZero(e)) {
    if (Word(e, e.length) & 1) {
      r = Copy(accumulator, Mult(r, s));
      // Values left unreduced have at most 14 words, so the product of two of them has at most 28
      // and fits a buffer's 31.
      if (r.length >= 15) r = Divi(r, m).remainder;
    }
    s = Copy(s_.square, Mult(s, s));
    if (s.length >= 15) s = Divi(s, m).remainder;
    // E := E div 2; the quotient's words go into E's storage from its word 1 on.
    const NumRef half = Divi(e, Two()).quotient;
    // Half is no longer than E, so it stays within E's storage, but E now starts at a fixed word 0
    // and its end moves forward.
    for (int i = 1; i <= half.length; ++i) window.SetNumWord(e_base, i, Word(half, i));
    e = RefAt(e_base, half.length);
  }
  // Needed even for short results: 3^5 mod 7 reaches here as 243 and becomes 5.
  r = Divi(r, m).remainder;
}

bool Calc::SameNumber(NumRef x, NumRef y) const {
  if (x.length != y.length) return false;
  for (int i = 1; i <= x.length; ++i) {
    if (Word(x, i) != Word(y, i)) return false;
  }
  return true;
}

}  // namespace factor
