// The multiplier k and the factor base: the primes of the prime list "c:primes.fil" modulo
// which kN is a square (or which divide kN), at most 114 of them.
#pragma once

#include <array>
#include <cstdint>

#include "factor/helpers.hpp"
#include "factor/sink.hpp"
#include "platform/runtime_error.hpp"
#include "platform/textfile.hpp"

namespace factor {

inline constexpr int kMaxBase = 114;
inline constexpr char kPrimeListName[] = "c:primes.fil";

class FactorBase {
 public:
  explicit FactorBase(Calc& calc);

  // kN := k times N; reads the prime list from its start and keeps, in the order read, its
  // first value untested and every later value p with (kN mod p)^((p - 1)/2) mod p at most 1
  // (Euler's criterion), until the list ends or 114 entries are held. Returns the entry
  // counter: the number of entries plus one. The list is checked as it is read: an empty
  // list, a first value below 2, a later value not greater than the one before it or not
  // prime, a value above 65535, or a line whose first word is not an integer ends the program
  // with the run-time error report, naming the line.
  int Build(NumRef n, std::uint16_t k);

  // Tries k = 1 to 10 and keeps the one whose 10th entry is smallest (below 999; ties keep
  // the smaller k; k = 1 when none has 10 entries), rebuilds the base for it, leaves kN in its
  // buffer and writes the base line on the screen.
  void Choose(NumRef n, Sink& screen);

  // A failure of the prime list (unreadable, or an entry that cannot stand in a base) goes to
  // `reporter`; null, the default, ends the program with the run-time error report.
  void SetReporter(platform::FailureReporter* reporter) { reporter_ = reporter; }

  std::uint16_t k() const { return k_; }
  int count() const { return count_; }  // m, after Choose
  std::uint16_t entry(int position) const { return entries_[static_cast<std::size_t>(position)]; }
  const std::uint16_t* entries() const { return entries_.data(); }  // positions 1..count()
  NumRef kn() const { return kn_; }

 private:
  struct Storage;
  // The next value of the list, checked; `previous` is the value before it, 0 for the first.
  std::uint16_t ReadPrime(platform::TextFile& list, long previous);

  Calc& calc_;
  Storage& s_;
  std::array<std::uint16_t, kMaxBase + 1> entries_{};  // position 0 unused
  std::uint16_t k_ = 1;
  int count_ = 0;
  NumRef kn_;
  platform::FailureReporter* reporter_ = nullptr;
};

}  // namespace factor
