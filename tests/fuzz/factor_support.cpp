/*
 * Gives a fuzz target a place to run the program in and an independent answer to compare it with.
 * A target enters the scratch folder, writes its input there and passes the program's work to
 * RunToTheEnd, which arms capture and turns a fatal end or an error report into Fail. Afterwards
 * the captured text and the output file are split into lines or compared with what ModelInputList
 * derives from the same bytes. The one shared state is the pair of folders, set up at first use,
 * while the starting folder is still current.
 */
#include "tests/fuzz/factor_support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/fuzz/seam.hpp"

namespace fuzz {
namespace {

constexpr std::size_t kKept = 80;  // the characters kept of a number line
constexpr char kEndMark = '\x1a';  // Ctrl-Z
constexpr std::size_t npos = std::string::npos;

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The reason a kept number line is skipped, or "" for a number (its digits in `digits`).
std::string Judge(const std::string& kept, bool text_after_kept, std::string& digits) {
  // Past this test the kept text must hold a character other than a blank, or the index below
  // would be out of range; ModelInputList calls only when that is so.
  if (kept.size() >= kKept || text_after_kept) return "the line has 80 or more characters";
  std::size_t i = kept.find_first_not_of(' ');
  if (!IsDigit(static_cast<unsigned char>(kept[i]))) {
    return "no digit where the number should start";
  }
  for (; i < kept.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(kept[i]);
    // Commas are passed over, a character below '0' or from code 176 up ends the number, and one
    // in between spoils the line. So "0,012 x" gives the digits 12, while "12a" is skipped for
    // code 97. Leading zeros are dropped and do not count towards the 49 digits.
    if (c == ',') continue;
    if (c < '0' || c >= 176) break;
    if (c > '9') {
      std::string reason = "character of code " + std::to_string(c);
      if (c < 127) reason += std::string(" (") + static_cast<char>(c) + ")";
      return reason + " inside the number";
    }
    if (!digits.empty() || c != '0') digits += static_cast<char>(c);
  }
  if (digits.empty()) return "the value is 0";
  if (digits.size() > 49) return "the number has more than 49 digits";
  return {};
}

// The folder the process was started in, open, and the scratch folder's path.
struct Folders {
  int started_in = -1;
  std::string scratch;
};

// Never destroyed, so that the removal at the process end can still name the folder.
Folders& TheFolders() {
  static Folders& folders = *[] {
    auto* made = new Folders;
    Folders& f = *made;
    f.started_in = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // mkdtemp writes the final name over the X characters in place, so the path is stored only
    // after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "factor-fuzz-XXXXXX").string();
    if (f.started_in < 0 || ::mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(stderr, "factor fuzz: no scratch folder\n");
      std::abort();
    }
    f.scratch = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(TheFolders().scratch, ignored);
    });
    return made;
  }();
  return folders;
}

void Leave() { static_cast<void>(::fchdir(TheFolders().started_in)); }

}  // namespace

InScratchFolder::InScratchFolder() {
  if (::chdir(TheFolders().scratch.c_str()) != 0) Fail("factor", "cannot enter the scratch folder");
}

InScratchFolder::~InScratchFolder() { Leave(); }

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string CapturedText() {
  std::string text;
  for (const std::string& block : CapturedWrites()) text += block;
  return text;
}

void Fail(const char* target, const std::string& what, const std::string& detail) {
  DisarmCapture();
  // abort runs no destructors, so the folder is restored by hand. It has to happen first, because
  // libFuzzer saves the failing input while it handles the abort.
  Leave();
  std::fprintf(stderr, "%s fuzz: %s\n%s\n", target, what.c_str(), detail.c_str());
  std::fflush(stderr);
  std::abort();
}

void RunToTheEnd(const char* target, const std::function<void()>& body) {
  ArmCapture();
  try {
    body();
  } catch (const FatalEnd& end) {
    Fail(target, "the module ended the process, status " + std::to_string(end.status),
         CapturedText());
  } catch (const RuntimeReport& report) {
    Fail(target, "run-time error", report.text);
  }
  DisarmCapture();
}

std::vector<ListLine> ModelInputList(std::string_view bytes) {
  std::vector<ListLine> lines;
  std::size_t at = 0;
  std::size_t line_number = 0;
  // A Ctrl-Z at the start of a line ends the list.
  while (at < bytes.size() && bytes[at] != kEndMark) {
    std::size_t end = bytes.find('\n', at);
    const std::size_t next = end == npos ? bytes.size() : end + 1;
    if (end == npos) end = bytes.size();
    std::string line(bytes.substr(at, end - at));
    at = next;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ++line_number;
    if (!line.empty() && line[0] == '*') {
      lines.push_back({ListLine::kComment, line_number, line, 0});
      continue;
    }
    // A line of blanks alone is passed over at any length, but text behind 80 blanks makes it a
    // line that is too long.
    std::string kept = line.substr(0, kKept);
    const bool blank_kept = kept.find_first_not_of(' ') == npos;
    const bool text_after_kept = blank_kept && line.find_first_not_of(' ', kKept) != npos;
    // A Ctrl-Z after the number, or after blanks alone, with only blanks between, ends the
    // list after this line.
    bool last = false;
    // Looks past the digits, commas and blanks for a closing Ctrl-Z. "12 " and the mark keep "12 "
    // as the last number; after "12a" the mark is not reached, so the line is skipped and the list
    // goes on.
    std::size_t i = kept.find_first_not_of(' ');
    if (i != npos && IsDigit(static_cast<unsigned char>(kept[i]))) {
      i = kept.find_first_not_of("0123456789,", i);
      if (i != npos) i = kept.find_first_not_of(' ', i);
    }
    if (i != npos && kept[i] == kEndMark) {
      kept.resize(i);
      last = true;
    }
    if (kept.find_first_not_of(' ') != npos || text_after_kept) {
      std::string digits;
      const std::string reason = Judge(kept, text_after_kept, digits);
      if (reason.empty()) {
        lines.push_back({ListLine::kNumber, line_number, kept, mpz_class(digits, 10)});
      } else {
        lines.push_back(
            {ListLine::kSkipped, line_number,
             "Line " + std::to_string(line_number) + " of c:nsin.fil skipped: " + reason + ".", 0});
      }
    }
    if (last) break;
  }
  return lines;
}

// Empty text is valid and gives no lines. A lone LF or CR does not split: it stays inside its
// line.
bool SplitLines(const std::string& text, std::vector<std::string>& lines) {
  lines.clear();
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == npos) return false;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return true;
}

}  // namespace fuzz
