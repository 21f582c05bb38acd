// ArithCall: operand conversion, name lookup, the routine, the write-back; the fatal messages.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "arith/arith.hpp"
#include "arith/constants.hpp"
#include "arith/short_division.hpp"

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
constexpr std::array<std::uint32_t, 14> kSlotKeys = [] {
  std::array<std::uint32_t, 14> keys{};
  for (int slot = 0; slot < 14; ++slot) keys[static_cast<std::size_t>(slot)] = SlotKey(slot);
  return keys;
}();

// Direct access to window words that cannot wrap at 64 KB: the request record (whose offset is
// at most 0xFFF0), its fields and the work area's scalars. Each field is read with a load of
// its own width: the program has just stored the fields one by one, and a wider load spanning
// two of them would have to wait until both stores reach the cache.
std::uint16_t Get16(const unsigned char* at) {
  std::uint16_t value;
  std::memcpy(&value, at, 2);
#if defined(__GNUC__)
  asm("" : "+r"(value));  // keeps the compiler from merging neighbouring loads
#endif
  return value;
}
std::uint32_t Get32(const unsigned char* at) {
  std::uint32_t value;
  std::memcpy(&value, at, 4);
#if defined(__GNUC__)
  asm("" : "+r"(value));
#endif
  return value;
}
void Put16(unsigned char* at, std::uint16_t value) { std::memcpy(at, &value, 2); }
// A far address field, offset and paragraph in one store, as the program reads it back.
void PutFar(unsigned char* at, std::uint16_t offset, std::uint16_t paragraph) {
  const std::uint32_t value = static_cast<std::uint32_t>(paragraph) << 16 | offset;
  std::memcpy(at, &value, 4);
}

// Writes the message with its zero byte in one piece to standard output and ends the process
// at once: no stdio flush, no destructors, no exit handlers. The status is the low byte of the
// write's outcome, the number of bytes written.
[[noreturn]] void WriteAndTerminate(const char* text, std::size_t size) {
  const ssize_t written = ::write(1, text, size);
  ::_exit(static_cast<int>(static_cast<std::uint8_t>(written)));
}

}  // namespace

// Both fatal texts are written from the module's own copies (arith/constants.hpp): a request
// may have overwritten the window's copy before it was refused.
void Module::SizeFatal() { WriteAndTerminate(constant::kSizeText, sizeof(constant::kSizeText)); }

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
  WriteAndTerminate(text, sizeof text);
}

// Converts the far address in the request field at `field` to a window offset, in the field
// itself: displacement := 16 * (paragraph - P) modulo 65536, added to the offset part. A carry
// out of that addition, a paragraph below P or 4096 or more paragraphs above it, ends the
// process with the size message. The build linked into the repunit demonstration tests instead
// whether bits 11 and 12 of the paragraph difference differ, and lets the addition wrap.
std::uint16_t Module::Convert(std::uint16_t field) {
  unsigned char* const at = window_.data() + field;  // a field of the record: no wrap
  // The field as the program stored it, in one piece.
  const Converted far = arith::Convert(FarAddress::FromPacked(Get32(at)));
  if (!far.InReach()) SizeFatal();
  if (build_.repdemo_dispatch) {
    if (((far.paragraphs >> 11) & 1) != ((far.paragraphs >> 12) & 1)) SizeFatal();
  } else if (far.offset > 0xFFFF) {
    SizeFatal();
  }
  Put16(at, far.WindowOffset());
  return static_cast<std::uint16_t>(far.displacement);
}

// Bisection of the 14-slot name table: position 6, step 4, at most four comparisons, the
// four bytes compared as unsigned bytes, first byte first. Returns the slot, or -1. The table
// is the module's own copy, which no request can change.
// The name is read as one 32-bit key, first byte most significant, and each probe is one
// comparison of keys.
int Module::FindRoutine(std::uint16_t name_field) const {
  std::uint32_t raw;
  std::memcpy(&raw, window_.data() + name_field, 4);  // the record's first field: no wrap
  const std::uint32_t name = __builtin_bswap32(raw);
  int position = 6;
  int step = 4;
  while (true) {
    const std::uint32_t slot = kSlotKeys[static_cast<std::size_t>(position)];
    if (slot == name) return position;
    if (step == 0) return -1;  // the comparison after a move by one slot was the last
    position += slot < name ? step : -step;
    if (position < 0) return -1;  // the search never looks before slot 0
    step /= 2;
  }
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

// DIVI of a few words by one word, the request programs repeat most, in one piece; every
// other request goes the whole way. The whole way is a function of its own, so that the short
// one keeps its values in registers, with nothing to save and restore.
std::uint32_t Module::ArithCall(FarAddress request_address) {
  if (!build_.repdemo_dispatch &&
      short_division::DivideRequest(window_.data(), quotient_area_ + 2u * words(),
                                    request_address)) {
    return request_address.Packed();
  }
  return Dispatch(request_address);
}

#if defined(__GNUC__)
[[gnu::noinline]]
#endif
std::uint32_t
Module::Dispatch(FarAddress request_address) {
  // The request record must itself lie in the window.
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
  const std::uint32_t given1 = Get32(record + kOperand1);
  const std::uint16_t displacement1 = Convert(static_cast<std::uint16_t>(request + kOperand1));
  Put16(bytes + scalar::kDisplacement1, displacement1);
  const std::uint32_t given2 = Get32(record + kOperand2);
  const std::uint16_t displacement2 = Convert(static_cast<std::uint16_t>(request + kOperand2));
  Put16(bytes + scalar::kDisplacement2, displacement2);

  const int slot = FindRoutine(static_cast<std::uint16_t>(request + kName));
  const Routine routine = slot < 0 ? Routine::kNone : kSlotRoutine[slot];
  if (routine == Routine::kNone) NameFatal(static_cast<std::uint16_t>(request + kName));

  // DIVI by one word, the step that programs repeat most, writes its results straight into
  // the record when its operands allow.
  // The converted offsets are then the given ones plus the displacements.
  if (routine == Routine::kDivi && request >= 8 &&
      short_division::DivideIntoRecord(
          bytes, quotient_area_ + 2u * words(), request,
          {static_cast<std::uint16_t>(given1 + displacement1), Get16(record + kLength1)},
          {static_cast<std::uint16_t>(given2 + displacement2), Get16(record + kLength2)},
          displacement1, static_cast<std::uint16_t>(given1 >> 16))) {
    return request_address.Packed();
  }

  const auto read = [record](std::uint16_t at) { return Get16(record + at); };
  const Num operand1{read(kOperand1), read(kLength1)};
  const Num operand2{read(kOperand2), read(kLength2)};
  // In place: Operand1's offset := result offset - displacement 1, paragraph unchanged.
  const auto in_place = [&](Num result) {
    Put16(record + kOperand1, static_cast<std::uint16_t>(result.offset - displacement1));
    Put16(record + kLength1, result.length);
  };
  // In the work area: Operand1 := paragraph P with the result's offset.
  const auto in_module = [&](Num result) {
    PutFar(record + kOperand1, result.offset, kWindowParagraph);
    Put16(record + kLength1, result.length);
  };

  switch (routine) {
    case Routine::kAdde:
      in_place(Adde(operand1, operand2));
      break;
    case Routine::kSubt:
      in_place(Subt(operand1, operand2));
      break;
    case Routine::kShif:
      in_place(Shif(operand1, window_.Word(operand2.offset)));
      break;
    case Routine::kCond:
      in_place(Cond(operand1.offset, operand2.offset));
      break;
    case Routine::kConb:
      in_place(Conb(operand1.offset, operand2));
      break;
    case Routine::kMult:
      if (build_.repdemo_dispatch) {
        ShortenForMult(static_cast<std::uint16_t>(request + kOperand1),
                       static_cast<std::uint16_t>(request + kLength1));
        ShortenForMult(static_cast<std::uint16_t>(request + kOperand2),
                       static_cast<std::uint16_t>(request + kLength2));
        in_module(Mult({read(kOperand1), read(kLength1)}, {read(kOperand2), read(kLength2)}));
      } else {
        in_module(Mult(operand1, operand2));
      }
      break;
    case Routine::kDivi: {
      const std::uint16_t paragraph1 = read(kOperand1 + 2);
      const DivResult result = Divi(operand1, operand2);
      in_module(result.quotient);
      if (result.by_zero) {
        // Division by zero: the remainder is the all-ones block, through paragraph P.
        PutFar(record + kOperand2, result.remainder.offset, kWindowParagraph);
      } else {
        PutFar(record + kOperand2,
               static_cast<std::uint16_t>(result.remainder.offset - displacement1), paragraph1);
      }
      Put16(record + kLength2, result.remainder.length);
      break;
    }
    case Routine::kProb: {
      const char verdict = Prob(operand1);
      return (request_address.Packed() & 0xFFFFFF00u) | static_cast<std::uint8_t>(verdict);
    }
    case Routine::kNone:
      break;
  }
  return request_address.Packed();
}

}  // namespace arith
