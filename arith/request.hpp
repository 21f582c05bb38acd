// What a program hands to ArithCall: the routine name, the 16-byte request record, and the
// NumBuffer that holds a number right-aligned with room to grow.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "arith/window.hpp"

namespace arith {

// Routine name: four ASCII characters, no terminator.
using RoutineName = std::array<char, 4>;

constexpr RoutineName MakeName(std::string_view text) {
  RoutineName name{' ', ' ', ' ', ' '};
  for (std::size_t i = 0; i < 4 && i < text.size(); ++i) name[i] = text[i];
  return name;
}

// The 16-byte request record. What the caller sets and what the record holds afterwards:
//
//   ADDE  op1 augend (Length1), op2 addend (Length2)   -> Operand1/Length1: the sum, in place
//   SUBT  op1 minuend, op2 subtrahend (op1 >= op2)     -> Operand1/Length1: the difference
//   SHIF  op1 number; Operand2: one word holding 2^k   -> Operand1/Length1: op1 * 2^k, in place
//   MULT  both operands                                -> Operand1/Length1: the product, in the
//                                                         work area (the module's paragraph)
//   DIVI  op1 dividend, op2 divisor                    -> Operand1/Length1: the quotient, in the
//                                                         work area; Operand2/Length2: the
//                                                         remainder, in the dividend's storage
//   COND  Operand1: element 0 of a NumBuffer of the module's length; Operand2: decimal text
//                                                      -> Operand1/Length1: the number
//   CONB  Operand1: the byte that is to end the text; op2 the number (consumed), Length2
//                                                      -> Operand1: first digit; Length1: the
//                                                         digit count plus one (the zero byte)
//   PROB  op1 the number; Operand2 is converted and tested but not read
//                                                      -> nothing; the verdict 'P' or 'C' is the
//                                                         low byte of ArithCall's result
//
// Fields not named as updated are left meaningless: ArithCall converts both operand offsets in
// place on entry, so a program fills every field before each call (SetRequest does).
struct ArithRequest {
  RoutineName Name{' ', ' ', ' ', ' '};
  FarAddress Operand1;
  FarAddress Operand2;
  std::uint16_t Length1 = 0;
  std::uint16_t Length2 = 0;
};
static_assert(sizeof(ArithRequest) == 16);
static_assert(std::is_standard_layout_v<ArithRequest>);

// Byte offsets of the record's fields, for code that reads or stores a field in the window in
// one piece of its own width.
namespace field {
inline constexpr std::uint16_t kName = offsetof(ArithRequest, Name);
inline constexpr std::uint16_t kOperand1 = offsetof(ArithRequest, Operand1);
inline constexpr std::uint16_t kOperand2 = offsetof(ArithRequest, Operand2);
inline constexpr std::uint16_t kLength1 = offsetof(ArithRequest, Length1);
inline constexpr std::uint16_t kLength2 = offsetof(ArithRequest, Length2);
static_assert(kName == 0 && kOperand1 == 4 && kOperand2 == 8 && kLength1 == 12 && kLength2 == 14);
}  // namespace field

// An array of W words holding one BigNum right-aligned: least significant word in element
// W - 1, word 0 in element W - 1 - n; the elements before word 0 are its room for growth.
template <std::size_t W>
struct NumBuffer {
  std::array<std::uint16_t, W> element{};
  std::uint16_t& operator[](std::size_t i) { return element[i]; }
  const std::uint16_t& operator[](std::size_t i) const { return element[i]; }
  static constexpr std::size_t size() { return W; }
};

}  // namespace arith
