// primegen: the primes between 50,001 and 133,073, one per line, in "PRIMESOUT.FIL" and on
// standard output.
//
// The candidate N is a BigNum that the module builds from the text "50,001 " with COND and
// advances by two with ADDE, in place in its buffer. Each odd candidate gets three PROB
// trials, all three made even after a "C"; a candidate that passes all three is written as a
// line of decimal digits ended by CR LF, first to the file and then to standard output. The
// printed value comes from the loop counter, in 32-bit integer arithmetic.
#include <array>
#include <cstdint>
#include <string_view>

#include "arith/arith.hpp"
#include "arith/client.hpp"
#include "platform/command_line.hpp"
#include "platform/interrupt.hpp"
#include "platform/runtime_error.hpp"
#include "platform/textfile.hpp"

namespace {

constexpr std::size_t kWords = 32;  // the module's NumBuffer length, which COND writes into
using Buffer = arith::NumBuffer<kWords>;

constexpr std::string_view kStartText = "50,001 ";
constexpr std::int32_t kFirstCandidate = 50001;
constexpr std::int32_t kLastIndex = 41536;  // candidate 50001 + 2 * 41536 = 133073
constexpr std::uint8_t kTrials = 3;
constexpr std::string_view kOutputName = "PRIMESOUT.FIL";

// The program's storage that the module reads and writes; it lies in the module's window.
struct Storage {
  arith::ArithRequest work;  // filled with SetRequest before every request
  arith::ArithRequest kept;  // Operand1 and Length1 designate the current candidate
  std::array<char, 7> start_text;
  Buffer candidate;
  Buffer step;  // the constant 2, word 0 in element 30
};

class PrimeGen {
 public:
  explicit PrimeGen(arith::Module& module) : module_(module), s_(module.Allocate<Storage>()) {}

  void Run() {
    s_.step[28] = 0;
    s_.step[29] = 0;
    s_.step[30] = 0;
    s_.step[31] = 2;
    kStartText.copy(s_.start_text.data(), s_.start_text.size());
    output_.Assign(kOutputName);
    output_.Rewrite();  // an existing file is replaced; a failure ends the program

    arith::SetRequest(s_.work, arith::ElementAddress(module_, s_.candidate, 0),
                      module_.Far(&s_.start_text[0]), 1, 1, arith::MakeName("COND"));
    reference_ = Call();
    s_.kept = s_.work;

    for (std::int32_t i = 0; i <= kLastIndex; ++i) {
      char status = 'P';
      for (std::uint8_t trial = 1; trial <= kTrials; ++trial) {
        arith::SetRequest(s_.work, s_.kept.Operand1, s_.kept.Operand1, s_.kept.Length1, 1,
                          arith::MakeName("PROB"));
        // After PROB only the low byte of the result counts; the reference is not replaced.
        const char verdict = arith::Verdict(module_, reference_);
        if (verdict == 'C') status = 'C';
      }
      if (status == 'P') {
        const std::int32_t value = 2 * i + kFirstCandidate;
        WriteNumberLine(output_, value);
        WriteNumberLine(platform::Console(), value);
        // Both outputs hold the prime: an interrupted run ends here.
        platform::EndIfInterrupted();
      }
      arith::SetRequest(s_.work, s_.kept.Operand1, arith::ElementAddress(module_, s_.step, 30),
                        s_.kept.Length1, 1, arith::MakeName("ADDE"));
      reference_ = Call();
      s_.kept = s_.work;  // N := N + 2, in place in the candidate buffer
    }
    output_.Close();
  }

 private:
  arith::FarAddress Call() { return arith::Call(module_, reference_); }

  // The line reaches the host at its end, so a failed write is reported on this line.
  static void WriteNumberLine(platform::TextFile& file, std::int32_t value) {
    file.WriteInteger(value);
    file.WriteLine();
  }

  arith::Module& module_;
  Storage& s_;
  arith::FarAddress reference_ = module_.Far(&s_.work);
  platform::TextFile output_;
};

constexpr platform::ProgramAbout kAbout{
    "primegen",
    "Writes the primes from 50,001 to 133,073, one per line, to PRIMESOUT.FIL in the current\n"
    "folder (replacing an existing one) and to standard output. Reads no file.\n"
    "The README, section \"primegen\", explains the output.\n"};

}  // namespace

int main(int argc, char** argv) {
  platform::SetProgramName(kAbout.name);
  if (const auto status = platform::HandleArguments(kAbout, argc, argv)) return *status;
  PrimeGen generator(arith::StandardModule());
  generator.Run();
  platform::Console().Flush();
  // A signal that came during the run ends it by that signal, its lines all written.
  platform::EndIfInterrupted();
  return 0;
}
