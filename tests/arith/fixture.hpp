// Test support for the arithmetic module, in one place for every test that drives it.
//
// * Numbers placed in a fresh module copy's window with guard words around them, and read back.
// * GMP as the oracle (tests/arith/mpz.hpp), seeded randomness and random operands.
// * The three builds as test parameters, and word-for-word comparison of a module's window with
//   the reference machine's copy.
// * Window snapshots with the list of words that changed, and far addresses in chosen
//   paragraphs.
// * RequestFixture: a module copy with a request record in its program storage, the one
//   fixture that sends requests through ArithCall. Bench (operand slots laid out like a
//   program's NumBuffers) and Program<W> (a program's static storage, and COND, CONB and PROB
//   filled exactly as the programs fill them) are built on it.
// * A forked child in which a request may end the process, and the two fatal texts.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iomanip>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "arith/arith.hpp"
#include "arith/client.hpp"
#include "tests/arith/mpz.hpp"
#include "tests/arith/reference/reference.hpp"
#include "tests/platform/child_process.hpp"

namespace arith::testing {

// The buffer length (NumBufferWords) of the standard and the repunit build, and of the wide one.
inline constexpr std::size_t kStandardWords = kStandardBuild.words;
inline constexpr std::size_t kWideWords = kWideBuild.words;

inline constexpr std::uint16_t kGuard = 0xA5C3;  // fill pattern around and in front of operands

// A window offset in the program storage, where tests lay out their operands.
inline constexpr std::uint16_t kScratch = kDataStart + 0x100;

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

// The number a request field designates, read out of the window.
inline Words ReadAt(const Module& module, FarAddress address, std::uint16_t length) {
  return Read(module.window(), {Resolve(address), length});
}

inline bool NormalForm(const Words& words) {
  return !words.empty() && (words[0] != 0 || words.size() == 1);
}

// --- Randomness -------------------------------------------------------------------------------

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

// A random generator from ARITH_TEST_SEED or a fresh seed, announced (as TestSeed does) under
// the name `what`.
struct SeededRandom {
  std::uint64_t seed;
  std::mt19937_64 rng;
  explicit SeededRandom(const char* what) : seed(TestSeed(what)), rng(seed) {}
  std::string Trace() const { return "ARITH_TEST_SEED=" + std::to_string(seed); }
};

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

// --- The builds, and the reference machine ----------------------------------------------------

struct NamedBuild {
  const char* name;
  Build build;
};
inline constexpr NamedBuild kBuilds[] = {
    {"Standard", kStandardBuild}, {"Wide", kWideBuild}, {"Repdemo", kRepdemoBuild}};

inline void PrintTo(const NamedBuild& build, std::ostream* out) { *out << build.name; }

inline std::string BuildName(const ::testing::TestParamInfo<NamedBuild>& info) {
  return info.param.name;
}

inline reference::Number ToRef(Num n) { return {n.offset, n.length}; }

inline std::string Show(Num n) {
  std::ostringstream out;
  out << "(offset 0x" << std::hex << n.offset << std::dec << ", length " << n.length << ")";
  return out.str();
}

// Every byte of the module's window against the reference machine's copy; names the first
// differing word.
inline ::testing::AssertionResult SameWindow(const Module& module, const reference::Machine& ref) {
  const unsigned char* mine = module.window().data();
  for (std::size_t i = 0; i < Window::kSize; ++i) {
    if (mine[i] != ref.bytes()[i]) {
      const auto word = static_cast<std::uint16_t>(i & ~std::size_t{1});
      std::ostringstream out;
      out << "windows differ at offset 0x" << std::hex << i << ": module word 0x"
          << module.window().Word(word) << ", reference word 0x" << ref.Word(word)
          << " (product area ends at 0x" << module.ProductEnd() << ", quotient area 0x"
          << module.QuotientArea() << "..0x" << module.QuotientEnd() << ")";
      return ::testing::AssertionFailure() << out.str();
    }
  }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult SameNum(Num got, reference::Number want) {
  if (got.offset == want.offset && got.length == want.length) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "module " << Show(got) << ", reference " << Show({want.offset, want.length});
}

// --- Far addresses and what a request changed -------------------------------------------------

// The far address that names window offset `window_offset` through paragraph
// `paragraph` (which must not lie above the offset's own paragraph).
inline FarAddress Through(std::uint16_t paragraph, std::uint16_t window_offset) {
  const auto displacement = static_cast<std::uint16_t>(16 * (paragraph - kWindowParagraph));
  return {static_cast<std::uint16_t>(window_offset - displacement), paragraph};
}

// A copy of all 65536 bytes of a window.
class Snapshot {
 public:
  explicit Snapshot(const Window& w) : bytes_(w.data(), w.data() + Window::kSize) {}

  std::uint16_t Word(std::uint16_t offset) const {
    return static_cast<std::uint16_t>(bytes_[offset] |
                                      bytes_[static_cast<std::uint16_t>(offset + 1)] << 8);
  }

  // Even offsets of the words that differ between this snapshot and the window now.
  std::vector<std::uint16_t> ChangedWords(const Window& w) const {
    std::vector<std::uint16_t> changed;
    for (std::size_t at = 0; at < Window::kSize; at += 2) {
      const auto offset = static_cast<std::uint16_t>(at);
      if (w.Word(offset) != Word(offset)) changed.push_back(offset);
    }
    return changed;
  }

 private:
  std::vector<unsigned char> bytes_;
};

// Word offsets changed outside `allowed` (a set of even offsets), as readable text; empty
// when every change lies inside.
inline std::string ChangesOutside(const std::vector<std::uint16_t>& changed,
                                  const std::set<std::uint16_t>& allowed) {
  std::ostringstream out;
  for (std::uint16_t offset : changed) {
    if (allowed.count(offset) == 0) out << std::hex << "0x" << offset << ' ';
  }
  return out.str();
}

// The words [from, to] (window offsets, inclusive, stepping by a word).
inline void AllowRange(std::set<std::uint16_t>& allowed, std::uint16_t from, std::uint16_t to) {
  for (std::uint16_t at = from;; at = static_cast<std::uint16_t>(at + 2)) {
    allowed.insert(at);
    if (at == to) break;
  }
}

// The words ArithCall itself may write on every call: the work area's scalar variables and
// the request record.
inline std::set<std::uint16_t> DispatcherWords(std::uint16_t request) {
  std::set<std::uint16_t> allowed;
  AllowRange(allowed, 0, scalar::kSize - 2);
  AllowRange(allowed, request, static_cast<std::uint16_t>(request + 14));
  return allowed;
}

// --- The request fixture ----------------------------------------------------------------------

// A fresh module copy with one request record in its program storage (at kDataStart, below
// the operands that tests lay out from kScratch on), sent through ArithCall as a program sends
// it.
class RequestFixture {
 public:
  explicit RequestFixture(Build build = kStandardBuild)
      : module_(FreshModule(build)), request_(&module_->Allocate<ArithRequest>()) {}
  RequestFixture(const RequestFixture&) = delete;
  RequestFixture& operator=(const RequestFixture&) = delete;

  Module& module() { return *module_; }
  const Module& module() const { return *module_; }
  Window& window() { return module_->window(); }
  ArithRequest& request() { return *request_; }
  // The far address of a byte of the window, as the program names it (its data paragraph).
  FarAddress Far(const void* p) const { return module_->Far(p); }
  FarAddress RequestAddress() const { return Far(request_); }
  std::uint16_t RequestOffset() const { return module_->OffsetOf(request_); }

  // Sends the record through ArithCall; returns the request reference (or PROB's verdict).
  std::uint32_t Call() { return module_->ArithCall(RequestAddress()); }
  // The record as read back through the reference ArithCall returned.
  ArithRequest& Record(std::uint32_t reference) {
    return module_->At<ArithRequest>(FarAddress::FromPacked(reference));
  }

 protected:
  struct RecordInStorage {};
  // For a fixture whose record is part of a larger block of program storage: no record is
  // allocated here, and the fixture names its own with UseRecord before the first call.
  RequestFixture(Build build, RecordInStorage) : module_(FreshModule(build)) {}
  void UseRecord(ArithRequest& request) { request_ = &request; }

 private:
  std::unique_ptr<Module> module_;
  ArithRequest* request_ = nullptr;
};

// A request fixture with operand slots in its program storage. Each slot is a NumBuffer of the
// build's W words with guard words on both sides; a number placed in a slot lies right-aligned
// in the buffer, word 0 at element W - 1 - n, every other word holding the guard pattern. The
// guards in front give even a number of W - 1 words its one word of growth.
class Bench : public RequestFixture {
 public:
  static constexpr int kSlotGuard = 8;

  explicit Bench(Build build) : RequestFixture(build), storage_(module().Allocate<Storage>()) {}

  int W() const { return module().words(); }

  // First word of slot `which` (0 to 2).
  std::uint16_t SlotStart(int which) const {
    return static_cast<std::uint16_t>(module().OffsetOf(storage_.words.data()) +
                                      2 * which * SlotWords());
  }
  int SlotWords() const { return module().words() + 2 * kSlotGuard; }

  // Fills slot `which` with guards and puts the number right-aligned in it.
  Num Put(int which, const Words& words) {
    const std::uint16_t start = SlotStart(which);
    Fill(window(), start, SlotWords());
    const int n = static_cast<int>(words.size());
    const std::uint16_t base = Window::At(start, kSlotGuard + W() - 1 - n);
    for (int i = 0; i < n; ++i)
      window().SetNumWord(base, i + 1, words[static_cast<std::size_t>(i)]);
    return {base, static_cast<std::uint16_t>(n)};
  }

  // The words of slot `which`, for before/after comparisons.
  std::vector<std::uint16_t> Slot(int which) const {
    std::vector<std::uint16_t> out;
    for (int i = 0; i < SlotWords(); ++i) {
      out.push_back(module().window().Word(Window::At(SlotStart(which), i)));
    }
    return out;
  }

  using RequestFixture::Call;
  // Fills the request through SetRequest, naming the operands as the program does (through its
  // data paragraph), and calls ArithCall. Returns the record as the returned reference names it.
  ArithRequest& Call(const char* name, Num op1, Num op2) {
    return CallAt(name, FarOf(op1.offset), FarOf(op2.offset), op1.length, op2.length);
  }
  ArithRequest& CallAt(const char* name, FarAddress op1, FarAddress op2, std::uint16_t length1,
                       std::uint16_t length2) {
    SetRequest(request(), op1, op2, length1, length2, MakeName(name));
    return Record(Call());
  }

 private:
  struct Storage {
    std::array<std::uint16_t, 3 * (kWideWords + 2 * kSlotGuard)> words;
  };
  Storage& storage_;
};

// The static storage of one test program, allocated in the window like a program's own.
template <std::size_t W>
struct ProgramStorage {
  ArithRequest request;
  std::array<std::uint16_t, 4> before_buffer;
  NumBuffer<W> buffer;  // COND's destination, exactly the module's length
  std::array<std::uint16_t, 4> after_buffer;
  // The operand of CONB and PROB, right-aligned; two words longer than W so that a W-word
  // value fits with its scratch word and one word of room in front.
  NumBuffer<W + 2> number;
  std::array<std::uint16_t, 4> after_number;
  std::array<std::uint8_t, 4096> text;
};

// A request fixture whose record is the first field of a program's static storage, with the
// requests COND, CONB and PROB filled through SetRequest as the programs fill them.
template <std::size_t W>
class Program : public RequestFixture {
 public:
  static constexpr std::size_t kWords = W;
  static constexpr std::size_t kNumberWords = W + 2;

  explicit Program(Build build)
      : RequestFixture(build, RecordInStorage{}),
        s_(module().template Allocate<ProgramStorage<W>>()) {
    if (build.words != W) throw std::logic_error("program buffer length differs from the build");
    UseRecord(s_.request);
  }

  ProgramStorage<W>& storage() { return s_; }

  // Copies `text` into the text field from its first byte on.
  void PutText(std::string_view text) {
    if (text.size() > s_.text.size()) throw std::length_error("text longer than the field");
    for (std::size_t i = 0; i < text.size(); ++i) s_.text[i] = static_cast<std::uint8_t>(text[i]);
  }
  std::string TextAt(std::uint16_t window_offset, std::size_t count) const {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      out +=
          static_cast<char>(module().window().Byte(static_cast<std::uint16_t>(window_offset + i)));
    }
    return out;
  }

  // COND of the text in the field into the buffer, whose elements are first all set to
  // `fill`. Returns the number as the request reference designates it.
  Num Cond(std::string_view text, std::uint16_t fill = kGuard) {
    PutText(text);
    s_.buffer.element.fill(fill);
    s_.before_buffer.fill(kGuard);
    s_.after_buffer.fill(kGuard);
    SetRequest(s_.request, Far(&s_.buffer.element[0]), Far(&s_.text[0]), 1, 1, MakeName("COND"));
    return ResultThroughReference(Call());
  }

  // Places `value` right-aligned in the number buffer, every other element and the words behind
  // it holding the guard pattern; returns its word 0's element index.
  std::size_t PlaceNumber(const Words& value) {
    s_.number.element.fill(kGuard);
    s_.after_number.fill(kGuard);
    const std::size_t first = kNumberWords - 1 - value.size();
    for (std::size_t i = 0; i < value.size(); ++i) s_.number.element[first + 1 + i] = value[i];
    return first;
  }
  FarAddress NumberAddress(std::size_t element) { return Far(&s_.number.element[element]); }

  // CONB of `value` (placed as by PlaceNumber) with the zero byte at text[end]. The text field
  // is left as it is. Returns the text as the request reference designates it.
  Num Conb(const Words& value, std::size_t end) {
    const std::size_t first = PlaceNumber(value);
    SetRequest(s_.request, Far(&s_.text[end]), NumberAddress(first), 0,
               static_cast<std::uint16_t>(value.size()), MakeName("CONB"));
    return ResultThroughReference(Call());
  }

  // PROB of `value` (placed as by PlaceNumber), with Operand2 naming the number again, as
  // the prime table generator and the factoring program pass it. Returns the verdict byte.
  char Prob(const Words& value) {
    const std::size_t first = PlaceNumber(value);
    return ProbInPlace(first, static_cast<std::uint16_t>(value.size()));
  }
  char ProbInPlace(std::size_t first, std::uint16_t length) {
    SetRequest(s_.request, NumberAddress(first), NumberAddress(first), length, 1, MakeName("PROB"));
    return static_cast<char>(Call() & 0xFF);
  }

  // Words 1..length of the number whose word 0 is element `first` of the number buffer.
  Words NumberWords(std::size_t first, std::size_t length) const {
    Words out;
    for (std::size_t i = 1; i <= length; ++i) out.push_back(s_.number.element[first + i]);
    return out;
  }

 private:
  Num ResultThroughReference(std::uint32_t reference) {
    const ArithRequest& result = Record(reference);
    return {Resolve(result.Operand1), result.Length1};
  }

  ProgramStorage<W>& s_;
};

using StandardProgram = Program<kStandardWords>;
using WideProgram = Program<kWideWords>;

// --- Fatal ends -------------------------------------------------------------------------------

using ChildOutcome = platform::testing::ChildResult;

// Marker the child prints through stdio, unflushed, before it runs the body: a fatal path
// that ends the process at once must not let it out.
inline constexpr char kBufferedMarker[] = "buffered by the program";

// Runs `body` in a forked child whose standard output is a pipe. The child ends with status 0
// when `body` returns.
inline ChildOutcome RunInChild(const std::function<void()>& body) {
  std::fflush(nullptr);  // the child starts with empty stdio buffers
  return platform::testing::RunChild(
      [&body] {
        std::printf("%s", kBufferedMarker);
        body();
        std::fflush(stdout);
      },
      platform::testing::ChildOptions());
}

// The two fatal texts, with their terminating zero byte.
inline std::string SizeMessage() {
  return std::string("Total module size excessive -- program aborting.") + '\0';
}
inline std::string NameMessage(const RoutineName& name) {
  return "Unrecognized routine name: " + std::string(name.data(), 4) + " -- program aborting." +
         '\0';
}

}  // namespace arith::testing
