// What the GMP forms of the programs share: the module's probable-prime trial with its generator
// of bases, the 16-bit word view of a number, and line output with the programs' line ends
// through stdio, as a GMP user writes it.
#pragma once

#include <gmpxx.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace gmpform {

[[noreturn]] inline void Fail(const char* what, const std::string& name, int error) {
  std::fprintf(stderr, "%s: %s: %s\n", what, name.c_str(), std::strerror(error));
  std::exit(1);
}

// The number of 16-bit words of n in normal form: zero is one word.
inline std::size_t Words16(const mpz_class& n) {
  return n == 0 ? 1 : (mpz_sizeinbase(n.get_mpz_t(), 2) + 15) / 16;
}

// The 16-bit words of n, most significant first; zero is the single word 0.
inline std::vector<std::uint16_t> WordsOf(const mpz_class& n) {
  std::vector<std::uint16_t> words(Words16(n), 0);
  std::size_t count = 0;
  mpz_export(words.data(), &count, 1, sizeof(std::uint16_t), 0, 0, n.get_mpz_t());
  return words;
}

// One probable-prime trial per call, as the module's PROB makes it: the generator
// S := S * 65539 mod 2^32 (a new S below 65536 gets the high word 0x7777) starts at 1223312233
// and advances on every trial, whatever the number; the base is n * S without its two lowest
// 16-bit words, or its top word alone when n * S has two words; a base of 0 or 1 becomes 2.
// Then the strong test: n - 1 = 2^t d (d odd), "P" when a^d = 1 or a^(d 2^i) = n - 1 (mod n)
// for some i < t.
class ProbablePrime {
 public:
  // True for "P", false for "C". n = 1 passes, n = 0 fails; even n are not asked for.
  bool Trial(const mpz_class& n) {
    state_ *= 65539u;
    if ((state_ >> 16) == 0) state_ |= 0x7777u << 16;
    if (n == 0) return false;
    if (n == 1) return true;
    product_ = n * state_;
    base_ = product_ >> (Words16(product_) >= 3 ? 32 : 16);
    if (base_ <= 1) base_ = 2;  // only a one-word base can be 0 or 1
    const mp_bitcnt_t t = mpz_scan1(n.get_mpz_t(), 1);
    exponent_ = n >> t;
    mpz_powm(x_.get_mpz_t(), base_.get_mpz_t(), exponent_.get_mpz_t(), n.get_mpz_t());
    if (x_ == 1) return true;
    minus_one_ = n - 1;
    for (mp_bitcnt_t j = 1;; ++j) {
      if (x_ == minus_one_) return true;
      if (j == t) return false;
      mpz_mul(x_.get_mpz_t(), x_.get_mpz_t(), x_.get_mpz_t());
      mpz_mod(x_.get_mpz_t(), x_.get_mpz_t(), n.get_mpz_t());
    }
  }

 private:
  std::uint32_t state_ = 1223312233u;
  mpz_class product_, base_, exponent_, x_, minus_one_;
};

// A text output through stdio with its default buffering (a file is block-buffered, and so is
// standard output unless it is a terminal), its lines ended with CR LF. Each line is put
// together first and handed to stdio whole, as the program's text files take it. A failed
// write is found at Close, as stdio reports it.
class LineSink {
 public:
  // Standard output.
  LineSink() : name_("standard output"), file_(stdout) {}
  // A file in the current folder, created or emptied.
  explicit LineSink(std::string name) : name_(std::move(name)) {
    file_ = std::fopen(name_.c_str(), "wb");
    if (file_ == nullptr) Fail("create", name_, errno);
  }
  LineSink(const LineSink&) = delete;
  LineSink& operator=(const LineSink&) = delete;
  ~LineSink() { Close(); }

  LineSink& Text(std::string_view text) {
    line_.append(text);
    return *this;
  }
  // An integer right-aligned in `width` characters (wider when it needs more).
  LineSink& Int(long long value, int width = 0) {
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
    const auto count = static_cast<int>(end - digits);
    if (width > count) line_.append(static_cast<std::size_t>(width - count), ' ');
    line_.append(digits, static_cast<std::size_t>(count));
    return *this;
  }
  LineSink& Num(const mpz_class& n) { return Text(n.get_str()); }
  void End() {
    line_.append("\r\n");
    std::fwrite(line_.data(), 1, line_.size(), file_);
    line_.clear();
  }
  // Writes out what stdio holds (and closes a file); a failed write ends the program.
  void Close() {
    if (file_ == nullptr) return;
    std::FILE* const file = file_;
    file_ = nullptr;
    bool written = std::fflush(file) == 0 && std::ferror(file) == 0;
    int error = errno;
    if (file != stdout && std::fclose(file) != 0 && written) {
      written = false;
      error = errno;
    }
    if (!written) Fail("write to", name_, error);
  }

 private:
  std::string name_;
  std::FILE* file_ = nullptr;
  std::string line_;
};

// The whole of a text file in the current folder.
inline std::string ReadFile(const std::string& name) {
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) Fail("open", name, errno);
  std::string text;
  char chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof(chunk), file)) > 0;) text.append(chunk, n);
  if (std::ferror(file)) Fail("read", name, errno);
  std::fclose(file);
  return text;
}

}  // namespace gmpform
