// The Lucas-Lehmer test of M = 2^q - 1 through the wide module, with the reduction modulo M
// done without division: the bits from position q upward are folded back onto the low bits
// (2^q = 1 modulo M), using one SHIF, a masking by PowerOfTwo and one or two ADDE per
// iteration.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "arith/arith.hpp"

namespace mersenne {

// The residue buffer's length: the wide module's NumBufferWords.
inline constexpr std::size_t kBufferWords = 630;
inline constexpr std::size_t kLastElement = kBufferWords - 1;
// The largest exponent whose residue and low part fit the residue buffer (q div 16 at most
// kBufferWords - 2) and whose square fits the wide module's product area.
inline constexpr std::uint16_t kLargestExponent = 16 * (kBufferWords - 2) + 15;

// The program's storage that the module reads and writes, in one record in the window.
struct Storage {
  std::array<std::uint16_t, 16> PowerOfTwo;  // element k = 2^k
  std::array<std::uint16_t, 2> Exponent;     // one-word BigNum: word 0, then q itself
  std::array<std::uint16_t, 2> One;          // one-word BigNum 1
  std::array<std::uint16_t, 2> Two;          // one-word BigNum 2
  arith::NumBuffer<kBufferWords> ResidueBuffer;
  arith::ArithRequest WorkRequest;  // every request is filled here and passed to ArithCall
  // Descriptors of a BigNum (Operand1 = word 0, Length1 = length), never passed to ArithCall:
  // the current residue (inside an iteration, the square) and the low part of the fold.
  arith::ArithRequest ResidueRecord;
  arith::ArithRequest LowRecord;
};

// Told the iteration counter once per iteration, after the square minus 2 is formed.
class IterationSink {
 public:
  virtual void Iteration(std::uint16_t i) = 0;

 protected:
  ~IterationSink() = default;
};

using Words = std::vector<std::uint16_t>;

// What one iteration did, for tests to examine: the routines requested, in order, and the numbers
// (magnitude words, most significant first) at each stage. `high` is empty when the square
// minus 2 had no bits from position q upward.
struct StepTrace {
  std::vector<arith::RoutineName> requests;
  Words square, difference, low, high, sum, residue;
};

class LucasLehmer {
 public:
  // Allocates the storage in the module's window, builds PowerOfTwo by doubling from 1, points
  // the request reference at WorkRequest and stores the constants 1 and 2.
  explicit LucasLehmer(arith::Module& module);
  LucasLehmer(const LucasLehmer&) = delete;
  LucasLehmer& operator=(const LucasLehmer&) = delete;

  // The exponent variable: the magnitude word of Exponent.
  std::uint16_t& exponent() { return storage_.Exponent[1]; }

  // Three PROB requests on Exponent, all three made; true only when every verdict is 'P'.
  bool ExponentIsPrime();

  // The whole test: true exactly when 2^q - 1 is prime. Reports each iteration to `sink`
  // (when given). Requires q odd, 3 <= q <= kLargestExponent; other values throw
  // std::invalid_argument.
  bool Test(std::uint16_t q, IterationSink* sink = nullptr);

  // The pieces of Test, in order. Start stores the residue 4. Step performs iteration i
  // (3..q): the square minus 2, reduced modulo M into the residue buffer; it returns false,
  // computing nothing, when the residue is 1 (whose square is below the 2 to subtract; the
  // test then stops with "not prime", which is what the recurrence gives from 1 onward).
  // Decide is the final verdict on the residue.
  void Start();
  bool Step(std::uint16_t q, std::uint16_t i, IterationSink* sink = nullptr,
            StepTrace* trace = nullptr);
  bool Decide(std::uint16_t q);

  // The residue's magnitude words, most significant first.
  Words Residue() const;

  Storage& storage() { return storage_; }
  arith::Module& module() { return module_; }

 private:
  // Fills WorkRequest, calls ArithCall, keeps the returned reference and returns the record
  // it designates (WorkRequest itself).
  arith::ArithRequest& Request(arith::FarAddress operand1, arith::FarAddress operand2,
                               std::uint16_t length1, std::uint16_t length2,
                               arith::RoutineName name);
  // trace_->requests gains `name` (a trace is kept).
  void NoteRequest(arith::RoutineName name) const;
  arith::FarAddress Element(std::size_t index) const;
  // The far address of a word of the program's storage, by its window offset.
  static arith::FarAddress FarAt(std::uint16_t offset, std::size_t index);
  std::uint16_t Word(const arith::ArithRequest& number, int i) const;
  Words Read(const arith::ArithRequest& number) const;
  // Drops leading zero words from the number a descriptor designates, down to one word.
  void StripLeadingZeros(arith::ArithRequest& number) const;

  // The stages of Step, in order. Each reads and writes ResidueRecord (the number the
  // iteration works on), LowRecord and the residue buffer as stated, makes exactly the
  // requests named, and records what it formed in the trace when one is kept.
  //
  // The fold's constants for exponent q: qd = q div 16, qm = q mod 16, t = the buffer element
  // that holds bit q, below_q = 2^qm - 1 (from PowerOfTwo), the mask of the bits below bit q in
  // that element: the element modulo 2^qm is the element and below_q.
  struct Modulus {
    int qd;
    int qm;
    std::size_t t;
    std::uint16_t below_q;
  };
  Modulus ModulusFor(std::uint16_t q) const;
  // MULT of the residue by itself: ResidueRecord := the square P (in the module's product
  // area); returns its length L.
  std::uint16_t Square();
  // SUBT 2 from P in P's storage (ResidueRecord still designates that storage); returns the
  // difference N's length.
  std::uint16_t SubtractTwo(std::uint16_t square_length);
  // Copies the qd + 1 least significant words of N (all of N when it is shorter) right-aligned
  // into the residue buffer, LowRecord designating them, with the word above them cleared.
  // When L < qd, N is below 2^q: ResidueRecord := LowRecord and it returns false. Otherwise it
  // clears bit q and above (N mod 2^q), drops leading zero words and returns true.
  bool LowPart(const Modulus& m, std::uint16_t square_length, std::uint16_t difference_length);
  // SHIF of N's top L - qd words (none when L = qd) by 2^(16 - qm); when that leaves a high part
  // N div 2^q, ADDE of it to the low part: ResidueRecord := the sum, in the residue buffer, and
  // it returns true. With no high part ResidueRecord := LowRecord and it returns false.
  bool Fold(const Modulus& m, std::uint16_t square_length);
  // A sum of 2^q or more: clears bit q and ADDEs 1 (2^q is 1 modulo M), dropping leading zero
  // words. Otherwise nothing.
  void Carry(const Modulus& m);
  // trace->*stage := the words of `number`, when a trace is kept; otherwise nothing.
  void Note(Words StepTrace::*stage, const arith::ArithRequest& number) const;

  arith::Module& module_;
  Storage& storage_;
  arith::FarAddress work_request_;  // WorkRequest's far address
  arith::FarAddress reference_;     // the request reference
  // The window offsets of ResidueBuffer and PowerOfTwo, and the far addresses of One and Two,
  // found once: the storage stays where it was allocated.
  std::uint16_t buffer_at_;
  std::uint16_t powers_at_;
  arith::FarAddress one_;
  arith::FarAddress two_;
  StepTrace* trace_ = nullptr;
};

}  // namespace mersenne
