// Arguments end the run of `factor` before any file is opened: the input lists are not read
// and an existing "c:outfile.fil" keeps its bytes.
#include "tests/platform/argument_cases.hpp"

#ifndef FACTOR_PROGRAM
#error "FACTOR_PROGRAM must name the built program"
#endif

namespace {

using platform::testing::ArgumentCase;

class FactorArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(FactorArguments, StatusStreamAndFolder) {
  platform::testing::CheckArgumentCase("factor", FACTOR_PROGRAM, GetParam(),
                                       {{"nsin.fil", "11663\r\n"},
                                        {"primes.fil", "2\r\n3\r\n5\r\n7\r\n"},
                                        {"outfile.fil", "results of an earlier run\r\n"}});
}

INSTANTIATE_TEST_SUITE_P(Cases, FactorArguments,
                         ::testing::ValuesIn(platform::testing::ArgumentCases()),
                         platform::testing::ArgumentCaseName);

}  // namespace
