// Test support for the Mersenne tester: a tester on a fresh wide module, residues placed in its
// buffer, an independent primality check, and a way to run the built program.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "mersenne/lucas_lehmer.hpp"
#include "tests/arith/fixture.hpp"

namespace mersenne::testing {

// A wide module copy of its own with a tester on it, as the program has.
struct Bench {
  std::unique_ptr<arith::Module> module = arith::testing::FreshModule(arith::kWideBuild);
  LucasLehmer tester{*module};
};

// Puts `words` (most significant first, normal form) into the residue buffer as the residue.
inline void PlaceResidue(LucasLehmer& tester, const Words& words) {
  Storage& s = tester.storage();
  const std::size_t first = kLastElement - words.size();
  s.ResidueBuffer[first] = 0;
  for (std::size_t i = 0; i < words.size(); ++i) s.ResidueBuffer[first + 1 + i] = words[i];
  s.ResidueRecord.Operand1 = tester.module().Far(&s.ResidueBuffer[first]);
  s.ResidueRecord.Length1 = static_cast<std::uint16_t>(words.size());
}

// Primality by trial division.
inline bool IsPrime(unsigned n) {
  if (n < 2) return false;
  for (unsigned d = 2; d * d <= n; ++d) {
    if (n % d == 0) return false;
  }
  return true;
}

// What a run of a program left behind.
struct ProgramRun {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;  // standard output (empty when it went elsewhere)
  std::string err;  // standard error
};

inline std::string ReadAll(int fd) {
  std::string text;
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

// Runs `path` without arguments. Standard output goes to `out_path` when given, else into a
// pipe that is read back; standard error is read back from a temporary file.
inline ProgramRun RunProgram(const std::string& path, const char* out_path = nullptr) {
  ProgramRun run;
  std::FILE* err_file = std::tmpfile();
  if (err_file == nullptr) return run;
  int pipe_fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_path != nullptr) {
    posix_spawn_file_actions_addopen(&actions, 1, out_path, O_WRONLY, 0);
  } else {
    if (::pipe(pipe_fds) != 0) return run;
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  }
  posix_spawn_file_actions_adddup2(&actions, fileno(err_file), 2);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  if (spawned == 0 && pipe_fds[0] >= 0) run.out = ReadAll(pipe_fds[0]);
  if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
  if (spawned == 0) {
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  }
  std::rewind(err_file);
  run.err = ReadAll(fileno(err_file));
  std::fclose(err_file);
  return run;
}

}  // namespace mersenne::testing
