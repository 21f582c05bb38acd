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
#include <type_traits>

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
      switch (piece_) {
        case sizeof(std::uint64_t):
          for (; j <= last; ++j) {
            if (Divides<std::uint64_t>(primes[j])) return j;
          }
          break;
        case sizeof(std::uint32_t):
          for (; j <= last; ++j) {
            if (Divides<std::uint32_t>(primes[j])) return j;
          }
          break;
        default:
          for (; j <= last; ++j) {
            if (Divides<void>(primes[j])) return j;
          }
          break;
      }
      return j;
    }
    NumRef quotient() const { return quotient_; }

   private:
    // Sets the prime, then divides: true when the remainder is 0, the quotient then in
    // quotient(). `Piece`: T is copied as two pieces of its width (void: as Copy copies it).
    template <class Piece>
    bool Divides(std::uint16_t prime);

    Calc& calc_;
    Buffer& trial_;
    unsigned char* const bytes_;
    unsigned char* const record_;
    unsigned char* const prime_word_;  // the prime's word 0; its word 1 follows
    const NumRef t_;
    const std::uint32_t copy_at_;    // the copy's far address, packed
    const std::uint32_t prime_at_;   // the prime's far address, packed
    const std::uint32_t record_at_;  // the record's far address, packed
    // The width of the two pieces T's words 0..n are copied in (PieceOf), or 0 when the number
    // is copied as Copy copies it; the pieces, the first from T's word 0, the second ending with
    // T's last word, read once: no request of the trials writes T's storage.
    const unsigned piece_;
    unsigned char* const to_;
    const std::uint32_t tail_;  // the second piece's start, in bytes from the first's
    std::uint64_t head_ = 0;
    std::uint64_t last_ = 0;
    // The remainder's far address (packed) after the last trial, at first where DIVI by one word
    // leaves it (in the copy's last word), and its word 1 in the window.
    std::uint32_t remainder_at_;
    const unsigned char* remainder_word_;
    // The request record of every trial (DIVI of the copy by the prime), as SetRequest fills it:
    // copied whole before each request, each field the module loads lying inside one store.
    alignas(16) unsigned char request_[sizeof(arith::ArithRequest)];
    NumRef quotient_;

    static constexpr unsigned PieceOf(std::uint32_t from, std::uint32_t to, std::uint16_t n);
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
      prime_word_(reinterpret_cast<unsigned char*>(&prime.element[kWords - 2])),
      t_(t),
      copy_at_(
          arith::FarOf(static_cast<std::uint16_t>(calc.OffsetIn(trial.element.data()) +
                                                  2 * (static_cast<int>(kWords) - 1 - t.length)))
              .Packed()),
      prime_at_(arith::FarOf(calc.OffsetIn(prime_word_)).Packed()),
      record_at_(calc.request_at_.Packed()),
      piece_(PieceOf(arith::Resolve(t.at), arith::Resolve(arith::FarAddress::FromPacked(copy_at_)),
                     t.length)),
      to_(bytes_ + arith::Resolve(arith::FarAddress::FromPacked(copy_at_))),
      tail_(2u * (t.length + 1u) - piece_),
      remainder_at_((copy_at_ & 0xFFFF0000u) |
                    static_cast<std::uint16_t>(copy_at_ + 2u * (t.length - 1u))),
      remainder_word_(bytes_ +
                      static_cast<std::uint16_t>(
                          arith::Resolve(arith::FarAddress::FromPacked(remainder_at_)) + 2)) {
  if (piece_ != 0) {
    const unsigned char* const from = bytes_ + arith::Resolve(t.at);
    std::memcpy(&head_, from, piece_);
    std::memcpy(&last_, from + tail_, piece_);
  }
  arith::ArithRequest request;
  arith::SetRequest(request, arith::FarAddress::FromPacked(copy_at_),
                    arith::FarAddress::FromPacked(prime_at_), t.length, 1, arith::MakeName("DIVI"));
  std::memcpy(request_, &request, sizeof request_);
}

// Words 0..n copied as two pieces of 8 bytes (8 to 16 bytes) or of 4 bytes (4 to 7 bytes), read
// once, give what Copy gives before each trial when neither run wraps at 64 KB and the two do not
// meet (so that no copy and no request changes T): the width, or 0.
constexpr unsigned Calc::Trials::PieceOf(std::uint32_t from, std::uint32_t to, std::uint16_t n) {
  const std::uint32_t size = 2u * (n + 1u);
  if (n >= kWords || from + size > arith::Window::kSize || (from + size > to && to + size > from)) {
    return 0;
  }
  return size >= 8 && size <= 16 ? 8 : size >= 4 && size < 8 ? 4 : 0;
}

template <class Piece>
inline bool Calc::Trials::Divides(std::uint16_t prime) {
  const std::uint32_t words = std::uint32_t{prime} << 16;  // word 0, then word 1
  std::memcpy(prime_word_, &words, 4);
  if constexpr (std::is_void_v<Piece>) {
    calc_.Copy(trial_, t_);
  } else {
    const auto head = static_cast<Piece>(head_);
    const auto last = static_cast<Piece>(last_);
    std::memcpy(to_, &head, sizeof head);
    std::memcpy(to_ + tail_, &last, sizeof last);
  }
  // The record's fields, all five at once, as SetRequest fills them.
  std::memcpy(record_, request_, sizeof request_);
  // The reference DIVI returns is the record's own address.
  calc_.module_.ArithCall(arith::FarAddress::FromPacked(record_at_));
  const arith::ArithRequest& r =
      *std::launder(reinterpret_cast<const arith::ArithRequest*>(record_));
  // The remainder's word 1, in one load: 0 with length 1 is a zero remainder. Its far address is
  // the same from one trial to the next, so its window offset is worked out once.
  const std::uint32_t remainder_at = FarField(r.Operand2).Packed();
  if (remainder_at != remainder_at_) {
    remainder_at_ = remainder_at;
    remainder_word_ = bytes_ + static_cast<std::uint16_t>(
                                   arith::Resolve(arith::FarAddress::FromPacked(remainder_at)) + 2);
  }
  std::uint16_t word;
  std::memcpy(&word, remainder_word_, 2);
  if (word != 0 || r.Length2 != 1) return false;
  quotient_ = NumRef{FarField(r.Operand1), r.Length1};
  return true;
}

}  // namespace factor
