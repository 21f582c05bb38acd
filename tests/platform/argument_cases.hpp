// The argument cases every program is run with: help, version and refusals. Each case checks
// the exit status, which stream carries the text (the other stays empty), and that the folder
// the program runs in is left as it was: no file created, and every file there (an output the
// program would replace among them) keeps its bytes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/platform/child_process.hpp"

#if !defined(NUMTOOLKIT_NAME) || !defined(NUMTOOLKIT_VERSION)
#error "NUMTOOLKIT_NAME and NUMTOOLKIT_VERSION must be set by the build"
#endif

namespace platform::testing {

struct ArgumentCase {
  const char* name;
  std::vector<std::string> arguments;
  enum Outcome { kHelp, kVersion, kRefused } outcome;
  std::string refused;  // the argument the refusal names
};

inline void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

inline std::vector<ArgumentCase> ArgumentCases() {
  return {
      {"Help", {"--help"}, ArgumentCase::kHelp, ""},
      {"ShortHelp", {"-h"}, ArgumentCase::kHelp, ""},
      {"Version", {"--version"}, ArgumentCase::kVersion, ""},
      {"UnknownOption", {"--verbose"}, ArgumentCase::kRefused, "--verbose"},
      {"UpperCaseHelp", {"--HELP"}, ArgumentCase::kRefused, "--HELP"},
      {"FileName", {"nsin.fil"}, ArgumentCase::kRefused, "nsin.fil"},
      {"DoubleDash", {"--"}, ArgumentCase::kRefused, "--"},
      {"Empty", {""}, ArgumentCase::kRefused, ""},
      {"HelpThenExtra", {"--help", "extra"}, ArgumentCase::kRefused, "extra"},
      {"ExtraThenHelp", {"extra", "--help"}, ArgumentCase::kRefused, "extra"},
      {"VersionThenHelp", {"--version", "--help"}, ArgumentCase::kRefused, "--help"},
  };
}

inline std::string ArgumentCaseName(const ::testing::TestParamInfo<ArgumentCase>& info) {
  return info.param.name;
}

// Every entry of a folder with its bytes (a sub-folder as a marker).
inline std::map<std::string, std::string> FolderContents(const std::filesystem::path& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    contents[name] = entry.is_regular_file() ? ReadFile(entry.path()) : "<not a file>";
  }
  return contents;
}

// Runs `program` (its fixed name, and the path of the built program) with the case's arguments
// in a fresh folder holding `files`, and checks status, streams and folder.
inline void CheckArgumentCase(const std::string& program, const std::string& path,
                              const ArgumentCase& c,
                              const std::map<std::string, std::string>& files) {
  const ScratchDir folder;
  for (const auto& [name, bytes] : files) WriteFile(folder / name, bytes);
  const ChildResult run = RunProgram(path, ChildOptions(folder.path()), c.arguments);

  switch (c.outcome) {
    case ArgumentCase::kHelp:
      EXPECT_EQ(run.exit_status, 0);
      EXPECT_EQ(run.out.rfind("Usage: " + program + " [--help | --version]\n", 0), 0u) << run.out;
      EXPECT_NE(run.out.find("README, section \"" + program + "\""), std::string::npos) << run.out;
      EXPECT_EQ(run.out.back(), '\n');
      EXPECT_EQ(run.err, "");
      break;
    case ArgumentCase::kVersion:
      EXPECT_EQ(run.exit_status, 0);
      EXPECT_EQ(run.out, program + " (" NUMTOOLKIT_NAME ") " NUMTOOLKIT_VERSION "\n");
      EXPECT_EQ(run.err, "");
      break;
    case ArgumentCase::kRefused:
      EXPECT_EQ(run.exit_status, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, program + ": unexpected argument '" + c.refused + "'; try '" + program +
                             " --help'\n");
      break;
  }
  EXPECT_EQ(FolderContents(folder.path()), files) << "the folder is not as it was";
}

}  // namespace platform::testing
