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
#include <cstring>
#include <new>
#include <optional>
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
  // The trial divisions of one value T by one prime after another: each is T copied into
  // `trial` (as Copy does), the prime set in `prime` (as Set does), then DIVI of the copy by
  // the prime. What stays the same from one prime to the next is worked out once, so that a
  // trial is the copy, the record and the remainder test.
  class Trials {
   public:
    Trials(Calc& calc, Buffer& trial, NumRef t, Buffer& prime);
    // Divides by primes[j], primes[j + 1], ... up to primes[last]: the first position whose
    // prime divides exactly (the quotient, in the work area, then in quotient()), or last + 1.
    int FirstDividing(const std::uint16_t* primes, int j, int last) {
      if (from_ != nullptr) {
        for (; j <= last; ++j) {
          if (Divides<true>(primes[j])) return j;
        }
      } else {
        for (; j <= last; ++j) {
          if (Divides<false>(primes[j])) return j;
        }
      }
      return j;
    }
    NumRef quotient() const { return quotient_; }

   private:
    // Sets the prime, then divides: true when the remainder is 0, the quotient then in
    // quotient(). `kInPieces`: T is copied in two pieces of 8 bytes (from_ is not null).
    template <bool kInPieces>
    bool Divides(std::uint16_t prime);

    Calc& calc_;
    Buffer& trial_;
    unsigned char* const bytes_;
    unsigned char* const record_;
    std::uint16_t* const prime_word_;  // the prime's word 0; its word 1 follows
    const NumRef t_;
    const std::uint32_t copy_at_;    // the copy's far address, packed
    const std::uint32_t prime_at_;   // the prime's far address, packed
    const std::uint32_t record_at_;  // the record's far address, packed
    // The copy's two pieces of 8 bytes: the first from T's word 0, the second ending with
    // T's last word; null when the number is copied as Copy copies it.
    const unsigned char* const from_;
    unsigned char* const to_;
    const std::uint32_t tail_;  // the second piece's start, in bytes from the first's
    // The request record of every trial (DIVI of the copy by the prime), as SetRequest fills it:
    // copied whole before each request, 16 bytes in one or two stores, each field the module
    // loads lying inside one of them.
    alignas(16) unsigned char request_[sizeof(arith::ArithRequest)];
    NumRef quotient_;

    static constexpr bool InPieces(std::uint32_t from, std::uint32_t to, std::uint16_t n);
  };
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
  // A number's magnitude words 1..n as plain values, most significant first, and back: a
  // number taken out of one module copy and placed right-aligned in a buffer of another.
  // `words` holds n words, 1 <= n <= 31.
  void ReadWords(NumRef n, std::uint16_t* words) const;
  NumRef Place(Buffer& destination, const std::uint16_t* words, std::uint16_t n);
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
  // The window offset of a program element (its far address: arith::FarOf of it).
  std::uint16_t OffsetIn(const void* p) const {
    return static_cast<std::uint16_t>(static_cast<const unsigned char*>(p) - bytes_);
  }
  // A far address field of the record in one 32-bit load, as the module stores it, split in
  // registers (two 16-bit loads of it would each wait for the wider store).
  static arith::FarAddress FarField(const arith::FarAddress& field) {
    std::uint32_t value;
    std::memcpy(&value, &field, 4);
#if defined(__GNUC__) && !defined(NUMTOOLKIT_PORTABLE)
    asm("" : "+r"(value));
#endif
    return arith::FarAddress::FromPacked(value);
  }
  // The request record after a call, through the reference ArithCall returned.
  const arith::ArithRequest& Record(std::uint32_t reference) const;

  arith::Module& module_;
  unsigned char* const bytes_;  // the module's window
  Storage& s_;
  arith::ArithRequest* const request_;  // the request record, in the window
  arith::FarAddress request_at_;        // its far address
};

// The steps of every trial division, inline so that their small results stay in registers.

inline const arith::ArithRequest& Calc::Record(std::uint32_t reference) const {
  // A record offset is at most 0xFFF0 (ArithCall refuses any other), so the record is whole.
  return *std::launder(reinterpret_cast<const arith::ArithRequest*>(
      bytes_ + arith::Resolve(arith::FarAddress::FromPacked(reference))));
}

// The run of tail + sizeof(Piece) bytes at `from` (tail at most sizeof(Piece)) copied to `to` as
// two pieces of Piece's width, the first from the run's start and the second ending with it,
// both read before either is written: what memmove leaves, in two loads and two stores.
template <class Piece>
inline void MoveInTwoPieces(unsigned char* to, const unsigned char* from, std::size_t tail) {
  Piece head;
  Piece last;
  std::memcpy(&head, from, sizeof head);
  std::memcpy(&last, from + tail, sizeof last);
  std::memcpy(to, &head, sizeof head);
  std::memcpy(to + tail, &last, sizeof last);
}

inline NumRef Calc::Copy(Buffer& destination, NumRef source) {
  const std::uint16_t n = source.length;
  const auto to = static_cast<std::uint16_t>(OffsetIn(destination.element.data()) +
                                             2 * (static_cast<int>(kWords) - 1 - n));
  const std::uint16_t from = arith::Resolve(source.at);
  const std::size_t bytes = 2 * (std::size_t{n} + 1);
  // Words 0..n, first to last, as PlaceRight copies them: one block move unless the number
  // does not fit the buffer, the source wraps at 64 KB or lies below the destination and
  // overlaps it.
  if (n < kWords && from + bytes <= arith::Window::kSize && (from + bytes <= to || to <= from)) {
    // Up to 16 bytes in two pieces.
    if (bytes >= 8 && bytes <= 16) {
      MoveInTwoPieces<std::uint64_t>(bytes_ + to, bytes_ + from, bytes - 8);
    } else if (bytes >= 4 && bytes < 8) {
      MoveInTwoPieces<std::uint32_t>(bytes_ + to, bytes_ + from, bytes - 4);
    } else {
      std::memmove(bytes_ + to, bytes_ + from, bytes);
    }
  } else {
    arith::PlaceRight(module_, destination, source.at, n);
  }
  return {arith::FarOf(to), n};
}

inline NumRef Calc::Set(Buffer& destination, std::uint16_t value) {
  destination[kWords - 2] = 0;
  destination[kWords - 1] = value;
  return {arith::FarOf(OffsetIn(&destination.element[kWords - 2])), 1};
}

inline Calc::Trials::Trials(Calc& calc, Buffer& trial, NumRef t, Buffer& prime)
    : calc_(calc),
      trial_(trial),
      bytes_(calc.bytes_),
      record_(reinterpret_cast<unsigned char*>(calc.request_)),
      prime_word_(&prime.element[kWords - 2]),
      t_(t),
      copy_at_(
          arith::FarOf(static_cast<std::uint16_t>(calc.OffsetIn(trial.element.data()) +
                                                  2 * (static_cast<int>(kWords) - 1 - t.length)))
              .Packed()),
      prime_at_(arith::FarOf(calc.OffsetIn(prime_word_)).Packed()),
      record_at_(calc.request_at_.Packed()),
      from_(InPieces(arith::Resolve(t.at), arith::Resolve(arith::FarAddress::FromPacked(copy_at_)),
                     t.length)
                ? bytes_ + arith::Resolve(t.at)
                : nullptr),
      to_(from_ != nullptr ? bytes_ + arith::Resolve(arith::FarAddress::FromPacked(copy_at_))
                           : nullptr),
      tail_(2u * t.length - 6u) {
  arith::ArithRequest request;
  arith::SetRequest(request, arith::FarAddress::FromPacked(copy_at_),
                    arith::FarAddress::FromPacked(prime_at_), t.length, 1, arith::MakeName("DIVI"));
  std::memcpy(request_, &request, sizeof request_);
}

// Words 0..n copied as two pieces of 8 bytes give what Copy gives: 8 to 16 bytes, neither
// run wrapping at 64 KB, the destination not inside the source ahead of it.
constexpr bool Calc::Trials::InPieces(std::uint32_t from, std::uint32_t to, std::uint16_t n) {
  const std::uint32_t size = 2u * (n + 1u);
  return n < kWords && from + size <= arith::Window::kSize && (from + size <= to || to <= from) &&
         size >= 8 && size <= 16;
}

template <bool kInPieces>
inline bool Calc::Trials::Divides(std::uint16_t prime) {
  prime_word_[0] = 0;
  prime_word_[1] = prime;
  if constexpr (kInPieces) {
    MoveInTwoPieces<std::uint64_t>(to_, from_, tail_);
  } else {
    calc_.Copy(trial_, t_);
  }
  // The record's fields, all five at once, as SetRequest fills them.
  std::memcpy(record_, request_, sizeof request_);
  const std::uint32_t reference =
      calc_.module_.ArithCall(arith::FarAddress::FromPacked(record_at_));
  // The record through the reference ArithCall returned, which is the record's own address.
  const arith::ArithRequest& r =
      reference == record_at_ ? *std::launder(reinterpret_cast<const arith::ArithRequest*>(record_))
                              : calc_.Record(reference);
  // The remainder's word 1, in one load: 0 with length 1 is a zero remainder.
  std::uint16_t word;
  std::memcpy(&word, bytes_ + static_cast<std::uint16_t>(arith::Resolve(FarField(r.Operand2)) + 2),
              2);
  if (r.Length2 != 1 || word != 0) return false;
  quotient_ = NumRef{FarField(r.Operand1), r.Length1};
  return true;
}

}  // namespace factor
