#include "factor/factor_base.hpp"

#include <cerrno>
#include <string>

#include "platform/runtime_error.hpp"

namespace factor {

struct FactorBase::Storage {
  Buffer multiplier;
  Buffer kn;
  Buffer kn_copy;  // the dividend of kN mod p, then the base of the residue test
  Buffer prime;
  Buffer exponent;
  Buffer accumulator;
};

FactorBase::FactorBase(Calc& calc) : calc_(calc), s_(calc.module().Allocate<Storage>()) {}

namespace {

bool IsPrime(long value) {
  if (value < 2) return false;
  for (long d = 2; d * d <= value; ++d) {
    if (value % d == 0) return false;
  }
  return true;
}

// Ends the program: the list entry on `line` cannot stand in a factor base.
[[noreturn]] void ListFault(platform::FailureReporter* reporter, const platform::TextFile& list,
                            std::size_t line, int code, const std::string& text) {
  platform::Fail(reporter, "read a prime from", list.name(), code,
                 "line " + std::to_string(line) + ": " + text);
}

}  // namespace

std::uint16_t FactorBase::ReadPrime(platform::TextFile& list, long previous) {
  if (previous == 0 && list.SeekEof()) {
    platform::Fail(reporter_, "read a prime from", list.name(), EDOM, "the list holds no prime");
  }
  const std::size_t line = list.LinesRead() + 1;
  const long value = list.ReadInteger();
  // The first value enters the base untested; it only has to be a divisor the trial division
  // can use: 0 would divide by zero and 1 would divide for ever. Every later value is a prime
  // above the one before it, so it is odd (the residue test judges it) and no entry repeats
  // (a repeated one would count a prime twice).
  if (previous == 0) {
    if (value < 2) {
      ListFault(reporter_, list, line, EDOM,
                "the list starts with " + std::to_string(value) + ", below 2");
    }
  } else if (value <= previous) {
    ListFault(
        reporter_, list, line, EDOM,
        std::to_string(value) + " is not greater than " + std::to_string(previous) + " before it");
  }
  if (value > 65535)
    ListFault(reporter_, list, line, ERANGE, std::to_string(value) + " is above 65535");
  if (previous != 0 && !IsPrime(value)) {
    ListFault(reporter_, list, line, EDOM, std::to_string(value) + " is not prime");
  }
  return static_cast<std::uint16_t>(value);
}

int FactorBase::Build(NumRef n, std::uint16_t k) {
  kn_ = calc_.Copy(s_.kn, calc_.Mult(calc_.Set(s_.multiplier, k), n));
  platform::TextFile list;
  list.SetReporter(reporter_);
  list.Assign(kPrimeListName);
  list.Reset();
  int c = 1;
  long previous = 0;
  do {
    const std::uint16_t p = ReadPrime(list, previous);
    previous = p;
    entries_[static_cast<std::size_t>(c)] = p;
    if (c == 1) {
      c = 2;  // the list's first value is taken without a test
      continue;
    }
    const NumRef modulus = calc_.Set(s_.prime, p);
    NumRef residue = calc_.Divi(calc_.Copy(s_.kn_copy, kn_), modulus).remainder;
    const NumRef exponent = calc_.Set(s_.exponent, static_cast<std::uint16_t>((p - 1) / 2));
    calc_.PowerMod(residue, s_.accumulator, exponent, modulus);
    if (calc_.IsAtMostOne(residue)) ++c;
  } while (!list.SeekEof() && c <= kMaxBase);
  list.Close();
  return c;
}

void FactorBase::Choose(NumRef n, Sink& screen) {
  std::uint16_t best_value = 999;
  std::uint16_t best_k = 1;
  for (std::uint16_t k = 1; k <= 10; ++k) {
    const int c = Build(n, k);
    if (c >= 11 && entries_[10] < best_value) {
      best_value = entries_[10];
      best_k = k;
    }
  }
  k_ = best_k;
  count_ = Build(n, k_) - 1;
  for (int j = 1; j <= count_; ++j) screen.WriteInteger(entry(j), 5);
  screen.Write("  Running with k= ");
  screen.WriteInteger(k_, 2);
  screen.Write(", m= ");
  screen.WriteInteger(count_, 3);
  screen.WriteLine();
}

}  // namespace factor
