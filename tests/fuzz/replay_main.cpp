// Replay driver: runs a fuzz target's entry point on every file of the folders and files named
// on the command line, each in a child process with a time limit, so that a signal, a hang or
// a failed check on one input is reported with its file name and the others still run.
// Exit status 0 when every input passed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Seconds one input may take; REPLAY_TIME_LIMIT overrides (the sanitizer build is slower).
unsigned TimeLimit() {
  if (const char* text = std::getenv("REPLAY_TIME_LIMIT")) return std::max(1, std::atoi(text));
  return 60;
}

// Runs one input in a child; returns an empty string when it passed, else what went wrong.
std::string RunOne(const std::filesystem::path& file, unsigned limit) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::alarm(limit);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    std::fflush(nullptr);
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (WIFSIGNALED(status)) {
    if (WTERMSIG(status) == SIGALRM) return "no end within " + std::to_string(limit) + " s";
    return "ended by signal " + std::to_string(WTERMSIG(status));
  }
  if (WEXITSTATUS(status) != 0) return "exit status " + std::to_string(WEXITSTATUS(status));
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path = argv[i];
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    } else {
      files.push_back(path);
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "replay: no inputs\n");
    return 1;
  }
  // Each input runs in a child of its own, so what a target leaves in the temporary folder
  // (a scratch folder per child) goes into one folder of this run, removed at the end.
  std::string scratch = (std::filesystem::temp_directory_path() / "replay-XXXXXX").string();
  if (::mkdtemp(scratch.data()) == nullptr) {
    std::fprintf(stderr, "replay: no scratch folder\n");
    return 1;
  }
  ::setenv("TMPDIR", scratch.c_str(), 1);
  const unsigned limit = TimeLimit();
  int failed = 0;
  for (const auto& file : files) {
    const std::string problem = RunOne(file, limit);
    if (!problem.empty()) {
      ++failed;
      std::fprintf(stderr, "FAILED %s: %s\n", file.string().c_str(), problem.c_str());
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  std::printf("replay: %zu inputs, %d failed\n", files.size(), failed);
  return failed == 0 ? 0 : 1;
}
