// SHIF: a number times 2^k (0 <= k <= 15), in place.
#include <bit>
#include <cstring>

#include "arith/arith.hpp"
#include "arith/limbs.hpp"

#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
#include <emmintrin.h>
#endif

namespace arith {
namespace {

// The word loop's values for a multiplier 2^k: words 0..len of the run at p (word 0 is 0)
// shifted left by k bits as one number, word j := (word j << k) | (word j + 1 >> (16 - k)),
// each word its own lane (on x86-64 eight lanes at a time with SSE2 shifts). Each word is read
// before it is written and the words after it only later, so the pass runs in place.
void ShiftRun(unsigned char* p, int len, int k) {
  const auto word = [p](int j) {
    std::uint16_t v;
    std::memcpy(&v, p + 2 * j, 2);
    return static_cast<unsigned>(v);
  };
  int j = 0;
#if defined(__x86_64__) && !defined(NUMTOOLKIT_PORTABLE)
  const __m128i left = _mm_cvtsi32_si128(k);
  const __m128i right = _mm_cvtsi32_si128(16 - k);
  for (; j + 8 <= len; j += 8) {
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * j + 2));
    // Words j .. j + 7; at j = 0 the words of `next` moved up by one lane with word 0 as 0, so
    // that the first load does not wait for the store that has just cleared word 0.
    const __m128i here = j == 0 ? _mm_slli_si128(next, 2)
                                : _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * j));
    const __m128i out = _mm_or_si128(_mm_sll_epi16(here, left), _mm_srl_epi16(next, right));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 2 * j), out);
  }
#endif
  for (; j <= len; ++j) {
    const unsigned next = j < len ? word(j + 1) : 0;
    const auto out = static_cast<std::uint16_t>(word(j) << k | next >> (16 - k));
    std::memcpy(p + 2 * j, &out, 2);
  }
}

// The word loop of SHIF over words 1..len of the number at `base`, whose word 0 is already 0:
// word i - 1 := word i - 1 + the high half of word i * multiplier, word i := the low half.
// Where words 0..len do not wrap, the same values in one pass over the run (each word read
// once, word i - 1 taking its final value when word i is read); otherwise word by word.
void ShiftWords(Window& w, std::uint16_t base, int len, std::uint16_t multiplier) {
  if (!limbs::RunFits(base, 2L * (len + 1))) {
    for (int i = 1; i <= len; ++i) {
      const std::uint32_t t = static_cast<std::uint32_t>(w.NumWord(base, i)) * multiplier;
      w.SetNumWord(base, i - 1, static_cast<std::uint16_t>(w.NumWord(base, i - 1) + (t >> 16)));
      w.SetNumWord(base, i, static_cast<std::uint16_t>(t));
    }
    return;
  }
  unsigned char* const p = w.data() + base;
  if (multiplier != 0 && (multiplier & (multiplier - 1)) == 0) {
    ShiftRun(p, len, std::countr_zero(multiplier));
    return;
  }
  std::uint32_t low = 0;  // the low half of the previous word's product; word 0 was 0
  for (int i = 1; i <= len; ++i) {
    std::uint16_t word;
    std::memcpy(&word, p + 2 * i, 2);
    const std::uint32_t t = static_cast<std::uint32_t>(word) * multiplier;
    const auto out = static_cast<std::uint16_t>(low + (t >> 16));
    std::memcpy(p + 2 * (i - 1), &out, 2);
    low = t & 0xFFFF;
  }
  const auto last = static_cast<std::uint16_t>(low);
  std::memcpy(p + 2 * len, &last, 2);
}

}  // namespace

// SHIF (number, multiplier) -> number * multiplier, in the number's storage.
//
// Reads and writes: word 0 and every magnitude word of the number. When the number grows, the
// word in front of word 0 becomes the result's word 0 without being written.
// Caller owes: 1. length of at least 1; 2. multiplier = 2^k with 0 <= k <= 15 (with another
// multiplier the dropped carries make the result wrong); 3. one free word in front of word 0.
// Result: normal form when the number is; one word longer when the top bits overflow.
Num Module::Shif(Num number, std::uint16_t multiplier) {
  Window& w = window_;
  w.SetNumWord(number.offset, 0, 0);
  ShiftWords(w, number.offset, number.length, multiplier);
  if (w.NumWord(number.offset, 0) != 0) {
    return {Window::At(number.offset, -1), static_cast<std::uint16_t>(number.length + 1)};
  }
  return number;
}

}  // namespace arith
