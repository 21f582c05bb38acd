// Test support for the routines that programs reach only through ArithCall: a program's static
// storage laid out in a fresh module copy's window (request record, a NumBuffer of the module's
// length, a number buffer with guard words behind it, a text field), and the requests COND,
// CONB and PROB filled with SetRequest exactly as the programs fill them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "tests/arith/fixture.hpp"

namespace arith::testing {

// The static storage of one test program, allocated in the window like a program's own.
template <std::size_t W>
struct ProgramStorage {
  ArithRequest request;
  std::array<std::uint16_t, 4> before_buffer;
  NumBuffer<W> buffer;  // COND's destination, exactly the module's length
  std::array<std::uint16_t, 4> after_buffer;
  // The operand of CONB and PROB, right-aligned; two words longer than W so that a W-word
  // value fits with its scratch word and one word of room in front.
  NumBuffer<W + 2> number;
  std::array<std::uint16_t, 4> after_number;
  std::array<std::uint8_t, 4096> text;
};

template <std::size_t W>
class Program {
 public:
  static constexpr std::size_t kWords = W;
  static constexpr std::size_t kNumberWords = W + 2;

  explicit Program(Build build)
      : module_(FreshModule(build)), s_(module_->Allocate<ProgramStorage<W>>()) {
    if (build.words != W) throw std::logic_error("program buffer length differs from the build");
  }

  Module& module() { return *module_; }
  Window& window() { return module_->window(); }
  ProgramStorage<W>& storage() { return s_; }
  ArithRequest& request() { return s_.request; }
  FarAddress Far(const void* p) const { return module_->Far(p); }

  // Sends the request record through ArithCall and returns the request reference.
  std::uint32_t Call() { return module_->ArithCall(Far(&s_.request)); }

  // Copies `text` into the text field from its first byte on.
  void PutText(std::string_view text) {
    if (text.size() > s_.text.size()) throw std::length_error("text longer than the field");
    for (std::size_t i = 0; i < text.size(); ++i) s_.text[i] = static_cast<std::uint8_t>(text[i]);
  }
  std::string TextAt(std::uint16_t window_offset, std::size_t count) const {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      out +=
          static_cast<char>(module_->window().Byte(static_cast<std::uint16_t>(window_offset + i)));
    }
    return out;
  }

  // COND of the text in the field into the buffer, whose elements are first all set to
  // `fill`. Returns the number as the request reference designates it.
  Num Cond(std::string_view text, std::uint16_t fill = kGuard) {
    PutText(text);
    s_.buffer.element.fill(fill);
    s_.before_buffer.fill(kGuard);
    s_.after_buffer.fill(kGuard);
    SetRequest(s_.request, Far(&s_.buffer.element[0]), Far(&s_.text[0]), 1, 1, MakeName("COND"));
    return ResultThroughReference(Call());
  }

  // Places `value` right-aligned in the number buffer, every other element and the words behind
  // it holding the guard pattern; returns its word 0's element index.
  std::size_t PlaceNumber(const Words& value) {
    s_.number.element.fill(kGuard);
    s_.after_number.fill(kGuard);
    const std::size_t first = kNumberWords - 1 - value.size();
    for (std::size_t i = 0; i < value.size(); ++i) s_.number.element[first + 1 + i] = value[i];
    return first;
  }
  FarAddress NumberAddress(std::size_t element) { return Far(&s_.number.element[element]); }

  // CONB of `value` (placed as by PlaceNumber) with the zero byte at text[end]. The text field
  // is left as it is. Returns the text as the request reference designates it.
  Num Conb(const Words& value, std::size_t end) {
    const std::size_t first = PlaceNumber(value);
    SetRequest(s_.request, Far(&s_.text[end]), NumberAddress(first), 0,
               static_cast<std::uint16_t>(value.size()), MakeName("CONB"));
    return ResultThroughReference(Call());
  }

  // PROB of `value` (placed as by PlaceNumber), with Operand2 naming the number again, as
  // the prime table generator and the factoring program pass it. Returns the verdict byte.
  char Prob(const Words& value) {
    const std::size_t first = PlaceNumber(value);
    return ProbInPlace(first, static_cast<std::uint16_t>(value.size()));
  }
  char ProbInPlace(std::size_t first, std::uint16_t length) {
    SetRequest(s_.request, NumberAddress(first), NumberAddress(first), length, 1, MakeName("PROB"));
    return static_cast<char>(Call() & 0xFF);
  }

  // Words 1..length of the number whose word 0 is element `first` of the number buffer.
  Words NumberWords(std::size_t first, std::size_t length) const {
    Words out;
    for (std::size_t i = 1; i <= length; ++i) out.push_back(s_.number.element[first + i]);
    return out;
  }

 private:
  Num ResultThroughReference(std::uint32_t reference) {
    const auto& result = module_->At<ArithRequest>(FarAddress::FromPacked(reference));
    return {Module::Resolve(result.Operand1), result.Length1};
  }

  std::unique_ptr<Module> module_;
  ProgramStorage<W>& s_;
};

using StandardProgram = Program<32>;
using WideProgram = Program<630>;

// A random generator from ARITH_TEST_SEED or a fresh seed, announced (as TestSeed does) under
// the name `what`.
struct SeededRandom {
  std::uint64_t seed;
  std::mt19937_64 rng;
  explicit SeededRandom(const char* what) : seed(TestSeed(what)), rng(seed) {}
  std::string Trace() const { return "ARITH_TEST_SEED=" + std::to_string(seed); }
};

}  // namespace arith::testing
