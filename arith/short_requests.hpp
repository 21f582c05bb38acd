// MULT of two short numbers, whose product has at most eight words, in machine words straight
// from the request record: the request the programs' recurrences repeat (the factoring
// program's partial quotient times U, times P), inline in ArithCall, without the whole way's
// stages.
#pragma once

#include <cstdint>
#include <cstring>

#include "arith/arith.hpp"
#include "arith/limbs.hpp"
#include "arith/short_division.hpp"

namespace arith::short_requests {

// Products of up to this many words take the short path.
inline constexpr unsigned kMostWords = 8;

// The value of words 1..n (1 <= n <= 7) of the number at window offset `at` (not wrapping),
// as two 64-bit halves.
[[gnu::always_inline]] inline void ValueOf(const unsigned char* b, unsigned at, unsigned n,
                                           std::uint64_t& low, std::uint64_t& high) {
  low = 0;
  high = 0;
  for (unsigned i = 1; i <= n; ++i) {
    high = high << 16 | low >> 48;
    low = low << 16 | short_division::Get16(b + at + 2 * i);
  }
}

// The request at `request_address` when it is MULT of two numbers whose lengths add up to at
// most kMostWords, every byte it names inside the window without wrapping, its record and its
// operands past the quotient area (which ends at byte `q_end`) and the operands clear of the
// record: writes exactly what the whole way writes (the request's address and both
// displacements into the scalars, both operand fields' offsets as converted, the product with
// its word 0 right-aligned in the product area, whose last word is at `product_end`, or for a
// zero factor the area's last n + 1 words zero, then Operand1 and Length1 of the result) and
// returns true. False, with nothing written, for any other request; the whole way then takes it,
// fatal ends among its outcomes.
inline bool MultiplyRequest(unsigned char* b, unsigned product_end, unsigned q_end,
                            FarAddress request_address) {
  using short_division::Get16;
  using short_division::Overlap;
  using short_division::Put16;
  const Converted record_at = Convert(request_address);
  const unsigned request = record_at.offset;
  if (!record_at.InReach() || request > 0xFFF0 || request < q_end) return false;
  unsigned char* const record = b + request;
  std::uint32_t name;
  std::memcpy(&name, record + field::kName, 4);
  constexpr std::uint32_t kMult = 'M' | 'U' << 8 | 'L' << 16 | 'T' << 24;  // as stored
  const unsigned la = Get16(record + field::kLength1);
  const unsigned lb = Get16(record + field::kLength2);
  if (name != kMult || la == 0 || lb == 0 || la + lb > kMostWords) return false;
  std::uint32_t far1;
  std::uint32_t far2;
  std::memcpy(&far1, record + field::kOperand1, 4);
  std::memcpy(&far2, record + field::kOperand2, 4);
  const Converted one = Convert(FarAddress::FromPacked(far1));
  const Converted two = Convert(FarAddress::FromPacked(far2));
  const unsigned u = one.offset;
  const unsigned v = two.offset;
  const unsigned u_end = u + 2 * (la + 1);
  const unsigned v_end = v + 2 * (lb + 1);
  if (!one.InReach() || !two.InReach() || u < q_end || v < q_end || u_end > Window::kSize ||
      v_end > Window::kSize || Overlap(u, u_end, request, request + 16) ||
      Overlap(v, v_end, request, request + 16)) {
    return false;
  }

  // The scalars and the operand fields as the conversion leaves them.
  const std::uint32_t displacements = two.displacement << 16 | one.displacement;
  std::memcpy(b + scalar::kRequest, &request_address, 4);
  std::memcpy(b + scalar::kDisplacement1, &displacements, 4);
  Put16(record + field::kOperand1, static_cast<std::uint16_t>(u));
  Put16(record + field::kOperand2, static_cast<std::uint16_t>(v));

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
    const std::uint64_t p_low = static_cast<std::uint64_t>(low);
    const std::uint64_t p_high = static_cast<std::uint64_t>(low >> 64) + x_high * y_low;
    Put16(b + base, 0);
    for (unsigned i = 1; i <= n; ++i) {
      const unsigned shift = 16 * (n - i);  // the word's place in the product, from its end
      const std::uint64_t from = shift >= 64 ? p_high >> (shift - 64) : p_low >> shift;
      Put16(b + base + 2 * i, static_cast<std::uint16_t>(from));
    }
    if (Get16(b + base + 2) == 0) {
      result = base + 2;
      length = n - 1;
    }
  }
  const std::uint32_t product_at = std::uint32_t{kWindowParagraph} << 16 | result;
  std::memcpy(record + field::kOperand1, &product_at, 4);
  Put16(record + field::kLength1, static_cast<std::uint16_t>(length));
  return true;
}

}  // namespace arith::short_requests
