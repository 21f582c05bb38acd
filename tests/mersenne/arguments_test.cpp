// Arguments end the run of `mersenne` before the screen is cleared: nothing but the help, the
// version or the refusal is written, and the folder stays as it was.
#include "tests/platform/argument_cases.hpp"

#ifndef MERSENNE_PROGRAM
#error "MERSENNE_PROGRAM must name the built program"
#endif

namespace {

using platform::testing::ArgumentCase;

class MersenneArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(MersenneArguments, StatusStreamAndFolder) {
  platform::testing::CheckArgumentCase("mersenne", MERSENNE_PROGRAM, GetParam(),
                                       {{"kept.txt", "kept\r\n"}});
}

INSTANTIATE_TEST_SUITE_P(Cases, MersenneArguments,
                         ::testing::ValuesIn(platform::testing::ArgumentCases()),
                         platform::testing::ArgumentCaseName);

}  // namespace
