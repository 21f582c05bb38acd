// The machine-word paths of ArithCall (the small path: DIVI by one word, MULT, ADDE, SUBT and
// SHIF of short numbers, with the shapes it keeps), DIVI and PROB against the reference forms:
// each random
// request goes through ArithCall on the module and through the reference machine's ArithCall on
// a copy of the same window, and then every byte of the two windows (operands, their guard
// words, the request record, the work area) and the two return values must agree. The sizes
// straddle the places where the module switches paths: one to four dividend words (one
// division), up to twelve (three words per division) and beyond (the word-by-word form); divisors
// of one limb and of more; N of up to four words for PROB (machine words) and longer.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "arith/constants.hpp"
#include "tests/arith/fixture.hpp"
#include "tests/arith/muldiv_support.hpp"
#include "tests/arith/reference/reference.hpp"

namespace arith::testing {
namespace {

// A module copy with a program's request record and three operand slots in its storage. Each
// slot holds one number right-aligned behind guard words, which the comparison covers too.
class Caller {
 public:
  static constexpr int kSlotWords = 630 + 16;

  explicit Caller(Build build)
      : module_(FreshModule(build)),
        request_(module_->Allocate<ArithRequest>()),
        slots_(module_->Allocate<std::array<std::uint16_t, 3 * kSlotWords>>()) {}

  Module& module() { return *module_; }

  // Random words over the product and quotient areas, as earlier requests leave them.
  void Scribble(std::mt19937_64& rng) {
    Window& w = module_->window();
    const std::uint16_t end = module_->QuotientEnd();
    for (std::uint16_t at = module_->ProductArea(); at <= end; at = Window::At(at, 1)) {
      w.SetWord(at, static_cast<std::uint16_t>(rng()));
    }
  }

  // Fills slot `which` with guard words and places the number with its last word at the
  // slot's element `end` (so that a number of W - 1 words keeps a guard word of room).
  Num Put(int which, const Words& words, int end = -1) {
    const auto first = static_cast<std::size_t>(which * kSlotWords);
    for (int i = 0; i < kSlotWords; ++i) slots_[first + static_cast<std::size_t>(i)] = kGuard;
    const int last = end < 0 ? module_->words() + 8 : end;
    const int n = static_cast<int>(words.size());
    for (int i = 0; i < n; ++i) {
      slots_[first + static_cast<std::size_t>(last - n + 1 + i)] =
          words[static_cast<std::size_t>(i)];
    }
    return {module_->OffsetOf(&slots_[first + static_cast<std::size_t>(last - n)]),
            static_cast<std::uint16_t>(n)};
  }

  // Fills the record as a program does, then runs the request on the module and on the
  // reference machine and compares both windows and both return values.
  ::testing::AssertionResult SameCall(const char* name, Num one, Num two) {
    SetRequest(request_, FarOf(one.offset), FarOf(two.offset), one.length, two.length,
               MakeName(name));
    const FarAddress address = module_->Far(&request_);
    reference::Machine ref(*module_);
    const std::uint32_t want = ref.ArithCall(address);
    const std::uint32_t got = module_->ArithCall(address);
    if (got != want) {
      return ::testing::AssertionFailure()
             << name << " returned 0x" << std::hex << got << ", the reference 0x" << want;
    }
    return SameWindow(*module_, ref);
  }

 private:
  std::unique_ptr<Module> module_;
  ArithRequest& request_;
  std::array<std::uint16_t, 3 * kSlotWords>& slots_;
};

// A random one-word divisor: often a small prime as the factoring program divides by, some
// edge values, otherwise any non-zero word.
std::uint16_t RandomWordDivisor(std::mt19937_64& rng) {
  static constexpr std::uint16_t kEdges[] = {1, 2, 3, 7, 0x7FFF, 0x8000, 0xFFFF, 65521};
  switch (rng() % 4) {
    case 0:
      return kEdges[rng() % std::size(kEdges)];
    case 1: {
      static constexpr std::uint16_t kPrimes[] = {2, 3, 5, 7, 11, 13, 101, 103, 1009, 1451};
      return kPrimes[rng() % std::size(kPrimes)];
    }
    default: {
      std::uint16_t d = 0;
      while (d == 0) d = static_cast<std::uint16_t>(rng() >> (rng() % 16));
      return d;
    }
  }
}

// A dividend of `length` words, now and then one below the divisor or a multiple of it.
Words RandomDividend(std::mt19937_64& rng, int length, std::uint16_t divisor) {
  if (length == 1 && rng() % 3 == 0) return {static_cast<std::uint16_t>(rng() % divisor)};
  if (length == 1 && rng() % 8 == 0) return {0};
  Words words = RandomWords(rng, length);
  if (rng() % 4 == 0) {
    Mpz value(words);
    mpz_sub_ui(value.get(), value.get(), mpz_fdiv_ui(value.get(), divisor));
    if (mpz_sgn(value.get()) > 0) words = value.words();
  }
  return words;
}

TEST(SmallPath, DivisionByOneWordMatchesTheReference) {
  const std::uint64_t seed = TestSeed();
  std::mt19937_64 rng(seed);
  SCOPED_TRACE("ARITH_TEST_SEED=" + std::to_string(seed));
  for (const NamedBuild& build : kBuilds) {
    SCOPED_TRACE(build.name);
    Caller caller(build.build);
    const int w = caller.module().words();
    const int iterations = Iterations(build.build.words > 32 ? 400 : 3000);
    for (int it = 0; it < iterations; ++it) {
      // Mostly 1 to 14 words, around the switches at 4 and 12; now and then up to W - 1.
      const int length =
          rng() % 8 == 0 ? 1 + static_cast<int>(rng() % (w - 1)) : 1 + static_cast<int>(rng() % 14);
      const std::uint16_t d = RandomWordDivisor(rng);
      const Words dividend = RandomDividend(rng, length, d);
      // The slots in either order, so that the divisor lies before or after the dividend.
      const bool swapped = rng() % 2 == 0;
      const Num x = caller.Put(swapped ? 2 : 0, dividend);
      const Num y = caller.Put(1, {d});
      if (rng() % 4 == 0) caller.Scribble(rng);
      ASSERT_TRUE(caller.SameCall("DIVI", x, y))
          << "iteration " << it << ": " << dividend.size() << " words by " << d;
    }
  }
}

// A dividend that lies in the product area as a product left there, and a divisor next to the
// dividend's storage: the machine-word paths must step aside and the words stay the same.
TEST(SmallPath, DivisionNextToOtherStorageMatchesTheReference) {
  const std::uint64_t seed = TestSeed();
  std::mt19937_64 rng(seed);
  SCOPED_TRACE("ARITH_TEST_SEED=" + std::to_string(seed));
  Caller caller(kStandardBuild);
  Module& m = caller.module();
  for (int it = 0; it < Iterations(600); ++it) {
    const int length = 1 + static_cast<int>(rng() % 14);
    const Words dividend = RandomWords(rng, length);
    const bool long_divisor = rng() % 2 == 0;
    const Words divisor = long_divisor ? RandomWords(rng, 2 + static_cast<int>(rng() % 6))
                                       : Words{RandomWordDivisor(rng)};
    Num x;
    Num y;
    if (rng() % 2 == 0) {
      // In the product area, its last word the area's last.
      Fill(m.window(), m.ProductArea(), 2 * m.words());
      const auto base = static_cast<std::uint16_t>(m.ProductEnd() - 2 * length);
      for (int i = 0; i < length; ++i) {
        m.window().SetNumWord(base, i + 1, dividend[static_cast<std::size_t>(i)]);
      }
      x = {base, static_cast<std::uint16_t>(length)};
      y = caller.Put(1, divisor);
    } else {
      // The divisor's last word directly in front of the dividend's growth word.
      x = caller.Put(0, dividend, 30);
      y = caller.Put(1, divisor);
      const auto end = static_cast<std::uint16_t>(x.offset - 4);  // in front of the growth word
      y.offset = static_cast<std::uint16_t>(end - 2 * divisor.size());
      for (std::size_t i = 0; i < divisor.size(); ++i) {
        m.window().SetNumWord(y.offset, static_cast<int>(i) + 1, divisor[i]);
      }
    }
    ASSERT_TRUE(caller.SameCall("DIVI", x, y)) << "iteration " << it;
  }
}

// A request record written byte by byte at window offset `record`, as a program anywhere in
// the window would leave it (the name's four characters, both far addresses, both lengths).
void PutRecord(Window& w, std::uint16_t record, const char* name, FarAddress one, FarAddress two,
               int length1, int length2) {
  for (int i = 0; i < 4; ++i) {
    w.SetByte(static_cast<std::uint16_t>(record + i), static_cast<std::uint8_t>(name[i]));
  }
  w.SetWord(static_cast<std::uint16_t>(record + 4), one.offset);
  w.SetWord(static_cast<std::uint16_t>(record + 6), one.paragraph);
  w.SetWord(static_cast<std::uint16_t>(record + 8), two.offset);
  w.SetWord(static_cast<std::uint16_t>(record + 10), two.paragraph);
  w.SetWord(static_cast<std::uint16_t>(record + 12), static_cast<std::uint16_t>(length1));
  w.SetWord(static_cast<std::uint16_t>(record + 14), static_cast<std::uint16_t>(length2));
}

// DIVI of one to five words by one word with the record and both operands placed at random
// in a small span, so that they lie apart, side by side or across one another, in program
// storage, in the work area (over the scalars, or from the quotient area's end on) or at the
// window's top;
// every far address split between paragraph and offset at random.
TEST(SmallPath, DivisionRequestPlacedAnywhereMatchesTheReference) {
  const std::uint64_t seed = TestSeed();
  std::mt19937_64 rng(seed);
  SCOPED_TRACE("ARITH_TEST_SEED=" + std::to_string(seed));
  for (const NamedBuild& build : kBuilds) {
    SCOPED_TRACE(build.name);
    std::unique_ptr<Module> module = FreshModule(build.build);
    Window& w = module->window();
    const std::uint16_t spans[] = {
        kDataStart + 0x100, static_cast<std::uint16_t>(module->QuotientEnd() + 2), 0, 0xFFC0};
    // A far address of the window offset, paragraph P + k for a random k that either build
    // converts without complaint.
    const auto far = [&](std::uint16_t offset) {
      const unsigned k = static_cast<unsigned>(rng() % (std::min(offset / 16, 2047) + 1));
      return FarAddress{static_cast<std::uint16_t>(offset - 16 * k),
                        static_cast<std::uint16_t>(kWindowParagraph + k)};
    };
    for (int it = 0; it < Iterations(3000); ++it) {
      const int n = 1 + static_cast<int>(rng() % 5);
      const std::uint16_t span = spans[rng() % std::size(spans)];
      const auto at = [&](int most) {
        return static_cast<std::uint16_t>(span + 2 * static_cast<int>(rng() % (most + 1)));
      };
      for (int i = 0; i < 32; ++i) {
        w.SetWord(static_cast<std::uint16_t>(span + 2 * i), static_cast<std::uint16_t>(rng()));
      }
      const std::uint16_t d = RandomWordDivisor(rng);
      const Words dividend = RandomDividend(rng, n, d);
      const std::uint16_t u = at(31 - n);
      // The divisor clear of the dividend's words, which the division overwrites as it goes.
      std::uint16_t v = at(30);
      while (v + 4 > u && v < u + 2 * n + 2) v = at(30);
      for (int i = 0; i < n; ++i) w.SetNumWord(u, i + 1, dividend[static_cast<std::size_t>(i)]);
      w.SetNumWord(v, 1, rng() % 16 == 0 ? 0 : d);
      // The record last, whole, and clear of the scalars that ArithCall writes first; now and
      // then in program storage away from the span, as a program's record lies.
      const auto record = static_cast<std::uint16_t>(
          rng() % 4 == 0 ? kDataStart + 0x800
                         : (span == 0 ? at(24) + 16 : std::min<int>(at(24), 0xFFF0)));
      const FarAddress one = far(u);
      const FarAddress two = far(v);
      PutRecord(w, record, "DIVI", one, two, n, 1);
      const FarAddress address = far(record);
      reference::Machine ref(*module);
      const std::uint32_t want = ref.ArithCall(address);
      ASSERT_EQ(module->ArithCall(address), want) << "iteration " << it;
      ASSERT_TRUE(SameWindow(*module, ref))
          << "iteration " << it << ": record 0x" << std::hex << record << ", dividend 0x" << u
          << " (" << std::dec << n << " words), divisor 0x" << std::hex << v;
    }
  }
}

// DIVI by one word as a program repeats it: one record, rewritten before each request, whose
// fields mostly stay as they were, as in a run of trial divisions (so that the last shape's
// division for each length runs), and now and then change one at a time. A field changes to
// what a program may give (another value of the dividend or the divisor: 0, 1, 2, powers of
// two, around 2^16, divisors that share a slot of reciprocals; another length of the dividend,
// 1 to 13 words, or a two-word divisor; the same offsets through
// other paragraphs; the record moved), or the dividend, the divisor or the record is placed next
// to one of the others or to the quotient area's end (at its first free byte). Each request
// against the reference machine, the whole window compared.
TEST(SmallPath, DivisionRecordsChangedFieldByFieldMatchTheReference) {
  const std::uint64_t seed = TestSeed();
  std::mt19937_64 rng(seed);
  SCOPED_TRACE("ARITH_TEST_SEED=" + std::to_string(seed));
  static constexpr std::uint16_t kDivisors[] = {
      0,      1,      2,      3, 4,         0x100,      0x7FFF, 0x8000,
      0xFFFE, 0xFFFF, 0xFFF1, 7, 7 + 0x800, 7 + 0x7800, 1451,   1451 + 0x800};
  for (const NamedBuild& build : kBuilds) {
    SCOPED_TRACE(build.name);
    std::unique_ptr<Module> module = FreshModule(build.build);
    Window& w = module->window();
    const auto free_start = static_cast<std::uint16_t>(module->QuotientEnd() + 2);
    const auto far = [&](std::uint16_t offset) {
      const unsigned k = static_cast<unsigned>(rng() % (std::min(offset / 16, 2047) + 1));
      return FarAddress{static_cast<std::uint16_t>(offset - 16 * k),
                        static_cast<std::uint16_t>(kWindowParagraph + k)};
    };
    // The request as a program keeps it: its operands' places and far addresses, the lengths,
    // the divisor's value, the record's place and far address.
    std::uint16_t u = kDataStart + 0x100;
    std::uint16_t v = kDataStart + 0x180;
    std::uint16_t record = kDataStart + 0x200;
    int n = 3;
    int divisor_length = 1;
    std::uint16_t d = 7;
    FarAddress one = FarOf(u), two = FarOf(v), request = FarOf(record);
    const char* name = "DIVI";
    for (int it = 0; it < Iterations(6000); ++it) {
      switch (rng() % 24) {
        case 0:
          d = kDivisors[rng() % std::size(kDivisors)];
          break;
        case 1:
          d = static_cast<std::uint16_t>(rng());
          break;
        case 2:
          n = 1 + static_cast<int>(rng() % 13);
          break;
        case 3:
          divisor_length = divisor_length == 1 && rng() % 2 == 0 ? 2 : 1;
          break;
        case 4:
          one = far(u);
          break;
        case 5:
          two = far(v);
          break;
        case 6:
          request = far(record);
          break;
        case 7:  // the divisor's last word in front of the dividend's growth word, or after it
          v = rng() % 2 == 0 ? static_cast<std::uint16_t>(u - 4 - 2 * divisor_length)
                             : static_cast<std::uint16_t>(u + 2 * n + 2);
          two = far(v);
          break;
        case 8:  // the record just in front of the dividend, or just after the divisor
          record = rng() % 2 == 0 ? static_cast<std::uint16_t>(u - 16)
                                  : static_cast<std::uint16_t>(v + 2 * divisor_length + 2);
          request = far(record);
          break;
        case 9:  // the dividend, the divisor or the record at the first byte past the quotient area
          switch (rng() % 3) {
            case 0:
              u = free_start;
              v = static_cast<std::uint16_t>(free_start + 0x40);
              break;
            case 1:
              v = free_start;
              u = static_cast<std::uint16_t>(free_start + 0x40);
              break;
            default:
              record = free_start;
              u = static_cast<std::uint16_t>(free_start + 0x40);
              v = static_cast<std::uint16_t>(free_start + 0x80);
              break;
          }
          one = far(u), two = far(v), request = far(record);
          break;
        case 10:  // back to a program's layout
          u = kDataStart + 0x100, v = kDataStart + 0x180, record = kDataStart + 0x200;
          one = FarOf(u), two = FarOf(v), request = FarOf(record);
          break;
        case 11:
          name = rng() % 4 == 0 ? "MULT" : "DIVI";
          break;
        default:  // the same fields again
          break;
      }
      // The operands clear of the quotient area, the divisor clear of the dividend's words and
      // of the word in front of them, which the division overwrites as it goes (the long
      // division's dividend grows into that word, so for it the word lies past the area too),
      // and the record clear of the quotient area.
      const auto in_area = [&](int start, int end) {
        return start < free_start && end > module->QuotientArea();
      };
      if (in_area(u - (divisor_length == 1 ? 0 : 2), u + 2 * n + 2)) {
        u = static_cast<std::uint16_t>(free_start + 2);
        one = far(u);
      }
      if (in_area(v, v + 2 * divisor_length + 2) ||
          (v + 2 * divisor_length + 2 > u - 2 && v < u + 2 * n + 2)) {
        v = static_cast<std::uint16_t>(u + 2 * n + 0x12);
        two = far(v);
      }
      if (in_area(record, record + 16)) {
        record = static_cast<std::uint16_t>(free_start + 0xC0);
        request = far(record);
      }
      // The operands as a program places them before each request, then the record (which a
      // record placed across the operands overwrites in part, as it would in the program).
      Words dividend = RandomDividend(rng, n, d == 0 ? 1 : d);
      // Now and then for DIVI leading words below the divisor or of 0 (a quotient with leading
      // zero words, in the top group of four or beyond it).
      for (int i = 0; i < n - 1 && name[0] == 'D' && rng() % 3 == 0; ++i) {
        dividend[static_cast<std::size_t>(i)] =
            static_cast<std::uint16_t>(rng() % 2 == 0 ? 0 : rng() % (d == 0 ? 1 : d));
      }
      w.SetWord(u, static_cast<std::uint16_t>(rng()));
      for (int i = 0; i < n; ++i) w.SetNumWord(u, i + 1, dividend[static_cast<std::size_t>(i)]);
      w.SetWord(v, static_cast<std::uint16_t>(rng()));
      w.SetNumWord(v, 1, divisor_length == 2 && d == 0 ? 1 : d);
      if (divisor_length == 2) w.SetNumWord(v, 2, static_cast<std::uint16_t>(rng()));
      PutRecord(w, record, name, one, two, n, divisor_length);
      reference::Machine ref(*module);
      const std::uint32_t want = ref.ArithCall(request);
      ASSERT_EQ(module->ArithCall(request), want) << "iteration " << it;
      ASSERT_TRUE(SameWindow(*module, ref))
          << "iteration " << it << ": " << name << ", record 0x" << std::hex << record
          << ", dividend 0x" << u << " (" << std::dec << n << " words), divisor 0x" << std::hex << v
          << " (" << std::dec << divisor_length << " words, word 1 = " << d << ")";
    }
  }
}

// The small path's kept shapes as programs meet them: four request records in program storage,
// each with a routine of its own (DIVI, MULT, ADDE, SUBT or SHIF) and operands of its own, made
// in a random order, mostly with the fields they had, now and then with one field changed: the
// name, a length (up to past the path's bounds), an operand moved by a few words, onto the other
// operand or named through another paragraph, the record moved or named through another
// paragraph. Before each request the operands' words are written afresh (now and then a divisor
// of 0 or a SHIF multiplier that is not a power of two) and the record last. Each request
// against the reference machine, the whole window compared: what was kept for one record's
// fields must never serve a record with others. The standard and the wide build, as for the
// placement test above.
TEST(SmallPath, KeptShapesOfEveryRoutineMatchTheReference) {
  const std::uint64_t seed = TestSeed();
  std::mt19937_64 rng(seed);
  SCOPED_TRACE("ARITH_TEST_SEED=" + std::to_string(seed));
  static constexpr const char* kNames[] = {"DIVI", "MULT", "ADDE", "SUBT", "SHIF"};
  for (const NamedBuild& build : kBuilds) {
    if (build.build.repdemo_dispatch) continue;
    SCOPED_TRACE(build.name);
    std::unique_ptr<Module> module = FreshModule(build.build);
    Window& w = module->window();
    const auto far = [&](std::uint16_t offset) {
      const unsigned k = static_cast<unsigned>(rng() % (std::min(offset / 16, 2047) + 1));
      return FarAddress{static_cast<std::uint16_t>(offset - 16 * k),
                        static_cast<std::uint16_t>(kWindowParagraph + k)};
    };
    // Each record's span of 256 bytes: operand 1 from byte 0x20 on (room in front for ADDE's
    // growth), operand 2 from 0x60 on, the record from 0xA0 on.
    struct Request {
      std::uint16_t base, u, v, record;
      FarAddress one, two, at;
      int length1, length2;
      const char* name;
    };
    std::array<Request, 4> requests{};
    for (std::size_t k = 0; k < requests.size(); ++k) {
      Request& r = requests[k];
      r.base = static_cast<std::uint16_t>(kDataStart + 0x100 * (k + 1));
      r.u = static_cast<std::uint16_t>(r.base + 0x20);
      r.v = static_cast<std::uint16_t>(r.base + 0x60);
      r.record = static_cast<std::uint16_t>(r.base + 0xA0);
      r.one = FarOf(r.u), r.two = FarOf(r.v), r.at = FarOf(r.record);
      r.name = kNames[k];
      r.length1 = 3;
      r.length2 = k == 0 ? 1 : 2;
    }
    for (int it = 0; it < Iterations(8000); ++it) {
      Request& r = requests[rng() % requests.size()];
      switch (rng() % 20) {
        case 0:
          r.name = kNames[rng() % std::size(kNames)];
          break;
        case 1:
          r.length1 = 1 + static_cast<int>(rng() % 13);
          break;
        case 2:
          r.length2 = rng() % 2 == 0 ? 1 : 1 + static_cast<int>(rng() % 9);
          break;
        case 3:
          r.u = static_cast<std::uint16_t>(r.base + 0x20 + 2 * (rng() % 8));
          r.one = far(r.u);
          break;
        case 4:
          r.v = rng() % 4 == 0 ? r.u : static_cast<std::uint16_t>(r.base + 0x60 + 2 * (rng() % 8));
          r.two = far(r.v);
          break;
        case 5:
          r.one = far(r.u);
          break;
        case 6:
          r.two = far(r.v);
          break;
        case 7:
          r.record = static_cast<std::uint16_t>(r.base + 0xA0 + 2 * (rng() % 8));
          r.at = far(r.record);
          break;
        case 8:
          r.at = far(r.record);
          break;
        default:  // the same fields again
          break;
      }
      // DIVI's operands apart, as its caller owes, the divisor clear of the dividend's words
      // and of the word in front of them (the long division's dividend grows into it).
      const bool divide = r.name[0] == 'D';
      if (divide && r.v + 2 * r.length2 + 2 > r.u - 2 && r.v < r.u + 2 * r.length1 + 2) {
        r.v = static_cast<std::uint16_t>(r.base + 0x60);
        r.two = far(r.v);
      }
      const Words one = RandomWords(rng, r.length1);
      const Words two =
          r.length2 == 1 ? Words{RandomWordDivisor(rng)} : RandomWords(rng, r.length2);
      w.SetWord(r.u, static_cast<std::uint16_t>(rng()));
      for (int i = 0; i < r.length1; ++i) {
        w.SetNumWord(r.u, i + 1, one[static_cast<std::size_t>(i)]);
      }
      if (r.v != r.u) {
        w.SetWord(r.v, static_cast<std::uint16_t>(rng()));
        for (int i = 0; i < r.length2; ++i) {
          w.SetNumWord(r.v, i + 1, two[static_cast<std::size_t>(i)]);
        }
      }
      // Now and then a first word of 0 (for DIVI only a divisor of 0: a longer one is in
      // normal form, as its caller owes).
      if (rng() % 16 == 0 && (!divide || r.length2 == 1)) w.SetNumWord(r.v, 1, 0);
      if (r.name[1] == 'H' && rng() % 8 != 0) {  // SHIF's multiplier: operand 2's word 0
        w.SetWord(r.v, static_cast<std::uint16_t>(1u << (rng() % 16)));
      }
      PutRecord(w, r.record, r.name, r.one, r.two, r.length1, r.length2);
      reference::Machine ref(*module);
      const std::uint32_t want = ref.ArithCall(r.at);
      ASSERT_EQ(module->ArithCall(r.at), want) << "iteration " << it << ", " << r.name;
      ASSERT_TRUE(SameWindow(*module, ref))
          << "iteration " << it << ": " << r.name << ", record 0x" << std::hex << r.record
          << ", operands 0x" << r.u << " (" << std::dec << r.length1 << " words) and 0x" << std::hex
          << r.v << " (" << std::dec << r.length2 << " words)";
    }
  }
}

TEST(SmallPath, LongDivisionMatchesTheReference) {
  const std::uint64_t seed = TestSeed();
  std::mt19937_64 rng(seed);
  SCOPED_TRACE("ARITH_TEST_SEED=" + std::to_string(seed));
  for (const NamedBuild& build : kBuilds) {
    SCOPED_TRACE(build.name);
    Caller caller(build.build);
    const int w = caller.module().words();
    const int iterations = Iterations(build.build.words > 32 ? 300 : 2000);
    for (int it = 0; it < iterations; ++it) {
      // Divisors of 2 to 9 words (one limb, two, three), some up to W - 1; dividends from one
      // word shorter than the divisor to W - 1 words.
      const int most = w - 1;
      const int l2 = rng() % 8 == 0 ? 2 + static_cast<int>(rng() % (most - 1))
                                    : 2 + static_cast<int>(rng() % 8);
      const int l1 = std::min(most, std::max(1, l2 - 1 + static_cast<int>(rng() % 12)));
      Words divisor = RandomWords(rng, l2);
      Words dividend = RandomWords(rng, l1);
      if (rng() % 6 == 0 && l1 >= l2) {  // equal top words, so the comparison looks further
        std::copy(divisor.begin(), divisor.begin() + std::min(l2, 2), dividend.begin());
      }
      const Num x = caller.Put(0, dividend);
      const Num y = caller.Put(1, divisor);
      if (rng() % 4 == 0) caller.Scribble(rng);
      ASSERT_TRUE(caller.SameCall("DIVI", x, y))
          << "iteration " << it << ": " << l1 << " words by " << l2;
    }
  }
}

// DIVI by a divisor of two or more words on the path (up to twenty words by two to twelve) and
// one past its bounds, each record asked twice, so that the second request runs from the kept
// shape with new values: dividends shorter than the divisor, as long and smaller, equal to it,
// multiples of it (remainder 0), with quotients of one word and of several, a zero dividend;
// divisors with a top word of 1 (the largest shift), with the top bit set (none) and at random;
// the operands and the record apart, side by side (the divisor's last word against the
// dividend's growth words, the record against either operand), the dividend as a product left
// in the product area, or an operand reaching into the quotient area's words. The window, the
// record and the return value against the reference; an operand in the quotient area's words or
// the divisor on the dividend's free words in front (the caller's fault: the values are then
// unspecified) against the whole way, which the build
// linked into the repunit demonstration takes for every request (its DIVI is the standard one).
TEST(SmallPath, LongDivisionOnThePathMatchesTheReference) {
  const std::uint64_t seed = TestSeed();
  std::mt19937_64 rng(seed);
  SCOPED_TRACE("ARITH_TEST_SEED=" + std::to_string(seed));
  for (const NamedBuild& build : kBuilds) {
    if (build.build.repdemo_dispatch) continue;
    SCOPED_TRACE(build.name);
    std::unique_ptr<Module> module = FreshModule(build.build);
    Window& w = module->window();
    const auto far = [&](std::uint16_t offset) {
      const unsigned k = static_cast<unsigned>(rng() % (std::min(offset / 16, 2047) + 1));
      return FarAddress{static_cast<std::uint16_t>(offset - 16 * k),
                        static_cast<std::uint16_t>(kWindowParagraph + k)};
    };
    const auto put = [&](std::uint16_t at, const Words& words) {
      w.SetWord(at, static_cast<std::uint16_t>(rng()));
      for (std::size_t i = 0; i < words.size(); ++i) {
        w.SetNumWord(at, static_cast<int>(i) + 1, words[i]);
      }
    };
    const std::uint16_t span = kDataStart + 0x200;
    for (int it = 0; it < Iterations(3000); ++it) {
      // Up to one past each bound: 2 to 13 divisor words, 1 to 21 dividend words.
      const int l2 = 2 + static_cast<int>(rng() % 12);
      const int l1 = rng() % 4 == 0 ? std::max(1, l2 - static_cast<int>(rng() % 3))
                                    : 1 + static_cast<int>(rng() % 21);
      // An operand in the quotient area's words only for the standard build, whose whole way
      // the repunit build's dispatcher shows.
      const int placing = static_cast<int>(rng() % (build.build.words == 32 ? 6 : 4));
      const auto len1 = static_cast<std::uint16_t>(2 * (l1 + 1));
      const auto len2 = static_cast<std::uint16_t>(2 * (l2 + 1));
      std::uint16_t u = span + 0x20;
      std::uint16_t v = span + 0x100;
      std::uint16_t record = span + 0x180;
      switch (placing) {
        case 1:  // the divisor's last word against the words in front of the dividend
          v = static_cast<std::uint16_t>(u - 4 - len2);
          break;
        case 2:  // the record against the dividend's end or its growth words, or the divisor's
          record = rng() % 3 == 0   ? static_cast<std::uint16_t>(u + len1)
                   : rng() % 2 == 0 ? static_cast<std::uint16_t>(u - 4 - 16)
                                    : static_cast<std::uint16_t>(v + len2);
          break;
        case 3:  // the dividend as a product left in the product area
          u = static_cast<std::uint16_t>(module->ProductEnd() - 2 * l1);
          break;
        case 4:  // the divisor's last word on one of the two words in front of the dividend
          v = static_cast<std::uint16_t>(u - len2 - 2 * (rng() % 2));
          break;
        case 5:  // the dividend or the divisor reaching into the quotient's words
          if (rng() % 2 == 0) {
            u = static_cast<std::uint16_t>(module->QuotientEnd() - 2 * (rng() % (l1 + 1)));
          } else {
            v = static_cast<std::uint16_t>(module->QuotientEnd() - 2 * (rng() % (l2 + 1)));
          }
          break;
        default:
          break;
      }
      const FarAddress one = far(u), two = far(v), at = far(record);
      for (int ask = 0; ask < 2; ++ask) {
        Words divisor = RandomWords(rng, l2);
        switch (rng() % 4) {
          case 0:
            divisor[0] = 1;
            break;
          case 1:
            divisor[0] = static_cast<std::uint16_t>(divisor[0] | 0x8000);
            break;
          default:
            break;
        }
        Words dividend = RandomWords(rng, l1);
        switch (rng() % 8) {
          case 0:  // a multiple of the divisor: remainder 0
            if (l1 > l2) {
              Mpz product(divisor);
              mpz_mul(product.get(), product.get(), Mpz(RandomWords(rng, l1 - l2)).get());
              if (mpz_sizeinbase(product.get(), 2) <= static_cast<std::size_t>(16 * l1)) {
                dividend = product.words();
              }
            }
            break;
          case 1:  // the divisor's top words, so that the comparison and the windows look further
            if (l1 >= l2) std::copy(divisor.begin(), divisor.begin() + 2, dividend.begin());
            break;
          case 2:
            if (l1 == l2) dividend = divisor;
            break;
          case 3:
            if (l1 == 1) dividend = {0};
            break;
          default:
            break;
        }
        // Random words in front of the dividend too: the shift back may carry the one two
        // words in front into the remainder's storage.
        w.SetWord(static_cast<std::uint16_t>(u - 4), static_cast<std::uint16_t>(rng()));
        w.SetWord(static_cast<std::uint16_t>(u - 2), static_cast<std::uint16_t>(rng()));
        put(u, dividend);
        put(v, divisor);
        PutRecord(w, record, "DIVI", one, two, static_cast<int>(dividend.size()), l2);
        if (placing >= 4) {
          std::unique_ptr<Module> whole = FreshModule(kRepdemoBuild);
          std::memcpy(whole->window().data(), w.data(), Window::kSize);
          ASSERT_EQ(module->ArithCall(at), whole->ArithCall(at)) << "iteration " << it;
          ASSERT_EQ(std::memcmp(whole->window().data(), w.data(), Window::kSize), 0)
              << "iteration " << it << ": dividend at 0x" << std::hex << u << ", divisor at 0x"
              << v;
          continue;
        }
        reference::Machine ref(*module);
        const std::uint32_t want = ref.ArithCall(at);
        ASSERT_EQ(module->ArithCall(at), want) << "iteration " << it;
        ASSERT_TRUE(SameWindow(*module, ref))
            << "iteration " << it << ", request " << ask << ": " << Mpz(dividend).str() << " ("
            << dividend.size() << " words at 0x" << std::hex << u << ") by " << std::dec
            << Mpz(divisor).str() << " (" << l2 << " words at 0x" << std::hex << v << "), record 0x"
            << record << ", placing " << std::dec << placing;
      }
    }
  }
}

TEST(SmallPath, ProductsMatchTheReference) {
  const std::uint64_t seed = TestSeed();
  std::mt19937_64 rng(seed);
  SCOPED_TRACE("ARITH_TEST_SEED=" + std::to_string(seed));
  Caller caller(kStandardBuild);
  for (int it = 0; it < Iterations(1000); ++it) {
    const auto length = [&] { return 1 + static_cast<int>(rng() % 8); };
    const Words a = rng() % 10 == 0 ? Words{0} : RandomWords(rng, length());
    const Words b = RandomWords(rng, length());
    ASSERT_TRUE(caller.SameCall("MULT", caller.Put(0, a), caller.Put(1, b))) << "iteration " << it;
  }
}

// MULT, ADDE, SUBT and SHIF of one to nine words by one to nine words (the path takes up to
// eight, MULT's product up to eight, SHIF's number up to seven) with the record and both
// operands placed at random in a small span, as the division's placement test places them:
// apart, side by side, across one another or across the record, in program storage, over the
// scalars, from the quotient area's end on or at the window's top; now and then a first word
// of zero, a subtrahend longer than the minuend, a minuend below the subtrahend, or a SHIF
// multiplier that is not a power of two. The standard and the wide build: the reference
// machine's dispatcher is theirs (the repdemo build shortens MULT's operands first, and takes
// no small path).
TEST(SmallPath, ShortRequestsPlacedAnywhereMatchTheReference) {
  const std::uint64_t seed = TestSeed();
  std::mt19937_64 rng(seed);
  SCOPED_TRACE("ARITH_TEST_SEED=" + std::to_string(seed));
  for (const NamedBuild& build : kBuilds) {
    if (build.build.repdemo_dispatch) continue;
    SCOPED_TRACE(build.name);
    std::unique_ptr<Module> module = FreshModule(build.build);
    Window& w = module->window();
    const std::uint16_t spans[] = {
        kDataStart + 0x100, static_cast<std::uint16_t>(module->QuotientEnd() + 2), 0, 0xFFC0};
    const auto far = [&](std::uint16_t offset) {
      const unsigned k = static_cast<unsigned>(rng() % (std::min(offset / 16, 2047) + 1));
      return FarAddress{static_cast<std::uint16_t>(offset - 16 * k),
                        static_cast<std::uint16_t>(kWindowParagraph + k)};
    };
    for (int it = 0; it < Iterations(6000); ++it) {
      const char* const name = std::array{"MULT", "ADDE", "SUBT", "SHIF"}[rng() % 4];
      const int la = 1 + static_cast<int>(rng() % 9);
      const int lb = 1 + static_cast<int>(rng() % 9);
      const std::uint16_t span = spans[rng() % std::size(spans)];
      const auto at = [&](int least, int most) {
        return static_cast<std::uint16_t>(
            span + 2 * (least + static_cast<int>(rng() % (most - least + 1))));
      };
      for (int i = 0; i < 48; ++i) {
        w.SetWord(static_cast<std::uint16_t>(span + 2 * i), static_cast<std::uint16_t>(rng()));
      }
      // Room in front of operand 1 for ADDE's growth, most of the time.
      const std::uint16_t u = at(rng() % 4 == 0 ? 0 : 10, 47 - la);
      const std::uint16_t v = at(0, 47 - lb);
      if (rng() % 8 == 0) w.SetNumWord(u, 1, 0);
      if (rng() % 8 == 0) w.SetNumWord(v, 1, 0);
      if (name[1] == 'H' && rng() % 8 != 0) {  // SHIF's multiplier: operand 2's word 0
        w.SetWord(v, static_cast<std::uint16_t>(1u << (rng() % 16)));
      }
      // The record whole, and clear of the scalars that ArithCall writes first; now and then in
      // program storage away from the span, as a program's record lies.
      const int record_at = span + 2 * static_cast<int>(rng() % 41);
      const auto record = static_cast<std::uint16_t>(
          rng() % 4 == 0 ? kDataStart + 0x800
                         : (span == 0 ? record_at + 16 : std::min(record_at, 0xFFF0)));
      const FarAddress one = far(u);
      const FarAddress two = far(v);
      PutRecord(w, record, name, one, two, la, lb);
      const FarAddress address = far(record);
      reference::Machine ref(*module);
      const std::uint32_t want = ref.ArithCall(address);
      ASSERT_EQ(module->ArithCall(address), want) << "iteration " << it << ", " << name;
      ASSERT_TRUE(SameWindow(*module, ref))
          << "iteration " << it << ": " << name << ", record 0x" << std::hex << record
          << ", operands 0x" << u << " (" << std::dec << la << " words) and 0x" << std::hex << v
          << " (" << std::dec << lb << " words)";
    }
  }
}

// A power of 3, 5 or 7 of the given words: a base that shares its prime reaches 0 mod N, so
// that products of 0 follow.
Words RandomPrimePower(std::mt19937_64& rng, int length) {
  static constexpr unsigned long kPrimes[] = {3, 5, 7};
  const unsigned long prime = kPrimes[rng() % std::size(kPrimes)];
  std::vector<Words> powers;
  Mpz power(Words{1});
  while (true) {
    mpz_mul_ui(power.get(), power.get(), prime);
    const auto bits = static_cast<int>(mpz_sizeinbase(power.get(), 2));
    if (bits > 16 * length) break;
    if (bits > 16 * (length - 1)) powers.push_back(power.words());
  }
  return powers.empty() ? Words{3} : powers[rng() % powers.size()];
}

// An odd N of the given words: random, prime, with its top bit set (no normalisation), with a
// small top word (products of residues then have a leading zero word), next to a power of
// 2^16 (just below 2^(16 length), just above 2^(16 (length - 1))), or a prime power.
Words RandomOdd(std::mt19937_64& rng, int length) {
  Words words = RandomWords(rng, length);
  if (rng() % 3 == 0) words[0] = static_cast<std::uint16_t>(1 + rng() % 255);
  Mpz n(words);
  const auto small = static_cast<unsigned long>(2 * (rng() % 256));
  switch (rng() % 8) {
    case 0:
      mpz_nextprime(n.get(), n.get());
      break;
    case 1:
      mpz_setbit(n.get(), static_cast<mp_bitcnt_t>(16 * length - 1));
      break;
    case 2:
      mpz_set_ui(n.get(), 0);
      mpz_setbit(n.get(), static_cast<mp_bitcnt_t>(16 * length));
      mpz_sub_ui(n.get(), n.get(), 1 + small);
      break;
    case 3:
      mpz_set_ui(n.get(), 1 + small);
      mpz_setbit(n.get(), static_cast<mp_bitcnt_t>(16 * (length - 1)));
      break;
    case 4:
      return RandomPrimePower(rng, length);
    default:
      break;
  }
  mpz_setbit(n.get(), 0);
  return n.words();
}

// One module copy for the whole run, so that the bases come from a long stretch of the
// generator; N of 1 to 6 words, mostly up to four (the machine-word test takes up to four, in
// 64-bit values up to two), small ones and ones at the word boundaries named.
TEST(SmallPath, ProbMatchesTheReference) {
  const std::uint64_t seed = TestSeed();
  std::mt19937_64 rng(seed);
  SCOPED_TRACE("ARITH_TEST_SEED=" + std::to_string(seed));
  const Words named[] = {{1},
                         {3},
                         {9},
                         {561},
                         {0xE6A9},  // 3^10
                         {0xFFFF},
                         {0x8001},
                         {1, 1},
                         {2, 0xB3FB},       // 3^11
                         {0xCFD4, 0x1B91},  // 3^20, top bit set
                         {0xFFFF, 0xFFFF},
                         {0x8000, 0x0001},
                         {1, 0, 1},
                         {0xFFFF, 0xFFFF, 0xFFFF},
                         {1, 0, 0, 1},
                         {2},
                         {0},
                         {0x10, 0x0000, 0x0001}};
  for (const NamedBuild& build : kBuilds) {
    SCOPED_TRACE(build.name);
    Caller caller(build.build);
    for (const Words& n : named) {
      ASSERT_TRUE(caller.SameCall("PROB", caller.Put(0, n), caller.Put(0, n))) << Mpz(n).str();
    }
    const int iterations = Iterations(build.build.words > 32 ? 300 : 3000);
    for (int it = 0; it < iterations; ++it) {
      const int length =
          rng() % 5 == 0 ? 5 + static_cast<int>(rng() % 2) : 1 + static_cast<int>(rng() % 4);
      Words n = RandomOdd(rng, length);
      if (rng() % 10 == 0) n.back() = static_cast<std::uint16_t>(n.back() & 0xFFFE);  // even
      const Num x = caller.Put(0, n);
      if (rng() % 2 == 0) caller.Scribble(rng);
      if (rng() % 3 == 0) {
        // A state whose high word is 1 to 3 after the step: the base is then a word shorter
        // than N, and its square no longer than N, so that the long division's remainder can
        // fill the dividend's storage and its shift back carries into word 0.
        Window& w = caller.module().window();
        const auto state =
            static_cast<std::uint16_t>(caller.module().Constants() + constant::kGenerator);
        const std::uint32_t next =
            (1 + static_cast<std::uint32_t>(rng() % 3)) << 16 | static_cast<std::uint16_t>(rng());
        const std::uint32_t before = next * 0x1C71AAABu;  // 65539 x 0x1C71AAAB = 1 mod 2^32
        w.SetNumWord(state, 1, static_cast<std::uint16_t>(before >> 16));
        w.SetNumWord(state, 2, static_cast<std::uint16_t>(before));
      }
      ASSERT_TRUE(caller.SameCall("PROB", x, x)) << "iteration " << it << ": N = " << Mpz(n).str();
    }
  }
}

// PROB for N of five words and more, in limbs: N of 5 (the first such length), of 4 (the last
// for the machine-word test), up to W - 2 (the longest the caller may pass), placed in a program's
// storage, or right after the module's constants (the lowest place the limbs take) and one word
// lower; bases from a long stretch of the generator, some a word shorter than N (see above), so
// that products fall below N and remainders fill the product's storage. Every byte of the window
// and the return value against the reference.
TEST(SmallPath, ProbInLimbsMatchesTheReference) {
  const std::uint64_t seed = TestSeed();
  std::mt19937_64 rng(seed);
  SCOPED_TRACE("ARITH_TEST_SEED=" + std::to_string(seed));
  // Carmichael numbers (6k + 1)(12k + 1)(18k + 1) of five words and more, k a multiple of 2^8:
  // N - 1 has many trailing zero bits, and X often reaches 1 before the last squaring, so that
  // the last products (1 x 1) fall below N and the request ends with the quotient 0.
  std::vector<Words> carmichael;
  for (unsigned long k = (1ul << 30) + 256 * (rng() % 4096); carmichael.size() < 4; k += 256) {
    Mpz f[3];
    bool prime = true;
    for (int i = 0; i < 3 && prime; ++i) {
      mpz_set_ui(f[i].get(), k);
      mpz_mul_ui(f[i].get(), f[i].get(), 6ul * static_cast<unsigned long>(i + 1));
      mpz_add_ui(f[i].get(), f[i].get(), 1);
      prime = mpz_probab_prime_p(f[i].get(), 25) != 0;
    }
    if (!prime) continue;
    Mpz n;
    mpz_mul(n.get(), f[0].get(), f[1].get());
    mpz_mul(n.get(), n.get(), f[2].get());
    carmichael.push_back(n.words());
  }
  for (const NamedBuild& build : kBuilds) {
    SCOPED_TRACE(build.name);
    Caller caller(build.build);
    Module& module = caller.module();
    const int w = module.words();
    const int iterations = Iterations(w > 32 ? 40 : 200);
    for (int it = 0; it < iterations; ++it) {
      int length = 5 + static_cast<int>(rng() % 12);
      switch (rng() % 6) {
        case 0:
          length = w - 2 - static_cast<int>(rng() % 3);
          break;
        case 1:
          length = 4 + static_cast<int>(rng() % 2);
          break;
        case 2:
          length = 17 + static_cast<int>(rng() % (w > 32 ? 40 : w - 18));
          break;
        default:
          break;
      }
      if (w > 32 && length > 60) length = 60 + static_cast<int>(rng() % 40);
      const Words n =
          rng() % 6 == 0 ? carmichael[rng() % carmichael.size()] : RandomOdd(rng, length);
      Num x = caller.Put(0, n);
      if (rng() % 6 == 0) {
        // Right after the constants, or one word lower.
        Window& win = module.window();
        const auto at =
            static_cast<std::uint16_t>(module.Constants() + constant::kSize + (rng() % 2 ? 2 : 0));
        for (std::size_t i = 0; i < n.size(); ++i) {
          win.SetNumWord(at, static_cast<int>(i) + 1, n[i]);
        }
        x = {at, static_cast<std::uint16_t>(n.size())};
      }
      if (rng() % 2 == 0) caller.Scribble(rng);
      if (rng() % 3 == 0) {
        Window& win = module.window();
        const auto state = static_cast<std::uint16_t>(module.Constants() + constant::kGenerator);
        const std::uint32_t next =
            (1 + static_cast<std::uint32_t>(rng() % 3)) << 16 | static_cast<std::uint16_t>(rng());
        const std::uint32_t before = next * 0x1C71AAABu;  // 65539 x 0x1C71AAAB = 1 mod 2^32
        win.SetNumWord(state, 1, static_cast<std::uint16_t>(before >> 16));
        win.SetNumWord(state, 2, static_cast<std::uint16_t>(before));
      }
      ASSERT_TRUE(caller.SameCall("PROB", x, x))
          << "iteration " << it << ": N of " << n.size() << " words = " << Mpz(n).str();
    }
  }
}

}  // namespace
}  // namespace arith::testing
