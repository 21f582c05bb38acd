// The factoring program's driver: reads the input list "c:nsin.fil" line by line, screens
// each number (small prime factors up to 103, probable primality, perfect square), hands what
// is left to the factoring stage and reports every outcome on the screen and in
// "c:outfile.fil".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "arith/arith.hpp"

namespace factor {

inline constexpr char kInputName[] = "c:nsin.fil";
inline constexpr char kOutputName[] = "c:outfile.fil";

// What the input format allows on a line that is not a comment.
struct LineCheck {
  enum Kind {
    kNumber,         // a number the program works on
    kBlank,          // nothing but blanks: skipped without a message
    kTooLong,        // 80 or more characters
    kNoDigit,        // no digit where the number should start
    kZero,           // the value 0
    kTooManyDigits,  // more than 49 significant digits
    kBadCharacter,   // a character of code 58 to 175 inside the digits
  };
  Kind kind = kNumber;
  unsigned char character = 0;  // for kBadCharacter
};

// Judges a number line from the characters kept of it, its first 80 (all of it when shorter),
// and `text_after_kept`: whether the line goes on beyond them with a character other than a
// blank. A line of nothing but blanks, however long, is kBlank; any other line of 80 or more
// characters is kTooLong.
LineCheck CheckNumberLine(std::string_view kept, bool text_after_kept = false);

// The position of a Ctrl-Z that ends the input list on a number line: one that follows the
// number (digits and commas, after leading blanks) or blanks alone, with nothing but blanks
// between; npos when there is none.
std::size_t EndMarkAfterNumber(std::string_view line);

// The one-line reason a line was skipped, naming it by its number in the input list.
std::string SkipMessage(std::size_t line_number, const LineCheck& check);

// Runs the program with the given module copy; returns the exit status of a normal end. A
// failed file operation ends the process with the run-time error report.
int RunFactor(arith::Module& module);

}  // namespace factor
