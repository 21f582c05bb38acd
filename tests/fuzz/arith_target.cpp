// Fuzz target: ArithCall of one module build (ARITH_FUZZ_BUILD: 0 standard, 1 wide, 2 the
// repunit demonstration's), on a fresh module copy per input.
//
// Input: byte 0 gives the number of requests (low three bits, plus one); then that many 16-byte
// request records, as they are laid in the window at 0x2000 before each call; then patches of
// the program storage, each a 16-bit offset, a 16-bit length and that many bytes (offsets are
// taken into the program storage, 0x2000 to the window's end).
//
// Every request is first judged: a request record the dispatcher must refuse (an operand it
// cannot address, a name none of the eight) must end with exactly that fatal message and its
// status. A request that meets its routine's preconditions must give the value GMP gives, at
// the place the routine's contract names, and change no window byte outside the words that the
// routine may write. A request outside the preconditions may give any value, but only through
// a normal return or one of the two fatal messages. Any other outcome aborts with a report.
#include <gmpxx.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "arith/arith.hpp"
#include "tests/fuzz/seam.hpp"

#ifndef ARITH_FUZZ_BUILD
// Index into kBuilds, normally set on the compiler's command line; without it the standard build
// is fuzzed.
#define ARITH_FUZZ_BUILD 0
#endif

namespace {

using arith::FarAddress;
using arith::Module;
using arith::Window;

// The order is fixed by the meaning of ARITH_FUZZ_BUILD: an entry's position is the number that
// selects it.
constexpr arith::Build kBuilds[] = {arith::kStandardBuild, arith::kWideBuild, arith::kRepdemoBuild};
constexpr arith::Build kBuild = kBuilds[ARITH_FUZZ_BUILD];
constexpr int W = kBuild.words;
constexpr std::uint16_t P = arith::kWindowParagraph;

constexpr std::uint16_t kRequestAt = arith::kDataStart;     // where each request record is laid
// Starting 16 bytes past the request record keeps operands of judged requests from overlapping the
// record, which the dispatcher rewrites.
constexpr std::uint32_t kStorage = arith::kDataStart + 16;  // operands of valid requests from here
// Both messages are used with their closing zero byte, so sizeof gives the length written: 49
// bytes for this one and 53 for the next.
constexpr char kSizeText[] = "Total module size excessive -- program aborting.";
// The gap of six blanks starts at index 26. The routine name goes into indexes 27 to 30, which
// leaves one blank on either side.
constexpr char kNameText[] = "Unrecognized routine name:      -- program aborting.";
// The position of a name here is the case number in Judge's switch, so the two must be changed
// together.
constexpr const char* kNames[] = {"ADDE", "CONB", "COND", "DIVI", "MULT", "PROB", "SHIF", "SUBT"};

// A byte range [begin, end) of the window, end at most 65536.
struct Range {
  // 32-bit fields, so that an end of 65536 and sums past the window can be represented and then
  // rejected instead of wrapping to small offsets.
  std::uint32_t begin;
  std::uint32_t end;
};

bool InStorage(Range r) { return r.begin >= kStorage && r.begin <= r.end && r.end <= 65536; }
bool Disjoint(Range a, Range b) { return a.end <= b.begin || b.end <= a.begin; }

// The bytes of a number's words 0..n whose word 0 is at `offset`, with `front` words of growth
// room before it.
Range NumberRange(std::uint32_t offset, std::uint32_t n, std::uint32_t front = 0) {
  const std::uint32_t begin = offset >= 2 * front ? offset - 2 * front : 0x10000;
  // The end counts word 0 as well as the n value words. With offset 0x3000, n = 3 and front = 1
  // the range is 0x2FFE to 0x3008.
  return {begin, offset + 2 * (n + 1)};
}

// Being noreturn matters to the callers: several switch cases end in a call to this function with
// no break or return after it.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "arith fuzz (build W=%d%s): %s\n", W,
               kBuild.repdemo_dispatch ? ", repdemo" : "", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// Word 1 is the most significant, and word 0 is not part of the value. The words 1, 2 give 1 *
// 65536 + 2 = 65538.
mpz_class ReadNumber(const Window& w, std::uint16_t offset, int n) {
  mpz_class value = 0;
  for (int i = 1; i <= n; ++i) {
    value <<= 16;
    value += static_cast<unsigned long>(w.NumWord(offset, i));
  }
  return value;
}

// Words of the value in normal form (zero is one word).
int WordCount(const mpz_class& value) {
  // Bits rounded up to whole 16-bit words: 65535 has 16 bits and gives 31 / 16 = 1, while 65536
  // has 17 bits and gives 32 / 16 = 2.
  return value == 0 ? 1 : static_cast<int>((mpz_sizeinbase(value.get_mpz_t(), 2) + 15) / 16);
}

// The length is tested before word 1 is read. A single word may be zero, which is how the value
// zero is written; a longer number must not start with a zero word.
bool NormalForm(const Window& w, std::uint16_t offset, std::uint32_t n) {
  return n >= 1 && n <= 32767 && (n == 1 || w.NumWord(offset, 1) != 0);
}

// The work area's parts, for the write sets of the routines.
struct Layout {
  // Product, quotient, division and test parts are taken as adjacent, each starting where the
  // previous one ends. A change to the module's work area must be carried over here, or
  // CheckUnchanged will report legitimate writes.
  Range scalars, product, quotient, division, tests, generator, multiplier, ten;
  explicit Layout(const Module& m) {
    scalars = {0, m.ProductArea()};
    product = {m.ProductArea(), m.QuotientArea()};
    quotient = {m.QuotientArea(), m.QuotientArea() + 2u * W};
    division = {quotient.end, m.TestArea(0)};
    tests = {m.TestArea(0), m.WorkAreaSize()};
    // After the work area: the two messages with their zero bytes, the name table (56), then
    // the generator state, a two-word number, the multiplier (two words) and the one-word ten.
    // PROB writes the multiplier and COND the ten again before using them; CONB's divisions by
    // ten set the ten's word 0 to 0, as any DIVI of equal lengths does.
    const std::uint32_t state = m.WorkAreaSize() + sizeof kSizeText + sizeof kNameText + 56u;
    // A number occupies its value words plus word 0, hence 6 bytes for the two-word numbers and 4
    // for the ten. The state starts 49 + 53 + 56 = 158 bytes after the work area.
    generator = {state, state + 6};
    multiplier = {state + 6, state + 12};
    ten = {state + 12, state + 16};
  }
};

enum class Kind {
  kStrict,     // meets the preconditions: the value must be right
  kLoose,      // at a size limit: the right value, or the size message
  kWild,       // outside the preconditions: any value, only no crash, hang or garbage message
  kSizeFatal,  // must end with the size message
  kNameFatal,  // must end with the name message
};

// What one request must do.
struct Plan {
  // Starting as kWild lets the routine planners return the plan untouched as soon as a
  // precondition fails.
  Kind kind = Kind::kWild;
  std::vector<Range> writable;          // besides the request record
  // Runs after the call has overwritten operands, so the expected values are computed while
  // judging and captured by value. Captures of `this` serve the window, the converted offsets and
  // the expected record.
  std::function<std::string()> verify;  // after a normal return: "" or what is wrong
};

// Judges requests and runs them on one module. The window and the generator state carry over from
// one request to the next, so a later request can use what an earlier one left behind.
class Runner {
 public:
  // The window reference and the layout are taken from the module, so module_ must stay declared
  // before w_ and layout_.
  Runner() : module_(std::make_unique<Module>(kBuild)), w_(module_->window()), layout_(*module_) {}

  void Patch(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    while (at + 4 <= size) {
      // The remainder modulo 0xE000 maps a 16-bit offset into 0x2000 to 0xFFFF: an input offset of
      // 0xE005 becomes 5 and patches 0x2005.
      const std::uint32_t offset =
          kRequestAt + (static_cast<std::uint32_t>(data[at] | data[at + 1] << 8) % 0xE000u);
      std::size_t length = static_cast<std::size_t>(data[at + 2] | data[at + 3] << 8);
      at += 4;
      // A patch that claims more bytes than the input still holds is shortened, so a cut-off last
      // patch is applied as far as it goes.
      length = std::min(length, size - at);
      // Bytes that would fall past the window's end are dropped here, yet the position still moves
      // on by the full length, so the next patch header is read from the right place.
      for (std::size_t i = 0; i < length && offset + i < 0x10000; ++i) {
        w_.SetByte(static_cast<std::uint16_t>(offset + i), data[at + i]);
      }
      at += length;
    }
  }

  // Runs one request; false when the process would have ended there.
  bool Request(const std::uint8_t* record, int index) {
    std::memcpy(w_.data() + kRequestAt, record, 16);
    // The snapshot is taken after the record is laid down. It serves both as the request as sent,
    // for Field and Where, and as the reference for CheckUnchanged.
    std::memcpy(before_.data(), w_.data(), Window::kSize);
    index_ = index;
    // Must come before the call, because the planners read the operands from the live window. It
    // also sets o1_ and o2_, which ExpectedRecordBase needs on the next line.
    Plan plan = Judge();
    expected_record_ = ExpectedRecordBase();
    std::uint32_t result = 0;
    fuzz::ArmCapture();
    try {
      result = module_->ArithCall(FarAddress{0, arith::kDataParagraph});
    } catch (const fuzz::FatalEnd& end) {
      // CheckFatal disarms the capture itself, since the exception skips the call below. Returning
      // false stops the remaining requests.
      CheckFatal(plan, end.status);
      return false;
    }
    fuzz::DisarmCapture();
    // Holds for wild requests too: output belongs to a fatal end, so a call that returns must have
    // written nothing.
    if (!fuzz::CapturedWrites().empty()) Fail(Where() + "wrote to standard output and returned");
    switch (plan.kind) {
      case Kind::kSizeFatal:
      case Kind::kNameFatal:
        Fail(Where() + "returned where the request must end with a fatal message");
      case Kind::kWild:
        // Neither the value nor the written bytes are checked for a wild request; a quiet return
        // is enough.
        return true;
      case Kind::kStrict:
      case Kind::kLoose:
        break;
    }
    // Kept for the plan of PROB, whose verdict comes back in the low byte of the result.
    result_ = result;
    // The value check comes first, so a wrong result is reported as such before stray writes are
    // looked for.
    if (const std::string problem = plan.verify(); !problem.empty()) Fail(Where() + problem);
    CheckUnchanged(plan);
    return true;
  }

 private:
  std::string Where() const {
    char name[5] = {};
    // The name is taken from the snapshot, as the call may have changed the window. The fifth byte
    // stays zero to end the text.
    std::memcpy(name, before_.data() + kRequestAt, 4);
    for (char& c : name) {
      if (c != 0 && (c < 32 || c > 126)) c = '?';
    }
    return "request " + std::to_string(index_) + " (" + name + "): ";
  }

  // Little-endian word of the request as sent. The record holds the name at 0, Operand1's offset
  // and paragraph at 4 and 6, Operand2's at 8 and 10, and the two lengths at 12 and 14.
  std::uint16_t Field(int at) const {
    return static_cast<std::uint16_t>(before_[kRequestAt + at] | before_[kRequestAt + at + 1] << 8);
  }
  std::uint16_t Length1() const { return Field(12); }
  std::uint16_t Length2() const { return Field(14); }

  // The dispatcher's conversion of an operand field: the displacement, or false when the
  // process must end with the size message.
  bool Convert(int at, std::uint16_t& window_offset, std::uint16_t& displacement) const {
    const std::uint16_t offset = Field(at);
    const std::uint16_t paragraph = Field(at + 2);
    const auto difference = static_cast<std::uint16_t>(paragraph - P);
    // The paragraph must lie within 4096 paragraphs, or 64 KB, from the window's start. Paragraph
    // P + 16 with offset 5 gives displacement 256 and window offset 261.
    if (paragraph < P || difference >= 4096) return false;
    displacement = static_cast<std::uint16_t>(16 * difference);
    if (kBuild.repdemo_dispatch) {
      // Bit 12 is 0 after the range test above, so this refuses differences of 2048 and more. The
      // sum of offset and displacement is not tested in this build: offset 0xFFF0 with difference
      // 2 wraps to 0x0010, where the other builds expect the size message.
      if (((difference >> 11) & 1) != ((difference >> 12) & 1)) return false;
    } else if (offset + displacement > 0xFFFF) {
      return false;
    }
    window_offset = static_cast<std::uint16_t>(offset + displacement);
    return true;
  }

  // The record as the dispatcher leaves it before any write-back: both offsets converted.
  std::array<std::uint8_t, 16> ExpectedRecordBase() const {
    std::array<std::uint8_t, 16> record;
    std::memcpy(record.data(), before_.data() + kRequestAt, 16);
    const auto put = [&](int at, std::uint16_t v) {
      record[at] = static_cast<std::uint8_t>(v);
      record[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    put(4, o1_);
    put(8, o2_);
    return record;
  }

  void SetExpected(int at, std::uint16_t v) {
    expected_record_[at] = static_cast<std::uint8_t>(v);
    expected_record_[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  // In place: Operand1's offset := result offset - displacement 1, paragraph unchanged.
  void ExpectInPlace(std::uint16_t offset, std::uint16_t length) {
    SetExpected(4, static_cast<std::uint16_t>(offset - d1_));
    SetExpected(12, length);
  }
  // The paragraph becomes the window's own, whose displacement is 0, so the window offset is
  // stored as it is.
  void ExpectInModule(std::uint16_t offset, std::uint16_t length) {
    SetExpected(4, offset);
    SetExpected(6, P);
    SetExpected(12, length);
  }
  std::string CheckRecord() const {
    // Compares the whole record, so the name and the fields a routine must leave alone are checked
    // together with the written-back ones.
    if (std::memcmp(expected_record_.data(), w_.data() + kRequestAt, 16) != 0) {
      std::string text = "request record after the call:";
      for (int i = 0; i < 16; ++i) text += " " + std::to_string(w_.data()[kRequestAt + i]);
      text += "; expected:";
      for (int i = 0; i < 16; ++i) text += " " + std::to_string(expected_record_[i]);
      return text;
    }
    return {};
  }

  // The number at `offset` must be `value` in normal form, its last word at `last`.
  std::string CheckNumber(const char* what, std::uint16_t offset, std::uint16_t length,
                          const mpz_class& value, std::uint32_t last) const {
    const int n = WordCount(value);
    if (length != n) {
      return std::string(what) + " has length " + std::to_string(length) + ", expected " +
             std::to_string(n);
    }
    // Word n lies at offset + 2n. Results are right-aligned, so a two-word number whose last word
    // is at 0x3006 must have its word 0 at 0x3002.
    if (offset + 2u * length != last) return std::string(what) + " is not where it must end";
    if (ReadNumber(w_, offset, length) != value) {
      return std::string(what) + " is " + ReadNumber(w_, offset, length).get_str() + ", expected " +
             value.get_str();
    }
    return {};
  }

  Plan Judge() {
    Plan plan;
    std::uint16_t o1 = 0, o2 = 0;
    // Addresses are judged before the name, so a record with an unreachable operand and an unknown
    // name is expected to end with the size message.
    if (!Convert(4, o1, d1_) || !Convert(8, o2, d2_)) {
      plan.kind = Kind::kSizeFatal;
      return plan;
    }
    o1_ = o1;
    o2_ = o2;
    std::memcpy(name_, before_.data() + kRequestAt, 4);
    int routine = -1;
    for (int i = 0; i < 8; ++i) {
      if (std::memcmp(name_, kNames[i], 4) == 0) routine = i;
    }
    if (routine < 0) {
      plan.kind = Kind::kNameFatal;
      return plan;
    }
    switch (routine) {
      case 0:
        return Adde();
      case 1:
        return Conb();
      case 2:
        return Cond();
      case 3:
        return Divi();
      case 4:
        return Mult();
      case 5:
        return Prob();
      case 6:
        return Shif();
      default:
        return Subt();
    }
  }

  Plan Adde() {
    Plan plan;
    const std::uint16_t l1 = Length1(), l2 = Length2();
    if (!NormalForm(w_, o1_, l1) || !NormalForm(w_, o2_, l2)) return plan;
    // Room before Operand1 for the words by which Operand2 is longer, plus one for a carry.
    // Lengths 2 and 5 need 3 + 1 = 4 words.
    const std::uint32_t grow = (l2 > l1 ? l2 - l1 : 0) + 1u;
    const Range a = NumberRange(o1_, l1, grow), b = NumberRange(o2_, l2);
    // Adding a number to itself is accepted when both operands coincide exactly; a partial overlap
    // leaves the request wild.
    const bool same = o1_ == o2_ && l1 == l2;
    if (!InStorage(a) || !InStorage(b) || (!same && !Disjoint(a, b))) return plan;
    plan.kind = Kind::kStrict;
    plan.writable = {a, {o2_, o2_ + 2u}, layout_.scalars};
    const mpz_class sum = ReadNumber(w_, o1_, l1) + ReadNumber(w_, o2_, l2);
    // The sum keeps Operand1's last word and grows towards lower offsets. For 0xFFFF + 1 with
    // length 1, last is o1 + 2 and the two-word sum has its word 0 at o1 - 2.
    const std::uint32_t last = o1_ + 2u * l1;
    plan.verify = [this, sum, last] {
      const auto n = static_cast<std::uint16_t>(WordCount(sum));
      const auto at = static_cast<std::uint16_t>(last - 2u * n);
      ExpectInPlace(at, n);
      if (std::string p = CheckRecord(); !p.empty()) return p;
      if (w_.NumWord(at, 0) != 0) return std::string("the sum's word 0 is not 0");
      return CheckNumber("the sum", at, n, sum, last);
    };
    return plan;
  }

  Plan Subt() {
    Plan plan;
    const std::uint16_t l1 = Length1(), l2 = Length2();
    if (!NormalForm(w_, o1_, l1) || !NormalForm(w_, o2_, l2) || l2 > l1) return plan;
    const Range a = NumberRange(o1_, l1), b = NumberRange(o2_, l2);
    const bool same = o1_ == o2_ && l1 == l2;
    if (!InStorage(a) || !InStorage(b) || (!same && !Disjoint(a, b))) return plan;
    const mpz_class x = ReadNumber(w_, o1_, l1), y = ReadNumber(w_, o2_, l2);
    // A negative difference has no form here, so such a request stays wild. Equal operands are
    // accepted and give a one-word zero.
    if (x < y) return plan;
    plan.kind = Kind::kStrict;
    plan.writable = {a, {o2_, o2_ + 2u}, layout_.scalars};
    const mpz_class difference = x - y;
    const std::uint32_t last = o1_ + 2u * l1;
    plan.verify = [this, difference, last] {
      const auto n = static_cast<std::uint16_t>(WordCount(difference));
      // Leading zero words are dropped by moving the start up. For 0x10000 - 1 the length goes
      // from 2 to 1 and word 0 moves from o1 to o1 + 2.
      const auto at = static_cast<std::uint16_t>(last - 2u * n);
      ExpectInPlace(at, n);
      if (std::string p = CheckRecord(); !p.empty()) return p;
      if (w_.NumWord(at, 0) != 0) return std::string("the difference's word 0 is not 0");
      return CheckNumber("the difference", at, n, difference, last);
    };
    return plan;
  }

  Plan Shif() {
    Plan plan;
    const std::uint16_t l1 = Length1();
    if (!NormalForm(w_, o1_, l1)) return plan;
    // Operand2 is a bare word here, without a word 0, and its length field is not consulted.
    const Range a = NumberRange(o1_, l1, 1), m = {o2_, o2_ + 2u};
    if (!InStorage(a) || !InStorage(m) || !Disjoint(a, m)) return plan;
    const std::uint16_t multiplier = w_.Word(o2_);
    // Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, but 6 & 5 is 4.
    if (multiplier == 0 || (multiplier & (multiplier - 1)) != 0) return plan;
    plan.kind = Kind::kStrict;
    // The growth word is required but must stay unchanged. For 0x8000 * 2 the carry goes into the
    // old word 0 at o1, and the result's new word 0 is the untouched word at o1 - 2. For that
    // reason the check below makes no demand on word 0.
    plan.writable = {NumberRange(o1_, l1), layout_.scalars};
    const mpz_class product = ReadNumber(w_, o1_, l1) * static_cast<unsigned long>(multiplier);
    const std::uint32_t last = o1_ + 2u * l1;
    plan.verify = [this, product, last] {
      const auto n = static_cast<std::uint16_t>(WordCount(product));
      const auto at = static_cast<std::uint16_t>(last - 2u * n);
      ExpectInPlace(at, n);
      if (std::string p = CheckRecord(); !p.empty()) return p;
      return CheckNumber("the shifted number", at, n, product, last);
    };
    return plan;
  }

  Plan Mult() {
    Plan plan;
    std::uint16_t a = o1_, b = o2_, l1 = Length1(), l2 = Length2();
    if (kBuild.repdemo_dispatch) {
      // This build drops an operand's leading zero words first, in the request too.
      for (auto* op : {&a, &b}) {
        std::uint16_t& length = op == &a ? l1 : l2;
        if (length == 0 || length > 32767 || !InStorage(NumberRange(*op, length))) return plan;
        // One word is kept even if it is zero, so the value zero survives in normal form.
        while (length > 1 && w_.NumWord(*op, 1) == 0) {
          *op = static_cast<std::uint16_t>(*op + 2);
          --length;
        }
      }
    }
    if (!NormalForm(w_, a, l1) || !NormalForm(w_, b, l2)) return plan;
    if (!InStorage(NumberRange(a, l1)) || !InStorage(NumberRange(b, l2))) return plan;
    // Tested after the zero words are dropped, so in the repunit build an operand padded with
    // leading zeros counts with its shortened length.
    if (l1 + l2 > 2 * W - 1) {
      plan.kind = Kind::kSizeFatal;
      return plan;
    }
    plan.kind = Kind::kStrict;
    // The operands are not writable, and the product goes to the module's own area, so they may
    // overlap or be the same number.
    plan.writable = {layout_.scalars, layout_.product};
    const mpz_class product = ReadNumber(w_, a, l1) * ReadNumber(w_, b, l2);
    plan.verify = [this, product, b, l2] {
      const auto n = static_cast<std::uint16_t>(WordCount(product));
      const std::uint32_t last = module_->ProductEnd();
      const auto at = static_cast<std::uint16_t>(last - 2u * n);
      ExpectInModule(at, n);
      if (kBuild.repdemo_dispatch) {
        // Operand2 is written back as shortened, with its window offset and not one relative to
        // its paragraph.
        SetExpected(8, b);
        SetExpected(14, l2);
      }
      if (std::string p = CheckRecord(); !p.empty()) return p;
      if (w_.NumWord(at, 0) != 0) return std::string("the product's word 0 is not 0");
      return CheckNumber("the product", at, n, product, last);
    };
    return plan;
  }

  Plan Divi() {
    Plan plan;
    const std::uint16_t l1 = Length1(), l2 = Length2();
    if (!NormalForm(w_, o1_, l1) || !NormalForm(w_, o2_, l2)) return plan;
    // A divisor of two or more words requires one spare word before the dividend, and that word
    // then belongs to the writable range.
    const Range a = NumberRange(o1_, l1, l2 >= 2 ? 1 : 0), b = NumberRange(o2_, l2);
    if (!InStorage(a) || !InStorage(b) || !Disjoint(a, b)) return plan;
    const mpz_class x = ReadNumber(w_, o1_, l1), y = ReadNumber(w_, o2_, l2);
    const Range divide_areas[] = {layout_.scalars,
                                  layout_.quotient,
                                  layout_.division,
                                  {module_->ProductEnd(), module_->ProductEnd() + 2u}};
    plan.kind = Kind::kStrict;
    plan.writable.assign(std::begin(divide_areas), std::end(divide_areas));
    plan.writable.push_back({o2_, o2_ + 2u});
    // The remainder is left in the dividend's place, so Operand2 comes back with Operand1's
    // paragraph.
    const std::uint16_t p1 = Field(6);
    // A zero divisor is not fatal: both operands must come back pointing at one block of W words
    // of 0xFFFF that fills the quotient area. The dividend is not yet in the write set, so it must
    // keep its bytes.
    if (y == 0) {
      plan.verify = [this] {
        const auto block = static_cast<std::uint16_t>(module_->QuotientArea() - 2);
        ExpectInModule(block, W);
        SetExpected(8, block);
        SetExpected(10, P);
        SetExpected(14, W);
        if (std::string p = CheckRecord(); !p.empty()) return p;
        for (int i = 1; i <= W; ++i) {
          if (w_.NumWord(block, i) != 0xFFFF) return std::string("the all-ones block is not");
        }
        return std::string();
      };
      return plan;
    }
    plan.writable.push_back(a);
    // Normal form means that a zero dividend has length 1. Quotient and remainder then both name
    // the dividend itself, the first by window offset and the second relative to its own
    // paragraph.
    if (x == 0) {
      plan.verify = [this, p1] {
        ExpectInModule(o1_, 1);
        SetExpected(8, static_cast<std::uint16_t>(o1_ - d1_));
        SetExpected(10, p1);
        SetExpected(14, 1);
        return CheckRecord();
      };
      return plan;
    }
    // The quotient can have up to l1 - l2 + 1 words; lengths 5 and 2 allow 4. Above W - 2 the size
    // message is accepted as well as the right value. The arithmetic is in int, so a longer
    // divisor gives zero or less.
    if (l1 - l2 + 1 > W - 2) {
      plan.kind = Kind::kLoose;
      plan.writable.push_back(layout_.product);
    }
    const mpz_class q = x / y, r = x % y;
    const std::uint16_t o2 = o2_;
    const std::uint32_t last = o1_ + 2u * l1;
    plan.verify = [this, q, r, y, o2, l2, p1, last] {
      const auto nq = static_cast<std::uint16_t>(WordCount(q));
      const auto nr = static_cast<std::uint16_t>(WordCount(r));
      const std::uint32_t q_last = module_->QuotientEnd();
      const auto q_at = static_cast<std::uint16_t>(q_last - 2u * nq);
      // The remainder ends where the dividend ended. A one-word remainder of a three-word dividend
      // has its word 0 at o1 + 4.
      const auto r_at = static_cast<std::uint16_t>(last - 2u * nr);
      ExpectInModule(q_at, nq);
      SetExpected(8, static_cast<std::uint16_t>(r_at - d1_));
      SetExpected(10, p1);
      SetExpected(14, nr);
      if (std::string p = CheckRecord(); !p.empty()) return p;
      if (std::string p = CheckNumber("the quotient", q_at, nq, q, q_last); !p.empty()) return p;
      if (std::string p = CheckNumber("the remainder", r_at, nr, r, last); !p.empty()) return p;
      if (ReadNumber(w_, o2, l2) != y) return std::string("the divisor lost its value");
      return std::string();
    };
    return plan;
  }

  Plan Conb() {
    Plan plan;
    const std::uint16_t l2 = Length2();
    if (!NormalForm(w_, o2_, l2)) return plan;
    const Range number = NumberRange(o2_, l2);
    if (!InStorage(number)) return plan;
    mpz_class value = ReadNumber(w_, o2_, l2);
    const std::string digits = value.get_str();
    // Operand1 gives the place of the text's closing zero, and the digits lie before it. For 1234
    // at 0x3000 the text starts at 0x2FFC and the length returned is 5. Too little room before
    // offset 0 gives a begin of 0, which InStorage rejects.
    const Range text = {o1_ >= digits.size() ? o1_ - static_cast<std::uint32_t>(digits.size()) : 0u,
                        o1_ + 1u};
    if (!InStorage(text) || !Disjoint(text, number)) return plan;
    plan.kind = l2 <= W ? Kind::kStrict : Kind::kLoose;
    // The number being converted is itself writable; its value after the call is not checked.
    plan.writable = {text,
                     number,
                     layout_.scalars,
                     layout_.quotient,
                     layout_.division,
                     {layout_.ten.begin, layout_.ten.begin + 2u},
                     {module_->ProductEnd(), module_->ProductEnd() + 2u}};
    const std::uint16_t end = o1_;
    plan.verify = [this, digits, end] {
      const auto first = static_cast<std::uint16_t>(end - digits.size());
      ExpectInPlace(first, static_cast<std::uint16_t>(digits.size() + 1));
      if (std::string p = CheckRecord(); !p.empty()) return p;
      if (std::memcmp(w_.data() + first, digits.c_str(), digits.size() + 1) != 0) {
        return "the text is not " + digits;
      }
      return std::string();
    };
    return plan;
  }

  Plan Cond() {
    Plan plan;
    // Holds word 0 and at most W - 1 value words, which is the limit tested below.
    const Range buffer = {o1_, o1_ + 2u * W};
    std::uint32_t at = o2_;
    const auto byte = [&](std::uint32_t i) -> std::uint8_t {
      return i < 0x10000 ? w_.Byte(static_cast<std::uint16_t>(i)) : std::uint8_t{0};
    };
    while (at < 0x10000 && byte(at) == ' ') ++at;
    // A digit must follow the leading blanks; a comma or a sign in that place leaves the request
    // wild.
    if (at >= 0x10000 || byte(at) < '0' || byte(at) > '9') return plan;
    std::string digits(1, static_cast<char>(byte(at)));
    for (++at; at < 0x10000; ++at) {
      const std::uint8_t c = byte(at);
      if (c == ',') continue;
      // Bytes below '0' or from 176 up end the number, and those between '9' and 176 make the
      // request wild. The text "  1,234 " is read as 1234.
      if (c < '0' || c >= 176) break;
      if (c > '9') return plan;
      digits += static_cast<char>(c);
    }
    // The ending byte is part of the text. If the digits run to the window's end, the range ends
    // at 65537 and InStorage rejects it.
    const Range text = {o2_, at + 1};
    if (!InStorage(buffer) || !InStorage(text) || !Disjoint(buffer, text)) return plan;
    const mpz_class value(digits, 10);
    const int n = WordCount(value);
    if (n > W - 1) {
      plan.kind = Kind::kSizeFatal;
      return plan;
    }
    plan.kind = Kind::kStrict;
    // Right-aligned in the buffer: with n = 1, word 0 is at o1 + 2 * (W - 2) and word 1 is the
    // buffer's last word. Buffer bytes before word 0 are left out of the write set and must not
    // change.
    const auto number_at = static_cast<std::uint16_t>(o1_ + 2 * (W - 1 - n));
    plan.writable = {{number_at, buffer.end}, layout_.scalars,  layout_.product,
                     layout_.quotient,        layout_.division, layout_.ten};
    plan.verify = [this, value, n, number_at, buffer] {
      ExpectInPlace(number_at, static_cast<std::uint16_t>(n));
      if (std::string p = CheckRecord(); !p.empty()) return p;
      if (w_.NumWord(number_at, 0) != 0) return std::string("the number's word 0 is not 0");
      return CheckNumber("the number", number_at, static_cast<std::uint16_t>(n), value,
                         buffer.end - 2);
    };
    return plan;
  }

  Plan Prob() {
    Plan plan;
    const std::uint16_t l1 = Length1();
    if (!NormalForm(w_, o1_, l1)) return plan;
    const Range number = NumberRange(o1_, l1);
    if (!InStorage(number)) return plan;
    const mpz_class n = ReadNumber(w_, o1_, l1);
    // The trial is modelled for odd numbers of at most W - 1 words; zero and even numbers stay
    // wild.
    if (n == 0 || mpz_even_p(n.get_mpz_t()) || l1 > W - 1) return plan;
    plan.kind = l1 <= W - 2 ? Kind::kStrict : Kind::kLoose;
    plan.writable = {number, {0, module_->WorkAreaSize()}, layout_.generator, layout_.multiplier};
    // The generator's next state, the base it gives and one strong probable-prime trial.
    std::uint32_t s = module_->GeneratorState() * 65539u;
    // A state below 65536 gets 0x7777 as its high word, so the state has two significant words.
    if (s < 65536) s |= 0x7777u << 16;
    const mpz_class product = n * static_cast<unsigned long>(s);
    const int product_words = WordCount(product);
    // The base is the product without its low two words, or without its low word if it has just
    // two. For n = 101 and s = 0x80000000 the product has three words and the base is 50.
    mpz_class base = product_words >= 3 ? mpz_class(product >> 32) : mpz_class(product >> 16);
    if (base <= 1) base = 2;
    char verdict = 'C';
    if (n == 1) {
      verdict = 'P';
    } else {
      const mpz_class minus_one = n - 1;
      // Splits n - 1 into d * 2^t with d odd: n = 13 gives 12 = 3 * 4, so t = 2 and d = 3.
      const auto t = mpz_scan1(minus_one.get_mpz_t(), 0);
      const mpz_class d = minus_one >> t;
      mpz_class x;
      mpz_powm(x.get_mpz_t(), base.get_mpz_t(), d.get_mpz_t(), n.get_mpz_t());
      if (x == 1) verdict = 'P';
      // Looks for n - 1 among x and its next t - 1 squares. For n = 13 and base 2, x is 8 and then
      // 64 % 13 = 12, so the verdict is P. For n = 9 and base 2 the values 2, 4 and 7 give C.
      for (unsigned long i = 0; i < t && verdict == 'C'; ++i) {
        if (x == minus_one) verdict = 'P';
        x = x * x % n;
      }
    }
    plan.verify = [this, n, l1, verdict, s] {
      if (static_cast<char>(result_ & 0xFF) != verdict) {
        return std::string("verdict ") + static_cast<char>(result_ & 0xFF) + ", expected " +
               verdict;
      }
      // PROB writes no result into the record, so apart from the two converted offsets it must be
      // unchanged.
      if (std::string p = CheckRecord(); !p.empty()) return p;
      if (ReadNumber(w_, o1_, l1) != n || w_.NumWord(o1_, 0) != 0) {
        return std::string("the number did not keep its value with word 0 cleared");
      }
      // The state must match the one computed before the call, so drawing a second base within one
      // request would be reported.
      if (module_->GeneratorState() != s) return std::string("the generator did not advance");
      return std::string();
    };
    return plan;
  }

  void CheckFatal(const Plan& plan, int status) {
    fuzz::DisarmCapture();
    const auto& writes = fuzz::CapturedWrites();
    if (writes.size() != 1) {
      Fail(Where() + "fatal end after " + std::to_string(writes.size()) + " writes");
    }
    // The explicit size keeps the closing zero byte in the string, since it is part of what is
    // written.
    const std::string size_message(kSizeText, sizeof kSizeText);
    std::string name_message(kNameText, sizeof kNameText);
    std::memcpy(name_message.data() + 27, name_, 4);
    const std::string& written = writes[0];
    // The status is the number of bytes written.
    const bool is_size = written == size_message && status == static_cast<int>(size_message.size());
    // The status must agree with the text: 49 for the size message and 53 for the name message.
    const bool is_name = written == name_message && status == static_cast<int>(name_message.size());
    std::string shown;
    for (char c : written) shown += (c >= 32 && c < 127) ? c : '.';
    const std::string seen = "fatal end with status " + std::to_string(status) + " and \"" + shown +
                             "\" (" + std::to_string(written.size()) + " bytes)";
    switch (plan.kind) {
      case Kind::kSizeFatal:
        if (!is_size) Fail(Where() + seen + ", expected the size message");
        return;
      case Kind::kNameFatal:
        if (!is_name) Fail(Where() + seen + ", expected the name message");
        return;
      case Kind::kLoose:
        // The value itself is checked by verify when the call returns; on a fatal end the size
        // message is the one acceptable outcome.
        if (!is_size) Fail(Where() + seen + ", expected the value or the size message");
        return;
      case Kind::kStrict:
        Fail(Where() + seen + " on a request that meets its preconditions");
      case Kind::kWild:
        if (!is_size && !is_name) Fail(Where() + seen + ", which is neither message");
        return;
    }
  }

  // Compares the states before and after the call, so a byte that is written and then restored, or
  // rewritten with the same value, passes.
  void CheckUnchanged(const Plan& plan) const {
    for (std::uint32_t i = 0; i < Window::kSize; ++i) {
      if (w_.Byte(static_cast<std::uint16_t>(i)) == before_[i]) continue;
      // The request record is left out because CheckRecord compares it exactly.
      if (i >= kRequestAt && i < kRequestAt + 16u) continue;
      bool allowed = false;
      for (const Range& r : plan.writable) allowed = allowed || (i >= r.begin && i < r.end);
      if (!allowed) {
        Fail(Where() + "changed window byte " + std::to_string(i) + " (from " +
             std::to_string(before_[i]) + " to " +
             std::to_string(w_.Byte(static_cast<std::uint16_t>(i))) +
             "), outside what the routine may write");
      }
    }
  }

  std::unique_ptr<Module> module_;
  Window& w_;
  Layout layout_;
  std::array<std::uint8_t, Window::kSize> before_{};
  std::array<std::uint8_t, 16> expected_record_{};
  char name_[4] = {};
  // Window offsets and displacements of the two operands, set by Judge for the current request.
  // The verify functions read them after the call, so they must not change in between.
  std::uint16_t o1_ = 0, o2_ = 0, d1_ = 0, d2_ = 0;
  std::uint32_t result_ = 0;
  int index_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 17) return 0;
  // Limited to the complete records present. With a first byte of 7 and 40 bytes of input, 8 are
  // asked for but 39 / 16 = 2 are run, and the patches start at byte 33.
  const std::size_t count = std::min<std::size_t>((data[0] & 7u) + 1, (size - 1) / 16);
  // Allocated on the heap because the runner contains a full copy of the window.
  auto runner = std::make_unique<Runner>();
  // The patches come last in the input but are applied before the first request, so that the
  // operands are in place when it is judged.
  runner->Patch(data + 1 + 16 * count, size - 1 - 16 * count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!runner->Request(data + 1 + 16 * i, static_cast<int>(i))) break;
  }
  return 0;
}
