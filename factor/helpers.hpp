// The factoring program's arithmetic: every step is one request to its module copy, and the
// four operations the module does not offer (IntSqrt, NumGcd, PowerMod, SameNumber) are built
// from such requests.
//
// Numbers live in 32-word NumBuffers placed in the module's window; a NumRef names one by the
// far address of its word 0 and its length in words. Every number handed to the module or
// returned by these routines is in normal form. Comparison rule: the number with more words
// is the larger; at equal lengths the first differing word, from the most significant end,
// decides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "arith/arith.hpp"
#include "arith/client.hpp"

namespace factor {

inline constexpr std::size_t kWords = 32;
using Buffer = arith::NumBuffer<kWords>;

struct NumRef {
  arith::FarAddress at;
  std::uint16_t length = 0;
};

class Calc {
 public:
  struct Division {
    NumRef quotient;   // in the module's work area until the next request
    NumRef remainder;  // in the dividend's storage
  };

  // Places the request record, the helpers' scratch buffers, the constants one and two and the
  // decimal output field in the module's window.
  explicit Calc(arith::Module& module);
  Calc(const Calc&) = delete;
  Calc& operator=(const Calc&) = delete;

  arith::Module& module() { return module_; }

  // One request each: SetRequest, ArithCall, the result read through the request reference.
  NumRef Mult(NumRef a, NumRef b);  // product in the work area
  NumRef Adde(NumRef a, NumRef b);  // a + b in a's storage (growth room in front of a)
  NumRef Subt(NumRef a, NumRef b);  // a - b in a's storage; a >= b
  Division Divi(NumRef dividend, NumRef divisor);
  char Prob(NumRef n);  // one probable-prime trial: 'P' or 'C'
  // Reads the decimal text at `text` into `destination` (element 0 handed to the module).
  NumRef Cond(Buffer& destination, arith::FarAddress text);
  // The decimal digits of n (converted from a copy; n keeps its value).
  std::string Digits(NumRef n);

  // Storage without arithmetic.
  NumRef Copy(Buffer& destination, NumRef source);  // PlaceRight
  NumRef Set(Buffer& destination, std::uint16_t value);
  NumRef SetTwoWords(Buffer& destination, std::uint16_t high, std::uint16_t low);
  std::uint16_t Word(NumRef n, int i) const;
  int Compare(NumRef a, NumRef b) const;  // -1, 0, 1 by the comparison rule
  bool IsZero(NumRef n) const { return n.length == 1 && Word(n, 1) == 0; }
  bool IsOne(NumRef n) const { return n.length == 1 && Word(n, 1) == 1; }
  bool IsAtMostOne(NumRef n) const { return n.length == 1 && Word(n, 1) <= 1; }
  NumRef One();  // the constant one (its scratch word is written by ADDE and SUBT)
  NumRef Two();  // the constant two

  // M := floor(sqrt(M)) in M's own storage, ending where M ended; the reference moves to the
  // root's word 0. Scratch: the guess x, x squared, the difference, 2x and the quotient.
  void IntSqrt(NumRef& m);
  // A := gcd(A, B). Both values non-zero; both storages are overwritten and the result lies
  // in one of them.
  void NumGcd(NumRef& a, NumRef b);
  // R := R^E mod m, by right-to-left square and multiply, reducing a value only once it has
  // 15 or more words and once at the end. E's storage is consumed (halved to zero). The result
  // lies in `accumulator` or in R's former storage. The base must be below m or short enough
  // for the first products to fit; m is non-zero. The running square shares its buffer with
  // IntSqrt's x squared.
  void PowerMod(NumRef& r, Buffer& accumulator, NumRef e, NumRef m);
  // Equal lengths and equal words 1..n; leading zero words are not stripped.
  bool SameNumber(NumRef x, NumRef y) const;

 private:
  struct Storage;
  arith::ArithRequest& Request(arith::RoutineName name, NumRef one, NumRef two);
  NumRef RefAt(std::uint16_t window_offset, std::uint16_t length) const;

  arith::Module& module_;
  Storage& s_;
};

}  // namespace factor
