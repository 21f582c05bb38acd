// factor with several jobs writes what one job writes: the same screen, the same output file
// and the same status, also when the run ends with a failure; and ranges of lines run apart,
// one after the other, write what the whole list writes.
#include "factor/jobs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/factor/support.hpp"

#ifndef FACTOR_EXAMPLES
#error "FACTOR_EXAMPLES must name the examples folder"
#endif

namespace factor::testing {
namespace {

const std::string& Primes3000() {
  static const std::string list = PrimeList(PrimesBelow(3000));
  return list;
}

// The values the factor base of n reads from `primes`: for each multiplier k from 1 to 10 the
// list is read until 114 entries are accepted (the first without a test, the others when kn is
// a square or zero modulo the prime), and the deepest of these reads is the one that counts.
std::size_t ValuesRead(unsigned long long n, const std::vector<unsigned>& primes) {
  const auto power = [](unsigned long long base, unsigned long long e, unsigned long long m) {
    unsigned long long result = 1;
    for (base %= m; e > 0; e >>= 1, base = base * base % m) {
      if (e & 1) result = result * base % m;
    }
    return result;
  };
  std::size_t deepest = 0;
  for (unsigned k = 1; k <= 10; ++k) {
    std::size_t read = 1;
    int entries = 1;
    while (read < primes.size() && entries < 114) {
      const unsigned p = primes[read++];
      const unsigned long long residue = k * (n % p) % p;
      if (power(residue, (p - 1) / 2, p) <= 1) ++entries;
    }
    deepest = std::max(deepest, read);
  }
  return deepest;
}

// A prime list that turns bad for the fifth composite of `list` only: the first four read
// less of it than the fifth, and a value that is not prime stands right after the deepest of
// their reads. Returns the list and the fifth composite's report.
std::pair<std::string, std::string> ListBadForTheFifth(const std::vector<unsigned long long>& four,
                                                       unsigned long long fifth) {
  std::vector<unsigned> primes = PrimesBelow(3000);
  std::size_t deepest = 0;
  for (unsigned long long n : four) deepest = std::max(deepest, ValuesRead(n, primes));
  EXPECT_LT(deepest, ValuesRead(fifth, primes)) << "the fifth must read further";
  const unsigned bad = primes[deepest - 1] + 1;  // even, above the prime before it
  primes.insert(primes.begin() + static_cast<std::ptrdiff_t>(deepest), bad);
  const std::string report = "factor: run-time error: read a prime from \"c:primes.fil\": line " +
                             std::to_string(deepest + 1) + ": " + std::to_string(bad) +
                             " is not prime [error " + std::to_string(EDOM) + "]\n";
  return {PrimeList(primes), report};
}

struct JobsCase {
  const char* name;
  std::map<std::string, std::string> files;
  int status = 0;
};

void PrintTo(const JobsCase& c, std::ostream* os) { *os << c.name; }

std::vector<JobsCase> JobsCases() {
  const std::string examples = ReadFile(FACTOR_EXAMPLES "/nsin.fil");
  // Composites of 5 to 18 digits; the fifth reads furthest into the prime list (271 values,
  // against 244, 235, 251 and 228).
  const std::vector<unsigned long long> four = {225643392347ULL, 11663ULL, 183642104682641329ULL,
                                                10040835991ULL};
  const unsigned long long fifth = 10162642411ULL;
  const auto [bad_list, report] = ListBadForTheFifth(four, fifth);
  (void)report;
  return {
      {"BundledExamples", {{"nsin.fil", examples}, {"primes.fil", Primes3000()}}},
      {"CommentsAndExcludedLines",
       {{"nsin.fil", CrLf({"* first", "", "   ", std::string(90, '7'), "abc", "0", "00,000",
                           std::string(50, '9'), "12x4", "1000003", "* last"})},
        {"primes.fil", Primes3000()}}},
      {"SmallFactorsPrimesAndSquares",
       {{"nsin.fil", CrLf({"30", "8", "123456789", "1018081", "1000003", "2,147,483,647", "1",
                           "9083163764503", "11663"})},
        {"primes.fil", Primes3000()}}},
      {"CyclesAndGiveUps",
       {{"nsin.fil", CrLf({"25787", "824953", "11663", "25787"})},
        {"primes.fil", "2\r\n3\r\n5\r\n7\r\n"}}},
      {"ShortPrimeList",
       {{"nsin.fil", CrLf({"225643392347", "26430411216799", "11663", "4391546293759799"})},
        {"primes.fil", PrimeList(PrimesBelow(60))}}},
      {"CtrlZEndsTheList",
       {{"nsin.fil", "* kept\r\n11663\r\n225643392347 \x1a\r\n30\r\n"},
        {"primes.fil", Primes3000()}}},
      {"MissingPrimeListAtTheFirstComposite",
       {{"nsin.fil", CrLf({"* kept", "1000003", "30", "11663", "1000003"})}},
       2},
      {"PrimeListTurningBadAtTheFifthComposite",
       {{"nsin.fil", CrLf({"* five composites", std::to_string(four[0]), "1000003",
                           std::to_string(four[1]), "30", std::to_string(four[2]),
                           std::to_string(four[3]), std::to_string(fifth), "11663", "1000003"})},
        {"primes.fil", bad_list}},
       2},
      {"MissingInputList", {{"primes.fil", Primes3000()}}, 2},
  };
}

class JobsInThreads : public ::testing::TestWithParam<JobsCase> {};

TEST_P(JobsInThreads, EveryJobCountWritesTheBytesOfOneJob) {
  const JobsCase& c = GetParam();
  const ProgramRun one = RunProgram(c.files, {"--jobs", "1"});
  EXPECT_EQ(one.status, c.status) << one.errors;
  for (const std::string jobs : {"2", "3", "8"}) {
    SCOPED_TRACE("--jobs " + jobs);
    const ProgramRun run = RunProgram(c.files, {"--jobs", jobs});
    EXPECT_EQ(run.status, one.status);
    EXPECT_EQ(run.errors, one.errors);
    EXPECT_EQ(run.screen, one.screen);
    EXPECT_EQ(run.out, one.out);
    EXPECT_EQ(run.out_exists, one.out_exists);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, JobsInThreads, ::testing::ValuesIn(JobsCases()),
                         [](const ::testing::TestParamInfo<JobsCase>& param) {
                           return param.param.name;
                         });

// The fifth composite is the first to read the bad value: the run ends there with its report,
// after everything the four before it wrote.
TEST(JobsInThreadsFault, APrimeListBadForTheFifthCompositeEndsTheRunThere) {
  const JobsCase c = JobsCases()[7];
  ASSERT_EQ(std::string(c.name), "PrimeListTurningBadAtTheFifthComposite");
  const ProgramRun run = RunProgram(c.files, {"--jobs", "8"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.errors.find("is not prime [error"), std::string::npos) << run.errors;
  EXPECT_NE(run.out.find("10040835991 "), std::string::npos) << "the fourth is factored";
  EXPECT_EQ(run.out.find("10162642411"), std::string::npos) << "nothing of the fifth";
  EXPECT_EQ(run.out.find("1000003 is prime"), run.out.rfind("1000003 is prime"))
      << "nothing after the fifth";
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), 'x'), 4) << run.out;
}

// 38503 = 139 x 277 has many strong liars: with the generator where it stands after 12589
// earlier number lines, all six trials pass and it is called prime, which no other state near
// it gives. So the run with any number of jobs, and a range that starts at it, must have moved
// the generator by six requests for every number line before it.
TEST(JobsInThreadsGenerator, MovesSixStepsForEveryEarlierNumberLine) {
  std::vector<std::string> lines(12589, "1000003");
  lines.push_back("38503");
  lines.push_back("38503");
  const std::map<std::string, std::string> files = {{"nsin.fil", CrLf(lines)},
                                                    {"primes.fil", Primes3000()}};
  const std::string called_prime = "38503 is prime: cannot factor it.\r\n";
  const std::string factored = "38503 277x139\r\n";
  for (const std::string jobs : {"1", "3"}) {
    SCOPED_TRACE("--jobs " + jobs);
    const ProgramRun whole = RunProgram(files, {"--jobs", jobs});
    ASSERT_EQ(whole.status, 0) << whole.errors;
    EXPECT_EQ(whole.out.substr(whole.out.size() - called_prime.size() - factored.size() - 6),
              called_prime + " \r\n" + factored + " \r\n");
    const ProgramRun range = RunProgram(files, {"--jobs", jobs, "--lines", "12590-12591"});
    EXPECT_EQ(range.out, called_prime + " \r\n" + factored + " \r\n");
    const ProgramRun later = RunProgram(files, {"--jobs", jobs, "--lines", "12591-12591"});
    EXPECT_EQ(later.out, factored + " \r\n");
  }
}

// A full disk and a screen nobody reads: the report and what was written are those of one job.
TEST(JobsInThreadsFault, FailedWritesEndAsOneJobEnds) {
  const std::string list = CrLf({"* first", "1000003", "11663", "225643392347", "30", "11663"});
  std::map<std::string, ProgramRun> full;
  std::map<std::string, platform::testing::ChildResult> closed;
  std::map<std::string, std::string> closed_out;
  for (const std::string jobs : {"1", "8"}) {
    {
      const ScratchDir folder;
      WriteFile(folder / "nsin.fil", list);
      WriteFile(folder / "primes.fil", Primes3000());
      ASSERT_EQ(::symlink("/dev/full", (folder / "outfile.fil").c_str()), 0);
      full[jobs] = RunProgramIn(folder.path(), {"--jobs", jobs});
    }
    {
      const ScratchDir folder;
      WriteFile(folder / "nsin.fil", list);
      WriteFile(folder / "primes.fil", Primes3000());
      closed[jobs] = platform::testing::RunIntoClosedPipe(
          FACTOR_PROGRAM, platform::testing::ChildOptions(folder.path()), {"--jobs", jobs});
      closed_out[jobs] = ReadFile(folder / "outfile.fil");
    }
  }
  EXPECT_EQ(full["1"].status, 2);
  EXPECT_EQ(full["1"].errors.rfind("factor: run-time error: write to \"c:outfile.fil\": ", 0), 0u)
      << full["1"].errors;
  EXPECT_EQ(full["8"].status, full["1"].status);
  EXPECT_EQ(full["8"].errors, full["1"].errors);
  EXPECT_EQ(full["8"].screen, full["1"].screen);
  EXPECT_EQ(closed["1"].exit_status, 2);
  EXPECT_EQ(closed["1"].err.rfind("factor: run-time error: write to \"standard output\": ", 0), 0u)
      << closed["1"].err;
  EXPECT_EQ(closed["8"].exit_status, closed["1"].exit_status);
  EXPECT_EQ(closed["8"].signal, 0);
  EXPECT_EQ(closed["8"].err, closed["1"].err);
  EXPECT_EQ(closed_out["8"], closed_out["1"]);
}

// A list cut into two ranges at every line: the two runs, one after the other, write what the
// whole list writes, with one job and with several.
TEST(JobsInThreadsLines, RangesCutAtEveryLineAddUpToTheWholeList) {
  const std::vector<std::string> lines = {"* a comment", "1000003",      "",        "30",
                                          "abc",         "11663",        "1018081", "* another",
                                          "25787",       "225643392347", "8"};
  const std::map<std::string, std::string> files = {{"nsin.fil", CrLf(lines)},
                                                    {"primes.fil", Primes3000()}};
  const ProgramRun whole = RunProgram(files, {"--jobs", "1"});
  ASSERT_EQ(whole.status, 0) << whole.errors;
  const std::string last = std::to_string(lines.size());
  for (std::size_t cut = 1; cut < lines.size(); ++cut) {
    for (const std::string jobs : {"1", "3"}) {
      SCOPED_TRACE("cut after line " + std::to_string(cut) + ", --jobs " + jobs);
      const ProgramRun head =
          RunProgram(files, {"--jobs", jobs, "--lines", "1-" + std::to_string(cut)});
      const ProgramRun tail =
          RunProgram(files, {"--jobs", jobs, "--lines", std::to_string(cut + 1) + "-" + last});
      EXPECT_EQ(head.status, 0) << head.errors;
      EXPECT_EQ(tail.status, 0) << tail.errors;
      EXPECT_EQ(head.screen + tail.screen, whole.screen);
      EXPECT_EQ(head.out + tail.out, whole.out);
    }
  }
  // A range past the end of the list writes nothing; one beyond it, the rest.
  const ProgramRun past = RunProgram(files, {"--lines", "20-30"});
  EXPECT_EQ(past.status, 0);
  EXPECT_EQ(past.screen, "");
  EXPECT_EQ(past.out, "");
  const ProgramRun rest = RunProgram(files, {"--lines", "1-1000"});
  EXPECT_EQ(rest.screen, whole.screen);
  EXPECT_EQ(rest.out, whole.out);
}

// A number of 40 digits that takes years over the base of the primes up to 7: its values, of
// about 20 digits, are almost never that smooth.
constexpr char kSlowNumber[] = "6197377742132828256909437874828299040881";

// The list is read only a bounded way ahead of the writing: behind a number that takes hours,
// the lines after it and what they write are held in bounded memory, however many of them
// finish meanwhile. Comments follow it, each before a prime: 400 of 60 kB, which a reader that
// went on for as long as the numbers after the slow one ended held (29 MB against 13 MB), and
// 24 of 1 MB, which a reader that bounded each comment item but not their sum held (17 MB).
// Not among the threaded tests that the thread checker runs: its own memory for what the run
// allocates and frees would hide the bound.
TEST(JobsMemory, ReadAheadBehindASlowNumberIsBounded) {
  // The list is written piece by piece: a child's peak resident set counts the test's own
  // memory at the fork.
  const auto peak_kb = [](int comments, std::size_t length) {
    const ScratchDir folder;
    {
      std::ofstream nsin(folder / "nsin.fil", std::ios::binary);
      nsin << kSlowNumber << "\r\n";
      const std::string comment = "*" + std::string(length, 'c') + "\r\n1000003\r\n";
      for (int i = 0; i < comments; ++i) nsin << comment;
    }
    WriteFile(folder / "primes.fil", "2\r\n3\r\n5\r\n7\r\n");
    const platform::testing::ChildResult run = platform::testing::RunProgram(
        FACTOR_PROGRAM,
        platform::testing::ChildOptions(folder.path()).TimeLimit(std::chrono::seconds(3)),
        {"--jobs", "4"});
    EXPECT_TRUE(run.timed_out) << "the slow number must still be running";
    return run.peak_rss_kb;
  };
  const long alone = peak_kb(0, 0);
  EXPECT_LT(peak_kb(400, 60000), alone + (8 << 10)) << "400 comments of 60 kB";
  EXPECT_LT(peak_kb(24, 1000000), alone + (8 << 10)) << "24 comments of 1 MB";
}

// Under a limit on the address space that one job runs in, all CPUs and 64 jobs write what one
// job writes: each worker takes a small stack and no heap arena of its own, and a worker whose
// memory the host refuses is not started, the run going on with fewer.
TEST(JobsMemory, UnderAnAddressSpaceLimitEveryJobCountWritesWhatOneJobWrites) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers need a large address space of their own";
#endif
  if (!platform::testing::kAddressSpaceLimitBinds) {
    GTEST_SKIP() << "the emulator applies no address-space limit";
  }
  const std::string list = SemiprimeList(64, 200, 7, 3);
  const auto run = [&](std::size_t megabytes, std::vector<std::string> arguments) {
    const ScratchDir folder;
    WriteFile(folder / "nsin.fil", list);
    WriteFile(folder / "primes.fil", Primes3000());
    const platform::testing::ChildResult result = platform::testing::RunProgram(
        FACTOR_PROGRAM,
        platform::testing::ChildOptions(folder.path()).AddressSpaceLimit(megabytes << 20),
        arguments);
    return std::make_pair(result, ReadFile(folder / "outfile.fil"));
  };
  for (const std::size_t megabytes : {64, 256}) {
    const auto [one, one_out] = run(megabytes, {"--jobs", "1"});
    ASSERT_EQ(one.exit_status, 0) << one.err;
    for (const std::vector<std::string>& jobs :
         {std::vector<std::string>{}, std::vector<std::string>{"--jobs", "64"}}) {
      SCOPED_TRACE(std::to_string(megabytes) + " MB, " + (jobs.empty() ? "all CPUs" : "64 jobs"));
      const auto [many, many_out] = run(megabytes, jobs);
      EXPECT_EQ(many.exit_status, 0);
      EXPECT_EQ(many.err, "");
      // Compared whole, not printed: a failed run's screen would fill pages.
      EXPECT_TRUE(many.out == one.out)
          << many.out.size() << " bytes on the screen, one job " << one.out.size();
      EXPECT_TRUE(many_out == one_out)
          << many_out.size() << " bytes in the output file, one job " << one_out.size();
    }
  }
}

// Behind a number that takes hours, the reader holds ReadAheadNumbers(jobs) number lines and
// reads no further. The list comes through a pipe, so the test sees how far it is read: each
// number line after the slow one follows a blank line of 256 KB, which the reader takes only
// on its way to the next number line and which neither the pipe nor the reader's buffer can
// hold. Every line up to the bound must be taken, and the blank line after it must not be,
// while the test waits two seconds for it.
TEST(JobsReadAhead, TheReaderStopsAtItsBoundBehindASlowNumber) {
  constexpr unsigned kJobs = 2;
  const std::size_t bound = ReadAheadNumbers(kJobs);
  const ScratchDir folder;
  WriteFile(folder / "primes.fil", "2\r\n3\r\n5\r\n7\r\n");
  const std::string list = (folder / "nsin.fil").string();
  ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
  const platform::testing::detail::ProgramCommand command(FACTOR_PROGRAM,
                                                          {"--jobs", std::to_string(kJobs)});
  // A write to a pipe whose reader has gone fails instead of ending the test.
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::sigaction(SIGPIPE, &old, nullptr);
    const int null = ::open("/dev/null", O_WRONLY);
    if (::chdir(folder.path().c_str()) != 0 || null < 0 || ::dup2(null, 1) < 0 ||
        ::dup2(null, 2) < 0) {
      ::_exit(127);
    }
    command.Exec();
    ::_exit(127);
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  // The writing end opens once the program has opened the list.
  int fd = -1;
  while (fd < 0 && Clock::now() < deadline) {
    fd = ::open(list.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0 && errno != ENXIO) break;
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Writes what it can of `bytes` until `until`; returns how much went.
  const auto put = [fd](std::string_view bytes, Clock::time_point until) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      pollfd room{fd, POLLOUT, 0};
      if (left <= 0 || ::poll(&room, 1, static_cast<int>(left) + 1) <= 0) break;
      if ((room.revents & POLLOUT) == 0) break;
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      if (n > 0) done += static_cast<std::size_t>(n);
    }
    return done;
  };
  if (fd >= 0) {
    ::fcntl(fd, F_SETPIPE_SZ, 4096);  // the smallest pipe the host gives, where it can
    const std::string blank = std::string(256 * 1024, ' ') + "\r\n";
    std::string held = std::string(kSlowNumber) + "\r\n";
    for (std::size_t i = 1; i < bound; ++i) held += blank + "1000003\r\n";
    EXPECT_EQ(put(held, deadline), held.size()) << "the reader stopped before its bound";
    EXPECT_LT(put(blank, Clock::now() + std::chrono::seconds(2)), blank.size())
        << "the reader went on past " << bound << " number lines";
    ::close(fd);
  } else {
    ADD_FAILURE() << "the program did not open its list";
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::sigaction(SIGPIPE, &old, nullptr);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the slow number must still be running";
}

// Why examples/parallel.sh cannot run here, or null when it can.
const char* WhyTheParallelScriptCannotRun() {
#if defined(NUMTOOLKIT_TEST_EMULATOR)
  return "the script is a host program; a cross build starts only its own under the emulator";
#else
  if (std::system("command -v parallel > /dev/null 2>&1") != 0) {
    return "GNU parallel is not installed";
  }
  return nullptr;
#endif
}

// The script that spreads a list over machines with GNU parallel, run here with three job
// slots: the joined screen and output file are those of one run over the whole list, also when
// a range ends with a failure.
TEST(JobsInThreadsParallelScript, JoinedRangesAreTheWholeRun) {
  if (const char* why = WhyTheParallelScriptCannotRun()) GTEST_SKIP() << why;
  for (const std::string& primes : {Primes3000(), std::string("2\r\n3\r\n5\r\n9\r\n")}) {
    SCOPED_TRACE(primes.size() < 20 ? "a prime list that fails" : "the primes below 3000");
    const std::map<std::string, std::string> files = {
        {"nsin.fil", ReadFile(FACTOR_EXAMPLES "/nsin.fil")}, {"primes.fil", primes}};
    const ProgramRun whole = RunProgram(files, {"--jobs", "1"});
    const ScratchDir folder;
    for (const auto& [name, bytes] : files) WriteFile(folder / name, bytes);
    const platform::testing::ChildResult joined = platform::testing::RunProgram(
        "/usr/bin/env", platform::testing::ChildOptions(folder.path()),
        {"FACTOR=" FACTOR_PROGRAM, "bash", FACTOR_EXAMPLES "/parallel.sh", "-r", "5", "-j", "3",
         "--", "--jobs", "2"});
    EXPECT_EQ(joined.exit_status, whole.status);
    EXPECT_EQ(joined.err, whole.errors);
    EXPECT_EQ(joined.out, whole.screen);
    EXPECT_EQ(ReadFile(folder / "outfile.fil"), whole.out);
  }
}

// Which program the script runs: FACTOR as a path relative to the folder it starts in, or as a
// name on the PATH (as installed with a program prefix), or `factor` there; a program that is
// missing or is another program of that name is refused before any range runs, in one line.
TEST(ParallelScript, RunsThisToolkitsFactorOrSaysWhyNot) {
  if (const char* why = WhyTheParallelScriptCannotRun()) GTEST_SKIP() << why;
  const std::map<std::string, std::string> files = {
      {"nsin.fil", ReadFile(FACTOR_EXAMPLES "/nsin.fil")}, {"primes.fil", Primes3000()}};
  const ProgramRun whole = RunProgram(files, {"--jobs", "1"});
  ASSERT_EQ(whole.status, 0) << whole.errors;
  const std::string refused = "; set FACTOR to this toolkit's factor\n";
  struct Case {
    const char* name;
    const char* factor;      // FACTOR, or null for none
    const char* path_first;  // the folder put first on the PATH
    const char* errors;      // empty: the run over the whole list
  } cases[] = {
      {"a path from the starting folder", "bin/factor", "", ""},
      {"a prefixed name on the PATH", "nt-factor", "bin", ""},
      {"another program named factor", nullptr, "other",
       "parallel.sh: this machine: 'factor' is another program (its --version says "
       "'factor (another kit) 9.1')"},
      {"no such program", "nt-none", "bin", "parallel.sh: this machine: no program 'nt-none'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchDir folder;
    for (const auto& [name, bytes] : files) WriteFile(folder / name, bytes);
    std::filesystem::create_directories(folder / "bin");
    std::filesystem::create_directories(folder / "other");
    std::filesystem::create_symlink(FACTOR_PROGRAM, folder / "bin" / "factor");
    std::filesystem::create_symlink(FACTOR_PROGRAM, folder / "bin" / "nt-factor");
    WriteFile(folder / "other" / "factor", "#!/bin/sh\necho 'factor (another kit) 9.1'\n");
    std::filesystem::permissions(folder / "other" / "factor", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    std::vector<std::string> arguments = {"-u", "FACTOR"};
    if (c.factor != nullptr) arguments = {std::string("FACTOR=") + c.factor};
    const char* path = std::getenv("PATH");
    arguments.push_back("PATH=" + (folder / c.path_first).string() + ":" +
                        (path != nullptr ? path : "/usr/bin:/bin"));
    for (const char* word : {"bash", FACTOR_EXAMPLES "/parallel.sh", "-r", "3"}) {
      arguments.push_back(word);
    }
    const platform::testing::ChildResult run = platform::testing::RunProgram(
        "/usr/bin/env", platform::testing::ChildOptions(folder.path()), arguments);
    if (*c.errors == '\0') {
      EXPECT_EQ(run.exit_status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.out, whole.screen);
      EXPECT_EQ(ReadFile(folder / "outfile.fil"), whole.out);
    } else {
      EXPECT_EQ(run.exit_status, 2);
      EXPECT_EQ(run.err, c.errors + refused);
      EXPECT_EQ(run.out, "");
      EXPECT_FALSE(std::filesystem::exists(folder / "ranges")) << "no range may run";
    }
  }
}

}  // namespace
}  // namespace factor::testing
