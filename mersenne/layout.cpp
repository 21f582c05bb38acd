/*
 * Draws the screen of the Mersenne search: a header written once in padded fields, then lists and
 * counters updated in place by moving the cursor, with one row counter per list.
 */
#include "mersenne/layout.hpp"

namespace mersenne {
namespace {

// Text right-aligned in a field of `width`, padded with blanks in front.
void WriteField(platform::Screen& screen, std::string_view text, std::size_t width) {
  // A text as long as the field or longer is written whole, not cut.
  if (width > text.size()) screen.Write(std::string(width - text.size(), ' '));
  screen.Write(text);
}

}  // namespace

void Layout::WriteHeader() {
  screen_.Clear();
  screen_.Write("non-prime");
  // Each width counts from the end of the text before: 9 + 20 puts q at column 29.
  WriteField(screen_, "q", 20);
  WriteField(screen_, "Mersenne", 17);
  WriteField(screen_, "k", 18);
  screen_.WriteLine();
  screen_.Write("odd numbers");
  WriteField(screen_, "prime", 23);
  WriteField(screen_, "non-prime", 20);
  screen_.WriteLine();
}

// The counters start at 0, so this must run before the first Add.
void Layout::ResetRows() { rows_.fill(kFirstListRow); }

void Layout::Add(List list, std::uint16_t q) {
  std::uint8_t& row = rows_[static_cast<std::size_t>(list)];
  screen_.GotoXY(ListColumn(list), row);
  screen_.WriteUnsigned(q, kFieldWidth);
  ++row;
  if (row > kLastListRow) row = kFirstListRow;
}

void Layout::ShowExponent(std::uint16_t q) {
  screen_.GotoXY(kExponentColumn, kStatusRow);
  screen_.WriteUnsigned(q, kFieldWidth);
}

void Layout::Iteration(std::uint16_t i) {
  screen_.GotoXY(kIterationColumn, kStatusRow);
  screen_.WriteUnsigned(i, kFieldWidth);
}

void Layout::ShowTooLarge(std::uint16_t q) {
  screen_.GotoXY(1, kMessageRow);
  screen_.WriteUnsigned(q, 0);
  screen_.Write(" will give too large a Mersenne number. Terminating.");
}

}  // namespace mersenne
