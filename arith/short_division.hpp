// DIVI by a one-word divisor with a dividend of a few words, in machine words: the core that
// DIVI's short division and ArithCall's write-back for it share, inline, so that the request
// programs repeat most runs without a call and with its results in registers.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "arith/arith.hpp"
#include "arith/limbs.hpp"
#include "arith/short_division_state.hpp"

#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
#include <emmintrin.h>
#endif

namespace arith::short_division {

// Dividends of up to this many words take the machine-word short division.
inline constexpr int kMostWords = 12;

// Direct access to window words that cannot wrap at 64 KB (the callers check).
inline std::uint16_t Get16(const unsigned char* at) {
  std::uint16_t value;
  std::memcpy(&value, at, 2);
  return value;
}
inline void Put16(unsigned char* at, std::uint16_t value) { std::memcpy(at, &value, 2); }

// The byte ranges [a, a_end) and [b, b_end) share a byte.
constexpr bool Overlap(unsigned a, unsigned a_end, unsigned b, unsigned b_end) {
  return a < b_end && b < a_end;
}

// The bytes DIVI by one word reads and writes (dividend words 0..n from u, divisor words 0
// and 1 from v, quotient words 0..n from q up to q_end) lie inside the window and apart from
// each other and from the bytes [keep, keep_end).
constexpr bool Apart(unsigned u, int n, unsigned v, unsigned q, unsigned q_end, unsigned keep,
                     unsigned keep_end) {
  const unsigned u_end = u + 2u * static_cast<unsigned>(n + 1);
  if (u_end > Window::kSize || v + 4u > Window::kSize || Overlap(u, u_end, v, v + 4) ||
      Overlap(u, u_end, keep, keep_end) || Overlap(v, v + 4, keep, keep_end)) {
    return false;
  }
  // Operands and record all past the quotient area, as a program's storage lies, need no
  // comparison with it.
  return (u >= q_end && v >= q_end && keep >= q_end) ||
         !(Overlap(u, u_end, q, q_end) || Overlap(v, v + 4, q, q_end) ||
           Overlap(q, q_end, keep, keep_end));
}

// DIVI by one word in stages, each inline so that callers keep their values in registers: the
// dividend's value read (ValueOf, up to four words), divided (SplitValue: by the divide
// instruction, or by the divisor's reciprocal), the quotient's words stored (StoreQuotient,
// DivideValue, DivideWords), the cases of a one-word dividend and the finishing words
// (DivideApart), and the checks that make every stage's order safe (Apart, Divide, TakeShape).

// Words 1..4 of a number, stored most significant first (the window's order) from `at` on, :=
// the four words of `value`: one 8-byte store, the words' order reversed on the way (on x86-64
// by one SSE2 shuffle).
[[gnu::always_inline]] inline void StoreFourWords(unsigned char* at, std::uint64_t value) {
#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
  const __m128i block = _mm_cvtsi64_si128(static_cast<long long>(value));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(at), _mm_shufflelo_epi16(block, 0x1B));
#else
  const std::uint64_t block = limbs::ReverseWords(value);
  std::memcpy(at, &block, 8);
#endif
}

// The value of the n-word dividend at u, n <= 4, read word by word: each word lies inside
// whatever store the program wrote it with, so each load takes its value from that store at
// once (a wider load spanning two of a program's stores would wait for both to reach the cache).
[[gnu::always_inline]] inline std::uint64_t ValueOf(const unsigned char* b, unsigned u, int n) {
  std::uint64_t value = Get16(b + u + 2);
  if (n >= 2) value = value << 16 | Get16(b + u + 4);
  if (n >= 3) value = value << 16 | Get16(b + u + 6);
  if (n == 4) value = value << 16 | Get16(b + u + 8);
  return value;
}

// The quotient and remainder of a value below 2^64 by a one-word divisor.
struct Split {
  std::uint64_t quotient;
  std::uint64_t remainder;
};

// By the divide instruction, once: the remainder from the quotient.
[[gnu::always_inline]] inline Split SplitValue(std::uint64_t value, std::uint16_t d) {
  const std::uint64_t quotient = value / d;
  return {quotient, value - quotient * d};
}

// By the divisor's reciprocal m = floor((2^64 - 1) / d): floor(value m / 2^64) is the quotient
// or one less (m d > 2^64 - 1 - d, so value m / 2^64 > value / d - value / 2^64 > value / d - 1),
// and the remainder it leaves tells which.
[[gnu::always_inline]] inline Split SplitValue(std::uint64_t value, const WordDivisor& divisor) {
  const std::uint64_t d = divisor.divisor;
  std::uint64_t quotient =
      static_cast<std::uint64_t>(static_cast<limbs::Wide>(value) * divisor.reciprocal >> 64);
  std::uint64_t remainder = value - quotient * d;
  const bool short_by_one = remainder >= d;
  quotient += short_by_one;
  remainder -= short_by_one ? d : 0;
  return {quotient, remainder};
}

// Quotient words 1..n (at q) := the n-word quotient `part` (n <= 4), most significant first;
// returns the quotient's leading zero words (n - 1 for a zero quotient). Three or four words go
// in one 8-byte store that ends with word n; for three its first word is word 0, := 0 (the
// quotient of three words has no fourth).
[[gnu::always_inline]] inline int StoreQuotient(unsigned char* b, int n, std::uint64_t part,
                                                unsigned q) {
  unsigned char* const end = b + q + 2 * n + 2;  // just past the quotient's last word
  if (n >= 3) {
    StoreFourWords(end - 8, part);
  } else {
    Put16(end - 2, static_cast<std::uint16_t>(part));
    if (n == 2) Put16(end - 4, static_cast<std::uint16_t>(part >> 16));
  }
  return static_cast<int>(static_cast<unsigned>(std::countl_zero(part | 1) - 16 * (4 - n)) >> 4);
}

// Quotient words 1..n (at q) of an n-word dividend (n <= 4) of value `value` by d, in one
// 64-bit division; returns the remainder and sets `lead` to the quotient's leading zero words
// (n - 1 for a zero quotient).
[[gnu::always_inline]] inline std::uint64_t DivideValue(unsigned char* b, int n,
                                                        std::uint64_t value, std::uint16_t d,
                                                        unsigned q, int& lead) {
  const Split split = SplitValue(value, d);
  lead = StoreQuotient(b, n, split.quotient, q);
  return split.remainder;
}

// Quotient words 1..n (at q) of the n-word dividend at u by d; returns the remainder and sets
// `lead` as DivideValue does. Up to four words go in one 64-bit division. Longer dividends go
// in groups of three words (the first group takes the one to three words that leave a
// multiple of three), the remainder of one group leading the next, and a group's quotient
// words are stored before the next group is read: the quotient must lie apart from the
// dividend.
[[gnu::always_inline]] inline std::uint64_t DivideWords(unsigned char* b, unsigned u, int n,
                                                        std::uint16_t d, unsigned q, int& lead) {
  if (n <= 4) return DivideValue(b, n, ValueOf(b, u, n), d, q, lead);
  lead = n - 1;
  std::uint64_t rest = 0;
  for (int at = 0, group = (n - 1) % 3 + 1; at < n; at += group, group = 3) {
    std::uint64_t chunk = rest;
    for (int j = 1; j <= group; ++j) chunk = chunk << 16 | Get16(b + u + 2 * (at + j));
    const Split split = SplitValue(chunk, d);
    const std::uint64_t part = split.quotient;
    rest = split.remainder;
    for (int j = 1; j <= group; ++j) {
      const auto word = static_cast<std::uint16_t>(part >> (16 * (group - j)));
      Put16(b + q + 2 * (at + j), word);
      if (word != 0 && lead > at + j - 1) lead = at + j - 1;
    }
  }
  return rest;
}

// The quotient and remainder packed in one 64-bit value, offset and length of each (the
// quotient in bits 0 to 31), so that they stay in registers.
constexpr std::uint64_t Pack(unsigned q_offset, unsigned q_length, unsigned r_offset,
                             unsigned r_length) {
  return std::uint64_t{q_offset} | std::uint64_t{q_length} << 16 | std::uint64_t{r_offset} << 32 |
         std::uint64_t{r_length} << 48;
}

// The words that end case 4 once the quotient's words 1..n are stored at q (DivideWords): the
// quotient's word 0 := 0, the remainder `rest` into the dividend's last word and 0 into the word
// before it, the remainder's word 0. Returns the packed results.
[[gnu::always_inline]] inline std::uint64_t FinishWords(unsigned char* b, unsigned u, int n,
                                                        unsigned q, int lead, std::uint16_t rest) {
  Put16(b + q, 0);
  const std::uint32_t last_two = std::uint32_t{rest} << 16;  // words n - 1 and n
  std::memcpy(b + u + 2 * n - 2, &last_two, 4);
  return Pack(q + 2u * static_cast<unsigned>(lead), static_cast<unsigned>(n - lead),
              u + 2u * static_cast<unsigned>(n - 1), 1);
}

// Cases 2 to 4 once the checks have passed: the n-word dividend at u (n >= 1; `value`
// its value when n <= 4), the one-word divisor at v of value d (not 0), the quotient area
// ending just before byte q_end, all apart. A one-word dividend of 0 is its own quotient and
// remainder; one below d gives the one-word zero quotient at the area's end (both word 0s set
// to 0, as the comparison of equal lengths does); otherwise the quotient words, then the
// finishing words. Returns the packed results.
[[gnu::always_inline]] inline std::uint64_t DivideApart(unsigned char* b, unsigned q_end,
                                                        unsigned u, int n, unsigned v,
                                                        std::uint16_t d, std::uint64_t value) {
  const unsigned q = q_end - 2u * static_cast<unsigned>(n + 1);  // the quotient's word 0
  if (n == 1) {
    if (value == 0) return Pack(u, 1, u, 1);
    Put16(b + u, 0);
    Put16(b + v, 0);
    if (value < d) {
      Put16(b + q_end - 4, 0);
      Put16(b + q_end - 2, 0);
      return Pack(q_end - 4, 1, u, 1);
    }
  }
  int lead = 0;
  const std::uint64_t rest =
      n <= 4 ? DivideValue(b, n, value, d, q, lead) : DivideWords(b, u, n, d, q, lead);
  return FinishWords(b, u, n, q, lead, static_cast<std::uint16_t>(rest));
}

// Cases 2 to 4 of DIVI for a one-word divisor and a dividend of at most kMostWords words, in
// the window `b` whose quotient area ends just before byte `q_end`, in machine words. Taken
// when the operands and the quotient are Apart (from each other and from [keep, keep_end)),
// so every word read is read before anything is written; otherwise (and for a divisor of 0)
// nothing is written and the result is 0. The result packs the quotient's offset and length
// (bits 0 to 31) and the remainder's (bits 32 to 63), so it stays in registers.
inline std::uint64_t Divide(unsigned char* b, unsigned q_end, Num dividend, Num divisor,
                            unsigned keep, unsigned keep_end) {
  const int n = dividend.length;
  if (n == 0 || n > kMostWords) return 0;
  const unsigned u = dividend.offset;
  const unsigned v = divisor.offset;
  const unsigned q = q_end - 2u * static_cast<unsigned>(n + 1);  // the quotient's word 0
  if (!Apart(u, n, v, q, q_end, keep, keep_end)) return 0;
  const std::uint16_t d = Get16(b + v + 2);
  if (d == 0) return 0;
  return DivideApart(b, q_end, u, n, v, d, n <= 4 ? ValueOf(b, u, n) : 0);
}

// DIVI through ArithCall on that path, for the request record at window offset `record` whose
// operands (converted) are `dividend` and `divisor`: the results written straight into the
// record as ArithCall writes them back (quotient through paragraph P, remainder through
// operand 1's `paragraph1`, far addresses in one store each, as programs read them back).
// False, with nothing written, when the path does not apply.
inline bool DivideIntoRecord(unsigned char* b, unsigned q_end, std::uint16_t record, Num dividend,
                             Num divisor, std::uint16_t displacement1, std::uint16_t paragraph1) {
  if (divisor.length != 1) return false;
  const std::uint64_t r = Divide(b, q_end, dividend, divisor, record, record + 16u);
  if (r == 0) return false;
  unsigned char* const at = b + record;
  const std::uint32_t quotient = std::uint32_t{kWindowParagraph} << 16 | (r & 0xFFFF);
  // The remainder is always the one word that ends where the dividend ends (its word 0 the
  // dividend's word n - 1), so its field is known before the division is done: a program that
  // goes on to read the remainder does not wait for the quotient's length.
  const auto remainder_offset =
      static_cast<std::uint16_t>(dividend.offset + 2u * (dividend.length - 1u) - displacement1);
  const std::uint32_t remainder = std::uint32_t{paragraph1} << 16 | remainder_offset;
  std::memcpy(at + field::kOperand1, &quotient, 4);
  Put16(at + field::kLength1, static_cast<std::uint16_t>(r >> 16));
  std::memcpy(at + field::kOperand2, &remainder, 4);
  Put16(at + field::kLength2, 1);
  return true;
}

// DIVI as the record stores its name, first character in the lowest byte.
inline constexpr std::uint32_t kDivi = 'D' | 'I' << 8 | 'V' << 16 | 'I' << 24;

// The checks of the whole request on the short path (DivideRequest), on the record at
// `request_address`, which the caller has found at window offset `request`, whole in the window
// past the quotient area (which ends at byte `q_end`), and named DIVI: a dividend of one to four
// words, a one-word divisor, both far addresses valid for the standard conversion, both
// operands in the window past the quotient area and apart from each other and from the record.
// When they pass, `shape` := the record's fields and what follows from them, and true; false,
// with `shape` unchanged, otherwise. Reads nothing beyond the record.
inline bool TakeShape(const unsigned char* b, unsigned q_end, FarAddress request_address,
                      unsigned request, DivisionShape& shape) {
  const unsigned char* const record = b + request;
  const unsigned n = Get16(record + field::kLength1);
  if (Get16(record + field::kLength2) != 1 || n - 1 > 3) return false;
  std::uint32_t far1;
  std::uint32_t far2;
  std::memcpy(&far1, record + field::kOperand1, 4);
  std::memcpy(&far2, record + field::kOperand2, 4);
  const Converted operand1 = Convert(FarAddress::FromPacked(far1));
  const Converted operand2 = Convert(FarAddress::FromPacked(far2));
  const unsigned u = operand1.offset;
  const unsigned v = operand2.offset;
  const unsigned u_end = u + 2u * (n + 1);
  if (!operand1.InReach() || !operand2.InReach() || u < q_end || v < q_end ||
      u_end > Window::kSize || v + 4 > Window::kSize || Overlap(u, u_end, v, v + 4) ||
      Overlap(u, u_end, request, request + 16) || Overlap(v, v + 4, request, request + 16)) {
    return false;
  }
  const std::uint32_t displacements = operand2.displacement << 16 | operand1.displacement;
  shape.scalars = std::uint64_t{displacements} << 32 | request_address.Packed();
  shape.far1 = far1;
  shape.far2 = far2;
  shape.length_key = n | 0x10000u;
  // The remainder is one word ending where the dividend ends, named through operand 1's
  // paragraph, its offset relative to operand 1's as given.
  shape.remainder = (far1 & 0xFFFF0000u) | static_cast<std::uint16_t>(far1 + 2 * (n - 1));
  shape.record = static_cast<std::uint16_t>(request);
  shape.dividend = static_cast<std::uint16_t>(u);
  shape.divisor = static_cast<std::uint16_t>(v);
  shape.quotient = static_cast<std::uint16_t>(q_end - 2u * (n + 1));
  return true;
}

// The record at `request_address` has the fields of `shape`, so that TakeShape would find what
// `shape` holds.
[[gnu::always_inline]] inline bool SameShape(const unsigned char* b, FarAddress request_address,
                                             const DivisionShape& shape) {
  if (request_address.Packed() != static_cast<std::uint32_t>(shape.scalars)) return false;
  const unsigned char* const record = b + shape.record;
  std::uint32_t name;
  std::uint32_t far1;
  std::uint32_t far2;
  std::memcpy(&name, record + field::kName, 4);
  std::memcpy(&far1, record + field::kOperand1, 4);
  std::memcpy(&far2, record + field::kOperand2, 4);
  return name == kDivi && far1 == shape.far1 && far2 == shape.far2 &&
         Get16(record + field::kLength2) == 1 &&
         (Get16(record + field::kLength1) | 0x10000u) == shape.length_key;
}

// The division of the whole request on the short path (DivideRequest) once the record's fields
// are those of `shape`, for a dividend of n words: the words in their final form (the scalars,
// the quotient, the remainder in the dividend's storage, the record's fields as the conversion
// and the write-back leave them) for the divisor d (not 0).
template <int n>
[[gnu::always_inline]] inline void DivideShapedWords(unsigned char* b, const DivisionShape& shape,
                                                     const WordDivisor& d) {
  const unsigned u = shape.dividend;
  // The quotient's words end where the quotient area ends, its word 0 before them; the
  // remainder is one word ending where the dividend ends.
  const unsigned q = shape.quotient;
  unsigned quotient_at;
  unsigned quotient_length;
  if constexpr (n == 1) {
    // A dividend of 0 or below d is a case of its own, as the short division has it.
    const std::uint64_t r = DivideApart(b, q + 4, u, 1, shape.divisor, d.divisor, ValueOf(b, u, 1));
    quotient_at = r & 0xFFFF;
    quotient_length = r >> 16 & 0xFFFF;
  } else {
    const Split split = SplitValue(ValueOf(b, u, n), d);
    const int lead = StoreQuotient(b, n, split.quotient, q);
    FinishWords(b, u, n, q, lead, static_cast<std::uint16_t>(split.remainder));
    quotient_at = q + 2u * static_cast<unsigned>(lead);
    quotient_length = static_cast<unsigned>(n - lead);
  }
  std::memcpy(b + scalar::kRequest, &shape.scalars, 8);
  // Operand 1: the quotient through paragraph P; operand 2: the remainder as `shape` names it.
  unsigned char* const record = b + shape.record;
  const std::uint32_t quotient = std::uint32_t{kWindowParagraph} << 16 | quotient_at;
  std::memcpy(record + field::kOperand1, &quotient, 4);
  std::memcpy(record + field::kOperand2, &shape.remainder, 4);
  Put16(record + field::kLength1, static_cast<std::uint16_t>(quotient_length));
  // Length2 stays 1.
}

// The same for the dividend's length in `shape` (one to four words), each length with its own
// straight run of instructions: false, with nothing written, for a divisor of 0, and for a
// dividend of one word unless `kOneWord`; otherwise the division, and true. (ArithCall leaves
// one-word dividends, whose cases of their own would cost every other division registers, to
// the dispatcher.)
template <bool kOneWord>
[[gnu::always_inline]] inline bool DivideShaped(unsigned char* b, const DivisionShape& shape,
                                                WordDivisors& divisors) {
  const unsigned n = shape.length_key & 0xFFFF;
  if (!kOneWord && n == 1) return false;
  const std::uint16_t d = Get16(b + shape.divisor + 2);
  if (d == 0) return false;
  const WordDivisor& divisor = divisors.For(d);
  switch (n) {
    case 1:
      if constexpr (kOneWord) DivideShapedWords<1>(b, shape, divisor);
      break;
    case 2:
      DivideShapedWords<2>(b, shape, divisor);
      break;
    case 3:
      DivideShapedWords<3>(b, shape, divisor);
      break;
    default:
      DivideShapedWords<4>(b, shape, divisor);
      break;
  }
  return true;
}

// The whole of the commonest request, DIVI of one to four words by one word, when nothing in
// it can interact: the record, both operands and the work area's scalars and quotient area
// all apart, both far addresses valid for the standard conversion (`q_end`, the end of the
// quotient area, lies beyond the scalars), the divisor not 0. Every input is then read before
// any output is written and no output overlaps another, so the words are written straight in
// their final form. The checks are TakeShape's, and `shape` keeps their findings, so that a
// request with the same fields needs none of them repeated (SameShape, DivideShaped). The
// division goes by the divisor's reciprocal, kept in `divisors`. False, with nothing read beyond
// the record and the operands and nothing written, when the request is any other; the
// dispatcher then takes it from the start. The caller owes what TakeShape's does: the record at
// window offset `request`, whole past the quotient area, named DIVI.
[[gnu::always_inline]] inline bool DivideRequest(unsigned char* b, unsigned q_end,
                                                 FarAddress request_address, unsigned request,
                                                 DivisionShape& shape, WordDivisors& divisors) {
  return TakeShape(b, q_end, request_address, request, shape) &&
         DivideShaped<true>(b, shape, divisors);
}

}  // namespace arith::short_division
