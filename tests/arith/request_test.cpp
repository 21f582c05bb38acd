// The request record's layout, SetRequest and PlaceRight.
#include <array>
#include <cstdint>

#include "tests/arith/request_support.hpp"

namespace arith::testing {
namespace {

// Checks the byte layout SetRequest gives a request record, and the way PlaceRight copies a number
// into the right end of a buffer. RecordBytes reads the record back byte by byte, so the byte
// order is visible to the comparison. The PlaceRight cases mostly go through CheckPlaceRight,
// which surrounds the destination with guard words, numbers the source words, and compares the
// window before and after the copy. The last test joins the two halves: it fills a record, runs
// MULT through ArithCall and copies the product out of the module.
std::array<std::uint8_t, 16> RecordBytes(const Window& w, std::uint16_t at) {
  std::array<std::uint8_t, 16> out{};
  for (std::uint16_t i = 0; i < 16; ++i) out[i] = w.Byte(static_cast<std::uint16_t>(at + i));
  return out;
}

TEST(SetRequest, WritesAllSixteenBytesInFieldOrderLowByteFirst) {
  auto m = FreshModule();
  Window& w = m->window();
  auto& request = m->Allocate<ArithRequest>();
  const std::uint16_t at = m->OffsetOf(&request);
  // The fill has to come before SetRequest. It covers 16 words from 8 bytes in front: 4 guard
  // words, the record's 8 words, then 4 more guard words.
  Fill(w, static_cast<std::uint16_t>(at - 8), 16);  // guard words around the record

  SetRequest(request, {0x1234, 0x5678}, {0x9ABC, 0xDEF0}, 0x0102, 0x0304, MakeName("MULT"));
  // The name takes bytes 0..3, then each far address stores its offset before its paragraph, and
  // the two lengths come last: 0x1234 becomes 0x34, 0x12.
  const std::array<std::uint8_t, 16> expected = {'M',  'U',  'L',  'T',  0x34, 0x12, 0x78, 0x56,
                                                 0xBC, 0x9A, 0xF0, 0xDE, 0x02, 0x01, 0x04, 0x03};
  EXPECT_EQ(RecordBytes(w, at), expected);
  // The record is words 0..7 from its own start, so -1..-4 are the guards in front and 8..11 the
  // guards behind.
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(w.Word(Window::At(at, -i)), kGuard) << "word " << i << " before the record";
    EXPECT_EQ(w.Word(Window::At(at, 7 + i)), kGuard) << "word " << i << " after the record";
  }

  // A second fill overwrites every byte, whatever the first left there.
  SetRequest(request, {0xFFFF, 0xFFFF}, {0, 0}, 0xFFFF, 0, MakeName("adde"));
  const std::array<std::uint8_t, 16> refilled = {'a',  'd',  'd',  'e',  0xFF, 0xFF, 0xFF, 0xFF,
                                                 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00};
  EXPECT_EQ(RecordBytes(w, at), refilled);
}

// Copies through PlaceRight with a W-word destination and checks the window against the
// contract: elements W-1-n .. W-1-n+count-1 take source words 0..count-1, where count is
// n + 1 taken in the counter's width; no other word of the window changes.
template <std::size_t W, class Counter = std::uint16_t>
void CheckPlaceRight(std::uint16_t n, std::size_t count) {
  SCOPED_TRACE(::testing::Message()
               << "W " << W << ", n " << n << ", counter bits " << 8 * sizeof(Counter));
  auto m = FreshModule(W == kWideWords ? kWideBuild : kStandardBuild);
  Window& w = m->window();
  auto& destination = m->Allocate<NumBuffer<W>>();
  const std::uint16_t dest = m->OffsetOf(&destination);
  // The source starts 64 bytes past the destination's end, clear of the guard fill, which stops 16
  // bytes past it.
  const auto source = static_cast<std::uint16_t>(dest + 2 * W + 64);
  Fill(w, static_cast<std::uint16_t>(dest - 16), static_cast<int>(W) + 16);
  // All n + 1 source words are numbered from 1, even where an 8-bit counter copies fewer, so a
  // word copied beyond the expected count shows up as a wrong element.
  for (int i = 0; i <= n; ++i) w.SetWord(Window::At(source, i), static_cast<std::uint16_t>(i + 1));
  const Snapshot before(w);

  PlaceRight<W, Counter>(*m, destination, FarOf(source), n);

  // Needs n <= W - 1, since the subtraction is unsigned. For W = 10 and n = 2, word 0 goes to
  // element 7 and the least significant word to element 9.
  const std::size_t first = W - 1 - n;
  for (std::size_t e = 0; e < W; ++e) {
    // For elements in front of the number this wraps to a huge value; the e >= first test below
    // keeps it from being used.
    const std::size_t i = e - first;
    const std::uint16_t expected =
        e >= first && i < count ? static_cast<std::uint16_t>(i + 1) : kGuard;
    ASSERT_EQ(destination[e], expected) << "element " << e;
  }
  std::set<std::uint16_t> allowed;
  // With count 0 the range would end one element before it starts, so the set stays empty and no
  // change at all is accepted.
  if (count > 0) {
    AllowRange(allowed, Window::At(dest, static_cast<int>(first)),
               Window::At(dest, static_cast<int>(first + count - 1)));
  }
  EXPECT_EQ(ChangesOutside(before.ChangedWords(w), allowed), "");
}

TEST(PlaceRight, RightAlignsTheNumberWithItsScratchWord) {
  CheckPlaceRight<kStandardWords>(2, 3);  // word 0 in element W - 3, least significant in W - 1
  CheckPlaceRight<kWideWords>(2, 3);
  // n = W - 1: word 0 in element 0, no room left.
  CheckPlaceRight<kStandardWords>(kStandardWords - 1, kStandardWords);
  CheckPlaceRight<kWideWords>(kWideWords - 1, kWideWords);
  CheckPlaceRight<10>(0, 1);
}

// The copy runs from word 0 upward, so a wrapped count drops the least significant end: for n =
// 300, 301 - 256 = 45 words arrive and the other 256 elements keep their guard value.
TEST(PlaceRight, EightBitCounterCopiesNPlusOneModulo256) {
  CheckPlaceRight<10, std::uint8_t>(2, 3);  // any n that fits a 10-word buffer: no difference
  CheckPlaceRight<10, std::uint8_t>(9, 10);
  CheckPlaceRight<kWideWords, std::uint8_t>(300, 45);  // 301 words counted modulo 256
  CheckPlaceRight<kWideWords, std::uint8_t>(255, 0);   // 256 words: the counter starts at zero
  CheckPlaceRight<kWideWords, std::uint16_t>(300, 301);
}

// For n = 3 a 32-word buffer takes word 0 in element 32 - 1 - 3 = 28, exactly where the source
// starts, so each word is copied onto itself.
TEST(PlaceRight, SourceAlreadyInPlaceChangesNothing) {
  auto m = FreshModule();
  Window& w = m->window();
  auto& buffer = m->Allocate<NumBuffer<kStandardWords>>();
  const std::uint16_t at = m->OffsetOf(&buffer);
  Place(w, Window::At(at, 28), {0x1111, 0x2222, 0x3333}, 28);
  const Snapshot before(w);
  PlaceRight(*m, buffer, ElementAddress(*m, buffer, 28), 3);
  EXPECT_TRUE(before.ChangedWords(w).empty());
}

TEST(PlaceRight, CopiesAProductOutOfTheWorkArea) {
  auto m = FreshModule();
  Window& w = m->window();
  auto& request = m->Allocate<ArithRequest>();
  auto& a = m->Allocate<NumBuffer<kStandardWords>>();
  auto& b = m->Allocate<NumBuffer<kStandardWords>>();
  auto& out = m->Allocate<NumBuffer<kStandardWords>>();
  // Words are listed most significant first. Word 0 of x goes in element 28 and that of y in
  // element 29, which right-aligns three and two magnitude words in their buffers.
  const Mpz x(Words{0xFFFF, 0x1234, 0x8000}), y(Words{0xABCD, 0x0001});
  Place(w, m->OffsetOf(&a[28]), x.words(), 0);
  Place(w, m->OffsetOf(&b[29]), y.words(), 0);
  SetRequest(request, ElementAddress(*m, a, 28), ElementAddress(*m, b, 29), 3, 2, MakeName("MULT"));
  const FarAddress reference = FarAddress::FromPacked(m->ArithCall(m->Far(&request)));
  const ArithRequest& result = m->At<ArithRequest>(reference);
  // MULT leaves its product in the module's own area, so the write-back replaces the caller's
  // paragraph with the window's.
  ASSERT_EQ(result.Operand1.paragraph, kWindowParagraph);
  PlaceRight(*m, out, result.Operand1, result.Length1);

  Mpz product;
  mpz_mul(product.get(), x.get(), y.get());
  const Words expected = product.words();
  ASSERT_EQ(result.Length1, expected.size());
  // The product has five words, so its word 0 belongs in element W - 6 and its magnitude starts
  // one element later.
  const std::size_t first = kStandardWords - 1 - expected.size();
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(out[first + 1 + i], expected[i]);
  EXPECT_EQ(out[first], w.Word(Resolve(result.Operand1)));  // the scratch word came too
  for (std::size_t e = 0; e < first; ++e) EXPECT_EQ(out[e], 0) << "element " << e;
}

}  // namespace
}  // namespace arith::testing
