// The window of one module copy: work area layout, constants, program storage, addresses.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "arith/arith.hpp"
#include "arith/constants.hpp"
#include "arith/limbs.hpp"

namespace arith {
namespace {

// Copies exactly n bytes and looks for no terminator, so text and tables with zero bytes go in
// whole.
void PutBytes(Window& window, std::uint16_t at, const char* text, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    window.SetByte(static_cast<std::uint16_t>(at + i), static_cast<std::uint8_t>(text[i]));
  }
}

}  // namespace

Module::Module(Build build) : build_(build) {
  // The routines' working storage is fixed, sized for the widest build.
  if (build.words > kWideBuild.words) throw std::length_error("no build is wider than 630 words");
  // For 630 words the product area starts at 40, the quotient area at 2560, the division variables
  // at 3820, the test areas at 3840 and 5100, the test variables at 6360, and the end is 6383.
  const WorkArea area = WorkArea::For(build.words);
  product_area_ = area.product_area;
  quotient_area_ = area.quotient_area;
  division_vars_ = area.division_vars;
  test_area_a_ = area.test_area_a;
  test_area_x_ = area.test_area_x;
  test_vars_ = area.test_vars;
  // Messages and constants follow the work area directly.
  constants_ = area.end;
  const auto constant_at = [this](std::uint16_t at) {
    return static_cast<std::uint16_t>(constants_ + at);
  };
  generator_ = constant_at(constant::kGenerator);
  multiplier_ = constant_at(constant::kMultiplier);
  ten_ = constant_at(constant::kTenAt);
  // Must precede the first write below: Allocate hands out storage from kDataStart, so constants
  // reaching past it would share bytes with program objects.
  if (constants_ + constant::kSize > kDataStart) {
    std::fputs("arith: work area does not fit below the program storage\n", stderr);
    std::abort();
  }

  PutBytes(window_, constant_at(constant::kSizeMessage), constant::kSizeText,
           sizeof(constant::kSizeText));
  PutBytes(window_, constant_at(constant::kNameMessage), constant::kNameText,
           sizeof(constant::kNameText));
  PutBytes(window_, constant_at(constant::kNameTableAt), constant::kNameTable,
           constant::kNameTableBytes);
  // Generator state S = 1223312233 at load, multiplier 65539, the constant ten.
  window_.SetNumWord(generator_, 1, 0x48EA);
  window_.SetNumWord(generator_, 2, 0x4369);
  RestoreMultiplier();
  RestoreTen();
  // Entry k holds only bit k; the last, 1 << 15 = 0x8000, still fits a 16-bit word.
  for (int k = 0; k < 16; ++k) {
    window_.SetNumWord(constant_at(constant::kBitTable), k, static_cast<std::uint16_t>(1u << k));
  }
}

// A number of length 1 occupies two words: word 0, which the length does not count, then the
// value.
void Module::RestoreTen() {
  window_.SetNumWord(ten_, 0, 0);
  window_.SetNumWord(ten_, 1, constant::kTen);
}

void Module::RestoreMultiplier() {
  window_.SetNumWord(multiplier_, 0, 0);
  window_.SetNumWord(multiplier_, 1, constant::kGeneratorMultiplier[0]);
  window_.SetNumWord(multiplier_, 2, constant::kGeneratorMultiplier[1]);
}

std::uint32_t Module::GeneratorState() const {
  // Word 1 is the high half: 0x48EA and 0x4369 give 0x48EA4369 = 1223312233. Widening first keeps
  // the shift unsigned.
  return static_cast<std::uint32_t>(window_.NumWord(generator_, 1)) << 16 |
         window_.NumWord(generator_, 2);
}

std::uint16_t Module::OffsetOf(const void* p) const {
  const auto* byte = static_cast<const unsigned char*>(p);
  // The end is exclusive, so a pointer one past the window aborts too.
  if (byte < window_.data() || byte >= window_.data() + Window::kSize) {
    std::fputs("arith: address outside the module's window\n", stderr);
    std::abort();
  }
  return static_cast<std::uint16_t>(byte - window_.data());
}

// Built on the first call; later calls share its window and generator state.
Module& StandardModule() {
  static Module module(kStandardBuild);
  return module;
}

Module& WideModule() {
  static Module module(kWideBuild);
  return module;
}

Module& RepdemoModule() {
  static Module module(kRepdemoBuild);
  return module;
}

}  // namespace arith
