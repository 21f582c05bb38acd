// The multi-precision arithmetic module: numbers, requests, the window and ArithCall.
//
// Global rules, stated once for every routine of the module:
//
// * A word is 16 bits, stored low byte first. Every length counts words.
// * A BigNum of length n occupies n + 1 consecutive words: word 0 is a scratch word that
//   routines overwrite (as a rule with 0), words 1..n hold the magnitude, most significant
//   first. It is designated by the address of word 0 and by n.
// * Normal form: word 1 is non-zero, except for zero, which is n = 1 with word 1 = 0.
//   Operands handed to the module are in normal form; nothing checks this.
// * Growth: a routine that works in place lengthens its result toward lower addresses (the
//   new most significant word takes the old word 0's place). Callers keep free words in front
//   of a number; a right-aligned NumBuffer provides them. The least significant word of an
//   in-place result never moves.
// * Results in the module's work area (MULT's product, DIVI's quotient) are valid until the
//   next ArithCall only; copy them out with PlaceRight first.
// * Lengths, normal form, growth room and operand order are the caller's obligations. The
//   module ends the process with one of its two fatal messages when a request names no
//   routine or designates an operand it cannot address, and also (the one rule of this
//   toolkit beyond those) when a result could not fit the fixed area it must be built in.
//
// Every byte the module reads or writes lies in its window, a 64 KB arena that holds the
// module's work area and constants and the static storage of the program that links it. A
// request outside a routine's preconditions may give a meaningless result, but it never
// touches memory outside the arena, never ends the process by a signal and never runs without
// end: it returns, or ends with one of the two fatal messages. Routines read the operands they
// compute with before they write, and compute with the module's own copies of its constants.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>

namespace arith {

static_assert(std::endian::native == std::endian::little,
              "numbers in the window are stored low byte first, as the host stores them");

// A real-mode far address: offset word first, paragraph word second. The byte it designates
// is 16 * paragraph + offset.
struct FarAddress {
  std::uint16_t offset = 0;
  std::uint16_t paragraph = 0;

  // The 32-bit form ArithCall takes and returns: offset in the low half, paragraph above.
  constexpr std::uint32_t Packed() const {
    return static_cast<std::uint32_t>(paragraph) << 16 | offset;
  }
  static constexpr FarAddress FromPacked(std::uint32_t value) {
    return {static_cast<std::uint16_t>(value & 0xFFFF), static_cast<std::uint16_t>(value >> 16)};
  }
  friend constexpr bool operator==(const FarAddress&, const FarAddress&) = default;
};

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
static_assert(offsetof(ArithRequest, Operand1) == 4 && offsetof(ArithRequest, Operand2) == 8 &&
              offsetof(ArithRequest, Length1) == 12 && offsetof(ArithRequest, Length2) == 14);

// An array of W words holding one BigNum right-aligned: least significant word in element
// W - 1, word 0 in element W - 1 - n; the elements before word 0 are its room for growth.
template <std::size_t W>
struct NumBuffer {
  std::array<std::uint16_t, W> element{};
  std::uint16_t& operator[](std::size_t i) { return element[i]; }
  const std::uint16_t& operator[](std::size_t i) const { return element[i]; }
  static constexpr std::size_t size() { return W; }
};

// A number as the routines see it: window offset of word 0 and length in words.
struct Num {
  std::uint16_t offset = 0;
  std::uint16_t length = 0;
  friend constexpr bool operator==(const Num&, const Num&) = default;
};

struct DivResult {
  Num quotient;
  Num remainder;
  bool by_zero = false;  // both results are the all-ones block of the quotient area
};

// One build of the module: its buffer length (NumBufferWords) and whether ArithCall has the
// two differences of the build that the repunit demonstration links.
struct Build {
  std::uint16_t words;
  bool repdemo_dispatch;
};
inline constexpr Build kStandardBuild{32, false};
inline constexpr Build kWideBuild{630, false};
inline constexpr Build kRepdemoBuild{32, true};

// The window's first paragraph P and the program storage that follows the module's own.
inline constexpr std::uint16_t kWindowParagraph = 0x1000;
inline constexpr std::uint16_t kDataStart = 0x2000;
inline constexpr std::uint16_t kDataParagraph = kWindowParagraph + kDataStart / 16;

// The 64 KB arena. Offsets are 16-bit, so every access wraps within it.
class Window {
 public:
  static constexpr std::size_t kSize = 65536;

  std::uint8_t Byte(std::uint16_t offset) const { return bytes_[offset]; }
  void SetByte(std::uint16_t offset, std::uint8_t value) { bytes_[offset] = value; }
  std::uint16_t Word(std::uint16_t offset) const {
    return static_cast<std::uint16_t>(bytes_[offset] |
                                      bytes_[static_cast<std::uint16_t>(offset + 1)] << 8);
  }
  void SetWord(std::uint16_t offset, std::uint16_t value) {
    bytes_[offset] = static_cast<std::uint8_t>(value);
    bytes_[static_cast<std::uint16_t>(offset + 1)] = static_cast<std::uint8_t>(value >> 8);
  }
  // Word i of the number whose word 0 lies at `base`.
  std::uint16_t NumWord(std::uint16_t base, int i) const { return Word(At(base, i)); }
  void SetNumWord(std::uint16_t base, int i, std::uint16_t value) { SetWord(At(base, i), value); }
  static std::uint16_t At(std::uint16_t base, int i) {
    return static_cast<std::uint16_t>(base + 2 * i);
  }

  unsigned char* data() { return bytes_; }
  const unsigned char* data() const { return bytes_; }

 private:
  alignas(64) unsigned char bytes_[kSize] = {};
};

// One copy of the module: its window with work area, constants and program storage, and the
// probable-prime generator that persists from one request to the next.
class Module {
 public:
  explicit Module(Build build);
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // The single entry point. `request` is the far address of an ArithRequest in the window.
  // Returns the request's address (packed), or after PROB a value whose low byte is the
  // verdict. Ends the process with the size message (status 49) when an operand cannot be
  // addressed, or with the name message (status 53) when the name is none of the eight.
  std::uint32_t ArithCall(FarAddress request);

  // The routines, as they call one another: window offsets in, window offsets out.
  // Contracts at each routine's definition.
  Num Adde(Num augend, Num addend);
  Num Subt(Num minuend, Num subtrahend);
  Num Shif(Num number, std::uint16_t multiplier);
  Num Mult(Num a, Num b);
  DivResult Divi(Num dividend, Num divisor);
  Num Cond(std::uint16_t buffer, std::uint16_t text);
  Num Conb(std::uint16_t end, Num number);
  char Prob(Num n);

  // Layout of the work area and the constants (window offsets).
  std::uint16_t words() const { return build_.words; }
  const Build& build() const { return build_; }
  std::uint16_t ProductArea() const { return product_area_; }
  std::uint16_t ProductEnd() const;  // offset of the product area's last word
  std::uint16_t QuotientArea() const { return quotient_area_; }
  std::uint16_t QuotientEnd() const;  // offset of the quotient area's last word
  std::uint16_t TestArea(int which) const { return which == 0 ? test_area_a_ : test_area_x_; }
  std::uint16_t WorkAreaSize() const { return static_cast<std::uint16_t>(83 + 10 * words()); }
  // The window's copy of the messages, name table and constant numbers, which follows the
  // work area (offsets within it in arith/constants.hpp).
  std::uint16_t Constants() const { return constants_; }
  std::uint32_t GeneratorState() const;

  Window& window() { return window_; }
  const Window& window() const { return window_; }

  // Program storage. Allocate places a zeroed T in the window after the module's own storage;
  // Far gives the far address of a byte of it as the program names it (through its data
  // paragraph); Resolve turns any far address back into a window offset, modulo 64 KB.
  template <class T>
  T& Allocate() {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    const std::size_t aligned = (next_data_ + alignof(T) - 1) / alignof(T) * alignof(T);
    if (aligned + sizeof(T) > Window::kSize) throw std::length_error("window storage exhausted");
    next_data_ = aligned + sizeof(T);
    return *new (window_.data() + aligned) T{};
  }
  std::uint16_t OffsetOf(const void* p) const;
  FarAddress Far(const void* p) const;
  static FarAddress FarOf(std::uint16_t window_offset);
  static std::uint16_t Resolve(FarAddress address);
  template <class T>
  T& At(FarAddress address) {
    return *std::launder(reinterpret_cast<T*>(window_.data() + Resolve(address)));
  }

 private:
  // Conversion of one operand field in place; returns the displacement or ends the process.
  std::uint16_t Convert(std::uint16_t field);
  [[noreturn]] void SizeFatal();
  [[noreturn]] void NameFatal(std::uint16_t name_field);
  int FindRoutine(std::uint16_t name_field) const;
  void ShortenForMult(std::uint16_t offset_field, std::uint16_t length_field);

  // The window's copies of the constant numbers that routines hand to one another as operands
  // (MULT by ten, MULT by the generator's multiplier) are written again from the module's own
  // copy before each such use: on a normal run that rewrites the bytes already there.
  void RestoreTen();
  void RestoreMultiplier();

  // Long-division helpers (divi.cpp).
  DivResult DivideByZero();
  DivResult DivideByWord(Num dividend, std::uint16_t divisor, std::uint16_t divisor_offset);
  Num ZeroQuotient();
  DivResult ShortDivision(Num dividend, std::uint16_t divisor);
  DivResult LongDivision(Num dividend, Num divisor, std::uint16_t divisor_top);
  Num StripQuotient(Num quotient) const;
  // The same words, computed in machine words where the operands allow it (no wrap at 64 KB,
  // operands and results apart). The results come packed in one 64-bit value (quotient offset
  // and length, then the remainder's); 0 means nothing was written.
  std::uint64_t DivideByWordFast(Num dividend, Num divisor);
  std::uint64_t LongDivisionFast(Num dividend, Num divisor);
  std::uint64_t LongDivisionWords(Num dividend, Num divisor);
  // PROB for an N of up to four words in machine words (prob.cpp); empty when N does not
  // qualify, before anything is written.
  std::optional<char> ProbSmall(Num n);

  // The modular product X := X * A mod N of the probable-prime test (prob.cpp).
  Num MulMod(Num a, Num b, Num n, std::uint16_t area);

  Build build_;
  Window window_;
  std::uint16_t product_area_;
  std::uint16_t quotient_area_;
  std::uint16_t division_vars_;
  std::uint16_t test_area_a_;
  std::uint16_t test_area_x_;
  std::uint16_t test_vars_;
  std::uint16_t constants_;   // the window's copy of the constants (arith/constants.hpp)
  std::uint16_t generator_;   // two-word BigNum S
  std::uint16_t multiplier_;  // two-word BigNum 65539
  std::uint16_t ten_;         // one-word BigNum 10
  std::size_t next_data_ = kDataStart;
};

// Scalar variables of the work area (byte offsets from its start).
namespace scalar {
inline constexpr std::uint16_t kRequest = 0;        // the request's address, 2 words
inline constexpr std::uint16_t kDisplacement1 = 4;  // displacement of operand 1
inline constexpr std::uint16_t kDisplacement2 = 6;  // displacement of operand 2
inline constexpr std::uint16_t kProbWord = 8;       // one word used by PROB
inline constexpr std::uint16_t kResultLength = 10;  // ADDE's result length, CONB's count
inline constexpr std::uint16_t kMultState = 12;     // 6 words
inline constexpr std::uint16_t kCondState = 24;     // 3 words
inline constexpr std::uint16_t kConbState = 30;     // 5 words
inline constexpr std::uint16_t kSize = 40;          // 20 words
}  // namespace scalar

// The module copies of the three builds, one per program, as separate programs would have.
Module& StandardModule();
Module& WideModule();
Module& RepdemoModule();

}  // namespace arith
