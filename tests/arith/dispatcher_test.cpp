// ArithCall: routine selection by name, operand conversion, the write-back into the request,
// and the two differences of the build linked into the repunit demonstration.
#include <functional>
#include <string>

#include "tests/arith/request_support.hpp"

namespace arith::testing {
namespace {

constexpr std::uint16_t kA = kScratch;        // word 0 of operand 1
constexpr std::uint16_t kB = kScratch + 200;  // word 0 of operand 2
constexpr std::uint16_t kC = kScratch + 400;  // a NumBuffer, a text, a multiplier word
// A paragraph between P and the data paragraph, so that it names every operand of the tests.
constexpr std::uint16_t kFar = kWindowParagraph + 0x1A3;

Words Value(const Window& w, FarAddress address, std::uint16_t length) {
  return Read(w, {Resolve(address), length});
}

void PutText(Window& w, std::uint16_t at, const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    w.SetByte(static_cast<std::uint16_t>(at + i), static_cast<std::uint8_t>(text[i]));
  }
}

std::string TextAt(const Window& w, std::uint16_t at, std::uint16_t length) {
  std::string out;
  for (std::uint16_t i = 0; i < length; ++i) {
    out += static_cast<char>(w.Byte(static_cast<std::uint16_t>(at + i)));
  }
  return out;
}

// Each of the eight names reaches its own routine: 12 and 5 (or 12 alone) through ArithCall,
// and the result read back through the returned reference.
TEST(ArithCall, EveryRoutineNameSelectsItsRoutine) {
  struct Row {
    const char* name;
    std::function<void(RequestFixture&)> fill;
    std::function<void(RequestFixture&, const ArithRequest&, std::uint32_t)> check;
  };
  const auto both = [](const char* name) {
    return [name](RequestFixture& s) {
      Place(s.window(), kA, {12});
      Place(s.window(), kB, {5});
      SetRequest(s.request(), FarOf(kA), FarOf(kB), 1, 1, MakeName(name));
    };
  };
  const auto first = [](RequestFixture& s, const ArithRequest& r) {
    return Value(s.window(), r.Operand1, r.Length1);
  };
  const Row rows[] = {
      {"ADDE", both("ADDE"),
       [&](RequestFixture& s, const ArithRequest& r, std::uint32_t) {
         EXPECT_EQ(first(s, r), Words{12 + 5});
       }},
      {"SUBT", both("SUBT"),
       [&](RequestFixture& s, const ArithRequest& r, std::uint32_t) {
         EXPECT_EQ(first(s, r), Words{12 - 5});
       }},
      {"MULT", both("MULT"),
       [&](RequestFixture& s, const ArithRequest& r, std::uint32_t) {
         EXPECT_EQ(first(s, r), Words{12 * 5});
       }},
      {"DIVI", both("DIVI"),
       [&](RequestFixture& s, const ArithRequest& r, std::uint32_t) {
         EXPECT_EQ(first(s, r), Words{12 / 5});
         EXPECT_EQ(Value(s.window(), r.Operand2, r.Length2), Words{12 % 5});
       }},
      {"SHIF",
       [](RequestFixture& s) {
         Place(s.window(), kA, {12});
         s.window().SetWord(kC, 1 << 3);
         SetRequest(s.request(), FarOf(kA), FarOf(kC), 1, 0, MakeName("SHIF"));
       },
       [&](RequestFixture& s, const ArithRequest& r, std::uint32_t) {
         EXPECT_EQ(first(s, r), Words{12 << 3});
       }},
      {"COND",
       [](RequestFixture& s) {
         PutText(s.window(), kB, "  4711 ");
         SetRequest(s.request(), FarOf(kC), FarOf(kB), 0, 0, MakeName("COND"));
       },
       [&](RequestFixture& s, const ArithRequest& r, std::uint32_t) {
         EXPECT_EQ(first(s, r), Words{4711});
         // Right-aligned: word 0 in element W - 2.
         EXPECT_EQ(Resolve(r.Operand1), Window::At(kC, kStandardBuild.words - 2));
       }},
      {"CONB",
       [](RequestFixture& s) {
         Place(s.window(), kB, {4711});
         SetRequest(s.request(), FarOf(kC), FarOf(kB), 0, 1, MakeName("CONB"));
       },
       [&](RequestFixture& s, const ArithRequest& r, std::uint32_t) {
         EXPECT_EQ(r.Length1, 5);
         EXPECT_EQ(TextAt(s.window(), Resolve(r.Operand1), r.Length1), std::string("4711") + '\0');
       }},
      {"PROB",
       [](RequestFixture& s) {
         Place(s.window(), kA, {65521});  // the largest one-word prime
         SetRequest(s.request(), FarOf(kA), FarOf(kA), 1, 1, MakeName("PROB"));
       },
       [&](RequestFixture&, const ArithRequest&, std::uint32_t value) {
         EXPECT_EQ(static_cast<char>(value & 0xFF), 'P');
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RequestFixture s;
    row.fill(s);
    const std::uint32_t value = s.Call();
    const std::uint32_t reference =
        std::string(row.name) == "PROB" ? s.RequestAddress().Packed() : value;
    if (std::string(row.name) != "PROB") {
      EXPECT_EQ(value, s.RequestAddress().Packed());
    }
    row.check(s, s.Record(reference), value);
  }
}

// In-place results: Operand1 keeps the caller's paragraph, its offset moves down two bytes per
// word of growth (up per word dropped); Operand2's offset is left converted; the lengths
// other than Length1, the name and the paragraphs stay; the work area keeps the request's
// address and both displacements.
TEST(ArithCall, InPlaceWriteBack) {
  struct Row {
    const char* name;
    Words a, b;
    std::uint16_t paragraph1, paragraph2;
    int growth;  // words the result gained (negative: words dropped)
  };
  const Row rows[] = {
      {"ADDE", {0xFFFF}, {1}, kDataParagraph, kDataParagraph, 1},
      {"ADDE", {5}, {0xFFFF, 0xFFFF}, kDataParagraph, kFar, 2},
      {"ADDE", {1, 2}, {3}, kFar, kDataParagraph, 0},
      {"ADDE", {0xFFFF}, {1}, kWindowParagraph, kWindowParagraph, 1},
      {"SUBT", {1, 0}, {1}, kDataParagraph, kDataParagraph, -1},
      {"SUBT", {1, 0, 0, 0}, {1}, kFar, kWindowParagraph, -1},
      {"SUBT", {9, 9}, {9, 9}, kWindowParagraph, kFar, -1},
      {"SUBT", {9, 9}, {1}, kDataParagraph, kFar, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.name << " paragraphs " << std::hex << row.paragraph1
                                      << ' ' << row.paragraph2 << " growth " << row.growth);
    RequestFixture s;
    Window& w = s.window();
    Place(w, kA, row.a);
    const Num b = Place(w, kB, row.b);
    const FarAddress far1 = Through(row.paragraph1, kA), far2 = Through(row.paragraph2, kB);
    const auto length1 = static_cast<std::uint16_t>(row.a.size());
    const auto length2 = static_cast<std::uint16_t>(row.b.size());
    SetRequest(s.request(), far1, far2, length1, length2, MakeName(row.name));
    const Mpz x(row.a), y(row.b);
    Mpz expected;
    if (std::string(row.name) == "ADDE") {
      mpz_add(expected.get(), x.get(), y.get());
    } else {
      mpz_sub(expected.get(), x.get(), y.get());
    }

    const std::uint32_t reference = s.Call();
    ASSERT_EQ(reference, s.RequestAddress().Packed());
    const ArithRequest& r = s.Record(reference);
    EXPECT_EQ(r.Name, MakeName(row.name));
    EXPECT_EQ(r.Operand1.paragraph, row.paragraph1);
    EXPECT_EQ(r.Operand1.offset, static_cast<std::uint16_t>(far1.offset - 2 * row.growth));
    EXPECT_EQ(r.Length1, length1 + row.growth);
    EXPECT_EQ(Value(w, r.Operand1, r.Length1), expected.words());
    EXPECT_EQ(r.Operand2, (FarAddress{kB, row.paragraph2}));  // converted: the window offset
    EXPECT_EQ(r.Length2, length2);
    EXPECT_EQ(Read(w, b), row.b);
    EXPECT_EQ(w.NumWord(b.offset, 0), 0);
    EXPECT_EQ(w.NumWord(Resolve(r.Operand1), 0), 0);

    const FarAddress request = s.RequestAddress();
    EXPECT_EQ(w.Word(scalar::kRequest), request.offset);
    EXPECT_EQ(w.Word(scalar::kRequest + 2), request.paragraph);
    EXPECT_EQ(w.Word(scalar::kDisplacement1), static_cast<std::uint16_t>(kA - far1.offset));
    EXPECT_EQ(w.Word(scalar::kDisplacement2), static_cast<std::uint16_t>(kB - far2.offset));
    if (std::string(row.name) == "ADDE") {
      EXPECT_EQ(w.Word(scalar::kResultLength), r.Length1);
    }
  }
}

// MULT's product lies in the work area: Operand1 := paragraph P with the product's offset,
// its least significant word at the product area's last word, whatever paragraph the caller
// named its operands by.
TEST(ArithCall, ProductWriteBackNamesTheModuleParagraph) {
  for (const std::uint16_t paragraph : {kDataParagraph, kFar, kWindowParagraph}) {
    SCOPED_TRACE(::testing::Message() << "paragraph " << std::hex << paragraph);
    RequestFixture s;
    Window& w = s.window();
    const Words a = {0x8001, 0xFFFF, 3}, b = {0x1234, 0};
    Place(w, kA, a);
    Place(w, kB, b);
    SetRequest(s.request(), Through(paragraph, kA), Through(paragraph, kB), 3, 2, MakeName("MULT"));
    const ArithRequest& r = s.Record(s.Call());
    Mpz product;
    mpz_mul(product.get(), Mpz(a).get(), Mpz(b).get());
    EXPECT_EQ(r.Operand1.paragraph, kWindowParagraph);
    EXPECT_EQ(r.Length1, product.words().size());
    EXPECT_EQ(Window::At(r.Operand1.offset, r.Length1), s.module().ProductEnd());
    EXPECT_EQ(Value(w, r.Operand1, r.Length1), product.words());
    EXPECT_EQ(r.Operand2, (FarAddress{kB, paragraph}));
    EXPECT_EQ(r.Length2, 2);
    EXPECT_EQ(Read(w, {kA, 3}), a);  // the operands are only read
  }
}

// DIVI: the quotient through paragraph P, the remainder inside the dividend's storage through
// the dividend's paragraph; after a division by zero both name the block in the quotient area.
TEST(ArithCall, DivisionWriteBack) {
  RequestFixture s;
  Window& w = s.window();
  const Mpz n("123456789012345678901234567"), d("987654321");
  Place(w, kA, n.words());
  Place(w, kB, d.words());
  const auto length1 = static_cast<std::uint16_t>(n.words().size());
  SetRequest(s.request(), Through(kFar, kA), Through(kDataParagraph, kB), length1,
             static_cast<std::uint16_t>(d.words().size()), MakeName("DIVI"));
  const ArithRequest& r = s.Record(s.Call());
  Mpz q, rem;
  mpz_tdiv_qr(q.get(), rem.get(), n.get(), d.get());
  EXPECT_EQ(r.Operand1.paragraph, kWindowParagraph);
  EXPECT_EQ(Value(w, r.Operand1, r.Length1), q.words());
  EXPECT_EQ(r.Operand2.paragraph, kFar);
  EXPECT_EQ(Value(w, r.Operand2, r.Length2), rem.words());
  const std::uint16_t remainder = Resolve(r.Operand2);
  EXPECT_GE(remainder, kA);  // in the dividend's storage, ending where the dividend ends
  EXPECT_EQ(Window::At(remainder, r.Length2), Window::At(kA, length1));

  RequestFixture z;
  Place(z.window(), kA, n.words());
  Place(z.window(), kB, {0});
  SetRequest(z.request(), Through(kFar, kA), Through(kFar, kB), length1, 1, MakeName("DIVI"));
  const ArithRequest& by_zero = z.Record(z.Call());
  EXPECT_EQ(by_zero.Operand1.paragraph, kWindowParagraph);
  EXPECT_EQ(by_zero.Operand2.paragraph, kWindowParagraph);
  // The block is the whole quotient area, its word 0 the word just before it.
  for (const FarAddress block : {by_zero.Operand1, by_zero.Operand2}) {
    EXPECT_EQ(Resolve(block), Window::At(z.module().QuotientArea(), -1));
  }
  EXPECT_EQ(by_zero.Length1, z.module().words());
  EXPECT_EQ(by_zero.Length2, z.module().words());
  EXPECT_EQ(Value(z.window(), by_zero.Operand1, by_zero.Length1), Words(kStandardWords, 0xFFFF));
}

// PROB writes nothing back: lengths and paragraphs as the caller left them, both offsets
// converted (unchanged for operands in paragraph P); the verdict is the low byte.
TEST(ArithCall, ProbabilityTestLeavesTheRecordConverted) {
  struct Row {
    Words n;
    std::uint16_t paragraph1, paragraph2;
    char verdict;
  };
  const Row rows[] = {
      {{1, 1}, kDataParagraph, kFar, 'P'},    // 65537
      {{0xFFFF}, kFar, kDataParagraph, 'C'},  // 3 * 5 * 17 * 257
      {{1, 1}, kWindowParagraph, kWindowParagraph, 'P'},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << row.paragraph1 << ' ' << row.paragraph2);
    RequestFixture s;
    Place(s.window(), kA, row.n);
    const FarAddress far1 = Through(row.paragraph1, kA), far2 = Through(row.paragraph2, kB);
    const auto length1 = static_cast<std::uint16_t>(row.n.size());
    SetRequest(s.request(), far1, far2, length1, 7, MakeName("PROB"));
    const std::uint32_t value = s.Call();
    EXPECT_EQ(static_cast<char>(value & 0xFF), row.verdict);
    const ArithRequest& r = s.request();
    EXPECT_EQ(r.Operand1, (FarAddress{kA, row.paragraph1}));
    EXPECT_EQ(r.Operand2, (FarAddress{kB, row.paragraph2}));
    if (row.paragraph1 == kWindowParagraph) {
      EXPECT_EQ(r.Operand1, far1);
    }
    EXPECT_EQ(r.Length1, length1);
    EXPECT_EQ(r.Length2, 7);
    EXPECT_EQ(Read(s.window(), {kA, length1}), row.n);
  }
}

// The last addressable byte: paragraph P + 4095 with offset 15 is window offset 65535.
TEST(ArithCall, HighestOperandAddressIsAccepted) {
  RequestFixture s;
  Place(s.window(), kA, {7});
  const FarAddress last{15, kWindowParagraph + 4095};
  SetRequest(s.request(), FarOf(kA), last, 1, 1, MakeName("PROB"));
  const std::uint32_t value = s.Call();
  EXPECT_EQ(static_cast<char>(value & 0xFF), 'P');
  EXPECT_EQ(s.request().Operand2.offset, 65535);
  EXPECT_EQ(s.request().Operand2.paragraph, last.paragraph);
}

// A record whose operand 2 lies in paragraph P can be used again after only its name or
// nothing has changed: Operand1 comes back in the caller's terms, Operand2 stays as it was.
// An operand 2 named through another paragraph no longer designates the operand afterwards.
TEST(ArithCall, RecordReuseDependsOnOperandTwosParagraph) {
  RequestFixture s;
  Window& w = s.window();
  Place(w, kA, {0xFFFE}, 8);
  Place(w, kB, {2});
  SetRequest(s.request(), FarOf(kA), FarAddress{kB, kWindowParagraph}, 1, 1, MakeName("ADDE"));
  for (int i = 0; i < 3; ++i) s.Call();
  EXPECT_EQ(Value(w, s.request().Operand1, s.request().Length1), (Words{1, 4}));
  s.request().Name = MakeName("SUBT");
  s.Call();
  EXPECT_EQ(Value(w, s.request().Operand1, s.request().Length1), (Words{1, 2}));

  RequestFixture t;
  Place(t.window(), kA, {10});
  Place(t.window(), kB, {2});
  SetRequest(t.request(), FarOf(kA), FarOf(kB), 1, 1, MakeName("ADDE"));
  t.Call();
  EXPECT_NE(Resolve(t.request().Operand2), kB);
  EXPECT_EQ(Resolve(t.request().Operand1), kA);
}

// The build linked into the repunit demonstration tests bits 11 and 12 of the paragraph
// difference instead of the carry, so an operand in the first 2048 paragraphs passes with any
// offset and the conversion wraps.
TEST(RepdemoBuild, OperandOffsetsWrapBelowTwoThousandFortyEightParagraphs) {
  constexpr std::uint16_t kHigh = kWindowParagraph + 2047;
  RequestFixture s(kRepdemoBuild);
  Window& w = s.window();
  Place(w, kA, {0xFFFF}, 8);
  Place(w, kB, {1});
  const FarAddress far1 = Through(kHigh, kA);  // offset + displacement carries out of 16 bits
  ASSERT_GT(far1.offset + 16u * 2047u, 0xFFFFu);
  SetRequest(s.request(), far1, Through(kHigh, kB), 1, 1, MakeName("ADDE"));
  s.Call();
  EXPECT_EQ(s.request().Operand1.paragraph, kHigh);
  EXPECT_EQ(s.request().Operand1.offset, static_cast<std::uint16_t>(far1.offset - 2));
  EXPECT_EQ(Value(w, s.request().Operand1, s.request().Length1), (Words{1, 0}));
  EXPECT_EQ(s.request().Operand2.offset, kB);
}

// Before MULT the repdemo build drops leading zero words from each operand and writes the
// shortened offset and length into the request; the standard build multiplies the operands
// as given and so counts an operand with a zero word 1 as zero.
TEST(RepdemoBuild, ShortensOperandsWithLeadingZeroWordsBeforeMult) {
  struct Row {
    Words a, b;
    int dropped2;  // leading words the repdemo build drops from operand 2
  };
  const Row rows[] = {
      {{0, 0, 3}, {0, 5}, 1}, {{0, 0x8000, 1}, {0, 0, 0xFFFF}, 2},
      {{0, 0}, {7}, 0},  // shortened to the single word 0
      {{9}, {0x1234, 5}, 0},  {{0, 0x1234, 5}, {9}, 0},
  };
  for (const Row& row : rows) {
    const Mpz x(row.a), y(row.b);
    Mpz product;
    mpz_mul(product.get(), x.get(), y.get());
    const bool leading_zero = (row.a[0] == 0) || (row.b[0] == 0);
    for (const Build build : {kRepdemoBuild, kStandardBuild}) {
      SCOPED_TRACE(::testing::Message() << "a " << x.str() << " b " << y.str()
                                        << (build.repdemo_dispatch ? " repdemo" : " standard"));
      RequestFixture s(build);
      Window& w = s.window();
      Place(w, kA, row.a);
      Place(w, kB, row.b);
      const auto length2 = static_cast<std::uint16_t>(row.b.size());
      SetRequest(s.request(), FarOf(kA), FarOf(kB), static_cast<std::uint16_t>(row.a.size()),
                 length2, MakeName("MULT"));
      const ArithRequest& r = s.Record(s.Call());
      EXPECT_EQ(r.Operand1.paragraph, kWindowParagraph);
      const Words got = Value(w, r.Operand1, r.Length1);
      const int dropped = build.repdemo_dispatch ? row.dropped2 : 0;
      EXPECT_EQ(r.Operand2.offset, Window::At(kB, dropped));
      EXPECT_EQ(r.Length2, length2 - dropped);
      if (build.repdemo_dispatch || !leading_zero) {
        EXPECT_EQ(got, product.words());
      } else {
        EXPECT_EQ(got, Words{0});
      }
      EXPECT_EQ(Read(w, {kA, static_cast<std::uint16_t>(row.a.size())}), row.a);
      EXPECT_EQ(Read(w, {kB, length2}), row.b);
    }
  }
}

}  // namespace
}  // namespace arith::testing
