// Test support: a fresh module copy per test, numbers placed in its window with guard words
// around them, and conversion to and from GMP for oracle comparisons.
#pragma once

#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "arith/arith.hpp"
#include "arith/client.hpp"

namespace arith::testing {

inline constexpr std::uint16_t kGuard = 0xA5C3;  // fill pattern around and in front of operands

// A window offset in the program storage, where tests lay out their operands.
inline constexpr std::uint16_t kScratch = kDataStart + 0x100;

// Magnitude words, most significant first (word 1 first).
using Words = std::vector<std::uint16_t>;

inline std::unique_ptr<Module> FreshModule(Build build = kStandardBuild) {
  return std::make_unique<Module>(build);
}

// Writes `count` guard words from `at` on.
inline void Fill(Window& w, std::uint16_t at, int count, std::uint16_t value = kGuard) {
  for (int i = 0; i < count; ++i) w.SetWord(Window::At(at, i), value);
}

// Places a number whose word 0 lies at `base`, with `guard` guard words on each side (the
// scratch word itself holds the guard pattern too).
inline Num Place(Window& w, std::uint16_t base, const Words& words, int guard = 4) {
  Fill(w, Window::At(base, -guard), guard + 1);
  for (std::size_t i = 0; i < words.size(); ++i) {
    w.SetNumWord(base, static_cast<int>(i) + 1, words[i]);
  }
  Fill(w, Window::At(base, static_cast<int>(words.size()) + 1), guard);
  return {base, static_cast<std::uint16_t>(words.size())};
}

inline Words Read(const Window& w, Num n) {
  Words out;
  for (int i = 1; i <= n.length; ++i) out.push_back(w.NumWord(n.offset, i));
  return out;
}

// GMP conversions.
inline Words ToWords(const mpz_t value) {
  Words out;
  const std::size_t count = (mpz_sizeinbase(value, 2) + 15) / 16;
  out.assign(count == 0 ? 1 : count, 0);
  std::size_t written = 0;
  mpz_export(out.data(), &written, 1, 2, 0, 0, value);
  if (written == 0) return {0};
  out.resize(written);
  return out;
}

inline void FromWords(mpz_t out, const Words& words) {
  mpz_import(out, words.size(), 1, 2, 0, 0, words.data());
}

class Mpz {
 public:
  Mpz() { mpz_init(v_); }
  explicit Mpz(const char* decimal) { mpz_init_set_str(v_, decimal, 10); }
  explicit Mpz(const Words& words) {
    mpz_init(v_);
    FromWords(v_, words);
  }
  Mpz(const Mpz& other) { mpz_init_set(v_, other.v_); }
  Mpz& operator=(const Mpz& other) {
    mpz_set(v_, other.v_);
    return *this;
  }
  ~Mpz() { mpz_clear(v_); }
  mpz_ptr get() { return v_; }
  mpz_srcptr get() const { return v_; }
  Words words() const { return ToWords(v_); }
  std::string str() const {
    char* text = mpz_get_str(nullptr, 10, v_);
    std::string out(text);
    void (*release)(void*, std::size_t);
    mp_get_memory_functions(nullptr, nullptr, &release);
    release(text, out.size() + 1);
    return out;
  }
  friend bool operator==(const Mpz& a, const Mpz& b) { return mpz_cmp(a.v_, b.v_) == 0; }

 private:
  mpz_t v_;
};

// Seeded randomness: ARITH_TEST_SEED fixes the seed, ARITH_TEST_MULTIPLIER scales the counts.
// Every seed taken is announced in one line on standard output, named after `what` (by default
// the running test), so that any run, a crashed one too, can be repeated.
inline std::uint64_t TestSeed(const std::string& what = {}) {
  const char* text = std::getenv("ARITH_TEST_SEED");
  const std::uint64_t seed = text ? std::strtoull(text, nullptr, 10) : std::random_device{}();
  std::string name = what;
  if (name.empty()) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    name = test ? std::string(test->test_suite_name()) + "." + test->name() : "random test";
  }
  std::printf("%s: seed %llu (set ARITH_TEST_SEED to repeat)\n", name.c_str(),
              static_cast<unsigned long long>(seed));
  std::fflush(stdout);
  return seed;
}
inline int Iterations(int base) {
  if (const char* text = std::getenv("ARITH_TEST_MULTIPLIER")) {
    return base * std::max(1, std::atoi(text));
  }
  return base;
}

// Random magnitude words of the given length in normal form, with a bias toward the patterns
// that reach rare paths (all-ones words, zero words, top bit set or clear).
inline Words RandomWords(std::mt19937_64& rng, int length) {
  Words out(static_cast<std::size_t>(length));
  const int style = static_cast<int>(rng() % 6);
  for (auto& word : out) {
    switch (style) {
      case 0:
        word = 0xFFFF;
        break;
      case 1:
        word = (rng() % 3 == 0) ? 0 : static_cast<std::uint16_t>(rng());
        break;
      case 2:
        word = (rng() % 2) ? 0xFFFF : 0;
        break;
      case 3:
        word = (rng() % 4 == 0) ? 0x8000 : static_cast<std::uint16_t>(rng());
        break;
      default:
        word = static_cast<std::uint16_t>(rng());
        break;
    }
  }
  while (out[0] == 0) out[0] = static_cast<std::uint16_t>(rng());
  if (rng() % 4 == 0) out[0] |= 0x8000;
  return out;
}

}  // namespace arith::testing
