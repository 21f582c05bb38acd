// MULT, ADDE and SUBT of short numbers (at most eight words, two 64-bit limbs) in machine
// words straight from the request record: the requests the programs' recurrences repeat (the
// factoring program's expansion and residue), inline in ArithCall, without the whole way's
// stages. Each writes exactly the bytes the whole way writes for its request, or declines,
// with nothing written, and the whole way takes the request (its fatal ends among its outcomes).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "arith/arith.hpp"
#include "arith/limbs.hpp"
#include "arith/short_division.hpp"

namespace arith::short_requests {

using short_division::Get16;
using short_division::Overlap;
using short_division::Put16;

// Operands of up to this many words, and products of up to this many, take the short paths.
inline constexpr unsigned kMostWords = 8;

// The three names as the record stores them, first character in the lowest byte.
constexpr std::uint32_t NameKey(const char (&n)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(n[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(n[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(n[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(n[3])) << 24;
}
inline constexpr std::uint32_t kMult = NameKey("MULT");
inline constexpr std::uint32_t kAdde = NameKey("ADDE");
inline constexpr std::uint32_t kSubt = NameKey("SUBT");

// A request record as the short paths read it: where it lies, its operand fields as given and
// as converted, and its lengths.
struct Record {
  unsigned char* at;
  unsigned offset;
  std::uint32_t name;
  std::uint32_t far1;
  Converted one;
  Converted two;
  unsigned length1;
  unsigned length2;
};

// The short paths' first test, on a record that lies whole in the window past the quotient
// area (which ends at byte `q_end`), at `record`, with the name `name`: both lengths are 1 to
// kMostWords, the name is MULT, ADDE or SUBT and both operands, as converted, start past the
// quotient area (as every short path requires; an operand out of reach is left to the
// paths' own checks). The dispatcher makes it inline, so that a request too long for the
// short paths, or on a number in the work area (a square in the product area), is declined
// by these loads and comparisons alone.
[[gnu::always_inline]] inline bool Candidate(const unsigned char* record, std::uint32_t name,
                                             unsigned q_end) {
  const unsigned length1 = Get16(record + field::kLength1);
  const unsigned length2 = Get16(record + field::kLength2);
  if (length1 - 1 >= kMostWords || length2 - 1 >= kMostWords) return false;
  if (name != kMult && name != kAdde && name != kSubt) return false;
  std::uint32_t far1;
  std::uint32_t far2;
  std::memcpy(&far1, record + field::kOperand1, 4);
  std::memcpy(&far2, record + field::kOperand2, 4);
  return Convert(FarAddress::FromPacked(far1)).offset >= q_end &&
         Convert(FarAddress::FromPacked(far2)).offset >= q_end;
}

// Reads the record at window offset `offset`, which passed Candidate; true when its operands
// convert without complaint, false otherwise. It reads the fields again inside the short paths'
// call rather than have Candidate fill a Record in the dispatcher's frame, which made every
// request on the whole way slower (about 2% on mersenne's loop).
[[gnu::always_inline]] inline bool ReadRecord(unsigned char* b, unsigned offset, Record& r) {
  r.offset = offset;
  r.at = b + offset;
  std::memcpy(&r.name, r.at + field::kName, 4);
  r.length1 = Get16(r.at + field::kLength1);
  r.length2 = Get16(r.at + field::kLength2);
  std::uint32_t far2;
  std::memcpy(&r.far1, r.at + field::kOperand1, 4);
  std::memcpy(&far2, r.at + field::kOperand2, 4);
  r.one = Convert(FarAddress::FromPacked(r.far1));
  r.two = Convert(FarAddress::FromPacked(far2));
  return r.one.InReach() && r.two.InReach();
}

// The byte run [start, end) lies in the window past the quotient area and clear of the record.
constexpr bool Clear(unsigned start, unsigned end, unsigned q_end, const Record& r) {
  return start >= q_end && end <= Window::kSize && !Overlap(start, end, r.offset, r.offset + 16);
}

// What every request writes first: the request's address and both displacements into the
// scalars, and both operand fields' offsets as the conversion leaves them.
[[gnu::always_inline]] inline void WriteConversion(unsigned char* b, const Record& r,
                                                   FarAddress request_address) {
  const std::uint32_t displacements = r.two.displacement << 16 | r.one.displacement;
  std::memcpy(b + scalar::kRequest, &request_address, 4);
  std::memcpy(b + scalar::kDisplacement1, &displacements, 4);
  Put16(r.at + field::kOperand1, static_cast<std::uint16_t>(r.one.offset));
  Put16(r.at + field::kOperand2, static_cast<std::uint16_t>(r.two.offset));
}

// A result in operand 1's storage into the record: its offset as the program names it (through
// operand 1's paragraph as given), and its length.
[[gnu::always_inline]] inline void WriteInPlace(const Record& r, unsigned result, unsigned length) {
  Put16(r.at + field::kOperand1, static_cast<std::uint16_t>(result - r.one.displacement));
  Put16(r.at + field::kLength1, static_cast<std::uint16_t>(length));
}

// The value of words 1..n (1 <= n <= 8) of the number at window offset `at` (not wrapping),
// as two 64-bit halves: the 16 bytes that end with word n, read as two limbs and their words
// reversed, with the words in front of word 1 masked off. The caller owes at + 2n + 2 >= 16.
[[gnu::always_inline]] inline void ValueOf(const unsigned char* b, unsigned at, unsigned n,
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
  ValueOf(b, at, n, low, high);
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

// MULT: the product with its word 0 right-aligned in the product area, whose last word is at
// `product_end` (for a zero factor the area's last n + 1 words zero), then Operand1 (through
// paragraph P) and Length1 of the result. The product has at most eight words.
[[gnu::always_inline]] inline bool Multiply(unsigned char* b, unsigned product_end, unsigned q_end,
                                            const Record& r, FarAddress request_address) {
  const unsigned la = r.length1;
  const unsigned lb = r.length2;
  const unsigned u = r.one.offset;
  const unsigned v = r.two.offset;
  if (la + lb > kMostWords || !Clear(u, u + 2 * (la + 1), q_end, r) ||
      !Clear(v, v + 2 * (lb + 1), q_end, r)) {
    return false;
  }
  WriteConversion(b, r, request_address);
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
    ValueOf(b, la >= lb ? u : v, la >= lb ? la : lb, x_low, x_high);
    ValueOf(b, la >= lb ? v : u, la >= lb ? lb : la, y_low, y_high);  // y_high is 0
    const limbs::Wide low = static_cast<limbs::Wide>(x_low) * y_low;
    Put16(b + base, 0);
    StoreWords(b, base, n, static_cast<std::uint64_t>(low),
               static_cast<std::uint64_t>(low >> 64) + x_high * y_low);
    if (Get16(b + base + 2) == 0) {
      result = base + 2;
      length = n - 1;
    }
  }
  const std::uint32_t product_at = std::uint32_t{kWindowParagraph} << 16 | result;
  std::memcpy(r.at + field::kOperand1, &product_at, 4);
  Put16(r.at + field::kLength1, static_cast<std::uint16_t>(length));
  return true;
}

// ADDE: augend (operand 1) := augend + addend in place, lengthened in front to the addend's
// length when that is longer (the new words zero) and by one word for a carry out; the
// result's word 0 and the addend's are 0; the result's length also into the scalars.
[[gnu::always_inline]] inline bool Add(unsigned char* b, unsigned q_end, const Record& r,
                                       FarAddress request_address) {
  const unsigned la = r.length1;
  const unsigned lb = r.length2;
  const unsigned u = r.one.offset;
  const unsigned v = r.two.offset;
  const unsigned length = la >= lb ? la : lb;
  const unsigned base = u - 2 * (length - la);  // word 0 of the lengthened augend
  // The bytes it writes: from a carry's new word 0 in front of `base` to the augend's end.
  const unsigned start = base - 2;
  const unsigned u_end = u + 2 * (la + 1);
  const unsigned v_end = v + 2 * (lb + 1);
  if (u < 2 * (length - la) + 2 || !Clear(start, u_end, q_end, r) || !Clear(v, v_end, q_end, r) ||
      Overlap(start, u_end, v, v_end)) {
    return false;
  }
  WriteConversion(b, r, request_address);
  const limbs::Wide a = WideOf(b, u, la);
  const limbs::Wide sum = a + WideOf(b, v, lb);
  // The carry out of the result's `length` words (at most 128 bits, so the wrap of the sum
  // itself is that carry at eight words).
  const bool carry = length == kMostWords ? sum < a : (sum >> (16 * length)) != 0;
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
  WriteInPlace(r, result, result_length);
  return true;
}

// SUBT: minuend (operand 1) := minuend - subtrahend in place, the subtrahend no longer than the
// minuend; both word 0s are 0 (the minuend's all ones when the subtrahend was the larger);
// leading zero words are left out of the result, which keeps at least one word.
[[gnu::always_inline]] inline bool Subtract(unsigned char* b, unsigned q_end, const Record& r,
                                            FarAddress request_address) {
  const unsigned lm = r.length1;
  const unsigned ls = r.length2;
  const unsigned u = r.one.offset;
  const unsigned v = r.two.offset;
  const unsigned u_end = u + 2 * (lm + 1);
  const unsigned v_end = v + 2 * (ls + 1);
  if (ls > lm || !Clear(u, u_end, q_end, r) || !Clear(v, v_end, q_end, r) ||
      Overlap(u, u_end, v, v_end)) {
    return false;
  }
  WriteConversion(b, r, request_address);
  const limbs::Wide m = WideOf(b, u, lm);
  const limbs::Wide s = WideOf(b, v, ls);
  const limbs::Wide difference = m - s;
  Put16(b + v, 0);
  Put16(b + u, m < s ? 0xFFFF : 0);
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
  WriteInPlace(r, result, result_length);
  return true;
}

// The request at `request_address`, whose record lies at window offset `record_offset` whole
// in the window past the quotient area (which ends at byte `q_end`) and passed Candidate, when
// it is MULT, ADDE or SUBT of short numbers whose every byte read or written lies inside the
// window without wrapping, apart from the record and past the quotient area, the operands of
// ADDE and SUBT apart from each other: done, and true. False, with nothing written, for any
// other request.
inline bool ShortRequest(unsigned char* b, unsigned product_end, unsigned q_end,
                         FarAddress request_address, unsigned record_offset) {
  Record r;
  if (!ReadRecord(b, record_offset, r)) return false;
  if (r.name == kMult) return Multiply(b, product_end, q_end, r, request_address);
  if (r.name == kAdde) return Add(b, q_end, r, request_address);
  return Subtract(b, q_end, r, request_address);
}

}  // namespace arith::short_requests
