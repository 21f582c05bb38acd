// DIVI by a one-word divisor, in machine words: the core that DIVI's short division and the path
// for small requests (arith/small_requests.hpp) share, inline, so that the request programs
// repeat most runs without a call and with its results in registers.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "arith/arith.hpp"
#include "arith/limbs.hpp"

#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
#include <emmintrin.h>
#endif

namespace arith::short_division {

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
// dividend's value read (DividendValue, up to four words), divided (SplitValue), the quotient's
// words stored (StoreQuotientWords, DivideValue, DivideWords), the cases of a one-word dividend and
// the finishing words (DivideApart), and the check that makes every stage's order safe (Apart).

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
[[gnu::always_inline]] inline std::uint64_t DividendValue(const unsigned char* b, unsigned u,
                                                          int n) {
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

// The quotient (below 2^64) and remainder of high 2^64 + low by a one-word divisor, high < d:
// on x86-64 one divide instruction of 128 by 64 bits; otherwise two of 64 bits, each on 48
// bits (high 2^32 + the top half of low is below d 2^32, so its quotient fits 32 bits).
[[gnu::always_inline]] inline Split SplitValue(std::uint64_t high, std::uint64_t low,
                                               std::uint16_t d) {
#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
  std::uint64_t quotient;
  std::uint64_t remainder;
  asm("divq %4" : "=a"(quotient), "=d"(remainder) : "a"(low), "d"(high), "r"(std::uint64_t{d}));
  return {quotient, remainder};
#else
  const Split top = SplitValue(high << 32 | low >> 32, d);
  const Split bottom = SplitValue(top.remainder << 32 | (low & 0xFFFFFFFFu), d);
  return {top.quotient << 32 | bottom.quotient, bottom.remainder};
#endif
}

// Quotient words 1..n (at q) := the n-word quotient `part` (n <= 4), most significant first;
// returns the quotient's leading zero words (n - 1 for a zero quotient). Three or four words go
// in one 8-byte store that ends with word n; for three its first word is word 0, := 0 (the
// quotient of three words has no fourth).
[[gnu::always_inline]] inline int StoreQuotientWords(unsigned char* b, int n, std::uint64_t part,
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
  lead = StoreQuotientWords(b, n, split.quotient, q);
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
  if (n <= 4) return DivideValue(b, n, DividendValue(b, u, n), d, q, lead);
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

// Groups of up to four words, stored most significant first from `first` (the group's first
// word) on, as one value and back. Read word by word, as DividendValue reads (an 8-byte load over
// a program's 8-byte and 2-byte stores of the words waits for both to reach the cache:
// BM_DiviByWordCall 220 ns against 74 ns). Stored in one piece where the words allow it: four
// words in 8 bytes; three in the 8 bytes that start one word in front of the group (the number's
// word 0 when the group is its top), which the value's top word, 0, fills; two in 4 bytes; one in
// 2.
template <unsigned k>
[[gnu::always_inline]] inline std::uint64_t LoadGroup(const unsigned char* first) {
  static_assert(k >= 1 && k <= 4);
  return DividendValue(first - 2, 0, static_cast<int>(k));
}
template <unsigned k>
[[gnu::always_inline]] inline void StoreGroup(unsigned char* first, std::uint64_t value) {
  static_assert(k >= 1 && k <= 4);
  if constexpr (k == 1) {
    Put16(first, static_cast<std::uint16_t>(value));
  } else if constexpr (k == 2) {
    const auto two = static_cast<std::uint32_t>(value);
    const std::uint32_t stored = two << 16 | two >> 16;
    std::memcpy(first, &stored, 4);
  } else {
    StoreFourWords(first - 2 * (4 - k), value);
  }
}

// The words of x up to its highest set bit, at least 1.
[[gnu::always_inline]] inline unsigned SignificantWords(std::uint64_t x) {
  return 1u + (static_cast<unsigned>(std::bit_width(x | 1) - 1) >> 4);
}

// Case 4 for an n-word dividend (1 <= n <= 12) whose word 0 is at `dividend` by d (not 0), the
// quotient's word 0 at `quotient`, all apart, the dividend not zero when n = 1: quotient
// words 1..n, the quotient's word 0 := 0, the remainder into the dividend's last word and 0 into
// the word before it. In groups of four words from the least significant end, the top group the one
// to four words left over: the top group by one 64-bit division, each further group by one division
// of its four words behind the remainder so far (SplitValue of 128 by 64 bits), so that every word
// costs the same. Every dividend word is read before the first store. Returns the quotient's length
// without its leading zero words (at least 1).
template <unsigned n>
[[gnu::always_inline]] inline unsigned DivideGroups(unsigned char* dividend,
                                                    unsigned char* quotient, std::uint16_t d) {
  static_assert(n >= 1 && n <= 12);
  constexpr unsigned kTop = (n - 1) % 4 + 1;  // words in the top group
  constexpr unsigned kGroups = (n - 1) / 4 + 1;
  std::uint64_t value[kGroups];
  value[0] = LoadGroup<kTop>(dividend + 2);
  for (unsigned g = 1; g < kGroups; ++g) value[g] = LoadGroup<4>(dividend + 2 * (kTop + 4 * g - 3));
  Split split = SplitValue(value[0], d);
  std::uint64_t part[kGroups];
  part[0] = split.quotient;
  for (unsigned g = 1; g < kGroups; ++g) {
    split = SplitValue(split.remainder, value[g], d);
    part[g] = split.quotient;
  }
  StoreGroup<kTop>(quotient + 2, part[0]);
  for (unsigned g = 1; g < kGroups; ++g) StoreGroup<4>(quotient + 2 * (kTop + 4 * g - 3), part[g]);
  if constexpr (kTop != 3) Put16(quotient, 0);  // a top group of three stores word 0 itself
  const std::uint32_t last_two = static_cast<std::uint32_t>(split.remainder) << 16;
  std::memcpy(dividend + 2 * n - 2, &last_two, 4);  // words n - 1 and n
  // The words of the most significant group that is not 0 and of the groups after it; 1 for a
  // zero quotient. Each group's words from its highest set bit (the bit of part | 1).
  unsigned words = SignificantWords(part[kGroups - 1]);
  for (unsigned g = kGroups - 1; g-- > 0;) {
    if (part[g] != 0) words = SignificantWords(part[g]) + 4 * (kGroups - 1 - g);
  }
  return words;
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

}  // namespace arith::short_division
