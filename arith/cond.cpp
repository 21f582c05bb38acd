// COND: decimal text to a number, right-aligned in a NumBuffer of the module's length.
#include "arith/arith.hpp"

namespace arith {
namespace {

constexpr std::uint8_t kBlank = 32;
constexpr std::uint8_t kComma = 44;
constexpr std::uint8_t kZero = 48;

// The characters that end the digit run: codes below 48 other than the comma, and 58 or above.
// (Letters and the like, codes 58 to 175, end the text rather than enter as digit values.)
bool EndsText(std::uint8_t c) { return (c < kZero && c != kComma) || c > kZero + 9; }

// Whether adding the digit d to the number carries out of its most significant word.
bool AddCarriesOut(const Window& w, Num number, int d) {
  if (w.NumWord(number.offset, number.length) + d <= 0xFFFF) return false;
  for (int i = 1; i < number.length; ++i) {
    if (w.NumWord(number.offset, i) != 0xFFFF) return false;
  }
  return true;
}

}  // namespace

// COND (buffer, text) -> the number, right-aligned in the buffer.
//
// Reads: the text: blanks, then one character taken as the first digit whatever it is, then
// digits and commas (commas ignored) up to the first character that ends the run.
// Writes: the buffer's elements from the number's word 0 to element W - 1 (elements in front
// are untouched); the last two words of the quotient area and the product area as scratch.
// Caller owes: 1. a buffer of exactly W words; 2. a text ended by a blank or another ending
// character. A value of more than W - 1 words could not be kept in the buffer, and a text that
// runs round the whole window never ends: both end the process with the size message.
// Result: normal form, least significant word in element W - 1.
Num Module::Cond(std::uint16_t buffer, std::uint16_t text) {
  Window& w = window_;
  Num number{Window::At(buffer, words() - 2), 1};
  // A text that ran round the whole window without ending could only come from a window of
  // blanks, digits and commas: it cannot be addressed and is refused with the size message.
  auto next = [this, &text, scanned = 0]() mutable {
    if (++scanned >= static_cast<int>(Window::kSize)) SizeFatal();
    text = static_cast<std::uint16_t>(text + 1);
  };
  while (w.Byte(text) == kBlank) next();
  w.SetNumWord(number.offset, 1, static_cast<std::uint16_t>(w.Byte(text) - kZero));
  w.SetNumWord(number.offset, 0, 0);
  const Num digit{Window::At(QuotientEnd(), -1), 1};
  const Num ten{ten_, 1};
  for (next();; next()) {
    const std::uint8_t c = w.Byte(text);
    if (c == kComma) continue;
    if (EndsText(c)) break;
    w.SetNumWord(digit.offset, 1, static_cast<std::uint16_t>(c - kZero));
    RestoreTen();
    const Num product = Mult(number, ten);
    if (product.length > number.length) {
      if (number.length + 1 > words() - 1) SizeFatal();
      number = {Window::At(number.offset, -1), product.length};
    }
    for (int i = 0; i <= product.length; ++i) {
      w.SetNumWord(number.offset, i, w.NumWord(product.offset, i));
    }
    if (number.length == words() - 1 && AddCarriesOut(w, number, c - kZero)) SizeFatal();
    number = Adde(number, digit);
  }
  return number;
}

}  // namespace arith
