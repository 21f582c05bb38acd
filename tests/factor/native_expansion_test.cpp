// The expansion in 128-bit words against the expansion through the module, and the check at a
// block's end that ends the program when the two disagree; the residue of the block run, from
// each block's unit chains, against the residue's advance step by step.
#include "factor/native_expansion.hpp"

#include <gmp.h>

#include <memory>
#include <string>

#include "factor/expansion.hpp"
#include "factor/pipeline.hpp"
#include "tests/factor/support.hpp"

namespace factor::testing {
namespace {

// A module copy with an expansion set up for d: r = floor(sqrt(d)) and the start state.
struct ExpansionOf {
  explicit ExpansionOf(const Mpz& d) {
    const Words words = d.words();
    const NumRef d_ref = calc.Place(module.Allocate<Buffer>(), words.data(),
                                    static_cast<std::uint16_t>(words.size()));
    NumRef r = calc.Copy(module.Allocate<Buffer>(), d_ref);
    calc.IntSqrt(r);
    expansion.Start(d_ref, r);
  }
  arith::Module module{arith::kStandardBuild};
  Calc calc{module};
  Expansion expansion{calc};
};

Words WordsOf(const Calc& calc, NumRef n) {
  const NumberWords w = NumberWords::Of(calc, n);
  return Words(w.word.data(), w.word.data() + w.length);
}

Mpz Plus(const Mpz& a, long b) {
  Mpz out;
  if (b >= 0) {
    mpz_add_ui(out.get(), a.get(), static_cast<unsigned long>(b));
  } else {
    mpz_sub_ui(out.get(), a.get(), static_cast<unsigned long>(-b));
  }
  return out;
}

// Each step of the 128-bit form gives the module's U, Uprev, V, Vprev, A and sign parity, for
// numbers of 10 to 38 digits (random, not squares) and for the largest d whose 2r lies below
// 2^127; from 2r = 2^127 on there is no 128-bit form.
TEST(NativeExpansion, EveryStepIsTheStepThroughTheModule) {
  gmp_randstate_t state;
  gmp_randinit_default(state);
  gmp_randseed_ui(state, static_cast<unsigned long>(arith::testing::TestSeed()));
  std::vector<Mpz> numbers;
  for (unsigned long digits : {10ul, 14ul, 20ul, 26ul, 30ul, 35ul, 38ul}) {
    const Mpz low = Mpz::Power(10, digits - 1);
    Mpz d;
    do {
      mpz_urandomm(d.get(), state, (Mpz::Power(10, digits) - 1).get());
      mpz_add(d.get(), d.get(), low.get());
    } while (mpz_perfect_square_p(d.get()) != 0);
    numbers.push_back(d);
  }
  gmp_randclear(state);
  const Mpz top = Mpz::Power(2, 252);  // r = 2^126 below it, 2r = 2^127
  numbers.push_back(Plus(top, -1));    // r = 2^126 - 1, Vprev = 2r: the largest Vprev
  numbers.push_back(Plus(top, -(1l << 40)));

  for (const Mpz& d : numbers) {
    SCOPED_TRACE("d = " + d.str());
    ExpansionOf e(d);
    std::optional<NativeExpansion> native = e.expansion.Native();
    ASSERT_TRUE(native.has_value());
    for (int step = 1; step <= 4000; ++step) {
      e.expansion.Advance();
      native->Step();
      const std::optional<NativeExpansion> module = e.expansion.Native();
      ASSERT_TRUE(module.has_value());
      ASSERT_TRUE(*module == *native) << "step " << step;
    }
  }

  for (const Mpz& d : {top, Plus(top, 1), Mpz::Power(2, 300)}) {
    SCOPED_TRACE("d = " + d.str());
    EXPECT_FALSE(ExpansionOf(d).expansion.Native().has_value());
  }
}

// A block expanded through the module from its start state holds the module's steps; when its
// end is not the state the 128-bit form gave, the program ends with a report on standard
// error, whichever value differs. (The death test forks without re-running the test program,
// which the emulator of the cross-built suite could not start again; no thread runs here.)
TEST(NativeExpansionDeathTest, ABlockThatEndsElsewhereThanItsCheckEndsTheProgram) {
  const Mpz d("3257959934074035614355004359187626378763");
  ExpansionOf alone(d);
  for (int i = 0; i < 1000; ++i) alone.expansion.Advance();
  const NativeExpansion start = *alone.expansion.Native();
  NativeExpansion end = start;
  for (int i = 0; i < kBlockSteps; ++i) end.Step();

  ExpansionOf helper(Mpz("12345678901"));
  auto block = std::make_unique<Block>();
  block->start = start;
  block->end = end;
  block->count = kBlockSteps;
  ExpandBlock(helper.calc, helper.expansion, *block);
  EXPECT_EQ(block->count, kBlockSteps);
  EXPECT_EQ(block->expansion_fatal.step, -1);
  // The block's values and signs are the module's own steps from the same state.
  PackedNumbers::Reader v(block->v), a(block->a);
  for (int i = 0; i < kBlockSteps; ++i, v.Next(), a.Next()) {
    alone.expansion.Advance();
    ASSERT_EQ(Words(v.words(), v.words() + v.length()), WordsOf(alone.calc, alone.expansion.v()))
        << "step " << i;
    ASSERT_EQ(Words(a.words(), a.words() + a.length()), WordsOf(alone.calc, alone.expansion.a()))
        << "step " << i;
    ASSERT_EQ(block->Sign(i), alone.expansion.sign()) << "step " << i;
  }

  const struct {
    const char* what;
    void (*spoil)(NativeExpansion&);
  } faults[] = {
      {"A one too large", [](NativeExpansion& e) { e.a += 1; }},
      {"Uprev one too small", [](NativeExpansion& e) { e.u_prev -= 1; }},
      {"Vprev one too large", [](NativeExpansion& e) { e.v_prev += 1; }},
      {"the sign parity flipped", [](NativeExpansion& e) { e.sign ^= 1; }},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.what);
    block->end = end;
    fault.spoil(block->end);
    block->count = kBlockSteps;
    // The report's whole line first (the cross-built suite's emulator adds a line of its own
    // after it when the program aborts).
    EXPECT_DEATH(ExpandBlock(helper.calc, helper.expansion, *block),
                 "^factor: internal fault: a block's expansion through the module does not end "
                 "where its 128-bit form ends\n");
  }
}

// P from the blocks' unit chains (on one module copy) and their starts carried in step order
// (on another) is, in its words, the P of the step-by-step advance at every step, over
// thousands of steps of real expansions of numbers of 10 to 45 digits, in whole blocks and a
// last short one.
TEST(UnitChains, PAtEveryStepIsTheStepByStepResidue) {
  gmp_randstate_t state;
  gmp_randinit_default(state);
  gmp_randseed_ui(state, static_cast<unsigned long>(arith::testing::TestSeed()));
  constexpr int kSteps = 11 * kBlockSteps + 184;
  for (unsigned long digits : {10ul, 20ul, 30ul, 40ul, 45ul}) {
    Mpz n;
    do {
      mpz_urandomm(n.get(), state, Mpz::Power(10, digits).get());
    } while (mpz_sizeinbase(n.get(), 10) != digits || mpz_perfect_square_p(n.get()));
    SCOPED_TRACE("N = " + n.str());
    ExpansionOf expansion(n);
    const Words n_words = n.words();
    const NumberWords n_number =
        NumberWords::Of(n_words.data(), static_cast<std::uint16_t>(n_words.size()));
    const NumRef n_ref = expansion.calc.Place(expansion.module.Allocate<Buffer>(), n_words.data(),
                                              static_cast<std::uint16_t>(n_words.size()));
    // The step-by-step residue on the expansion's copy, from P = r, Pprev = 1.
    Buffer& p_buffer = expansion.module.Allocate<Buffer>();
    Buffer& p_prev_buffer = expansion.module.Allocate<Buffer>();
    Buffer& saved = expansion.module.Allocate<Buffer>();
    Mpz root;
    mpz_sqrt(root.get(), n.get());
    const Words r_words = root.words();
    NumRef p =
        expansion.calc.Place(p_buffer, r_words.data(), static_cast<std::uint16_t>(r_words.size()));
    NumRef p_prev = expansion.calc.Set(p_prev_buffer, 1);

    arith::Module chains_module(arith::kStandardBuild), residue_module(arith::kStandardBuild);
    UnitChains chains(chains_module);
    ResidueChain residue(residue_module);
    residue.Start(n_number, NumberWords::Of(expansion.calc, p));
    auto block = std::make_unique<Block>();
    for (int first = 0; first < kSteps; first += kBlockSteps) {
      block->count = std::min(kBlockSteps, kSteps - first);
      block->a.Clear();
      block->smooth.Clear();
      std::vector<Words> expected;
      for (int i = 0; i < block->count; ++i) {
        expansion.expansion.Advance();
        block->a.Append(expansion.calc, expansion.expansion.a());
        block->smooth.Add(i);
        expected.push_back(WordsOf(expansion.calc, p));
        AdvanceResidue(expansion.calc, p_buffer, p_prev_buffer, saved, p, p_prev,
                       expansion.expansion.a(), n_ref);
      }
      chains.Run(*block, n_number);
      ASSERT_EQ(block->units_fatal.step, -1);
      PackedNumbers::Reader x(block->x), y(block->y);
      for (int i = 0; i < block->count; ++i, x.Next(), y.Next()) {
        const NumberWords at = residue.At(
            {NumberWords::Of(x.words(), x.length()), NumberWords::Of(y.words(), y.length())});
        ASSERT_EQ(Words(at.word.data(), at.word.data() + at.length), expected[std::size_t(i)])
            << "step " << first + i;
      }
      residue.Carry(*block);
    }
  }
  gmp_randclear(state);
}

}  // namespace
}  // namespace factor::testing
