// The whole program: its byte stream run through a terminal emulator gives the final screen.
#include <gtest/gtest.h>
#include <vterm.h>

#include <array>
#include <string>
#include <vector>

#include "tests/mersenne/support.hpp"
#include "tests/platform/child_process.hpp"

#ifndef MERSENNE_PROGRAM
#error "MERSENNE_PROGRAM must name the built program"
#endif

namespace mersenne::testing {
namespace {

using platform::testing::ChildOptions;
using platform::testing::RunProgram;

constexpr int kRows = 25;
constexpr int kColumns = 80;

// The ranges of exponents the program searches, in its order.
constexpr std::array<std::array<unsigned, 2>, 10> kRanges{{{3, 613},
                                                           {1261, 1287},
                                                           {2163, 2211},
                                                           {2271, 2291},
                                                           {3205, 3227},
                                                           {4243, 4259},
                                                           {4411, 4445},
                                                           {9663, 9695},
                                                           {9931, 9965},
                                                           {11179, 11241}}};

// The screen as the emulator shows it after the whole byte stream, one string per row.
std::vector<std::string> Emulate(const std::string& bytes, int* cursor_row, int* cursor_column) {
  VTerm* vt = vterm_new(kRows, kColumns);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  vterm_input_write(vt, bytes.data(), bytes.size());
  std::vector<std::string> rows;
  for (int row = 0; row < kRows; ++row) {
    std::string line;
    for (int column = 0; column < kColumns; ++column) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen, {row, column}, &cell);
      const std::uint32_t c = cell.chars[0];
      line += c == 0 ? ' ' : (c < 128 ? static_cast<char>(c) : '?');
    }
    rows.push_back(line);
  }
  VTermPos cursor;
  vterm_state_get_cursorpos(vterm_obtain_state(vt), &cursor);
  *cursor_row = cursor.row + 1;
  *cursor_column = cursor.col + 1;
  vterm_free(vt);
  return rows;
}

// The final screen by the layout rules: headers, the three cycling lists, the status fields
// and the termination message, with the exponents sorted by trial division and the list of
// known Mersenne exponents.
struct ExpectedScreen {
  std::vector<std::string> rows = std::vector<std::string>(kRows, std::string(kColumns, ' '));
  std::array<int, 3> next_row{4, 4, 4};
  std::array<std::vector<unsigned>, 3> entries;
  int cursor_row = 0, cursor_column = 0;

  void Put(int row, int column, const std::string& text) {
    rows[static_cast<std::size_t>(row - 1)].replace(static_cast<std::size_t>(column - 1),
                                                    text.size(), text);
    cursor_row = row;
    cursor_column = column + static_cast<int>(text.size());
  }
  static std::string Right(unsigned value) {
    std::string digits = std::to_string(value);
    return std::string(digits.size() < 5 ? 5 - digits.size() : 0, ' ') + digits;
  }
  void Add(int list, int column, unsigned q) {
    int& row = next_row[static_cast<std::size_t>(list)];
    Put(row, column, Right(q));
    entries[static_cast<std::size_t>(list)].push_back(q);
    row = row == 20 ? 4 : row + 1;
  }

  ExpectedScreen() {
    Put(1, 1, "non-prime");
    Put(1, 29, "q");
    Put(1, 39, "Mersenne");
    Put(1, 64, "k");
    Put(2, 1, "odd numbers");
    Put(2, 30, "prime");
    Put(2, 46, "non-prime");
    for (const auto& range : kRanges) {
      for (unsigned q = range[0]; q <= range[1]; q += 2) {
        if (!IsPrime(q)) {
          Add(0, 1, q);
          continue;
        }
        Put(1, 30, Right(q));
        if (q >= 10064) {
          Put(21, 1, std::to_string(q) + " will give too large a Mersenne number. Terminating.");
          // The run ends on a fresh line below the screen, for the shell's prompt.
          cursor_row = 22;
          cursor_column = 1;
          return;
        }
        Put(1, 70, Right(q));  // the iteration counter ends at q
        if (IsMersenneExponent(q)) {
          Add(1, 30, q);
        } else {
          Add(2, 50, q);
        }
      }
    }
  }
};

TEST(Program, FinalScreen) {
  const ExpectedScreen expected;
  // The simulation itself: the lists the search is known to produce.
  EXPECT_EQ(expected.entries[1],
            (std::vector<unsigned>{3,   5,   7,    13,   17,   19,   31,   61,   89,   107, 127,
                                   521, 607, 1279, 2203, 2281, 3217, 4253, 4423, 9689, 9941}));
  EXPECT_EQ(expected.entries[2].size(), 114u);
  EXPECT_EQ(expected.entries[0].size(), 304u);
  EXPECT_EQ(expected.rows[3].substr(29, 5), " 4253");

  const auto run = RunProgram(MERSENNE_PROGRAM, ChildOptions());
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  int cursor_row = 0, cursor_column = 0;
  const std::vector<std::string> screen = Emulate(run.out, &cursor_row, &cursor_column);
  for (int row = 0; row < kRows; ++row) {
    EXPECT_EQ(screen[static_cast<std::size_t>(row)], expected.rows[static_cast<std::size_t>(row)])
        << "row " << row + 1;
  }
  EXPECT_EQ(cursor_row, expected.cursor_row);
  EXPECT_EQ(cursor_column, expected.cursor_column);
  // The message, then one line end: the cursor goes to column 1 of the row below it, and
  // nothing on the screen moves.
  const std::string ending = "11197 will give too large a Mersenne number. Terminating.\r\n";
  ASSERT_GE(run.out.size(), ending.size());
  EXPECT_EQ(run.out.substr(run.out.size() - ending.size()), ending);
}

TEST(Program, FullOutputDeviceEndsWithTheReport) {
  const auto run = RunProgram(MERSENNE_PROGRAM, ChildOptions().StdoutTo("/dev/full"));
  EXPECT_NE(run.exit_status, 0);
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.err.rfind("mersenne: run-time error: write to \"standard output\": ", 0), 0u)
      << run.err;
  EXPECT_NE(run.err.find("[error 28]\n"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace mersenne::testing
