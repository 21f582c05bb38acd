// SHIF, ADDE, SUBT and PlaceRight against word-by-word forms written here, on random requests
// whose operands lie anywhere in the window: runs that wrap at 64 KB, odd byte offsets,
// operands that overlap each other in every way (same storage, ahead, behind, by a byte), and
// multipliers that are not powers of two. Every byte of the window is compared, so a fast path
// that writes one word differently, or one word too many, fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "arith/arith.hpp"
#include "arith/client.hpp"
#include "tests/arith/fixture.hpp"

namespace arith::testing {
namespace {

// The window as the straightforward forms see it: bytes, and words that wrap at 64 KB.
class Plain {
 public:
  explicit Plain(const Window& w) { std::memcpy(bytes_.data(), w.data(), bytes_.size()); }
  std::uint16_t Word(int at) const {
    return static_cast<std::uint16_t>(bytes_[at & 0xFFFF] | bytes_[(at + 1) & 0xFFFF] << 8);
  }
  void SetWord(int at, std::uint16_t v) {
    bytes_[at & 0xFFFF] = static_cast<std::uint8_t>(v);
    bytes_[(at + 1) & 0xFFFF] = static_cast<std::uint8_t>(v >> 8);
  }
  std::uint16_t Get(int base, int i) const { return Word(base + 2 * i); }
  void Put(int base, int i, std::uint16_t v) { SetWord(base + 2 * i, v); }
  static std::uint16_t Wrap(int at) { return static_cast<std::uint16_t>(at & 0xFFFF); }
  const std::array<std::uint8_t, 65536>& bytes() const { return bytes_; }

  // SHIF, one word at a time: word 0 := 0, then word i - 1 += high half of word i * m and
  // word i := its low half, for i = 1..n.
  Num Shif(Num x, std::uint16_t m) {
    Put(x.offset, 0, 0);
    for (int i = 1; i <= x.length; ++i) {
      const std::uint32_t t = std::uint32_t{Get(x.offset, i)} * m;
      Put(x.offset, i - 1, static_cast<std::uint16_t>(Get(x.offset, i - 1) + (t >> 16)));
      Put(x.offset, i, static_cast<std::uint16_t>(t));
    }
    if (Get(x.offset, 0) != 0)
      return {Wrap(x.offset - 2), static_cast<std::uint16_t>(x.length + 1)};
    return x;
  }

  // ADDE, one word at a time (lengths compared as signed 16-bit numbers).
  Num Adde(Num a, Num b) {
    int base = a.offset;
    int length = a.length;
    if (static_cast<std::int16_t>(b.length) > static_cast<std::int16_t>(a.length)) {
      const int extra = b.length - a.length;
      base -= 2 * extra;
      length = b.length;
      for (int i = 1; i <= extra; ++i) Put(base, i, 0);
    }
    Put(base, 0, 0);
    Put(b.offset, 0, 0);
    const int shift = length - b.length;
    unsigned carry = 0;
    for (int j = b.length; j >= 1; --j) {
      const unsigned sum = Get(base, shift + j) + Get(b.offset, j) + carry;
      Put(base, shift + j, static_cast<std::uint16_t>(sum));
      carry = sum >> 16;
    }
    for (int i = shift; carry != 0 && i >= 0; --i) {
      const auto v = static_cast<std::uint16_t>(Get(base, i) + 1);
      Put(base, i, v);
      carry = v == 0;
    }
    if (Get(base, 0) != 0) {
      base -= 2;
      ++length;
    }
    Put(base, 0, 0);
    SetWord(scalar::kResultLength, static_cast<std::uint16_t>(length));
    return {Wrap(base), static_cast<std::uint16_t>(length)};
  }

  // SUBT, one word at a time.
  Num Subt(Num a, Num b) {
    if (a.length == 0 || b.length == 0 || b.length > a.length) return a;
    Put(b.offset, 0, 0);
    Put(a.offset, 0, 0);
    const int shift = a.length - b.length;
    unsigned borrow = 0;
    for (int j = b.length; j >= 1; --j) {
      const unsigned x = Get(a.offset, shift + j);
      const unsigned y = Get(b.offset, j) + borrow;
      Put(a.offset, shift + j, static_cast<std::uint16_t>(x - y));
      borrow = x < y;
    }
    for (int i = shift; borrow != 0 && i >= 0; --i) {
      const std::uint16_t v = Get(a.offset, i);
      Put(a.offset, i, static_cast<std::uint16_t>(v - 1));
      borrow = v == 0;
    }
    int base = a.offset;
    int length = a.length;
    while (length > 0 && Get(base, 1) == 0) {
      base += 2;
      --length;
    }
    if (length == 0) {
      base -= 2;
      length = 1;
    }
    return {Wrap(base), static_cast<std::uint16_t>(length)};
  }

  // PlaceRight's copy: `count` words from `from` to `to`, word 0 first, ascending.
  void Copy(int to, int from, int count) {
    for (int i = 0; i < count; ++i) SetWord(to + 2 * i, Word(from + 2 * i));
  }

 private:
  std::array<std::uint8_t, 65536> bytes_;
};

::testing::AssertionResult SameBytes(const Window& w, const Plain& plain) {
  for (std::size_t i = 0; i < Window::kSize; ++i) {
    if (w.data()[i] != plain.bytes()[i]) {
      return ::testing::AssertionFailure()
             << "windows differ at byte 0x" << std::hex << i << ": fast 0x" << int{w.data()[i]}
             << ", word by word 0x" << int{plain.bytes()[i]};
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameNum(Num got, Num want) {
  if (got == want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got (0x" << std::hex << got.offset << ", " << std::dec << got.length << "), want (0x"
         << std::hex << want.offset << ", " << std::dec << want.length << ")";
}

// Random requests on one module copy whose whole window is random bytes; counts how many runs
// wrapped and how many operand pairs overlapped, so the tests can insist that both kinds came
// up.
class FastInterfaceTest : public ::testing::Test {
 protected:
  void Scramble() {
    for (std::size_t i = 0; i < Window::kSize; i += 8) {
      const std::uint64_t v = rng_();
      std::memcpy(module_->window().data() + i, &v, 8);
    }
  }
  // 1 to `longest` words; now and then 0 (a request no program makes, answered all the same).
  int Length(int longest) {
    if (rng_() % 64 == 0) return 0;
    return 1 + static_cast<int>(rng_() % static_cast<unsigned>(longest));
  }
  // A word-0 offset anywhere, near the window's end (so that the run wraps), or odd.
  std::uint16_t Offset(int length) {
    switch (rng_() % 4) {
      case 0: {
        const int back = static_cast<int>(rng_() % static_cast<unsigned>(2 * length + 8));
        wrapped_ += back < 2 * length + 2;
        return static_cast<std::uint16_t>(0x10000 - back);
      }
      case 1:
        return static_cast<std::uint16_t>(rng_() | 1);
      default:
        return static_cast<std::uint16_t>(rng_() & ~1u);
    }
  }
  // A second operand: separate, the same storage, or overlapping the first by some words or
  // bytes either way.
  std::uint16_t Partner(std::uint16_t first, int length, int other_length) {
    switch (rng_() % 4) {
      case 0:
        return Offset(other_length);
      case 1:
        ++overlapped_;
        return first;
      default: {
        ++overlapped_;
        const int span = length + other_length + 2;
        const int delta = static_cast<int>(rng_() % static_cast<unsigned>(2 * span + 1)) - span;
        return static_cast<std::uint16_t>(first + 2 * delta + (rng_() % 4 == 0 ? 1 : 0));
      }
    }
  }

  const std::uint64_t seed_ = TestSeed();
  std::mt19937_64 rng_{seed_};
  const ::testing::ScopedTrace trace_{__FILE__, __LINE__,
                                      "ARITH_TEST_SEED=" + std::to_string(seed_)};
  std::unique_ptr<Module> module_ = FreshModule(kWideBuild);
  int wrapped_ = 0;
  int overlapped_ = 0;
};

TEST_F(FastInterfaceTest, ShifMatchesTheWordLoop) {
  const int iterations = Iterations(600);
  for (int it = 0; it < iterations; ++it) {
    Scramble();
    const int len = rng_() % 8 == 0 ? Length(2000) : Length(40);
    const Num x{Offset(len), static_cast<std::uint16_t>(len)};
    // Mostly powers of two; sometimes any word (the dropped carries must be dropped alike).
    const auto m = static_cast<std::uint16_t>(rng_() % 4 == 0 ? rng_() : 1u << (rng_() % 16));
    SCOPED_TRACE("iteration " + std::to_string(it) + ", multiplier " + std::to_string(m));
    Plain plain(module_->window());
    const Num want = plain.Shif(x, m);
    ASSERT_TRUE(SameNum(module_->Shif(x, m), want));
    ASSERT_TRUE(SameBytes(module_->window(), plain));
  }
  EXPECT_GT(wrapped_, iterations / 10);
}

TEST_F(FastInterfaceTest, AddeMatchesTheWordLoop) {
  const int iterations = Iterations(800);
  for (int it = 0; it < iterations; ++it) {
    Scramble();
    const int longest = rng_() % 8 == 0 ? 1500 : 40;
    const int la = Length(longest);
    const int lb = rng_() % 3 == 0 ? la : Length(longest);
    const std::uint16_t a = Offset(la);
    const Num augend{a, static_cast<std::uint16_t>(la)};
    const Num addend{Partner(a, la, lb), static_cast<std::uint16_t>(lb)};
    SCOPED_TRACE("iteration " + std::to_string(it));
    Plain plain(module_->window());
    const Num want = plain.Adde(augend, addend);
    ASSERT_TRUE(SameNum(module_->Adde(augend, addend), want));
    ASSERT_TRUE(SameBytes(module_->window(), plain));
  }
  EXPECT_GT(wrapped_, iterations / 10);
  EXPECT_GT(overlapped_, iterations / 3);
}

TEST_F(FastInterfaceTest, SubtMatchesTheWordLoop) {
  const int iterations = Iterations(800);
  for (int it = 0; it < iterations; ++it) {
    Scramble();
    const int longest = rng_() % 8 == 0 ? 1500 : 40;
    const int la = Length(longest);
    const int lb = rng_() % 3 == 0 ? la : Length(std::max(la, 1));
    const std::uint16_t a = Offset(la);
    const Num minuend{a, static_cast<std::uint16_t>(la)};
    const Num subtrahend{Partner(a, la, lb), static_cast<std::uint16_t>(lb)};
    SCOPED_TRACE("iteration " + std::to_string(it));
    Plain plain(module_->window());
    const Num want = plain.Subt(minuend, subtrahend);
    ASSERT_TRUE(SameNum(module_->Subt(minuend, subtrahend), want));
    ASSERT_TRUE(SameBytes(module_->window(), plain));
  }
  EXPECT_GT(wrapped_, iterations / 10);
  EXPECT_GT(overlapped_, iterations / 3);
}

// PlaceRight with both counter widths: sources behind, inside and ahead of the destination
// (the ascending copy smears a source that the destination overlaps from ahead), sources and
// destinations that wrap, and counts beyond the buffer and beyond 255.
class PlaceRightTest : public FastInterfaceTest {
 protected:
  static constexpr int kWords = 630;

  template <class Counter>
  void Check() {
    auto& buffer = module_->Allocate<NumBuffer<kWords>>();
    const int start = module_->OffsetOf(&buffer);
    const int iterations = Iterations(600);
    for (int it = 0; it < iterations; ++it) {
      Scramble();
      int n = Length(40);
      if (rng_() % 4 == 0) n = static_cast<int>(rng_() % 700);
      if (rng_() % 16 == 0) n = static_cast<int>(rng_() % 0x10000);
      const int to = start + 2 * (kWords - 1 - n);
      int from = 0;
      switch (rng_() % 4) {
        case 0:
          from = static_cast<int>(rng_() & 0xFFFF);
          break;
        case 1:
          from = 0x10000 - static_cast<int>(rng_() % static_cast<unsigned>(2 * n + 8));
          break;
        default: {  // near the destination, either side, by words or by a byte
          const int delta = static_cast<int>(rng_() % static_cast<unsigned>(4 * n + 9)) - 2 * n - 4;
          from = to + delta;
          const int gap = (to - from) & 0xFFFF;
          smeared_ += gap > 0 && gap < 2 * (n + 1);
          break;
        }
      }
      const auto source = static_cast<std::uint16_t>(from & 0xFFFF);
      SCOPED_TRACE("iteration " + std::to_string(it) + ", n " + std::to_string(n) + ", source " +
                   std::to_string(source));
      Plain plain(module_->window());
      plain.Copy(to, source, static_cast<Counter>(n + 1));
      PlaceRight<kWords, Counter>(*module_, buffer, FarOf(source), static_cast<std::uint16_t>(n));
      ASSERT_TRUE(SameBytes(module_->window(), plain));
    }
    EXPECT_GT(smeared_, iterations / 10);
  }

  int smeared_ = 0;
};

TEST_F(PlaceRightTest, SixteenBitCounterMatchesTheWordLoop) { Check<std::uint16_t>(); }

TEST_F(PlaceRightTest, EightBitCounterMatchesTheWordLoop) { Check<std::uint8_t>(); }

}  // namespace
}  // namespace arith::testing
