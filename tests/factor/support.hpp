// Test support for the factoring program: whole-program runs in scratch folders (through the
// shared child-process runner), the reference prime list and numbers placed in a module copy.
#pragma once

#include <gmp.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "factor/helpers.hpp"
#include "tests/arith/fixture.hpp"
#include "tests/platform/child_process.hpp"

namespace factor::testing {

using arith::testing::Mpz;
using arith::testing::Words;

using platform::testing::ReadFile;
using platform::testing::ScratchDir;
using platform::testing::WriteFile;

// Lines joined with CR LF, each line ended.
inline std::string CrLf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

// A number right-aligned in `width` characters.
inline std::string Width(unsigned long long value, int width) {
  std::string text = std::to_string(value);
  if (static_cast<int>(text.size()) < width) text.insert(0, width - text.size(), ' ');
  return text;
}

// The primes below `limit`, in increasing order, by trial division.
inline std::vector<unsigned> PrimesBelow(unsigned limit) {
  std::vector<unsigned> primes;
  for (unsigned n = 2; n < limit; ++n) {
    bool prime = true;
    for (unsigned d = 2; d * d <= n; ++d) prime = prime && n % d != 0;
    if (prime) primes.push_back(n);
  }
  return primes;
}

inline std::string PrimeList(const std::vector<unsigned>& primes) {
  std::string out;
  for (unsigned p : primes) out += std::to_string(p) + "\r\n";
  return out;
}

// A list of `count` products of two random primes (fixed `seed`), each prime of `digits` to
// `digits` + `spread` - 1 digits, one per line.
inline std::string SemiprimeList(unsigned long seed, int count, unsigned long digits,
                                 unsigned long spread) {
  gmp_randstate_t state;
  gmp_randinit_default(state);
  gmp_randseed_ui(state, seed);
  mpz_t p, q, low;
  mpz_inits(p, q, low, nullptr);
  std::string list;
  for (int i = 0; i < count; ++i) {
    for (mpz_t* factor : {&p, &q}) {
      mpz_ui_pow_ui(low, 10, digits - 1 + gmp_urandomm_ui(state, spread));
      mpz_urandomm(*factor, state, low);
      mpz_add(*factor, *factor, low);
      mpz_nextprime(*factor, *factor);
    }
    mpz_mul(p, p, q);
    std::string digits_of(mpz_sizeinbase(p, 10) + 2, '\0');
    mpz_get_str(digits_of.data(), 10, p);
    list += digits_of.c_str();
    list += "\r\n";
  }
  mpz_clears(p, q, low, nullptr);
  gmp_randclear(state);
  return list;
}

struct ProgramRun {
  int status = -1;
  std::string screen;
  std::string errors;
  std::string out;  // "c:outfile.fil", empty when it was not created
  bool out_exists = false;
};

// Runs the built program in `folder` with the given arguments, its screen and its errors
// captured.
inline ProgramRun RunProgramIn(const std::filesystem::path& folder,
                               const std::vector<std::string>& arguments = {}) {
  ProgramRun run;
  const platform::testing::ChildResult result = platform::testing::RunProgram(
      FACTOR_PROGRAM, platform::testing::ChildOptions(folder), arguments);
  run.status = result.exit_status;
  run.screen = result.out;
  run.errors = result.err;
  const std::filesystem::path out = folder / "outfile.fil";
  run.out_exists = std::filesystem::exists(std::filesystem::symlink_status(out));
  // Only a real file is read back: the output may be a link to a device such as /dev/full.
  if (std::filesystem::is_regular_file(out)) run.out = ReadFile(out);
  return run;
}

// Runs the built program in a fresh folder holding the given files (name -> bytes); the folder
// is removed afterwards.
inline ProgramRun RunProgram(const std::map<std::string, std::string>& files,
                             const std::vector<std::string>& arguments = {}) {
  const ScratchDir folder;
  for (const auto& [name, bytes] : files) WriteFile(folder / name, bytes);
  return RunProgramIn(folder.path(), arguments);
}

// A module copy with numbers loaded into buffers of its window.
class ModuleTest : public ::testing::Test {
 protected:
  ModuleTest() : module_(arith::testing::FreshModule()), calc_(*module_) {}

  Buffer& NewBuffer() { return module_->Allocate<Buffer>(); }

  NumRef Load(Buffer& buffer, const Words& words) {
    const std::size_t n = words.size();
    buffer[kWords - 1 - n] = 0;
    for (std::size_t i = 0; i < n; ++i) buffer[kWords - n + i] = words[i];
    return {module_->Far(&buffer.element[kWords - 1 - n]), static_cast<std::uint16_t>(n)};
  }
  NumRef Load(Buffer& buffer, const Mpz& value) { return Load(buffer, value.words()); }

  Words Read(NumRef n) const {
    Words out;
    for (int i = 1; i <= n.length; ++i) out.push_back(calc_.Word(n, i));
    return out;
  }
  Mpz Value(NumRef n) const { return Mpz(Read(n)); }

  std::unique_ptr<arith::Module> module_;
  Calc calc_;
};

}  // namespace factor::testing
