// The continued-fraction expansion of sqrt(kN) in 128-bit machine words, for the block run: it
// runs on the stage's own thread ahead of the blocks and gives each block its start state, so
// that any thread can expand a block through its own module copy.
//
// With r = floor(sqrt(kN)) and 2r below 2^127, U, Uprev, V and Vprev stay below 2 sqrt(kN) <
// 2r + 2 <= 2^127, and A <= U / V. V := Vprev + A Uprev - A U taken modulo 2^128 is exact,
// since its true value lies in [0, 2^128).
#pragma once

#include <cstdint>
#include <optional>

#include "factor/helpers.hpp"

namespace factor {

__extension__ typedef unsigned __int128 Word128;

// A number of the expansion as its words 1..n, most significant first, and back.
inline Word128 Word128Of(const std::uint16_t* words, std::uint16_t n) {
  Word128 value = 0;
  for (std::uint16_t i = 0; i < n; ++i) value = value << 16 | words[i];
  return value;
}
// The words of `value` in normal form (at least one word), into `words` (room for 8); the count.
inline std::uint16_t WordsOf(Word128 value, std::uint16_t* words) {
  std::uint16_t n = 1;
  while (n < 8 && (value >> (16 * n)) != 0) ++n;
  for (std::uint16_t i = 0; i < n; ++i) {
    words[i] = static_cast<std::uint16_t>(value >> (16 * (n - 1 - i)));
  }
  return n;
}

struct NativeExpansion {
  Word128 two_root = 0, u = 0, u_prev = 0, v = 0, v_prev = 0, a = 0;
  std::uint8_t sign = 0;

  // The state the module's expansion holds, when 2r lies below 2^127; none otherwise, and the
  // expansion then runs through the module alone.
  static std::optional<NativeExpansion> Of(const Calc& calc, NumRef two_root, NumRef u,
                                           NumRef u_prev, NumRef v, NumRef v_prev, NumRef a,
                                           std::uint8_t sign) {
    if (two_root.length > 8) return std::nullopt;
    NativeExpansion e;
    e.two_root = Read(calc, two_root);
    if ((e.two_root >> 127) != 0) return std::nullopt;
    e.u = Read(calc, u);
    e.u_prev = Read(calc, u_prev);
    e.v = Read(calc, v);
    e.v_prev = Read(calc, v_prev);
    e.a = Read(calc, a);
    e.sign = sign;
    return e;
  }

  // One step, as the module's Advance makes it: V from the old A, then A := U div V and
  // U := 2r - (U mod V), the sign parity flipped.
  void Step() {
    const Word128 t = v;
    v = v_prev + a * u_prev - a * u;
    v_prev = t;
    u_prev = u;
    // One division for every A: with a few subtractions for A below 4 instead, a step took
    // 8.0 ns against this form's 4.7 at 30 digits (values within 64 bits) and 9.4 against 10.7
    // at 40 (factor_steps_bench --benchmark_filter=Native, bench preset, medians of 5).
    a = u / v;
    u = two_root - (u - a * v);
    sign = static_cast<std::uint8_t>(1 - sign);
  }

  bool operator==(const NativeExpansion&) const = default;

 private:
  static Word128 Read(const Calc& calc, NumRef n) {
    std::uint16_t words[kWords];
    calc.ReadWords(n, words);
    return Word128Of(words, n.length);
  }
};

}  // namespace factor
