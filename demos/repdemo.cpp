// repdemo: the fourth power of the repunit 111111111 and the probable-prime verdict on it.
//
// The program fills its request records field by field, through far pointers to them. The
// number is read from decimal text with COND, squared twice with MULT, tested once with PROB
// and converted back with CONB. PROB leaves the operand fields of its record converted, so the
// record is copied just before that call and the conversion request is built on the copy.
//
// Output: one line on standard output, "111111111 ** 4 is: ", the verdict, " Value is: ",
// the 40-character digit field (blanks, the digits, the zero byte after them) and CR LF.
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

constexpr std::size_t kFieldSize = 40;
constexpr std::string_view kRepunitText = "111111111 ";

// The program's storage that the module reads and writes; it lies in the module's window.
struct Storage {
  arith::ArithRequest request;
  arith::ArithRequest copy;  // the request as it stood just before PROB
  std::array<char, 10> text;
  Buffer conversion;  // COND's destination
  Buffer product;     // each product, copied right-aligned
  std::array<char, kFieldSize> digits;
};

class RepDemo {
 public:
  explicit RepDemo(arith::Module& module) : module_(module), s_(module.Allocate<Storage>()) {}

  void Run() {
    kRepunitText.copy(s_.text.data(), s_.text.size());
    request_ref_ = module_.Far(&s_.request);
    copy_ref_ = module_.Far(&s_.copy);

    // The repunit, right-aligned in the conversion buffer; the lengths are not read by COND.
    arith::ArithRequest* request = &Through(request_ref_);
    request->Operand1 = module_.Far(&s_.conversion.element[0]);
    request->Operand2 = module_.Far(&s_.text[0]);
    request->Name = arith::MakeName("COND");
    request_ref_ = Call(request_ref_);

    // Its square: operand 1 stays the number COND returned.
    request = &Through(request_ref_);
    request->Operand2 = request->Operand1;
    request->Length2 = request->Length1;
    request->Name = arith::MakeName("MULT");
    request_ref_ = Call(request_ref_);
    CopyProduct();

    // The fourth power, the square multiplied by itself.
    request = &Through(request_ref_);
    request->Operand1 = ProductAt(request->Length1);
    request->Operand2 = request->Operand1;
    request->Length2 = request->Length1;
    request->Name = arith::MakeName("MULT");
    request_ref_ = Call(request_ref_);
    CopyProduct();

    // One probable-prime trial; the record is copied first, and the reference is kept as is.
    request = &Through(request_ref_);
    request->Operand1 = ProductAt(request->Length1);
    request->Name = arith::MakeName("PROB");
    Through(copy_ref_) = *request;
    const char verdict = static_cast<char>(Call(request_ref_).Packed() & 0xFF);

    // The conversion, built on the copy, whose Operand1 still designates the fourth power.
    arith::ArithRequest& copy = Through(copy_ref_);
    copy.Name = arith::MakeName("CONB");
    copy.Operand2 = copy.Operand1;
    copy.Length2 = copy.Length1;
    copy.Operand1 = module_.Far(&s_.digits[kFieldSize - 1]);
    s_.digits.fill(' ');
    request_ref_ = Call(copy_ref_);

    platform::TextFile& console = platform::Console();
    console.Write("111111111 ** 4 is: ");
    console.WriteChar(verdict);
    console.Write(" Value is: ");
    console.Write(std::string_view(s_.digits.data(), s_.digits.size()));
    console.WriteLine();  // hands the line to the host; a failed write ends the program here
  }

 private:
  arith::ArithRequest& Through(arith::FarAddress reference) {
    return module_.At<arith::ArithRequest>(reference);
  }
  arith::FarAddress Call(arith::FarAddress reference) { return arith::Call(module_, reference); }
  // Word 0 of a number of n words kept right-aligned in the product buffer.
  arith::FarAddress ProductAt(std::uint16_t n) {
    return module_.Far(&s_.product.element[kWords - 1 - n]);
  }

  // Words 0..n of the product that the last request left in the module's work area go to
  // elements 31 - n .. 31 of the product buffer, ascending; the count is kept in 8 bits.
  void CopyProduct() {
    const arith::ArithRequest& result = Through(request_ref_);
    const std::uint16_t n = result.Length1;
    const arith::Window& window = module_.window();
    const std::uint16_t from = arith::Resolve(result.Operand1);
    const std::size_t to = kWords - 1 - n;
    const auto count = static_cast<std::uint8_t>(n + 1);
    for (std::uint8_t i = 0; i != count; ++i) {
      s_.product.element[to + i] = window.Word(arith::Window::At(from, i));
    }
  }

  arith::Module& module_;
  Storage& s_;
  arith::FarAddress request_ref_;
  arith::FarAddress copy_ref_;
};

constexpr platform::ProgramAbout kAbout{
    "repdemo",
    "Prints one line on standard output: the fourth power of 111111111 and the module's\n"
    "probable-prime verdict on it. Reads no file and writes no file.\n"
    "The README, section \"repdemo\", explains the output.\n"};

}  // namespace

int main(int argc, char** argv) {
  platform::SetProgramName(kAbout.name);
  if (const auto status = platform::HandleArguments(kAbout, argc, argv)) return *status;
  RepDemo demo(arith::RepdemoModule());
  demo.Run();
  platform::Console().Flush();
  // A signal that came during the run ends it by that signal, its lines all written.
  platform::EndIfInterrupted();
  return 0;
}
