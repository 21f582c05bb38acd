// powdemo: ten fixed lines of powers of two, two of them minus one, their product and a
// quotient, each computed by the arithmetic module and converted to decimal with CONB.
//
// Output: ten lines on standard output, each a 19-character label, a 40-character digit field
// (blanks, the digits, the zero byte that CONB stores after them) and CR LF: 610 bytes.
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

constexpr std::size_t kWords = 10;  // this program's NumBuffer length
using Buffer = arith::NumBuffer<kWords>;

// A one-word BigNum: word 0 (scratch) and its magnitude word.
struct Constant {
  std::uint16_t word0;
  std::uint16_t word1;
};

constexpr std::size_t kFieldSize = 40;
using DigitField = std::array<char, kFieldSize>;

// The program's storage that the module reads and writes; it lies in the module's window.
struct Storage {
  arith::ArithRequest request;
  Constant one, eight, thirty_two, high_bit;
  Buffer pow30, pow45, pow48, pow48_minus_1, pow60, pow75, pow80, pow80_minus_1, product;
  Buffer work;  // the copy handed to CONB, which consumes its operand
  DigitField digits;
};

constexpr DigitField kBlanks = [] {
  DigitField blanks{};
  blanks.fill(' ');
  return blanks;
}();

// One line: a request with fixed operands and lengths, the buffer its result is copied into,
// and the length in words at which that result is printed.
struct Line {
  std::string_view label;  // 19 characters
  arith::RoutineName routine;
  arith::FarAddress operand1;
  std::uint16_t length1;
  arith::FarAddress operand2;
  std::uint16_t length2;
  Buffer* result;
  std::uint16_t printed_length;
};

class PowDemo {
 public:
  explicit PowDemo(arith::Module& module)
      : module_(module), s_(module.Allocate<Storage>()), reference_(module.Far(&s_.request)) {
    s_.one = {0, 1};
    s_.eight = {0, 8};
    s_.thirty_two = {0, 32};
    s_.high_bit = {0, 0x8000};
  }

  void Run() {
    const Line lines[] = {
        {"2 ** 30 is:        ", Name("MULT"), Of(s_.high_bit), 1, Of(s_.high_bit), 1, &s_.pow30, 2},
        {"2**45 is:          ", Name("MULT"), In(s_.pow30, 2), 2, Of(s_.high_bit), 1, &s_.pow45, 3},
        {"2**60 is:          ", Name("MULT"), In(s_.pow30, 2), 2, In(s_.pow30, 2), 2, &s_.pow60, 4},
        {"2**75 is:          ", Name("MULT"), In(s_.pow60, 4), 4, Of(s_.high_bit), 1, &s_.pow75, 5},
        {"2**80 is:          ", Name("MULT"), In(s_.pow75, 5), 5, Of(s_.thirty_two), 1, &s_.pow80,
         6},
        {"2**48 is:          ", Name("MULT"), In(s_.pow45, 3), 3, Of(s_.eight), 1, &s_.pow48, 4},
        {"2**48 - 1 is:      ", Name("SUBT"), In(s_.pow48, 4), 4, Of(s_.one), 1, &s_.pow48_minus_1,
         3},
        {"2**80 - 1 is:      ", Name("SUBT"), In(s_.pow80, 6), 6, Of(s_.one), 1, &s_.pow80_minus_1,
         5},
        {"Product, last 2 is:", Name("MULT"), In(s_.pow80_minus_1, 5), 5, In(s_.pow48_minus_1, 3),
         3, &s_.product, 8},
        {"Dividend,(-1)/(-3):", Name("DIVI"), In(s_.product, 8), 8, In(s_.pow48_minus_1, 3), 3,
         &s_.work, 5},
    };
    for (const Line& line : lines) {
      Compute(line);
      Print(line);
    }
  }

 private:
  static constexpr arith::RoutineName Name(std::string_view text) { return arith::MakeName(text); }

  arith::FarAddress Of(const Constant& constant) const { return module_.Far(&constant); }
  // A number of n words kept right-aligned in a buffer is addressed by element 9 - n.
  arith::FarAddress In(const Buffer& buffer, std::uint16_t n) const {
    return arith::ElementAddress(module_, buffer, kWords - 1 - n);
  }

  void Call() { reference_ = arith::Call(module_, reference_); }
  arith::ArithRequest& Result() { return module_.At<arith::ArithRequest>(reference_); }

  // The line's request; its result is copied out of the module's (or operand 1's) storage.
  void Compute(const Line& line) {
    arith::SetRequest(s_.request, line.operand1, line.operand2, line.length1, line.length2,
                      line.routine);
    Call();
    const arith::ArithRequest& result = Result();
    arith::PlaceRight<kWords, std::uint8_t>(module_, *line.result, result.Operand1, result.Length1);
  }

  // CONB on a copy of the result into a field of blanks, then label, field and line end.
  void Print(const Line& line) {
    if (line.result != &s_.work) s_.work = *line.result;
    s_.digits = kBlanks;
    arith::SetRequest(s_.request, module_.Far(&s_.digits[kFieldSize - 1]),
                      In(s_.work, line.printed_length), 1, line.printed_length, Name("CONB"));
    Call();
    platform::TextFile& console = platform::Console();
    console.Write(line.label);
    console.Write(std::string_view(s_.digits.data(), s_.digits.size()));
    console.WriteLine();  // hands the line to the host; a failed write ends the program here
  }

  arith::Module& module_;
  Storage& s_;
  arith::FarAddress reference_;
};

constexpr platform::ProgramAbout kAbout{
    "powdemo",
    "Prints ten fixed lines on standard output: powers of two up to 2^80, 2^48 - 1 and\n"
    "2^80 - 1, their product and that product divided by 2^48 - 1. Reads no file and writes\n"
    "no file.\n"
    "The README, section \"powdemo\", explains the output.\n"};

}  // namespace

int main(int argc, char** argv) {
  platform::SetProgramName(kAbout.name);
  if (const auto status = platform::HandleArguments(kAbout, argc, argv)) return *status;
  PowDemo demo(arith::StandardModule());
  demo.Run();
  platform::Console().Flush();
  // A signal that came during the run ends it by that signal, its lines all written.
  platform::EndIfInterrupted();
  return 0;
}
