// Test support for the factoring program: scratch folders, files written and read byte for
// byte, whole-program runs, the reference prime list and numbers placed in a module copy.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// A fresh, empty folder per call.
inline std::string ScratchFolder() {
  std::string pattern = ::testing::TempDir() + "factor_XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  if (::mkdtemp(path.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  return std::string(path.data());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline bool FileExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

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

struct ProgramRun {
  int status = -1;
  std::string screen;
  std::string errors;
  std::string out;  // "c:outfile.fil", empty when it was not created
  bool out_exists = false;
  std::string folder;
};

// Runs the built program in `folder`, its screen and its errors captured.
inline ProgramRun RunProgramIn(const std::string& folder) {
  ProgramRun run;
  run.folder = folder;
  const platform::testing::ChildResult result =
      platform::testing::RunProgram(FACTOR_PROGRAM, platform::testing::ChildOptions(folder));
  run.status = result.exit_status;
  run.screen = result.out;
  run.errors = result.err;
  run.out_exists = FileExists(folder + "/outfile.fil");
  // Only a real file is read back: the output may be a link to a device such as /dev/full.
  if (std::filesystem::is_regular_file(folder + "/outfile.fil")) {
    run.out = ReadFile(folder + "/outfile.fil");
  }
  return run;
}

// Runs the built program in a fresh folder holding the given files (name -> bytes).
inline ProgramRun RunProgram(const std::map<std::string, std::string>& files) {
  const std::string folder = ScratchFolder();
  for (const auto& [name, bytes] : files) WriteFile(folder + "/" + name, bytes);
  return RunProgramIn(folder);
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
