// The one path for small requests, the ones the programs repeat: DIVI of up to twelve words by
// one word and of up to twenty words by two to twelve, MULT, ADDE and SUBT of up to eight words,
// SHIF of up to seven by a power of two, in machine words straight from the request record. What
// the checks find for a record is kept (Shape, arith/small_request_state.hpp), keyed by everything
// they depend on, so that a record met again costs a comparison of its fields. Each request on it
// writes exactly the bytes the whole way writes, or declines with nothing written, and the whole
// way takes it (its fatal ends among its outcomes). Gain against the whole way for every request:
// factor on the semiprimes 2.1x, on the bundled examples 1.5x (farm-bench --vs, whole runs);
// lucas_lehmer_bench q = 61 1.35x; mersenne's table 1.00x (its long exponents go the whole way).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "arith/arith.hpp"
#include "arith/client.hpp"
#include "arith/limbs.hpp"
#include "arith/long_division.hpp"
#include "arith/short_division.hpp"
#include "arith/small_request_state.hpp"

namespace arith::small_requests {

using short_division::Get16;
using short_division::Overlap;
using short_division::Put16;

inline std::uint16_t LoadField16(const unsigned char* at) { return LoadField<std::uint16_t>(at); }
inline std::uint32_t LoadField32(const unsigned char* at) { return LoadField<std::uint32_t>(at); }

// The longest operands the path takes: a dividend by one word; the operands and MULT's
// product in two 64-bit limbs; SHIF's number with the word it may grow by in two limbs.
inline constexpr unsigned kMostDividendWords = 12;  // DivideRequest has a form for each length
// A dividend and a divisor of two or more words: up to five and three 64-bit limbs, the
// factoring program's residue (A P + Pprev by N) and its products of two residues by N at up to
// 40 digits.
inline constexpr unsigned kMostLongDividendWords = 20;
inline constexpr unsigned kMostDivisorWords = 12;
inline constexpr unsigned kMostLimbPairWords = 8;
inline constexpr unsigned kMostShiftWords = 7;

// The names as the record stores them, first character in the lowest byte.
constexpr std::uint32_t NameKey(const char (&n)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(n[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(n[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(n[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(n[3])) << 24;
}
inline constexpr std::uint32_t kDivi = NameKey("DIVI");
inline constexpr std::uint32_t kMult = NameKey("MULT");
inline constexpr std::uint32_t kAdde = NameKey("ADDE");
inline constexpr std::uint32_t kSubt = NameKey("SUBT");
inline constexpr std::uint32_t kShif = NameKey("SHIF");

// The routine the path would take a request for, by its name and lengths alone: DIVI of up to
// kMostDividendWords by one word or of up to kMostLongDividendWords by two to
// kMostDivisorWords, SHIF of up to kMostShiftWords, MULT of operands and product
// of up to kMostLimbPairWords, ADDE and SUBT of operands of up to kMostLimbPairWords (SUBT's
// subtrahend no longer than its minuend); kNone for any other request. Inline in the
// dispatcher, so that a request the path can never take is declined by these comparisons.
[[gnu::always_inline]] inline Kind KindOf(std::uint32_t name, unsigned la, unsigned lb) {
  if (la == 0 || lb == 0) return Kind::kNone;
  if (name == kDivi) {
    if (lb == 1) return la <= kMostDividendWords ? Kind::kDivide : Kind::kNone;
    return lb <= kMostDivisorWords && la <= kMostLongDividendWords ? Kind::kLongDivide
                                                                   : Kind::kNone;
  }
  if (name == kShif) return la <= kMostShiftWords ? Kind::kShift : Kind::kNone;
  if (la > kMostLimbPairWords || lb > kMostLimbPairWords) return Kind::kNone;
  if (name == kMult) return la + lb <= kMostLimbPairWords ? Kind::kMultiply : Kind::kNone;
  if (name == kAdde) return Kind::kAdd;
  if (name == kSubt && lb <= la) return Kind::kSubtract;
  return Kind::kNone;
}

// The checks of the path, on the record at `request_address`, which the caller has found at
// window offset `record`, whole in the window past the quotient area (which ends at byte
// `q_end`), with name `name` and lengths `la` and `lb` for which KindOf gives `kind` (not
// kNone): both far addresses valid for the standard conversion; every byte the request reads
// or writes inside the window without wrapping and apart from the record, and past the
// scalars that every request writes first; MULT's operands past the quotient area (the
// product lands in front of it), DIVI's apart from the quotient area and from each other
// (short_division::Apart); DIVI's by two words or more, the dividend with the two words in front
// of it (its growth, and the word its shift back may carry from), apart from each other and from
// the quotient's words and word 0 at the area's end; ADDE's and SUBT's apart from each other. When
// they pass, `shape` := the record's key and what follows from it, and true; false, with `shape`
// unchanged, otherwise. Reads nothing beyond the record.
inline bool TakeShape(const unsigned char* b, unsigned q_end, FarAddress request_address,
                      unsigned record, std::uint32_t name, unsigned la, unsigned lb, Kind kind,
                      Shape& shape) {
  const unsigned char* const at = b + record;
  const std::uint32_t far1 = LoadField32(at + field::kOperand1);
  const std::uint32_t far2 = LoadField32(at + field::kOperand2);
  const Converted one = Convert(FarAddress::FromPacked(far1));
  const Converted two = Convert(FarAddress::FromPacked(far2));
  if (!one.InReach() || !two.InReach()) return false;
  const unsigned u = one.offset;
  const unsigned v = two.offset;
  const unsigned u_end = u + 2 * (la + 1);
  const unsigned v_end = v + 2 * (lb + 1);
  // [start, end) from `least` on, inside the window and clear of the record.
  const auto clear = [record](unsigned start, unsigned end, unsigned least) {
    return start >= least && end <= Window::kSize && !Overlap(start, end, record, record + 16);
  };
  // Also what HalvesOf reads in front of a number. ADDE's, SUBT's and SHIF's operands may lie
  // in the work area (the Lucas-Lehmer square's): lucas_lehmer_bench q = 61 1.12x against
  // operands past the quotient area only.
  constexpr unsigned kPastScalars = 16;
  bool pass = false;
  switch (kind) {
    case Kind::kDivide:  // the checks of DIVI's machine-word division, the record kept apart
      pass = u >= kPastScalars && v >= kPastScalars &&
             short_division::Apart(u, static_cast<int>(la), v, q_end - 2 * (la + 1), q_end, record,
                                   record + 16);
      break;
    case Kind::kLongDivide: {
      const unsigned q_start = q_end - 2 * (la >= lb ? la - lb + 3 : 2);
      pass = u >= kPastScalars + 4 && clear(u - 4, u_end, kPastScalars) &&
             clear(v, v_end, kPastScalars) && !Overlap(u - 4, u_end, v, v_end) &&
             !Overlap(u - 4, u_end, q_start, q_end) && !Overlap(v, v_end, q_start, q_end) &&
             !Overlap(q_start, q_end, record, record + 16);
      break;
    }
    case Kind::kShift:
      pass = clear(u, u_end, kPastScalars) && clear(v, v + 2, kPastScalars);
      break;
    case Kind::kMultiply:
      pass = clear(u, u_end, q_end) && clear(v, v_end, q_end);
      break;
    case Kind::kAdd: {
      // ADDE writes from a carry's new word 0, in front of the augend lengthened to the
      // addend's length, to the augend's end.
      const unsigned growth = la >= lb ? 0 : 2 * (lb - la);
      pass = u >= growth + 2 && clear(u - growth - 2, u_end, kPastScalars) &&
             clear(v, v_end, kPastScalars) && !Overlap(u - growth - 2, u_end, v, v_end);
      break;
    }
    case Kind::kSubtract:
      pass = clear(u, u_end, kPastScalars) && clear(v, v_end, kPastScalars) &&
             !Overlap(u, u_end, v, v_end);
      break;
    case Kind::kNone:
      break;
  }
  if (!pass) return false;
  shape.request = request_address.Packed();
  shape.name = name;
  shape.far1 = far1;
  shape.far2 = far2;
  shape.length1 = static_cast<std::uint16_t>(la);
  shape.length2 = static_cast<std::uint16_t>(lb);
  shape.kind = kind;
  shape.record = static_cast<std::uint16_t>(record);
  shape.u = static_cast<std::uint16_t>(u);
  shape.v = static_cast<std::uint16_t>(v);
  shape.quotient =
      static_cast<std::uint16_t>(kind == Kind::kLongDivide ? q_end - 2 : q_end - 2 * (la + 1));
  shape.displacement1 = static_cast<std::uint16_t>(one.displacement);
  shape.scalars =
      std::uint64_t{two.displacement << 16 | one.displacement} << 32 | request_address.Packed();
  // DIVI's remainder is one word ending where the dividend ends, named through operand 1's
  // paragraph, its offset relative to operand 1's as given.
  shape.far2_after = kind == Kind::kDivide
                         ? (far1 & 0xFFFF0000u) | static_cast<std::uint16_t>(far1 + 2 * (la - 1))
                         : (far2 & 0xFFFF0000u) | static_cast<std::uint16_t>(v);
  // DIVI's Operand1 and Operand2 as one value: the quotient through paragraph P, at the
  // quotient area's last word (the division moves it back by the quotient's length to its word
  // 0), then the remainder.
  shape.operands_after =
      std::uint64_t{shape.far2_after} << 32 | std::uint32_t{kWindowParagraph} << 16 | (q_end - 2);
  return true;
}

// The record at `request` holds the key of `shape`, so that TakeShape would find what `shape`
// holds: the record read where `shape` has it (at most 0xFFF0, whole in the window) as its two
// halves of 8 bytes, compared with the shape's copy of its five fields (which lie in the record's
// order). The client helper SetRequest stores a record as the same two halves, so that each
// load takes its bytes from one store (a load over two of a program's stores waits for both to
// reach the cache). Against each field loaded and compared at its own width: factor on
// bench/programs/digits-30.fil 1.09x, on the semiprimes 1.10x (farm-bench --vs), 23 against 16
// instructions; lucas_lehmer_bench q = 61 1.13x, q = 521 to 4423 1.00-1.01x.
[[gnu::always_inline]] inline bool SameShape(const unsigned char* b, std::uint32_t request,
                                             const Shape& shape) {
  static_assert(offsetof(Shape, far1) == offsetof(Shape, name) + field::kOperand1 &&
                offsetof(Shape, far2) == offsetof(Shape, name) + field::kOperand2 &&
                offsetof(Shape, length1) == offsetof(Shape, name) + field::kLength1 &&
                offsetof(Shape, length2) == offsetof(Shape, name) + field::kLength2);
  if (request != shape.request) return false;
  std::uint64_t key[2];
  std::memcpy(key, &shape.name, sizeof key);
  const unsigned char* const at = b + shape.record;
  const std::uint64_t first = LoadField<std::uint64_t>(at);
  const std::uint64_t second = LoadField<std::uint64_t>(at + 8);
  return ((first ^ key[0]) | (second ^ key[1])) == 0;
}

// What every request on the path writes first: the request's address and both displacements
// into the scalars, then operand 2's field as the request leaves it.
[[gnu::always_inline]] inline void WriteConversion(unsigned char* b, const Shape& s) {
  std::memcpy(b + scalar::kRequest, &s.scalars, 8);
  std::memcpy(b + s.record + field::kOperand2, &s.far2_after, 4);
}

// Operand 1's field and Length1 := the result at window offset `result` through paragraph P.
[[gnu::always_inline]] inline void WriteInModule(unsigned char* b, const Shape& s, unsigned result,
                                                 unsigned length) {
  const std::uint32_t far = std::uint32_t{kWindowParagraph} << 16 | result;
  std::memcpy(b + s.record + field::kOperand1, &far, 4);
  Put16(b + s.record + field::kLength1, static_cast<std::uint16_t>(length));
}

// A result in operand 1's storage into the record: its offset as the program names it (through
// operand 1's paragraph as given), and its length.
[[gnu::always_inline]] inline void WriteInPlace(unsigned char* b, const Shape& s, unsigned result,
                                                unsigned length) {
  Put16(b + s.record + field::kOperand1, static_cast<std::uint16_t>(result - s.displacement1));
  Put16(b + s.record + field::kLength1, static_cast<std::uint16_t>(length));
}

// The value of words 1..n (1 <= n <= 8) of the number at window offset `at` (not wrapping),
// as two 64-bit halves: the 16 bytes that end with word n, read as two limbs and their words
// reversed, with the words in front of word 1 masked off. The caller owes at + 2n + 2 >= 16.
[[gnu::always_inline]] inline void HalvesOf(const unsigned char* b, unsigned at, unsigned n,
                                            std::uint64_t& low, std::uint64_t& high) {
  const unsigned char* const end = b + at + 2 + 2 * n;
  std::uint64_t first, second;
  std::memcpy(&first, end - 16, 8);
  std::memcpy(&second, end - 8, 8);
  low = limbs::ReverseWords(second);
  high = limbs::ReverseWords(first);
  if (n <= 4) {
    high = 0;
    if (n < 4) low &= (std::uint64_t{1} << (16 * n)) - 1;
  } else if (n < 8) {
    high &= (std::uint64_t{1} << (16 * (n - 4))) - 1;
  }
}

// The same value as one 128-bit number.
[[gnu::always_inline]] inline limbs::Wide WideOf(const unsigned char* b, unsigned at, unsigned n) {
  std::uint64_t low, high;
  HalvesOf(b, at, n, low, high);
  return static_cast<limbs::Wide>(high) << 64 | low;
}

// Words 1..n of the number at `at` := the low n words of the value (low, high), most
// significant first: the last four words in one store when there are four or more, the
// others one by one.
[[gnu::always_inline]] inline void StoreWords(unsigned char* b, unsigned at, unsigned n,
                                              std::uint64_t low, std::uint64_t high) {
  unsigned char* const end = b + at + 2 + 2 * n;
  unsigned rest = n;  // words still to store, the most significant first
  if (n >= 4) {
    const std::uint64_t last = limbs::ReverseWords(low);
    std::memcpy(end - 8, &last, 8);
    rest = n - 4;
    low = high;
  }
  for (unsigned i = 0; i < rest; ++i) {  // word rest - i, counting from the end of these
    Put16(end - 2 * (n - rest) - 2 * (i + 1), static_cast<std::uint16_t>(low >> (16 * i)));
  }
}

// DIVI by one word of a dividend of n words (1 <= n <= kMostDividendWords): the quotient in the
// quotient area, the remainder in the dividend's last word (short_division::DivideGroups, every
// length in a straight run of its own), then the record: the scalars and Operand2 first,
// Operand1 and Length1 after it (Length2 stays 1). A one-word dividend of 0 is its own quotient and
// remainder; one below d gives the one-word zero at the quotient area's end, which is where the
// division leaves it (both word 0s set to 0, as the comparison of equal lengths does). False,
// with nothing written, for a divisor of 0. Every field of the shape is read before the first
// store (which could alias it).
template <unsigned n>
[[gnu::always_inline]] inline bool DivideRequest(unsigned char* b, const Shape& s) {
  const unsigned u = s.u;
  unsigned char* const dividend = b + u;
  unsigned char* const divisor = b + s.v;
  unsigned char* const quotient = b + s.quotient;
  unsigned char* const record = b + s.record;
  const std::uint64_t scalars = s.scalars;
  std::uint64_t operands = s.operands_after;
  const std::uint16_t d = Get16(divisor + 2);
  if (d == 0) return false;
  std::memcpy(b + scalar::kRequest, &scalars, 8);
  if constexpr (n == 1) {
    if (Get16(dividend + 2) == 0) {  // the dividend itself, through P; Length1 stays 1
      operands = (operands & ~std::uint64_t{0xFFFF}) | u;
      std::memcpy(record + field::kOperand1, &operands, 8);
      return true;
    }
    Put16(divisor, 0);
  }
  // Operand2 (the remainder's field) before the division, in a store of its own, so that a
  // program that goes on to read the remainder does not wait for the division to learn where it
  // lies: BM_DiviByWordCall 1.16x (70 ns against 81 ns with Operand1 and Operand2 in one store
  // after it).
  const auto remainder = static_cast<std::uint32_t>(operands >> 32);
  std::memcpy(record + field::kOperand2, &remainder, 4);
  const unsigned words = short_division::DivideGroups<n>(dividend, quotient, d);
  const auto quotient_at = static_cast<std::uint32_t>(operands) - 2 * words;  // its word 0
  std::memcpy(record + field::kOperand1, &quotient_at, 4);
  Put16(record + field::kLength1, static_cast<std::uint16_t>(words));
  return true;
}

// The same for the shape's own length, behind a switch: for a shape met anew (ArithCall takes
// the last shape's division by a table of its lengths).
[[gnu::noinline]] inline bool DivideRequest(unsigned char* b, const Shape& s) {
  switch (s.length1) {
    case 1:
      return DivideRequest<1>(b, s);
    case 2:
      return DivideRequest<2>(b, s);
    case 3:
      return DivideRequest<3>(b, s);
    case 4:
      return DivideRequest<4>(b, s);
    case 5:
      return DivideRequest<5>(b, s);
    case 6:
      return DivideRequest<6>(b, s);
    case 7:
      return DivideRequest<7>(b, s);
    case 8:
      return DivideRequest<8>(b, s);
    case 9:
      return DivideRequest<9>(b, s);
    case 10:
      return DivideRequest<10>(b, s);
    case 11:
      return DivideRequest<11>(b, s);
    case 12:
      return DivideRequest<12>(b, s);
    default:  // not a length KindOf gives kDivide for
      return false;
  }
}

// DIVI by a divisor of two to kMostDivisorWords words of a dividend of up to
// kMostLongDividendWords, both with word 1 not 0: the whole way's long division in machine words
// (long_division::DivideInLimbs, the same words written), on the limbs of this frame, then the
// record: the quotient through paragraph P, the remainder through operand 1's paragraph. False,
// with nothing written, when either word 1 is 0 (a zero dividend, or operands not in normal
// form): the whole way takes those.
// Against the whole way (with the two slots a hash): factor's residue step 1.17x at 40 digits
// and 1.07x at 30, its expansion step 1.06x at 30 and 1.03x at 40 (bench/factor_steps_bench,
// paired); factor on digits-30, -35 and -40.fil 1.04-1.05x (farm-bench --vs, --jobs 1).
// A function of its own, everything it calls inlined into it: inside the dispatcher's larger
// functions the limb loads and stores stayed calls.
#if defined(__GNUC__)
[[gnu::noinline, gnu::flatten]]
#endif
inline bool
LongDivideRequest(unsigned char* b, const Shape& s) {
  const unsigned u = s.u;
  const unsigned v = s.v;
  const unsigned l1 = s.length1;
  const unsigned l2 = s.length2;
  const unsigned q_last = s.quotient;
  const unsigned char* const u1 = b + u + 2;
  const unsigned char* const d1 = b + v + 2;
  const std::uint16_t top = Get16(d1);
  const std::uint16_t dividend_top = Get16(u1);
  if (top == 0 || dividend_top == 0) return false;
  const unsigned record = s.record;
  const std::uint32_t far1 = s.far1;
  const unsigned displacement1 = s.displacement1;
  std::memcpy(b + scalar::kRequest, &s.scalars, 8);
  constexpr int kDividendLimbs = limbs::LimbCount(kMostLongDividendWords);
  constexpr int kDivisorLimbs = limbs::LimbCount(kMostDivisorWords);
  limbs::Limb un[kDividendLimbs + 1];
  limbs::Limb vn[kDivisorLimbs + 1];
  limbs::Limb q[kDividendLimbs];
  const DivResult division = long_division::DivideInLimbs(
      b, {static_cast<std::uint16_t>(u), static_cast<std::uint16_t>(l1)},
      {static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(l2)}, q_last, un, vn, q);
  const Num quotient = division.quotient;
  const Num remainder = division.remainder;
  const std::uint32_t quotient_far = std::uint32_t{kWindowParagraph} << 16 | quotient.offset;
  const std::uint32_t remainder_far =
      (far1 & 0xFFFF0000u) | static_cast<std::uint16_t>(remainder.offset - displacement1);
  std::memcpy(b + record + field::kOperand1, &quotient_far, 4);
  std::memcpy(b + record + field::kOperand2, &remainder_far, 4);
  Put16(b + record + field::kLength1, quotient.length);
  Put16(b + record + field::kLength2, remainder.length);
  return true;
}

// MULT: the product with its word 0 right-aligned in the product area, whose last word is at
// `product_end` (for a zero factor the area's last n + 1 words zero), then Operand1 (through
// paragraph P) and Length1 of the result. The product has at most eight words.
[[gnu::always_inline]] inline void MultiplyRequest(unsigned char* b, unsigned product_end,
                                                   const Shape& s) {
  const unsigned la = s.length1;
  const unsigned lb = s.length2;
  const unsigned u = s.u;
  const unsigned v = s.v;
  WriteConversion(b, s);
  const unsigned n = la + lb;
  const unsigned base = product_end - 2 * n;
  unsigned result = base;
  unsigned length = n;
  if (Get16(b + u + 2) == 0 || Get16(b + v + 2) == 0) {
    std::memset(b + base, 0, 2 * (n + 1));
    result = product_end - 2;
    length = 1;
  } else {
    // The longer factor in two halves times the shorter in one (at most four words): the
    // product has at most eight words, so the high half's product fits one word of 64 bits.
    std::uint64_t x_low, x_high, y_low, y_high;
    HalvesOf(b, la >= lb ? u : v, la >= lb ? la : lb, x_low, x_high);
    HalvesOf(b, la >= lb ? v : u, la >= lb ? lb : la, y_low, y_high);  // y_high is 0
    const limbs::Wide low = static_cast<limbs::Wide>(x_low) * y_low;
    Put16(b + base, 0);
    StoreWords(b, base, n, static_cast<std::uint64_t>(low),
               static_cast<std::uint64_t>(low >> 64) + x_high * y_low);
    if (Get16(b + base + 2) == 0) {
      result = base + 2;
      length = n - 1;
    }
  }
  WriteInModule(b, s, result, length);
}

// ADDE: augend (operand 1) := augend + addend in place, lengthened in front to the addend's
// length when that is longer (the new words zero) and by one word for a carry out; the
// result's word 0 and the addend's are 0; the result's length also into the scalars.
[[gnu::always_inline]] inline void AddRequest(unsigned char* b, const Shape& s) {
  const unsigned la = s.length1;
  const unsigned lb = s.length2;
  const unsigned u = s.u;
  const unsigned v = s.v;
  const unsigned length = la >= lb ? la : lb;
  const unsigned base = u - 2 * (length - la);  // word 0 of the lengthened augend
  WriteConversion(b, s);
  const limbs::Wide a = WideOf(b, u, la);
  const limbs::Wide sum = a + WideOf(b, v, lb);
  // The carry out of the result's `length` words (at most 128 bits, so the wrap of the sum
  // itself is that carry at eight words).
  const bool carry = length == kMostLimbPairWords ? sum < a : (sum >> (16 * length)) != 0;
  Put16(b + v, 0);
  StoreWords(b, base, length, static_cast<std::uint64_t>(sum),
             static_cast<std::uint64_t>(sum >> 64));
  unsigned result = base;
  unsigned result_length = length;
  if (carry) {
    Put16(b + base, 1);
    result = base - 2;
    ++result_length;
  }
  Put16(b + result, 0);
  Put16(b + scalar::kResultLength, static_cast<std::uint16_t>(result_length));
  WriteInPlace(b, s, result, result_length);
}

// SUBT: minuend (operand 1) := minuend - subtrahend in place, the subtrahend no longer than the
// minuend; both word 0s are 0 (the minuend's all ones when the subtrahend was the larger);
// leading zero words are left out of the result, which keeps at least one word.
[[gnu::always_inline]] inline void SubtractRequest(unsigned char* b, const Shape& s) {
  const unsigned lm = s.length1;
  const unsigned u = s.u;
  const unsigned v = s.v;
  WriteConversion(b, s);
  const limbs::Wide m = WideOf(b, u, lm);
  const limbs::Wide sub = WideOf(b, v, s.length2);
  const limbs::Wide difference = m - sub;
  Put16(b + v, 0);
  Put16(b + u, m < sub ? 0xFFFF : 0);
  StoreWords(b, u, lm, static_cast<std::uint64_t>(difference),
             static_cast<std::uint64_t>(difference >> 64));
  // The leading zero words of the difference's lm words.
  unsigned zeros = 0;
  while (zeros < lm && Get16(b + u + 2 * (zeros + 1)) == 0) ++zeros;
  unsigned result = u + 2 * zeros;
  unsigned result_length = lm - zeros;
  if (result_length == 0) {
    result -= 2;
    result_length = 1;
  }
  WriteInPlace(b, s, result, result_length);
}

// SHIF on the path: lucas_lehmer_bench q = 61 1.08x against SHIF the whole way.
// SHIF by the multiplier 2^k (operand 2's word 0): words 0..n of the number := its value
// shifted left by k bits, word 0 taking the bits shifted out of word 1; a word 0 that is not 0
// lengthens the result by one word, the word in front of it its word 0, not written. False,
// with nothing written, for any other multiplier.
[[gnu::always_inline]] inline bool ShiftRequest(unsigned char* b, const Shape& s) {
  const std::uint16_t multiplier = Get16(b + s.v);
  if (multiplier == 0 || (multiplier & (multiplier - 1)) != 0) return false;  // not 2^k
  const unsigned n = s.length1;
  const unsigned u = s.u;
  const limbs::Wide value = WideOf(b, u, n) << std::countr_zero(multiplier);
  WriteConversion(b, s);
  const auto word0 = static_cast<std::uint16_t>(value >> (16 * n));
  Put16(b + u, word0);
  StoreWords(b, u, n, static_cast<std::uint64_t>(value), static_cast<std::uint64_t>(value >> 64));
  if (word0 != 0) {
    WriteInPlace(b, s, u - 2, n + 1);
  } else {
    WriteInPlace(b, s, u, n);
  }
  return true;
}

// The request whose key `shape` holds, on the path: done, and true; false, with nothing
// written, when its values need the whole way (a divisor of 0, a multiplier other than a power
// of two) or `shape` holds none.
[[gnu::always_inline]] inline bool Run(unsigned char* b, unsigned product_end, const Shape& shape) {
  switch (shape.kind) {
    case Kind::kDivide:
      return DivideRequest(b, shape);
    case Kind::kLongDivide:
      return LongDivideRequest(b, shape);
    case Kind::kMultiply:
      MultiplyRequest(b, product_end, shape);
      return true;
    case Kind::kAdd:
      AddRequest(b, shape);
      return true;
    case Kind::kSubtract:
      SubtractRequest(b, shape);
      return true;
    case Kind::kShift:
      return ShiftRequest(b, shape);
    case Kind::kNone:
      break;
  }
  return false;
}

}  // namespace arith::small_requests
