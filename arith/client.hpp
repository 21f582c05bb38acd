// Client helpers that every program keeps beside its requests: fill a request, copy a result
// into a NumBuffer.
#pragma once

#include <cstdint>
#include <cstring>

#include "arith/arith.hpp"

namespace arith {

// Stores operand 1, operand 2, length 1, length 2 and the name, so that all 16 bytes of the
// record are written: as two stores of 8 bytes (the name and operand 1, then operand 2 and both
// lengths), the halves in which ArithCall reads a record it has met before
// (arith/small_requests.hpp, SameShape). Checks nothing.
inline void SetRequest(ArithRequest& request, FarAddress operand1, FarAddress operand2,
                       std::uint16_t length1, std::uint16_t length2, RoutineName name) {
  std::uint32_t name_bytes;
  std::memcpy(&name_bytes, name.data(), 4);
  const std::uint64_t halves[2] = {
      name_bytes | std::uint64_t{operand1.Packed()} << 32,
      operand2.Packed() | std::uint64_t{length1} << 32 | std::uint64_t{length2} << 48};
  std::memcpy(&request, halves, sizeof halves);
}

// A field of a request record (or one of its halves of 8 bytes, or a piece of it), read with a
// load of that width: the record has just been stored, and a load spanning two of its stores
// would have to wait until both reach the cache. The barrier keeps the compiler from merging
// neighbouring loads. For the module's checks of a record and for programs that copy records.
template <class Field>
inline Field LoadField(const unsigned char* at) {
  Field value;
  std::memcpy(&value, at, sizeof value);
#if defined(__GNUC__) && !defined(NUMTOOLKIT_PORTABLE)
  asm("" : "+r"(value));
#endif
  return value;
}

// Makes the request whose record lies at `request` and returns the reference ArithCall gives
// back, the far address through which the program reads the record's results.
inline FarAddress Call(Module& module, FarAddress request) {
  return FarAddress::FromPacked(module.ArithCall(request));
}

// Makes the PROB request whose record lies at `request` and returns its verdict, 'P' or 'C': the
// low byte of ArithCall's result. The program's reference is not replaced.
inline char Verdict(Module& module, FarAddress request) {
  return static_cast<char>(module.ArithCall(request) & 0xFF);
}

// Copies words 0..n of the BigNum at `source` (n + 1 words, the scratch word included) into
// elements W - 1 - n .. W - 1 of `destination`, word 0 first and ascending, so the number is
// then designated by element W - 1 - n; elements before it are untouched. When the source is
// already that right-aligned number, nothing changes. Keeping n + 1 <= W is the caller's
// obligation. `Counter` is the width of the copy counter: 16 bits in most programs, 8 bits
// where the count is taken modulo 256 (the destination index always uses the full n).
template <std::size_t W, class Counter = std::uint16_t>
void PlaceRight(Module& module, NumBuffer<W>& destination, FarAddress source, std::uint16_t n) {
  Window& window = module.window();
  const std::uint16_t from = Resolve(source);
  const std::uint16_t to =
      Window::At(module.OffsetOf(&destination), static_cast<int>(W) - 1 - static_cast<int>(n));
  const Counter count = static_cast<Counter>(n + 1);
  // Neither run wraps at 64 KB, and the destination does not start inside the source ahead of
  // it (where the ascending copy would read words it has already written): one move of bytes.
  const long bytes = 2L * static_cast<long>(count);
  const bool fits = from + bytes <= static_cast<long>(Window::kSize) &&
                    to + bytes <= static_cast<long>(Window::kSize);
  if (fits && (to <= from || to >= from + bytes)) {
    std::memmove(window.data() + to, window.data() + from, static_cast<std::size_t>(bytes));
    return;
  }
  for (Counter i = 0; i != count; ++i) {
    window.SetWord(Window::At(to, i), window.Word(Window::At(from, i)));
  }
}

// The far address of element `index` of a NumBuffer (the word 0 of a number of W - 1 - index
// words kept right-aligned there).
template <std::size_t W>
FarAddress ElementAddress(const Module& module, const NumBuffer<W>& buffer, std::size_t index) {
  return module.Far(&buffer.element[index]);
}

}  // namespace arith
