// Shared pieces of the MULT, SHIF and DIVI tests: the three builds, operand slots laid out
// like a program's NumBuffers, requests through ArithCall, and the word-for-word comparison of
// a module's window with the reference machine's copy.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>

#include "tests/arith/fixture.hpp"
#include "tests/arith/reference/reference.hpp"

namespace arith::testing {

struct NamedBuild {
  const char* name;
  Build build;
};
inline constexpr NamedBuild kBuilds[] = {
    {"Standard", kStandardBuild}, {"Wide", kWideBuild}, {"Repdemo", kRepdemoBuild}};

inline void PrintTo(const NamedBuild& build, std::ostream* out) { *out << build.name; }

inline std::string BuildName(const ::testing::TestParamInfo<NamedBuild>& info) {
  return info.param.name;
}

inline reference::Number ToRef(Num n) { return {n.offset, n.length}; }

inline std::string Show(Num n) {
  std::ostringstream out;
  out << "(offset 0x" << std::hex << n.offset << std::dec << ", length " << n.length << ")";
  return out.str();
}

// Every byte of the module's window against the reference machine's copy; names the first
// differing word.
inline ::testing::AssertionResult SameWindow(const Module& module, const reference::Machine& ref) {
  const unsigned char* mine = module.window().data();
  for (std::size_t i = 0; i < Window::kSize; ++i) {
    if (mine[i] != ref.bytes()[i]) {
      const auto word = static_cast<std::uint16_t>(i & ~std::size_t{1});
      std::ostringstream out;
      out << "windows differ at offset 0x" << std::hex << i << ": module word 0x"
          << module.window().Word(word) << ", reference word 0x" << ref.Word(word)
          << " (product area ends at 0x" << module.ProductEnd() << ", quotient area 0x"
          << module.QuotientArea() << "..0x" << module.QuotientEnd() << ")";
      return ::testing::AssertionFailure() << out.str();
    }
  }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult SameNum(Num got, reference::Number want) {
  if (got.offset == want.offset && got.length == want.length) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "module " << Show(got) << ", reference " << Show({want.offset, want.length});
}

// A module copy with a request record and operand slots in its program storage. Each slot is
// a NumBuffer of the build's W words with guard words on both sides; a number placed in a slot
// lies right-aligned in the buffer, word 0 at element W - 1 - n, every other word holding the
// guard pattern. The guards in front give even a number of W - 1 words its one word of growth.
class Bench {
 public:
  static constexpr int kSlotGuard = 8;

  explicit Bench(Build build)
      : module_(FreshModule(build)),
        request_(module_->Allocate<ArithRequest>()),
        storage_(module_->Allocate<Storage>()) {}

  Module& module() { return *module_; }
  Window& window() { return module_->window(); }
  int W() const { return module_->words(); }

  // First word of slot `which` (0 to 2).
  std::uint16_t SlotStart(int which) const {
    return static_cast<std::uint16_t>(module_->OffsetOf(storage_.words.data()) +
                                      2 * which * SlotWords());
  }
  int SlotWords() const { return module_->words() + 2 * kSlotGuard; }

  // Fills slot `which` with guards and puts the number right-aligned in it.
  Num Put(int which, const Words& words) {
    const std::uint16_t start = SlotStart(which);
    Fill(window(), start, SlotWords());
    const int n = static_cast<int>(words.size());
    const std::uint16_t base = Window::At(start, kSlotGuard + W() - 1 - n);
    for (int i = 0; i < n; ++i)
      window().SetNumWord(base, i + 1, words[static_cast<std::size_t>(i)]);
    return {base, static_cast<std::uint16_t>(n)};
  }

  // The words of slot `which`, for before/after comparisons.
  std::vector<std::uint16_t> Slot(int which) const {
    std::vector<std::uint16_t> out;
    for (int i = 0; i < SlotWords(); ++i) {
      out.push_back(module_->window().Word(Window::At(SlotStart(which), i)));
    }
    return out;
  }

  // Fills the request through SetRequest, naming the operands as the program does (through its
  // data paragraph), and calls ArithCall. Returns the record as the returned reference names it.
  ArithRequest& Call(const char* name, Num op1, Num op2) {
    return CallAt(name, Module::FarOf(op1.offset), Module::FarOf(op2.offset), op1.length,
                  op2.length);
  }
  ArithRequest& CallAt(const char* name, FarAddress op1, FarAddress op2, std::uint16_t length1,
                       std::uint16_t length2) {
    SetRequest(request_, op1, op2, length1, length2, MakeName(name));
    const std::uint32_t reference = module_->ArithCall(module_->Far(&request_));
    return module_->At<ArithRequest>(FarAddress::FromPacked(reference));
  }
  FarAddress RequestAddress() const { return module_->Far(&request_); }

 private:
  struct Storage {
    std::array<std::uint16_t, 3 * (630 + 2 * kSlotGuard)> words;
  };
  std::unique_ptr<Module> module_;
  ArithRequest& request_;
  Storage& storage_;
};

// The number a request field designates, read out of the window.
inline Words ReadAt(const Module& module, FarAddress address, std::uint16_t length) {
  return Read(module.window(), {Module::Resolve(address), length});
}

inline bool NormalForm(const Words& words) {
  return !words.empty() && (words[0] != 0 || words.size() == 1);
}

}  // namespace arith::testing
