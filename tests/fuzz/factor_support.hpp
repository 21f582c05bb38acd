// What the factor fuzz targets share: a scratch folder to run in, the files there, a model of
// how the input list's lines are taken, and the failure report.
#pragma once

#include <gmpxx.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// The current folder, for as long as it lives, is a scratch folder in the temporary folder
// (made at the first use, removed when the process ends normally), where the program's files
// are. The folder before it is restored at the end (and by Fail), so that the fuzzer's own
// relative paths, its corpus and artifacts, keep their meaning.
class InScratchFolder {
 public:
  InScratchFolder();
  ~InScratchFolder();
  InScratchFolder(const InScratchFolder&) = delete;
  InScratchFolder& operator=(const InScratchFolder&) = delete;
};

void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);

// Everything written to descriptor 1 while capture was armed, in one string.
std::string CapturedText();

// Ends the process with a report: the target's name, what went wrong and the evidence.
[[noreturn]] void Fail(const char* target, const std::string& what, const std::string& detail = {});

// Runs `body` with capture armed, as a run that must end normally: the module's fatal end or
// the program's run-time error report fails the target, with what was captured.
void RunToTheEnd(const char* target, const std::function<void()>& body);

// One line of the input list as the format takes it, worked out from the bytes alone.
struct ListLine {
  enum Kind {
    kComment,  // text: the whole line, copied to the output file
    kSkipped,  // text: the skip message
    kNumber,   // text: the characters kept of the line; value: its number
  };
  Kind kind = kComment;
  std::size_t line_number = 0;
  std::string text;
  mpz_class value;
};

// The lines of an input list that are not passed over in silence, in order.
std::vector<ListLine> ModelInputList(std::string_view bytes);

// Splits text into lines that each end with CR LF; false when text holds a line without one.
bool SplitLines(const std::string& text, std::vector<std::string>& lines);

}  // namespace fuzz
