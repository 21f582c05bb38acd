// Fuzz target: the factoring program's reading of its input list, in-process. The input is the
// list "c:nsin.fil"; it is read as a run reads it (factor::ReadInputList) on a fresh module
// copy, and every number line is converted as the driver converts it (COND on the line's kept
// characters and a blank).
//
// Checked against a model of the format worked out from the bytes alone: every comment copied
// whole to the output file, every skipped line reported with its line number and reason on the
// screen and in the output file, every number line handed over with its line number and its
// kept characters, and COND giving the number the digits name.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "arith/arith.hpp"
#include "factor/driver.hpp"
#include "factor/helpers.hpp"
#include "platform/runtime_error.hpp"
#include "platform/textfile.hpp"
#include "tests/fuzz/factor_support.hpp"
#include "tests/fuzz/seam.hpp"

namespace {

constexpr char kTarget[] = "factor_lines";
constexpr char kOutName[] = "c:lines.out";

struct LineStorage {
  char text[82];  // the kept characters and the blank that ends the number
  factor::Buffer n;
};

struct Handed {
  std::size_t line_number;
  std::string line;
  std::string digits;  // COND's number, converted back
};

std::string Show(const std::vector<fuzz::ListLine>& expected, const std::vector<Handed>& got) {
  std::string text = "expected number lines:\n";
  for (const auto& e : expected) {
    if (e.kind == fuzz::ListLine::kNumber) {
      text += std::to_string(e.line_number) + " [" + e.text + "] " + e.value.get_str() + "\n";
    }
  }
  text += "handed over:\n";
  for (const auto& h : got) {
    text += std::to_string(h.line_number) + " [" + h.line + "] " + h.digits + "\n";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::InScratchFolder scratch;
  platform::SetProgramName("factor");
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  fuzz::WriteFile(platform::HostPath(factor::kInputName), bytes);

  const auto module = std::make_unique<arith::Module>(arith::kStandardBuild);
  factor::Calc calc(*module);
  LineStorage& s = module->Allocate<LineStorage>();
  std::vector<Handed> handed;
  {
    platform::TextFile input;
    input.Assign(factor::kInputName);
    input.Reset();
    platform::TextFile out;
    out.Assign(kOutName);
    out.Rewrite();
    factor::FileSink screen(platform::Console());
    factor::FileSink out_sink(out);
    fuzz::RunToTheEnd(kTarget, [&] {
      factor::ReadInputList(
          input, {screen, out_sink}, [&](std::size_t line_number, const std::string& line) {
            const std::string text = line + " ";
            if (text.size() > sizeof s.text) {
              fuzz::Fail(kTarget, "a number line of " + std::to_string(line.size()) +
                                      " characters handed over");
            }
            text.copy(s.text, text.size());
            const factor::NumRef n = calc.Cond(s.n, module->Far(&s.text[0]));
            handed.push_back({line_number, line, calc.Digits(n)});
          });
      platform::Console().Flush();
    });
    input.Close();
    out.Close();
  }

  const std::vector<fuzz::ListLine> expected = fuzz::ModelInputList(bytes);
  std::string out_expected, screen_expected;
  std::vector<Handed> numbers;
  for (const fuzz::ListLine& e : expected) {
    switch (e.kind) {
      case fuzz::ListLine::kComment:
        out_expected += e.text + "\r\n";
        break;
      case fuzz::ListLine::kSkipped:
        out_expected += e.text + "\r\n";
        screen_expected += e.text + "\r\n";
        break;
      case fuzz::ListLine::kNumber:
        numbers.push_back({e.line_number, e.text, e.value.get_str()});
        break;
    }
  }
  const std::string out_text = fuzz::ReadFile(platform::HostPath(kOutName));
  if (out_text != out_expected) {
    fuzz::Fail(kTarget, "the output file is not what the list asks for",
               "expected:\n" + out_expected + "\ngot:\n" + out_text);
  }
  const std::string screen = fuzz::CapturedText();
  if (screen != screen_expected) {
    fuzz::Fail(kTarget, "the screen is not what the list asks for",
               "expected:\n" + screen_expected + "\ngot:\n" + screen);
  }
  bool same = numbers.size() == handed.size();
  for (std::size_t i = 0; same && i < numbers.size(); ++i) {
    same = numbers[i].line_number == handed[i].line_number && numbers[i].line == handed[i].line &&
           numbers[i].digits == handed[i].digits;
  }
  if (!same) fuzz::Fail(kTarget, "the number lines differ", Show(expected, handed));
  return 0;
}
