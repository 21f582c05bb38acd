// ArithCall: operand conversion, name lookup, the routine, the write-back; the fatal messages.
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "arith/arith.hpp"
#include "arith/constants.hpp"
#include "arith/small_requests.hpp"

namespace arith {
namespace {

using field::kLength1;
using field::kLength2;
using field::kName;
using field::kOperand1;
using field::kOperand2;

// The routine at each slot of the name table; blank slots select nothing.
enum class Routine { kNone, kAdde, kConb, kCond, kDivi, kMult, kProb, kShif, kSubt };
constexpr Routine kSlotRoutine[14] = {
    Routine::kAdde, Routine::kNone, Routine::kConb, Routine::kNone, Routine::kCond,
    Routine::kNone, Routine::kDivi, Routine::kNone, Routine::kMult, Routine::kNone,
    Routine::kProb, Routine::kNone, Routine::kShif, Routine::kSubt};

// The name table's slots as 32-bit keys, the first byte most significant, so that comparing
// two keys as unsigned numbers orders them as the four bytes compared one by one do.
constexpr std::uint32_t SlotKey(int slot) {
  std::uint32_t key = 0;
  for (int i = 0; i < 4; ++i) {
    key = key << 8 | static_cast<unsigned char>(constant::kNameTable[4 * slot + i]);
  }
  return key;
}
constexpr auto kSlotKeys = [] {
  std::array<std::uint32_t, 14> keys{};
  for (int slot = 0; slot < 14; ++slot) keys[static_cast<std::size_t>(slot)] = SlotKey(slot);
  return keys;
}();

// The routine the record's name field (at `name`, not wrapping) selects, or none: the name
// table searched by bisection of its 14 slots, position 6, step 4, at most four comparisons,
// the four bytes compared as unsigned bytes, first byte first. The table is the module's own
// copy, which no request can change; its keys are worked out once, at compile time (taken
// from the table's bytes at each probe, the search made lucas_lehmer_bench q = 521 8% slower).
// A hashed lookup in one probe gained under 2% on every benchmark (factor 1.00x, mersenne 1.00x,
// lucas_lehmer_bench q = 521 and 1279 1.01-1.02x), so the search stays as described.
Routine FindRoutine(const unsigned char* name) {
  std::uint32_t stored;
  std::memcpy(&stored, name, 4);
  const std::uint32_t key = __builtin_bswap32(stored);  // the first byte most significant
  int position = 6;
  int step = 4;
  while (true) {
    const std::uint32_t slot = kSlotKeys[static_cast<std::size_t>(position)];
    if (slot == key) return kSlotRoutine[position];
    if (step == 0) return Routine::kNone;  // the comparison after a move by one slot was the last
    position += slot < key ? step : -step;
    if (position < 0) return Routine::kNone;  // the search never looks before slot 0
    step /= 2;
  }
}

// Direct access to window words that cannot wrap at 64 KB: the request record (whose offset is
// at most 0xFFF0), its fields and the work area's scalars.
using short_division::Put16;
using small_requests::LoadField16;
using small_requests::LoadField32;
// A far address field, offset and paragraph in one store, as the program reads it back.
void PutFar(unsigned char* at, std::uint16_t offset, std::uint16_t paragraph) {
  const std::uint32_t value = static_cast<std::uint32_t>(paragraph) << 16 | offset;
  std::memcpy(at, &value, 4);
}

// last := shape, in 8-byte moves, unrolled. The request then runs on `shape` itself, not on the
// copy, whose stores the loads that follow at once would wait for; every request that changes
// shape makes the copy. Against `last = shape` (a string move) and the run on `last`:
// lucas_lehmer_bench q = 61 1.2x (paired with GMP: 3.8-4.1x -> 3.0-3.2x).
void KeepAsLast(small_requests::Shape& last, const small_requests::Shape& shape) {
  static_assert(std::is_trivially_copyable_v<small_requests::Shape> &&
                sizeof(small_requests::Shape) % 8 == 0);
  unsigned char* const to = reinterpret_cast<unsigned char*>(&last);
  const unsigned char* const from = reinterpret_cast<const unsigned char*>(&shape);
#if defined(__GNUC__)
#pragma GCC unroll 16
#endif
  for (std::size_t i = 0; i < sizeof last; i += 8) {
    std::uint64_t piece;
    std::memcpy(&piece, from + i, 8);
#if defined(__GNUC__) && !defined(NUMTOOLKIT_PORTABLE)
    asm("" : "+r"(piece));  // one move a piece, not a string move
#endif
    std::memcpy(to + i, &piece, 8);
  }
}

// The process's one piece of mutable state outside the modules: set once, when the program
// starts, and only read afterwards, by whichever module's request ends the process.
std::atomic<FatalEndHook> fatal_end_hook{nullptr};

}  // namespace

void EndFatally(const char* text, std::size_t size) {
  if (const FatalEndHook hook = fatal_end_hook.load(std::memory_order_acquire)) hook();
  const ssize_t written = ::write(1, text, size);
  ::_exit(static_cast<int>(static_cast<std::uint8_t>(written)));
}

void Module::FatalEnd(const char* text, std::size_t size) {
  if (fatal_handler_ != nullptr) {
    fatal_handler_->End(text, size);
    std::abort();  // a handler does not return
  }
  EndFatally(text, size);
}

void SetFatalEndHook(FatalEndHook hook) { fatal_end_hook.store(hook, std::memory_order_release); }

// Both fatal texts are written from the module's own copies (arith/constants.hpp): a request
// may have overwritten the window's copy before it was refused.
void Module::SizeFatal() { FatalEnd(constant::kSizeText, sizeof(constant::kSizeText)); }

// The name goes into the window's message, as it always has, and into a copy of the constant
// text, which is what is written.
void Module::NameFatal(std::uint16_t name_field) {
  char text[sizeof(constant::kNameText)];
  std::memcpy(text, constant::kNameText, sizeof text);
  const auto message = static_cast<std::uint16_t>(constants_ + constant::kNameMessage);
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t byte = window_.Byte(static_cast<std::uint16_t>(name_field + i));
    text[constant::kNameAt + i] = static_cast<char>(byte);
    window_.SetByte(static_cast<std::uint16_t>(message + constant::kNameAt + i), byte);
  }
  FatalEnd(text, sizeof text);
}

// Converts the far address `given`, as the program stored it in the request field at `at`, to a
// window offset, in the field itself: displacement := 16 * (paragraph - P) modulo 65536, added
// to the offset part. A carry out of that addition, a paragraph below P or 4096 or more
// paragraphs above it, ends the process with the size message. The build linked into the
// repunit demonstration tests instead whether bits 11 and 12 of the paragraph difference
// differ, and lets the addition wrap. Returns the displacement.
std::uint16_t Module::Convert(unsigned char* at, std::uint32_t given) {
  const Converted far = arith::Convert(FarAddress::FromPacked(given));
  if (!far.InReach()) SizeFatal();
  if (build_.repdemo_dispatch) {
    if (((far.paragraphs >> 11) & 1) != ((far.paragraphs >> 12) & 1)) SizeFatal();
  } else if (far.offset > 0xFFFF) {
    SizeFatal();
  }
  Put16(at, far.WindowOffset());
  return static_cast<std::uint16_t>(far.displacement);
}

// Build linked into the repunit demonstration: before MULT, an operand whose word 1 is zero
// and whose length exceeds 1 is shortened until word 1 is non-zero or one word is left; the
// shortened offset and length replace the operand's fields in the request.
void Module::ShortenForMult(std::uint16_t offset_field, std::uint16_t length_field) {
  const Num operand =
      SkipLeadingZeroWords(window_, {window_.Word(offset_field), window_.Word(length_field)});
  window_.SetWord(offset_field, operand.offset);
  window_.SetWord(length_field, operand.length);
}

// A request whose record holds the key of the last shape the path for small requests took
// takes that path at once (DIVI of one to twelve words by one word, the request programs repeat
// most, right here); every other goes on to KeptShape or Dispatch, functions of their own, so
// that this piece keeps its values in registers, with nothing to save and restore. Each length
// in a function of its own behind a table, against two to four words here and five to twelve
// through RunLastShape: BM_DiviByWordCall 1.06x (70.4 ns against 74.9 ns, taskset -c 4, runs of
// the two builds in turn), 126.5 against 107 instructions a trial (callgrind, factor --jobs 1 on
// bench/programs/digits-30.fil), factor on bench/programs/digits-40.fil 1.03x (farm-bench --vs).
std::uint32_t Module::ArithCall(FarAddress request_address) {
  const small_requests::Shape& last = shapes_.last;
  if (!small_requests::SameShape(window_.data(), request_address.Packed(), last)) {
    return KeptShape(request_address);
  }
  if (last.kind != small_requests::Kind::kDivide) return RunLastShape(request_address);
  // Each length of the dividend in a function of its own, which keeps its values in registers,
  // found in a table by the length (1 to kMostDividendWords; the other entries, never met, go
  // the whole way).
  static constexpr std::uint32_t (*kDivideLast[16])(Module&, FarAddress) = {
      DivideLast<0>,  DivideLast<1>, DivideLast<2>, DivideLast<3>, DivideLast<4>,  DivideLast<5>,
      DivideLast<6>,  DivideLast<7>, DivideLast<8>, DivideLast<9>, DivideLast<10>, DivideLast<11>,
      DivideLast<12>, DivideLast<0>, DivideLast<0>, DivideLast<0>};
  static_assert(small_requests::kMostDividendWords < std::size(kDivideLast));
  return kDivideLast[last.length1 & 15](*this, request_address);
}

// The last shape's division, of a dividend of n words; the whole way for a divisor of 0 (and
// for n = 0).
template <unsigned n>
std::uint32_t Module::DivideLast(Module& module, FarAddress request_address) {
  if constexpr (n > 0) {
    if (small_requests::DivideRequest<n>(module.window_.data(), module.shapes_.last)) {
      return request_address.Packed();
    }
  }
  return module.Dispatch(request_address);
}

#if defined(__GNUC__)
[[gnu::noinline]]
#endif
std::uint32_t
Module::RunLastShape(FarAddress request_address) {
  if (small_requests::Run(window_.data(), ProductEnd(), shapes_.last)) {
    return request_address.Packed();
  }
  return Dispatch(request_address);
}

// The shape that followed the last one the last time, or the one in the record's slot, or the
// one its checks find now, becomes the last; the request on the path, or the whole way.
#if defined(__GNUC__)
[[gnu::noinline]]
#endif
std::uint32_t
Module::KeptShape(FarAddress request_address) {
  if (build_.repdemo_dispatch) return Dispatch(request_address);
  unsigned char* const bytes = window_.data();
  small_requests::Shape& last = shapes_.last;
  const small_requests::Shape& predicted = shapes_.slots[last.next];
  if (small_requests::SameShape(bytes, request_address.Packed(), predicted)) {
    KeepAsLast(last, predicted);
    if (small_requests::Run(bytes, ProductEnd(), predicted)) return request_address.Packed();
    return Dispatch(request_address);
  }
  const Converted record_at = arith::Convert(request_address);
  const unsigned record = record_at.offset;
  const unsigned q_end = quotient_area_ + 2u * words();
  if (!record_at.InReach() || record > 0xFFF0 || record < q_end) return Dispatch(request_address);
  const std::uint32_t name = LoadField32(bytes + record + kName);
  const unsigned la = LoadField16(bytes + record + kLength1);
  const unsigned lb = LoadField16(bytes + record + kLength2);
  const small_requests::Kind kind = small_requests::KindOf(name, la, lb);
  if (kind == small_requests::Kind::kNone) return Dispatch(request_address);
  const unsigned pair = small_requests::Shapes::SlotOf(
      name, LoadField32(bytes + record + kOperand1), LoadField32(bytes + record + kOperand2));
  std::uint8_t& older = shapes_.older[pair / 2];
  unsigned index = pair;
  if (small_requests::SameShape(bytes, request_address.Packed(), shapes_.slots[pair])) {
    older = 1;
  } else if (small_requests::SameShape(bytes, request_address.Packed(), shapes_.slots[pair + 1])) {
    index = pair + 1;
    older = 0;
  } else {
    index = pair + older;
    small_requests::Shape& taken = shapes_.slots[index];
    if (!small_requests::TakeShape(bytes, q_end, request_address, record, name, la, lb, kind,
                                   taken)) {
      return Dispatch(request_address);
    }
    taken.slot = taken.next = static_cast<std::uint8_t>(index);
    older = static_cast<std::uint8_t>(1 - older);
  }
  small_requests::Shape& slot = shapes_.slots[index];
  if (last.kind != small_requests::Kind::kNone) {
    shapes_.slots[last.slot].next = static_cast<std::uint8_t>(index);
  }
  KeepAsLast(last, slot);
  if (small_requests::Run(bytes, ProductEnd(), slot)) return request_address.Packed();
  return Dispatch(request_address);
}

// A request as the first stage of the whole way leaves it: the record's window offset, each
// operand field as the program gave it with the displacement its conversion found, and the
// routine its name selects.
struct Module::Decoded {
  std::uint16_t request;
  std::uint32_t given1;
  std::uint32_t given2;
  std::uint16_t displacement1;
  std::uint16_t displacement2;
  Routine routine;
};

// What the routine leaves for the write-back: the result and where it lies (in operand 1's
// storage or in the work area), DIVI's remainder, PROB's verdict.
struct Module::Outcome {
  enum class Place { kInPlace, kInModule, kDivision, kVerdict } place;
  Num result;
  DivResult division;
  char verdict = 0;
  std::uint16_t paragraph1 = 0;  // DIVI: operand 1's paragraph, for the remainder's address
};

// Stage 1: the request record must itself lie in the window; its address goes into the
// scalars, both operand fields are converted in place (each displacement into the scalars),
// and the name is looked up (a miss ends the process).
[[gnu::always_inline]] inline Module::Decoded Module::Decode(FarAddress request_address) {
  const Converted record_at = arith::Convert(request_address);
  if (!record_at.InReach() || record_at.offset > 0xFFF0) SizeFatal();
  const std::uint16_t request = record_at.WindowOffset();
  unsigned char* const bytes = window_.data();
  unsigned char* const record = bytes + request;  // 16 bytes, none beyond the window's end
  Put16(bytes + scalar::kRequest, request_address.offset);
  Put16(bytes + scalar::kRequest + 2, request_address.paragraph);

  // The operand fields as the program gave them, each read in the same piece that Convert
  // reads. No write below reaches operand 1's field unless the record starts within the
  // scalars' first 8 bytes, nor operand 2's at all.
  Decoded d{};
  d.request = request;
  d.given1 = LoadField32(record + kOperand1);
  d.displacement1 = Convert(record + kOperand1, d.given1);
  Put16(bytes + scalar::kDisplacement1, d.displacement1);
  d.given2 = LoadField32(record + kOperand2);
  d.displacement2 = Convert(record + kOperand2, d.given2);
  Put16(bytes + scalar::kDisplacement2, d.displacement2);

  d.routine = FindRoutine(record + kName);
  if (d.routine == Routine::kNone) NameFatal(static_cast<std::uint16_t>(request + kName));
  return d;
}

// Stage 2: the routine on the converted operands, as the record now holds them. A record apart
// from the scalars' 8 bytes holds the offsets the conversion stored, given + displacement
// (Decode's later stores reach neither field), which are taken as computed rather than loaded
// back from the stores just made; a record among the scalars is read back.
[[gnu::always_inline]] inline Module::Outcome Module::Run(const Decoded& d) {
  const unsigned char* const record = window_.data() + d.request;
  const auto read = [record](std::uint16_t at) { return LoadField16(record + at); };
  const bool apart = d.request >= 8;
  const Num operand1{
      apart ? static_cast<std::uint16_t>(d.given1 + d.displacement1) : read(kOperand1),
      read(kLength1)};
  const Num operand2{
      apart ? static_cast<std::uint16_t>(d.given2 + d.displacement2) : read(kOperand2),
      read(kLength2)};
  using Place = Outcome::Place;
  switch (d.routine) {
    case Routine::kAdde:
      return {Place::kInPlace, Adde(operand1, operand2), {}};
    case Routine::kSubt:
      return {Place::kInPlace, Subt(operand1, operand2), {}};
    case Routine::kShif:
      return {Place::kInPlace, Shif(operand1, window_.Word(operand2.offset)), {}};
    case Routine::kCond:
      return {Place::kInPlace, Cond(operand1.offset, operand2.offset), {}};
    case Routine::kConb:
      return {Place::kInPlace, Conb(operand1.offset, operand2), {}};
    case Routine::kMult:
      if (build_.repdemo_dispatch) {
        // The repunit build shortens both operands in the record first.
        ShortenForMult(static_cast<std::uint16_t>(d.request + kOperand1),
                       static_cast<std::uint16_t>(d.request + kLength1));
        ShortenForMult(static_cast<std::uint16_t>(d.request + kOperand2),
                       static_cast<std::uint16_t>(d.request + kLength2));
        return {Place::kInModule,
                Mult({read(kOperand1), read(kLength1)}, {read(kOperand2), read(kLength2)}),
                {}};
      }
      return {Place::kInModule, Mult(operand1, operand2), {}};
    case Routine::kDivi: {
      // Operand 1's paragraph as the conversion left it, read before the division runs.
      const std::uint16_t paragraph1 = read(kOperand1 + 2);
      return {Place::kDivision, {}, Divi(operand1, operand2), 0, paragraph1};
    }
    case Routine::kProb:
      return {Place::kVerdict, {}, {}, Prob(operand1)};
    case Routine::kNone:
      break;
  }
  return {Place::kVerdict, {}, {}, 0};  // not reached: Decode ended the process
}

// Stage 3: the results into the record. In place: Operand1's offset := the result's offset -
// displacement 1, paragraph unchanged. In the work area: Operand1 := paragraph P with the
// result's offset. DIVI: the quotient in the work area; the remainder through operand 1's
// paragraph as given, or for a division by zero the all-ones block through paragraph P.
[[gnu::always_inline]] inline void Module::WriteBack(const Decoded& d, const Outcome& outcome) {
  unsigned char* const record = window_.data() + d.request;
  switch (outcome.place) {
    case Outcome::Place::kInPlace:
      Put16(record + kOperand1,
            static_cast<std::uint16_t>(outcome.result.offset - d.displacement1));
      Put16(record + kLength1, outcome.result.length);
      break;
    case Outcome::Place::kInModule:
      PutFar(record + kOperand1, outcome.result.offset, kWindowParagraph);
      Put16(record + kLength1, outcome.result.length);
      break;
    case Outcome::Place::kDivision: {
      const DivResult& result = outcome.division;
      PutFar(record + kOperand1, result.quotient.offset, kWindowParagraph);
      Put16(record + kLength1, result.quotient.length);
      if (result.by_zero) {
        PutFar(record + kOperand2, result.remainder.offset, kWindowParagraph);
      } else {
        PutFar(record + kOperand2,
               static_cast<std::uint16_t>(result.remainder.offset - d.displacement1),
               outcome.paragraph1);
      }
      Put16(record + kLength2, result.remainder.length);
      break;
    }
    case Outcome::Place::kVerdict:
      break;
  }
}

// The whole way, in three stages: the conversion, the routine, the write-back.
#if defined(__GNUC__)
[[gnu::noinline]]
#endif
std::uint32_t
Module::Dispatch(FarAddress request_address) {
  const Decoded decoded = Decode(request_address);
  const Outcome outcome = Run(decoded);
  if (outcome.place == Outcome::Place::kVerdict) {
    return (request_address.Packed() & 0xFFFFFF00u) | static_cast<std::uint8_t>(outcome.verdict);
  }
  WriteBack(decoded, outcome);
  return request_address.Packed();
}

}  // namespace arith
