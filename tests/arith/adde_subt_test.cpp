// ADDE and SUBT through ArithCall: named edge cases, a differential run against GMP, and
// requests outside the routines' preconditions. Every case compares the whole window before
// and after the call, so a word written outside the operands' storage and growth room shows.
#include <algorithm>
#include <array>
#include <cstdint>
#include <iostream>
#include <memory>
#include <random>
#include <string>

#include "tests/arith/request_support.hpp"

namespace arith::testing {
namespace {

constexpr std::uint16_t kA = kScratch + 0x200;  // operand 1's word 0; guard words in front
constexpr std::uint16_t kB = kScratch + 0x400;  // operand 2's word 0
constexpr int kGuardWords = 40;                 // more than any growth room asked for here

enum class Op { kAdde, kSubt };

const char* NameOf(Op op) { return op == Op::kAdde ? "ADDE" : "SUBT"; }

Words Expected(Op op, const Words& a, const Words& b) {
  const Mpz x(a), y(b);
  Mpz out;
  if (op == Op::kAdde) {
    mpz_add(out.get(), x.get(), y.get());
  } else {
    mpz_sub(out.get(), x.get(), y.get());
  }
  return out.words();
}

// Runs op(a, b) through ArithCall with operand 1 at kA (named through the data paragraph) and
// operand 2 at kB (named through paragraph P), or operand 2 = operand 1 when `same`, and
// checks value, place, length, both scratch words and every other word of the window.
void CheckCall(Op op, const Words& a, const Words& b, bool same = false) {
  RequestFixture s;
  Window& w = s.window();
  Place(w, kA, a, kGuardWords);
  if (!same) Place(w, kB, b, kGuardWords);
  const std::uint16_t second = same ? kA : kB;
  const auto la = static_cast<std::uint16_t>(a.size());
  const auto lb = static_cast<std::uint16_t>(b.size());
  SetRequest(s.request(), FarOf(kA), {second, kWindowParagraph}, la, lb, MakeName(NameOf(op)));
  const Snapshot before(w);
  const FarAddress original = s.request().Operand1;

  const ArithRequest& r = s.Record(s.Call());

  const Words expected = Expected(op, a, b);
  const auto length = static_cast<std::uint16_t>(expected.size());
  const auto result = Resolve(r.Operand1);
  EXPECT_EQ(Read(w, {result, r.Length1}), expected);
  ASSERT_EQ(r.Length1, length);
  // The least significant word stays where operand 1's was.
  EXPECT_EQ(Window::At(result, length), Window::At(kA, la));
  EXPECT_EQ(r.Operand1.paragraph, original.paragraph);
  EXPECT_EQ(w.NumWord(result, 0), 0) << "result's scratch word";
  if (!same) {  // (the same storage's old word 0 is the grown result's word 1)
    EXPECT_EQ(w.NumWord(second, 0), 0) << "operand 2's scratch word";
    EXPECT_EQ(Read(w, {kB, lb}), b) << "operand 2 is only read";
  }

  // Writable: operand 1's storage from the result's word 0 (at most the claimed growth room
  // in front of its word 0), operand 2's scratch word, the record and the dispatcher's words.
  const int room = op == Op::kAdde ? std::max(0, lb - la) + 1 : 0;
  EXPECT_GE(result, Window::At(kA, -room)) << "the result took more than its growth room";
  std::set<std::uint16_t> allowed = DispatcherWords(s.RequestOffset());
  AllowRange(allowed, std::min(result, kA), Window::At(kA, la));
  allowed.insert(second);
  EXPECT_EQ(ChangesOutside(before.ChangedWords(w), allowed), "");
}

TEST(AddeSubt, EdgeCases) {
  struct Row {
    Op op;
    Words a, b;
    bool same;
    const char* what;
  };
  const Row rows[] = {
      {Op::kAdde, {0xFFFF}, {1}, false, "carry into word 0: one word of growth"},
      {Op::kAdde, {5}, {0xFFFF, 0xFFFF}, false, "extended by one word, then a final carry"},
      {Op::kAdde, {1, 2}, {3}, false, "no carry: same place and length"},
      {Op::kAdde, {0xFFFF, 0xFFFF, 0xFFFF}, {1}, false, "carry runs through every word"},
      {Op::kAdde, {1}, {2, 3}, false, "extension only"},
      {Op::kAdde, {0xFFFF}, {1, 0xFFFF}, false, "carry into the extended word"},
      {Op::kAdde, {0x8000, 0}, {0x8000, 0}, false, "equal lengths, top carry"},
      {Op::kAdde, {0}, {0}, false, "zero plus zero"},
      {Op::kAdde, {0}, {0x1234}, false, "zero augend"},
      {Op::kAdde, {0x8000, 1}, {0x8000, 1}, true, "same storage: doubled, with growth"},
      {Op::kAdde, {5}, {5}, true, "same storage: doubled"},
      {Op::kSubt, {5, 6}, {5, 6}, false, "equal: zero at operand 1's last word"},
      {Op::kSubt, {1, 0}, {1}, false, "borrow into the top word, which is dropped"},
      {Op::kSubt, {1, 0, 0, 0}, {1}, false, "three words of 65535"},
      {Op::kSubt, {3, 0, 0}, {2, 0xFFFF, 0xFFFF}, false, "two words dropped"},
      {Op::kSubt, {7}, {0}, false, "minus zero"},
      {Op::kSubt, {0}, {0}, false, "zero minus zero"},
      {Op::kSubt, {0x1234, 5}, {5}, false, "low word becomes zero, length kept"},
      {Op::kSubt, {9, 9}, {9, 9}, true, "same storage: zero"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << NameOf(row.op) << ": " << row.what);
    CheckCall(row.op, row.a, row.b, row.same);
  }
}

TEST(AddeSubt, AgreesWithGmpOnRandomOperands) {
  const std::uint64_t seed = TestSeed();
  SCOPED_TRACE(::testing::Message() << "ARITH_TEST_SEED=" << seed);
  std::mt19937_64 rng(seed);
  const int iterations = Iterations(600);
  for (int i = 0; i < iterations && !HasFailure(); ++i) {
    // Mostly short operands, where carries reach word 0 and extensions occur often; some of
    // any length up to W - 1 words, and some of the longest.
    const auto length = [&] {
      constexpr int kLongest = static_cast<int>(kStandardWords) - 1;
      const auto pick = static_cast<int>(rng() % 4);
      const auto r = static_cast<int>(rng() % kLongest);
      return pick < 2 ? 1 + r % 4 : pick == 2 ? 1 + r : kLongest - 2 + r % 3;
    };
    Words a = RandomWords(rng, length());
    Words b = RandomWords(rng, length());
    SCOPED_TRACE(::testing::Message() << "iteration " << i);
    CheckCall(Op::kAdde, a, b);
    if (rng() % 8 == 0) b = a;
    if (mpz_cmp(Mpz(a).get(), Mpz(b).get()) >= 0) {
      CheckCall(Op::kSubt, a, b);
    } else {
      CheckCall(Op::kSubt, b, a);
    }
  }
}

// Runs of every length from one word to twenty, under an operand of the same length or one too
// long for the small path: the run is combined in steps of sixteen, eight and four words and a
// top of up to three, so each length ends its steps differently. Words of all ones or all zeros
// in both operands make the carry (borrow) cross every step, leave the run and go on through
// the longer operand, or stop just there.
TEST(AddeSubt, RunsOfEveryLengthAgreeWithGmp) {
  const std::uint64_t seed = TestSeed();
  SCOPED_TRACE(::testing::Message() << "ARITH_TEST_SEED=" << seed);
  std::mt19937_64 rng(seed);
  const auto word = [&](int pattern) -> std::uint16_t {
    switch (pattern) {
      case 0:
        return 0xFFFF;
      case 1:
        return 0;
      default:
        return static_cast<std::uint16_t>(rng());
    }
  };
  const int rounds = Iterations(20);
  for (int round = 0; round < rounds && !HasFailure(); ++round) {
    for (int short_length = 1; short_length <= 20; ++short_length) {
      for (const int long_length : {short_length, 21, 24, 31}) {
        const auto pattern = static_cast<int>(rng() % 3);
        Words a(static_cast<std::size_t>(long_length));
        Words b(static_cast<std::size_t>(short_length));
        for (auto& w : a)
          w = word(pattern == 2 ? 2 : static_cast<int>(rng() % 2) * 2 + pattern % 2);
        for (auto& w : b) w = word(static_cast<int>(rng() % 3));
        a[0] = static_cast<std::uint16_t>(a[0] | 1);  // normal form
        if (b[0] == 0) b[0] = 1;
        SCOPED_TRACE(::testing::Message() << "round " << round << ", " << long_length << " and "
                                          << short_length << " words");
        CheckCall(Op::kAdde, a, b);
        CheckCall(Op::kAdde, b, a);
        const bool a_first = mpz_cmp(Mpz(a).get(), Mpz(b).get()) >= 0;
        CheckCall(Op::kSubt, a_first ? a : b, a_first ? b : a);
      }
    }
  }
}

// A module copy with canary words on both sides of the whole object: a write that left the
// window would have to cross the module's own fields or reach a canary.
struct GuardedModule {
  explicit GuardedModule(Build build) : module(build) {}
  std::array<std::uint64_t, 8> before{
      0x5A5A5A5A5A5A5A5Aull, 0x5A5A5A5A5A5A5A5Aull, 0x5A5A5A5A5A5A5A5Aull, 0x5A5A5A5A5A5A5A5Aull,
      0x5A5A5A5A5A5A5A5Aull, 0x5A5A5A5A5A5A5A5Aull, 0x5A5A5A5A5A5A5A5Aull, 0x5A5A5A5A5A5A5A5Aull};
  Module module;
  std::array<std::uint64_t, 8> after = before;
};

std::string Ranges(const std::vector<std::uint16_t>& changed) {
  std::ostringstream out;
  out << changed.size() << " words changed";
  for (std::size_t i = 0; i < changed.size();) {
    std::size_t j = i;
    while (j + 1 < changed.size() && changed[j + 1] == changed[j] + 2) ++j;
    out << (i == 0 ? ": " : ", ") << std::hex << "0x" << changed[i];
    if (j > i) out << "-0x" << changed[j];
    out << std::dec;
    i = j + 1;
    if (i < changed.size() && out.tellp() > 400) {
      out << ", ...";
      break;
    }
  }
  return out.str();
}

// Requests outside the preconditions: the result may be meaningless, but every write stays in
// the window, and the bounded cases write only operand 1's storage with its claimed growth
// room and the scratch words.
TEST(AddeSubt, RequestsOutsideThePreconditionsStayInTheWindow) {
  struct Row {
    const char* what;
    Op op;
    Words a, b;
    std::uint16_t la, lb;
    bool bounded;  // whether the writes must stay within operand 1, its room and word 0s
    bool refused;  // SUBT's refusal: nothing but the dispatcher's own words changes
  };
  const Row rows[] = {
      {"ADDE, length 1 of 0", Op::kAdde, {5}, {7}, 0, 1, true, false},
      {"ADDE, length 2 of 0", Op::kAdde, {5}, {7}, 1, 0, true, false},
      {"ADDE, both lengths 0", Op::kAdde, {5}, {7}, 0, 0, true, false},
      {"SUBT, length 1 of 0", Op::kSubt, {5}, {7}, 0, 1, true, true},
      {"SUBT, length 2 of 0", Op::kSubt, {5}, {7}, 1, 0, true, true},
      {"SUBT, length 2 above length 1", Op::kSubt, {5}, {1, 7}, 1, 2, true, true},
      {"SUBT, smaller minuend", Op::kSubt, {1}, {2}, 1, 1, true, false},
      {"SUBT, smaller minuend of equal length", Op::kSubt, {1, 0}, {2, 0}, 2, 2, true, false},
      {"ADDE, lengths of 40000", Op::kAdde, {5}, {7}, 40000, 40000, false, false},
      {"ADDE, length 1 of 40000", Op::kAdde, {5}, {7}, 40000, 1, false, false},
      {"ADDE, length 2 of 40000", Op::kAdde, {5}, {7}, 1, 40000, false, false},
      {"SUBT, lengths of 40000", Op::kSubt, {5}, {7}, 40000, 40000, false, false},
      {"SUBT, length 1 of 40000", Op::kSubt, {5}, {7}, 40000, 1, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto guarded = std::make_unique<GuardedModule>(kStandardBuild);
    Module& m = guarded->module;
    Window& w = m.window();
    auto& request = m.Allocate<ArithRequest>();
    Place(w, kA, row.a, kGuardWords);
    Place(w, kB, row.b, kGuardWords);
    SetRequest(request, FarOf(kA), FarOf(kB), row.la, row.lb, MakeName(NameOf(row.op)));
    const Snapshot before(w);
    const std::uint16_t product_area = m.ProductArea(), quotient_area = m.QuotientArea();
    const std::uint16_t test_a = m.TestArea(0), test_x = m.TestArea(1);

    m.ArithCall(m.Far(&request));

    const std::vector<std::uint16_t> changed = before.ChangedWords(w);
    std::cout << "[ window   ] " << row.what << ": " << Ranges(changed) << '\n';
    EXPECT_EQ(guarded->before, guarded->after);
    EXPECT_EQ(m.words(), kStandardWords);
    EXPECT_FALSE(m.build().repdemo_dispatch);
    EXPECT_EQ(m.ProductArea(), product_area);
    EXPECT_EQ(m.QuotientArea(), quotient_area);
    EXPECT_EQ(m.TestArea(0), test_a);
    EXPECT_EQ(m.TestArea(1), test_x);
    std::set<std::uint16_t> allowed = DispatcherWords(m.OffsetOf(&request));
    if (row.refused) {
      EXPECT_EQ(ChangesOutside(changed, allowed), "");
      EXPECT_EQ(Resolve(request.Operand1), kA);
      EXPECT_EQ(request.Length1, row.la);
    } else if (row.bounded) {
      const int room = row.op == Op::kAdde ? std::max(0, row.lb - row.la) + 1 : 0;
      AllowRange(allowed, Window::At(kA, -room), Window::At(kA, std::max<int>(row.la, 1)));
      allowed.insert(kB);
      EXPECT_EQ(ChangesOutside(changed, allowed), "");
    }
  }
}

}  // namespace
}  // namespace arith::testing
