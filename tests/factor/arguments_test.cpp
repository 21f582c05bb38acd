// Arguments that ask about the program, and refused ones, end the run of `factor` before any
// file is opened: the input lists are not read and an existing "c:outfile.fil" keeps its
// bytes. Its options (--jobs, --lines) run the list.
#include "tests/platform/argument_cases.hpp"

#ifndef FACTOR_PROGRAM
#error "FACTOR_PROGRAM must name the built program"
#endif

namespace {

using platform::testing::ArgumentCase;

class FactorArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(FactorArguments, StatusStreamAndFolder) {
  // The folder holds both input lists and a results file, so a run that went on to factor would
  // have something to read and something to overwrite.
  platform::testing::CheckArgumentCase("factor", FACTOR_PROGRAM, GetParam(),
                                       {{"nsin.fil", "11663\r\n"},
                                        {"primes.fil", "2\r\n3\r\n5\r\n7\r\n"},
                                        {"outfile.fil", "results of an earlier run\r\n"}});
}

INSTANTIATE_TEST_SUITE_P(Cases, FactorArguments,
                         ::testing::ValuesIn(platform::testing::ArgumentCases()),
                         platform::testing::ArgumentCaseName);

}  // namespace

namespace {

// The options of a factoring run: refused values and forms end the run before any file is
// opened, with one line on standard error and status 2; accepted forms run the list.
struct OptionCase {
  // Becomes the suffix of the test's name through the lambda at the instantiation, so it must be
  // unique and made of characters googletest accepts there.
  const char* name;
  std::vector<std::string> arguments;
  // The whole of standard error including its newline, compared for equality and not as a prefix.
  std::string refusal;  // empty: accepted
};

// Without this, googletest would print a failing parameter as raw bytes.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

// The option is given without its dashes and in its long form, which the message uses even when
// the command line had -j. Invalid("1025", "jobs", kJobsExpected) gives "factor: invalid value
// '1025' for --jobs: a whole number from 1 to 1024; try 'factor --help'" and a newline.
std::string Invalid(const std::string& value, const std::string& option,
                    const std::string& expected) {
  return "factor: invalid value '" + value + "' for --" + option + ": " + expected +
         "; try 'factor --help'\n";
}

const std::string kJobsExpected = "a whole number from 1 to 1024";
// LAST may lie beyond the end of the list: the case "1-9" is accepted although nsin.fil has two
// lines here.
const std::string kLinesExpected = "two line numbers FIRST-LAST, 1 <= FIRST <= LAST";

class FactorOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(FactorOptions, RefusedOrRun) {
  const OptionCase& c = GetParam();
  const std::map<std::string, std::string> files = {
      {"nsin.fil", "11663\r\n1000003\r\n"},
      {"primes.fil", "2\r\n3\r\n5\r\n7\r\n11\r\n13\r\n17\r\n19\r\n23\r\n29\r\n31\r\n37\r\n"},
      {"outfile.fil", "results of an earlier run\r\n"}};
  const platform::testing::ScratchDir folder;
  for (const auto& [name, bytes] : files) platform::testing::WriteFile(folder / name, bytes);
  const platform::testing::ChildResult run = platform::testing::RunProgram(
      FACTOR_PROGRAM, platform::testing::ChildOptions(folder.path()), c.arguments);
  if (!c.refusal.empty()) {
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.refusal);
    // Comparing the whole map of names and bytes catches a changed results file as well as one
    // created or removed.
    EXPECT_EQ(platform::testing::FolderContents(folder.path()), files);
    return;
  }
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // This is a search and not an equality because the accepted cases cover different line ranges,
  // and what is printed besides this line may differ between them.
  EXPECT_NE(run.out.find("11663 107x109\r\n"), std::string::npos) << run.out;
  EXPECT_NE(platform::testing::ReadFile(folder / "outfile.fil").find("11663 107x109"),
            std::string::npos);
}

// An empty refusal marks the accepted cases, which come first. 0 and 1025 lie just outside the
// range of --jobs, and the twenty nines exceed 64 bits, so a parser that wrapped around could take
// them for some other number; the message must still quote them as typed. A missing value and an
// unexpected argument have their own wording, so those lines are written out without Invalid. Once
// --jobs has its value, a second --jobs, a --help or a file name is refused as unexpected.
INSTANTIATE_TEST_SUITE_P(
    Cases, FactorOptions,
    ::testing::Values(
        OptionCase{"Jobs", {"--jobs", "2"}, ""}, OptionCase{"JobsJoined", {"--jobs=3"}, ""},
        OptionCase{"JobsLetter", {"-j", "1"}, ""},
        OptionCase{"JobsAndLines", {"--lines", "1-1", "--jobs", "2"}, ""},
        OptionCase{"LinesJoined", {"--lines=1-9"}, ""},
        OptionCase{"JobsZero", {"--jobs", "0"}, Invalid("0", "jobs", kJobsExpected)},
        OptionCase{"JobsTooMany", {"-j", "1025"}, Invalid("1025", "jobs", kJobsExpected)},
        OptionCase{"JobsNotANumber", {"--jobs", "two"}, Invalid("two", "jobs", kJobsExpected)},
        OptionCase{"JobsSigned", {"--jobs", "+2"}, Invalid("+2", "jobs", kJobsExpected)},
        OptionCase{"JobsEmpty", {"--jobs="}, Invalid("", "jobs", kJobsExpected)},
        OptionCase{"JobsHuge",
                   {"--jobs", "99999999999999999999"},
                   Invalid("99999999999999999999", "jobs", kJobsExpected)},
        OptionCase{"JobsWithoutValue",
                   {"--jobs"},
                   "factor: option '--jobs' needs a value; try 'factor --help'\n"},
        OptionCase{"JobsTwice",
                   {"--jobs", "2", "--jobs", "3"},
                   "factor: unexpected argument '--jobs'; try 'factor --help'\n"},
        OptionCase{"JobsThenHelp",
                   {"--jobs", "2", "--help"},
                   "factor: unexpected argument '--help'; try 'factor --help'\n"},
        OptionCase{"JobsThenFile",
                   {"-j", "2", "nsin.fil"},
                   "factor: unexpected argument 'nsin.fil'; try 'factor --help'\n"},
        OptionCase{"JobsMisspelt",
                   {"--jobsx", "2"},
                   "factor: unexpected argument '--jobsx'; try 'factor --help'\n"},
        OptionCase{"LinesBackwards", {"--lines", "5-3"}, Invalid("5-3", "lines", kLinesExpected)},
        OptionCase{"LinesFromZero", {"--lines", "0-2"}, Invalid("0-2", "lines", kLinesExpected)},
        OptionCase{"LinesOne", {"--lines", "3"}, Invalid("3", "lines", kLinesExpected)},
        OptionCase{"LinesOpen", {"--lines", "3-"}, Invalid("3-", "lines", kLinesExpected)},
        OptionCase{"LinesText", {"--lines", "1-x"}, Invalid("1-x", "lines", kLinesExpected)}),
    [](const ::testing::TestParamInfo<OptionCase>& param) { return param.param.name; });

// The folder is empty, so status 0 also shows that help does not depend on the input lists.
TEST(FactorOptionsHelp, NamesTheOptions) {
  const platform::testing::ScratchDir folder;
  const platform::testing::ChildResult run = platform::testing::RunProgram(
      FACTOR_PROGRAM, platform::testing::ChildOptions(folder.path()), {"--help"});
  EXPECT_EQ(run.exit_status, 0);
  // The newlines at both ends make this a complete line of the help text, indented by seven
  // blanks; the two checks after it fix only the line's end.
  EXPECT_NE(run.out.find("\n       factor [--jobs N] [--lines FIRST-LAST]\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("  -j N, --jobs N\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  --lines FIRST-LAST\n"), std::string::npos) << run.out;
}

}  // namespace
