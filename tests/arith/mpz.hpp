// The tests' GMP integer: the oracle that module results and program output are checked
// against, with conversion to and from magnitude words (most significant first).
#pragma once

#include <gmp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace arith::testing {

// Magnitude words, most significant first (word 1 first).
using Words = std::vector<std::uint16_t>;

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

  // base ^ exponent.
  static Mpz Power(unsigned long base, unsigned long exponent) {
    Mpz out;
    mpz_ui_pow_ui(out.v_, base, exponent);
    return out;
  }
  friend Mpz operator-(const Mpz& a, unsigned long b) {
    Mpz out;
    mpz_sub_ui(out.v_, a.v_, b);
    return out;
  }
  friend Mpz operator*(const Mpz& a, const Mpz& b) {
    Mpz out;
    mpz_mul(out.v_, a.v_, b.v_);
    return out;
  }
  // The quotient, truncated toward zero.
  friend Mpz operator/(const Mpz& a, const Mpz& b) {
    Mpz out;
    mpz_tdiv_q(out.v_, a.v_, b.v_);
    return out;
  }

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

}  // namespace arith::testing
