// One copy of the module: the routines as they call one another, the layout of the work area,
// the program storage in the window, and the module copies that the programs link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "arith/build.hpp"
#include "arith/limbs_storage.hpp"
#include "arith/small_request_state.hpp"
#include "arith/window.hpp"

namespace arith {

// A number as the routines see it: window offset of word 0 and length in words.
struct Num {
  std::uint16_t offset = 0;
  std::uint16_t length = 0;
  friend constexpr bool operator==(const Num&, const Num&) = default;
};

// The number without its leading zero words, never shorter than one word: each word skipped
// moves word 0 up by one word. Reads the number's words only.
inline Num SkipLeadingZeroWords(const Window& w, Num n) {
  while (n.length > 1 && w.NumWord(n.offset, 1) == 0) {
    n.offset = Window::At(n.offset, 1);
    --n.length;
  }
  return n;
}

struct DivResult {
  Num quotient;
  Num remainder;
  bool by_zero = false;  // both results are the all-ones block of the quotient area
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

// The work area of a build of W words, from window offset 0 in its fixed order (byte offsets):
// the scalars, the product area (2W words), the quotient area (W words), the division
// variables (10 words), the two test areas (W words each) and the test variables (23 bytes).
// `end` is its size, 83 + 10W bytes; the window's copy of the constants follows at once.
struct WorkArea {
  static constexpr std::uint16_t kDivisionVariablesBytes = 20;
  static constexpr std::uint16_t kTestVariablesBytes = 23;
  std::uint16_t product_area;
  std::uint16_t quotient_area;
  std::uint16_t division_vars;
  std::uint16_t test_area_a;
  std::uint16_t test_area_x;
  std::uint16_t test_vars;
  std::uint16_t end;

  static constexpr WorkArea For(std::uint16_t w) {
    WorkArea a{};
    const auto after = [](std::uint16_t start, int bytes) {
      return static_cast<std::uint16_t>(start + bytes);
    };
    a.product_area = scalar::kSize;
    a.quotient_area = after(a.product_area, 4 * w);
    a.division_vars = after(a.quotient_area, 2 * w);
    a.test_area_a = after(a.division_vars, kDivisionVariablesBytes);
    a.test_area_x = after(a.test_area_a, 2 * w);
    a.test_vars = after(a.test_area_x, 2 * w);
    a.end = after(a.test_vars, kTestVariablesBytes);
    return a;
  }
};
static_assert(WorkArea::For(32).end == 83 + 10 * 32 && WorkArea::For(630).end == 83 + 10 * 630);

// Receives a module's fatal end in place of the process ending at once (Module::
// SetFatalHandler): a program that runs modules in worker threads keeps the message until its
// output reaches that point, then ends the process with EndFatally. End must not return.
class FatalHandler {
 public:
  [[noreturn]] virtual void End(const char* text, std::size_t size) = 0;

 protected:
  ~FatalHandler() = default;
};

// Ends the process as a fatal condition does: the fatal-end hook, then the message with its
// zero byte in one write to standard output, and the status (the low byte of the count
// written), at once: no stdio flush, no destructors, no exit handlers.
[[noreturn]] void EndFatally(const char* text, std::size_t size);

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
  // Offset of the product area's last word.
  std::uint16_t ProductEnd() const {
    return static_cast<std::uint16_t>(product_area_ + 4 * words() - 2);
  }
  std::uint16_t QuotientArea() const { return quotient_area_; }
  // Offset of the quotient area's last word.
  std::uint16_t QuotientEnd() const {
    return static_cast<std::uint16_t>(quotient_area_ + 2 * words() - 2);
  }
  std::uint16_t TestArea(int which) const { return which == 0 ? test_area_a_ : test_area_x_; }
  std::uint16_t WorkAreaSize() const { return WorkArea::For(words()).end; }
  // The window's copy of the messages, name table and constant numbers, which follows the
  // work area (offsets within it in arith/constants.hpp).
  std::uint16_t Constants() const { return constants_; }
  std::uint32_t GeneratorState() const;

  // From now on this copy's fatal ends go to `handler` (null: the process ends at once, the
  // default).
  void SetFatalHandler(FatalHandler* handler) { fatal_handler_ = handler; }

  Window& window() { return window_; }
  const Window& window() const { return window_; }

  // Program storage. Allocate places a zeroed T in the window after the module's own storage;
  // Far gives the far address of a byte of it as the program names it (FarOf, window.hpp).
  template <class T>
  T& Allocate() {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    const std::size_t aligned = (next_data_ + alignof(T) - 1) / alignof(T) * alignof(T);
    if (aligned + sizeof(T) > Window::kSize) throw std::length_error("window storage exhausted");
    next_data_ = aligned + sizeof(T);
    return *new (window_.data() + aligned) T{};
  }
  std::uint16_t OffsetOf(const void* p) const;
  FarAddress Far(const void* p) const { return FarOf(OffsetOf(p)); }
  template <class T>
  T& At(FarAddress address) {
    return *std::launder(reinterpret_cast<T*>(window_.data() + Resolve(address)));
  }

 private:
  // ArithCall for a request not on the path for small requests, in stages (dispatcher.cpp):
  // conversion and name lookup, the routine, the write-back.
  struct Decoded;
  struct Outcome;
  std::uint32_t Dispatch(FarAddress request_address);
  // The request of the last kept shape on the path for small requests, or when its values need
  // the whole way, that (Dispatch); apart from ArithCall, which keeps only the comparison with the
  // last shape and the jump to its division (DivideLast).
  std::uint32_t RunLastShape(FarAddress request_address);
  // The last kept shape's DIVI by one word of an n-word dividend, or the whole way.
  template <unsigned n>
  static std::uint32_t DivideLast(Module& module, FarAddress request_address);
  // A request whose record is not the last kept shape's: on the path for small requests when
  // its record's slot holds its shape or its checks pass now, otherwise the whole way.
  std::uint32_t KeptShape(FarAddress request_address);
  Decoded Decode(FarAddress request_address);
  Outcome Run(const Decoded& decoded);
  void WriteBack(const Decoded& decoded, const Outcome& outcome);
  // Conversion of one operand field in place; returns the displacement or ends the process.
  std::uint16_t Convert(unsigned char* field, std::uint32_t given);
  [[noreturn]] void SizeFatal();
  [[noreturn]] void NameFatal(std::uint16_t name_field);
  [[noreturn]] void FatalEnd(const char* text, std::size_t size);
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
  DivResult LongDivision(Num dividend, Num divisor, std::uint16_t divisor_top, int dividend_count,
                         int divisor_count);
  Num StripQuotient(Num quotient) const;
  // The same words, computed in machine words where the operands allow it (no wrap at 64 KB,
  // operands and results apart). The results come packed in one 64-bit value (quotient offset
  // and length, then the remainder's); 0 means nothing was written.
  std::uint64_t LongDivisionFast(Num dividend, Num divisor);
  // PROB for an N of up to four words in machine words (prob.cpp); empty when N does not
  // qualify, before anything is written.
  std::optional<char> ProbSmall(Num n);

  // The modular product X := X * A mod N of the probable-prime test (prob.cpp).
  Num MulMod(Num a, Num b, Num n, std::uint16_t area);
  // The stages of PROB in words (prob.cpp), in the order they run.
  Num AdvanceGenerator();
  Num DrawBase(Num n, Num state);
  Num ScanExponent(Num n, Num& a, unsigned& t);
  char CompareAndSquare(Num n, Num x, unsigned t);

  Build build_;
  // What the checks of the path for small requests found for the records met lately.
  small_requests::Shapes shapes_;
  Window window_;
  // The routines' limb working storage, fixed, sized for the longest operand a request can
  // name; left uninitialised (every routine writes the limbs it reads), so the pages of it that
  // no request reaches are never touched.
  limbs::Scratch scratch_;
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
  FatalHandler* fatal_handler_ = nullptr;
};

// What a fatal end calls before it writes its message. The program's host layer sets it once,
// when the program starts, to hand the output lines it still holds to the host, so that they
// reach their files and standard output before the message does. The hook may itself end the
// process (a hand-over that fails is reported instead). One hook for the process, since a fatal
// end ends the process; a null hook, the default, is none.
using FatalEndHook = void (*)();
void SetFatalEndHook(FatalEndHook hook);

// The module copies of the three builds, one per program, as separate programs would have.
Module& StandardModule();
Module& WideModule();
Module& RepdemoModule();

}  // namespace arith
