// Fuzz target: the factoring program on a fuzzed input file. FACTOR_FUZZ_FILE 0: the input is
// "c:nsin.fil" and the prime list is a fixed short one; 1: the input is "c:primes.fil" and the
// input list is a fixed short one.
//
// Each input runs the program in a child process in a scratch folder, with a time limit. The
// child must end normally (or, for a fuzzed prime list, with the run-time error report); it
// must not die by a signal or end with a module message. The output file is read back against
// the input list: every comment line copied, every other line either reported as skipped or
// answered with well-formed lines whose arithmetic holds (factors multiply to the number, a
// square root squares to it). The screen's lines must all end with CR LF.
//
// In the libFuzzer build the child hands its coverage counters back to the parent through
// shared memory as it ends, so the fuzzer is guided by what the program did.
#include <fcntl.h>
#include <gmpxx.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "arith/arith.hpp"
#include "factor/driver.hpp"
#include "platform/runtime_error.hpp"
#include "tests/fuzz/seam.hpp"

#ifndef FACTOR_FUZZ_FILE
#define FACTOR_FUZZ_FILE 0
#endif

extern "C" {
// The coverage counters of the libFuzzer build; absent (null) elsewhere.
__attribute__((weak)) extern std::uint8_t __start___sancov_cntrs[];
__attribute__((weak)) extern std::uint8_t __stop___sancov_cntrs[];
}

namespace {

constexpr bool kFuzzedPrimes = FACTOR_FUZZ_FILE == 1;

// The fixed prime list: the primes below 300 (62 of them).
std::string FixedPrimes() {
  std::string text;
  for (int n = 2; n < 300; ++n) {
    bool prime = true;
    for (int d = 2; d * d <= n; ++d) prime = prime && n % d != 0;
    if (prime) text += std::to_string(n) + "\r\n";
  }
  return text;
}

// The fixed input list: a composite for the factoring stage, a prime, small factors, a square,
// and a comment.
constexpr char kFixedInput[] = "11663\n* comment\n1000003\n30\n1018081\n26430411216799\n";

[[noreturn]] void Fail(const std::string& what, const std::string& detail = {}) {
  std::fprintf(stderr, "factor fuzz (%s): %s\n%s", kFuzzedPrimes ? "c:primes.fil" : "c:nsin.fil",
               what.c_str(), detail.c_str());
  std::fflush(stderr);
  std::abort();
}

unsigned TimeLimit() {
  if (const char* text = std::getenv("FACTOR_FUZZ_TIME_LIMIT")) {
    return static_cast<unsigned>(std::max(1, std::atoi(text)));
  }
  return 10;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Coverage hand-over: the child copies its counters here as it ends; the parent takes them.
std::uint8_t* shared_counters = nullptr;
std::size_t counter_count = 0;

void HandOverCoverage() {
  if (shared_counters != nullptr)
    std::memcpy(shared_counters, __start___sancov_cntrs, counter_count);
}

void SetUpCoverage() {
  std::uint8_t* const start = __start___sancov_cntrs;
  std::uint8_t* const stop = __stop___sancov_cntrs;
  if (start == nullptr || stop <= start) return;
  counter_count = static_cast<std::size_t>(stop - start);
  void* memory =
      ::mmap(nullptr, counter_count, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  shared_counters = static_cast<std::uint8_t*>(memory);
  fuzz::SetExitHook(&HandOverCoverage);
}

struct Run {
  int status = -1;  // exit status, -1 when ended by a signal
  int signal = 0;
  bool timed_out = false;
  std::string screen, out, err;
};

Run RunProgram(const std::filesystem::path& folder) {
  if (shared_counters != nullptr) std::memset(shared_counters, 0, counter_count);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) Fail("fork failed");
  if (pid == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    const int screen = ::open("screen.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (screen < 0 || err < 0 || ::dup2(screen, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
    platform::SetProgramName("factor");
    const int status = factor::RunFactor(arith::StandardModule());
    ::_exit(status);  // through the seam, which hands over the coverage
  }
  Run run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(TimeLimit());
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      run.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  if (shared_counters != nullptr) {
    for (std::size_t i = 0; i < counter_count; ++i) {
      __start___sancov_cntrs[i] = std::max(__start___sancov_cntrs[i], shared_counters[i]);
    }
  }
  run.screen = ReadFile(folder / "screen.txt");
  run.out = ReadFile(folder / "outfile.fil");
  run.err = ReadFile(folder / "err.txt");
  return run;
}

// The lines of an input file as the program reads them: split at LF, a CR before it dropped.
std::vector<std::string> InputLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Output lines: every line must end with CR LF; an unfinished last line is returned as is and
// flagged.
std::vector<std::string> OutputLines(const std::string& text, bool& unfinished) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  unfinished = false;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      unfinished = true;
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// What the input format makes of a line that is not a comment.
struct Expected {
  enum Kind { kNothing, kSkip, kNumber } kind = kNothing;
  mpz_class value;
  std::size_t digits = 0;  // significant digits
};

Expected Classify(const std::string& line) {
  Expected e;
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  if (i == line.size()) return e;
  e.kind = Expected::kSkip;
  const auto code = [&](std::size_t at) { return static_cast<unsigned char>(line[at]); };
  if (line.size() >= 80 || code(i) < '0' || code(i) > '9') return e;
  std::string digits;
  for (; i < line.size(); ++i) {
    const unsigned char c = code(i);
    if (c == ',') continue;
    if (c < '0' || c >= 176) break;
    if (c > '9') return e;
    if (!digits.empty() || c != '0') digits += static_cast<char>(c);
  }
  if (digits.empty() || digits.size() > 49) return e;
  e.kind = Expected::kNumber;
  e.value = mpz_class(digits, 10);
  e.digits = digits.size();
  return e;
}

bool IsDecimal(const std::string& text, mpz_class& value) {
  if (text.empty() || text.size() > 60 || (text[0] == '0' && text.size() > 1)) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  value = mpz_class(text, 10);
  return true;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Reads the output file's lines against the input list. `complete`: the run ended normally, so
// every line must be answered; otherwise the output may stop after any whole answer.
void CheckOutput(const std::string& input, const Run& run, bool complete) {
  bool unfinished = false;
  const std::vector<std::string> out = OutputLines(run.out, unfinished);
  const std::string dump = "output file:\n" + run.out + "\nstandard error:\n" + run.err + "\n";
  if (unfinished) Fail("an output file line does not end with CR LF", dump);
  std::size_t at = 0;
  const auto next = [&](const std::string& what) -> const std::string& {
    if (at >= out.size()) {
      if (!complete) throw at;
      Fail("the output file ends where " + what + " should follow", dump);
    }
    return out[at++];
  };
  const std::vector<std::string> lines = InputLines(input);
  try {
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const std::string& line = lines[k];
      const std::string where = "line " + std::to_string(k + 1) + ": ";
      // A Ctrl-Z may end the file; what follows is not judged.
      if (line.find('\x1a') != std::string::npos) return;
      if (!line.empty() && line[0] == '*') {
        if (next("a comment") != line) Fail(where + "comment not copied", dump);
        continue;
      }
      const Expected e = Classify(line);
      if (e.kind == Expected::kNothing) continue;
      const std::string skipped = "Line " + std::to_string(k + 1) + " of c:nsin.fil skipped: ";
      if (e.kind == Expected::kSkip) {
        const std::string& got = next("a skip report");
        if (!StartsWith(got, skipped) || got.back() != '.') Fail(where + "no skip report", dump);
        continue;
      }
      mpz_class n = e.value;
      std::string echo = line + " ";
      for (;;) {
        const std::string& got = next("an answer");
        mpz_class a, b;
        if (StartsWith(got, echo + "small factors: ") &&
            IsDecimal(got.substr(echo.size() + 15), a)) {
          const std::string& reduced = next("the reduced number");
          if (!StartsWith(reduced, "New n to factor: ") || !IsDecimal(reduced.substr(17), b) ||
              a <= 1 || n % a != 0 || b != n / a) {
            Fail(where + "wrong small-factor lines", dump);
          }
          n = b;
          echo = b.get_str() + " ";
          continue;
        }
        if (got == echo + "is prime: cannot factor it.") {
          if (next("a blank line") != " ") Fail(where + "no blank line after the answer", dump);
        } else if (StartsWith(got, echo + " is square of ")) {
          const std::string tail = "--factoring halted.";
          const std::string root = got.substr(echo.size() + 14);
          if (root.size() < tail.size() ||
              root.compare(root.size() - tail.size(), tail.size(), tail) != 0 ||
              !IsDecimal(root.substr(0, root.size() - tail.size()), a) || a * a != n) {
            Fail(where + "wrong square answer", dump);
          }
          if (next("a blank line") != " ") Fail(where + "no blank line after the answer", dump);
        } else if (got == "Continued fraction cycled -- factoring failed for: " + echo ||
                   got == "Over 5m glitches -- giving up for: " + echo) {
        } else if (StartsWith(got, echo) && got.find('x', echo.size()) != std::string::npos) {
          const std::size_t x = got.find('x', echo.size());
          if (!IsDecimal(got.substr(echo.size(), x - echo.size()), a) ||
              !IsDecimal(got.substr(x + 1), b) || a <= 1 || b <= 1 || a * b != n) {
            Fail(where + "wrong factors", dump);
          }
          if (next("a blank line") != " ") Fail(where + "no blank line after the answer", dump);
        } else {
          Fail(where + "unexpected output line \"" + got + "\"", dump);
        }
        break;
      }
    }
  } catch (std::size_t) {
    return;  // an interrupted run stops after a whole line
  }
  if (at != out.size()) Fail("output lines beyond the answers", dump);
}

// Whether the run must end within the time limit: the fixed prime list factors every number of
// the input list quickly; a fuzzed prime list must start with the 25 primes below 100 (a short
// valid list can leave the expansion searching for a long time).
bool Bounded(const std::string& input, const std::string& primes) {
  if (kFuzzedPrimes) {
    const std::vector<std::string> lines = InputLines(primes);
    const std::string expected = FixedPrimes();
    const std::vector<std::string> first = InputLines(expected);
    if (lines.size() < 25) return false;
    for (std::size_t i = 0; i < 25; ++i) {
      if (lines[i] != first[i]) return false;
    }
    return true;
  }
  int numbers = 0;
  for (const std::string& line : InputLines(input)) {
    if (!line.empty() && line[0] == '*') continue;
    const Expected e = Classify(line);
    if (e.kind != Expected::kNumber) continue;
    if (e.digits > 20 || ++numbers > 40) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "factor-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp failed");
    // Removed when the process that made it ends normally (a fuzzing run); the replay program
    // runs each input in a child and removes the folder all of them were made in.
    static const std::string made = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    });
    SetUpCoverage();
    return std::filesystem::path(pattern);
  }();
  const std::string fuzzed(reinterpret_cast<const char*>(data), size);
  const std::string input = kFuzzedPrimes ? std::string(kFixedInput) : fuzzed;
  WriteFile(folder / "nsin.fil", input);
  WriteFile(folder / "primes.fil", kFuzzedPrimes ? fuzzed : FixedPrimes());
  std::filesystem::remove(folder / "outfile.fil");
  const Run run = RunProgram(folder);
  const std::string dump =
      "standard output:\n" + run.screen.substr(0, 2000) + "\nstandard error:\n" + run.err + "\n";
  if (run.timed_out) {
    if (Bounded(input, kFuzzedPrimes ? fuzzed : std::string()))
      Fail("no end within the time limit", dump);
    return 0;
  }
  if (run.signal != 0) Fail("ended by signal " + std::to_string(run.signal), dump);
  bool complete = true;
  if (run.status == platform::kRuntimeErrorStatus && kFuzzedPrimes) {
    // A prime list the program refuses: one report line, nothing else on standard error.
    if (!StartsWith(run.err, "factor: run-time error: ") || run.err.back() != '\n' ||
        run.err.find('\n') != run.err.size() - 1) {
      Fail("malformed run-time error report", dump);
    }
    complete = false;
  } else if (run.status != 0 || !run.err.empty()) {
    Fail("exit status " + std::to_string(run.status), dump);
  }
  bool unfinished = false;
  OutputLines(run.screen, unfinished);
  if (unfinished && complete) Fail("a screen line does not end with CR LF", dump);
  CheckOutput(input, run, complete);
  return 0;
}
