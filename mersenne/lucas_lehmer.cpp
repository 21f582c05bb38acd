#include "mersenne/lucas_lehmer.hpp"

#include <cstring>
#include <stdexcept>
#include <string>

#include "arith/client.hpp"

namespace mersenne {
namespace {

using arith::ArithRequest;
using arith::FarAddress;

constexpr arith::RoutineName kAdde = arith::MakeName("ADDE");
constexpr arith::RoutineName kMult = arith::MakeName("MULT");
constexpr arith::RoutineName kProb = arith::MakeName("PROB");
constexpr arith::RoutineName kShif = arith::MakeName("SHIF");
constexpr arith::RoutineName kSubt = arith::MakeName("SUBT");

// The address `words` words after `address`, in the same paragraph.
FarAddress Plus(FarAddress address, int words) {
  // Offsets count bytes, two to a word.
  return {static_cast<std::uint16_t>(address.offset + 2 * words), address.paragraph};
}

// A piece of a record, read at its own width (arith::LoadField), widened for the halves.
template <class Piece>
std::uint64_t LoadPiece(const unsigned char* at) {
  return arith::LoadField<Piece>(at);
}

// to := from, all 16 bytes: read in the pieces its fields were stored in (the name whole, every
// other field in 2-byte words, as the program's stores and the module's write-back leave them)
// and written in two 8-byte stores. A 16-byte copy of a record just after a narrow store to it
// waits until that store has reached the cache; this copy takes each piece from its store.
// Against the 16-byte copies: lucas_lehmer_bench q = 61 1.26x, q = 521 1.12x (paired with GMP
// in each run: 5.8x -> 4.6x, 2.64x -> 2.35x); measured again once the module's kept shapes and
// small products had changed: LucasLehmer::Test at q = 61 1.05x, q = 521 1.03x (whole runs of
// the loop alone, paired).
void CopyRecord(ArithRequest& to, const ArithRequest& from) {
  const auto* const b = reinterpret_cast<const unsigned char*>(&from);
  const std::uint64_t low = LoadPiece<std::uint32_t>(b) | LoadPiece<std::uint16_t>(b + 4) << 32 |
                            LoadPiece<std::uint16_t>(b + 6) << 48;
  const std::uint64_t high =
      LoadPiece<std::uint16_t>(b + 8) | LoadPiece<std::uint16_t>(b + 10) << 16 |
      LoadPiece<std::uint16_t>(b + 12) << 32 | LoadPiece<std::uint16_t>(b + 14) << 48;
  auto* const out = reinterpret_cast<unsigned char*>(&to);
  std::memcpy(out, &low, 8);
  std::memcpy(out + 8, &high, 8);
}

}  // namespace

LucasLehmer::LucasLehmer(arith::Module& module)
    : module_(module), storage_(module.Allocate<Storage>()) {
  storage_.PowerOfTwo[0] = 1;
  for (std::size_t k = 1; k < storage_.PowerOfTwo.size(); ++k) {
    storage_.PowerOfTwo[k] = static_cast<std::uint16_t>(storage_.PowerOfTwo[k - 1] * 2);
  }
  work_request_ = module_.Far(&storage_.WorkRequest);
  reference_ = work_request_;
  buffer_at_ = module_.OffsetOf(&storage_.ResidueBuffer);
  powers_at_ = module_.OffsetOf(&storage_.PowerOfTwo);
  one_ = module_.Far(&storage_.One);
  two_ = module_.Far(&storage_.Two);
  storage_.Exponent[0] = 0;
  storage_.One = {0, 1};
  storage_.Two = {0, 2};
}

// Apart from Request, so that the request itself, made four or five times an iteration, is
// inline in its callers.
#if defined(__GNUC__)
[[gnu::noinline, gnu::cold]]
#endif
void LucasLehmer::NoteRequest(arith::RoutineName name) const {
  trace_->requests.push_back(name);
}

#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
inline ArithRequest&
LucasLehmer::Request(FarAddress operand1, FarAddress operand2, std::uint16_t length1,
                     std::uint16_t length2, arith::RoutineName name) {
  arith::SetRequest(storage_.WorkRequest, operand1, operand2, length1, length2, name);
  reference_ = arith::Call(module_, work_request_);
  if (trace_ != nullptr) NoteRequest(name);
  return module_.At<ArithRequest>(reference_);
}

bool LucasLehmer::ExponentIsPrime() {
  const FarAddress exponent = module_.Far(&storage_.Exponent);
  bool prime = true;
  // All three requests are made even after a failure, and a single verdict other than P is enough
  // to reject the exponent. They bypass Request, so a trace does not list them.
  for (int trial = 0; trial < 3; ++trial) {
    arith::SetRequest(storage_.WorkRequest, exponent, exponent, 1, 1, kProb);
    // The verdict is the low byte of the result; the reference stays as it was.
    const char verdict = arith::Verdict(module_, work_request_);
    if (verdict != 'P') prime = false;
  }
  return prime;
}

FarAddress LucasLehmer::FarAt(std::uint16_t offset, std::size_t index) {
  return arith::FarOf(static_cast<std::uint16_t>(offset + 2 * index));
}

FarAddress LucasLehmer::Element(std::size_t index) const { return FarAt(buffer_at_, index); }

std::uint16_t LucasLehmer::Word(const ArithRequest& number, int i) const {
  return module_.window().NumWord(arith::Resolve(number.Operand1), i);
}

Words LucasLehmer::Read(const ArithRequest& number) const {
  Words words;
  for (int i = 1; i <= number.Length1; ++i) words.push_back(Word(number, i));
  return words;
}

Words LucasLehmer::Residue() const { return Read(storage_.ResidueRecord); }

// Moves the start forward instead of moving words: 0, 0, 7 becomes the one word 7, with the
// address two words on. The last word stays even if it is 0, so the length never falls below 1.
void LucasLehmer::StripLeadingZeros(ArithRequest& number) const {
  while (number.Length1 > 1 && Word(number, 1) == 0) {
    number.Operand1 = Plus(number.Operand1, 1);
    --number.Length1;
  }
}

void LucasLehmer::Start() {
  storage_.ResidueBuffer[kLastElement - 1] = 0;
  storage_.ResidueBuffer[kLastElement] = 4;
  storage_.ResidueRecord.Operand1 = Element(kLastElement - 1);
  storage_.ResidueRecord.Length1 = 1;
}

void LucasLehmer::Note(Words StepTrace::*stage, const ArithRequest& number) const {
  if (trace_ != nullptr) trace_->*stage = Read(number);
}

LucasLehmer::Modulus LucasLehmer::ModulusFor(std::uint16_t q) const {
  const int qd = q / 16;
  const int qm = q % 16;
  return {qd, qm, kLastElement - static_cast<std::size_t>(qd),
          static_cast<std::uint16_t>(storage_.PowerOfTwo[static_cast<std::size_t>(qm)] - 1)};
}

std::uint16_t LucasLehmer::Square() {
  ArithRequest& residue = storage_.ResidueRecord;
  CopyRecord(residue,
             Request(residue.Operand1, residue.Operand1, residue.Length1, residue.Length1, kMult));
  Note(&StepTrace::square, residue);
  return residue.Length1;
}

std::uint16_t LucasLehmer::SubtractTwo(std::uint16_t square_length) {
  const ArithRequest& difference =
      Request(storage_.ResidueRecord.Operand1, two_, square_length, 1, kSubt);
  Note(&StepTrace::difference, difference);
  return difference.Length1;
}

bool LucasLehmer::LowPart(const Modulus& m, std::uint16_t square_length,
                          std::uint16_t difference_length) {
  auto& buffer = storage_.ResidueBuffer;
  ArithRequest& low = storage_.LowRecord;
  std::uint16_t n = static_cast<std::uint16_t>(m.qd + 1);
  std::size_t first = m.t - 1;
  if (difference_length < m.qd + 1) {
    n = difference_length;
    first = kLastElement - difference_length;
  }
  low.Operand1 = Element(first);
  low.Length1 = n;
  arith::PlaceRight(module_, buffer, Plus(storage_.ResidueRecord.Operand1, square_length - n), n);
  buffer[m.t - 1] = 0;
  if (square_length < m.qd) {  // N is already below 2^q
    CopyRecord(storage_.ResidueRecord, low);
    Note(&StepTrace::low, low);
    return false;
  }
  // N mod 2^q: clear bit q and everything above it.
  buffer[m.t] = static_cast<std::uint16_t>(buffer[m.t] & m.below_q);
  StripLeadingZeros(low);
  Note(&StepTrace::low, low);
  return true;
}

bool LucasLehmer::Fold(const Modulus& m, std::uint16_t square_length) {
  ArithRequest& residue = storage_.ResidueRecord;
  const ArithRequest& low = storage_.LowRecord;
  // N div 2^(16 qd), the top L - qd words of P's storage, shifted left by 16 - qm bits in place.
  // With L = qd there is nothing above the low part, and no request is made.
  const FarAddress remembered = residue.Operand1;
  bool has_high = square_length > m.qd + 1;
  if (square_length > m.qd) {
    const ArithRequest& shifted =
        Request(residue.Operand1, FarAt(powers_at_, static_cast<std::size_t>(16 - m.qm)),
                static_cast<std::uint16_t>(square_length - m.qd), 1, kShif);
    if (square_length == m.qd + 1 && shifted.Operand1 != remembered) has_high = true;
  }
  if (!has_high) {  // N is below 2^q
    CopyRecord(residue, low);
    return false;
  }
  // Dropping the shifted number's least significant word leaves the high part N div 2^q (the
  // record copied first, then its length shortened in both).
  ArithRequest& shifted = module_.At<ArithRequest>(reference_);
  CopyRecord(residue, shifted);
  --residue.Length1;
  shifted.Length1 = residue.Length1;
  Note(&StepTrace::high, residue);
  // low + high, below 2^(q + 1), in the residue buffer.
  CopyRecord(residue, Request(low.Operand1, residue.Operand1, low.Length1, residue.Length1, kAdde));
  Note(&StepTrace::sum, residue);
  return true;
}

void LucasLehmer::Carry(const Modulus& m) {
  auto& buffer = storage_.ResidueBuffer;
  ArithRequest& residue = storage_.ResidueRecord;
  if (buffer[m.t] <= m.below_q) return;
  buffer[m.t] = static_cast<std::uint16_t>(buffer[m.t] & m.below_q);
  CopyRecord(residue, Request(residue.Operand1, one_, residue.Length1, 1, kAdde));
  StripLeadingZeros(residue);
}

bool LucasLehmer::Step(std::uint16_t q, std::uint16_t i, IterationSink* sink, StepTrace* trace) {
  const ArithRequest& residue = storage_.ResidueRecord;
  // From 1 the next value is 1 - 2 = -1, and squaring -1 and subtracting 2 gives -1 again, so the
  // sequence can never reach 0 and M is not prime.
  if (residue.Length1 == 1 && Word(residue, 1) == 1) return false;
  trace_ = trace;
  const Modulus m = ModulusFor(q);
  const std::uint16_t square_length = Square();
  const std::uint16_t difference_length = SubtractTwo(square_length);
  if (sink != nullptr) sink->Iteration(i);
  // Fold runs only if the number may reach bit q, and Carry only if a high part was added.
  if (LowPart(m, square_length, difference_length) && Fold(m, square_length)) Carry(m);
  Note(&StepTrace::residue, residue);
  trace_ = nullptr;
  return true;
}

bool LucasLehmer::Decide(std::uint16_t q) {
  const int qd = q / 16;
  const std::uint16_t bit_q = storage_.PowerOfTwo[static_cast<std::size_t>(q % 16)];
  const ArithRequest& residue = storage_.ResidueRecord;
  if (residue.Length1 != qd + 1 || Word(residue, 1) != bit_q - 1) return false;
  // M + 1 = 2^q: the carry runs through every lower word only when they are all 0xFFFF.
  const ArithRequest& sum = Request(residue.Operand1, one_, residue.Length1, 1, kAdde);
  return Word(sum, 1) == bit_q;
}

bool LucasLehmer::Test(std::uint16_t q, IterationSink* sink) {
  // An odd q also keeps q % 16 at 1 or more, so the shift in Fold is at most 15 bits and bit_q - 1
  // is not 0.
  if (q % 2 == 0 || q < 3 || q > kLargestExponent) {
    throw std::invalid_argument("the exponent must be odd, from 3 to " +
                                std::to_string(kLargestExponent));
  }
  Start();
  // Counting from 3 to q makes q - 2 steps, one for q = 3: 4 gives 14, which folds to 6 + 1 = 7 =
  // M, so 7 is prime.
  for (std::uint16_t i = 3; i <= q; ++i) {
    if (!Step(q, i, sink)) return false;
  }
  return Decide(q);
}

}  // namespace mersenne
