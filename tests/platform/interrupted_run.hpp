// Test support for interrupted runs: a built program started in a folder with its screen on a
// pipe, a file or a pseudo-terminal, sent a signal after a while, and what it left behind.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/platform/child_process.hpp"

namespace platform::testing {

enum class ScreenKind { kPipe, kFile, kTerminal };

inline const char* ScreenName(ScreenKind kind) {
  switch (kind) {
    case ScreenKind::kPipe:
      return "a pipe";
    case ScreenKind::kFile:
      return "a file";
    case ScreenKind::kTerminal:
      return "a terminal";
  }
  return "?";
}

struct InterruptedRun {
  int exit_status = -1;  // the status passed to exit, or -1 if the child did not exit
  int signal = 0;        // the signal that ended it, if any
  std::string screen;    // what the screen received, up to the child's end
  std::string err;       // what it wrote to standard error
  std::chrono::milliseconds end_after_signal{0};  // from the signal to the child's end
  // With a pipe: the screen's reading end was closed once it held `close_after` bytes.
  bool pipe_closed = false;
};

struct InterruptOptions {
  std::filesystem::path folder;
  std::vector<std::string> args;
  ScreenKind screen = ScreenKind::kPipe;
  int signal = SIGINT;
  std::chrono::microseconds after{0};  // from the start to the signal
  // With a pipe: close its reading end once so many bytes are read, instead of a signal.
  std::optional<std::size_t> close_after;
  std::chrono::seconds limit{120};  // a child still running then is killed
};

// Runs `path` as `options` says. The child starts with the default action for every signal
// and none blocked, whatever the test runner has set.
inline InterruptedRun RunAndInterrupt(const std::string& path, const InterruptOptions& options) {
  using Clock = std::chrono::steady_clock;
  int screen_fd = -1;  // the test's end of the screen
  std::string slave_name;
  int out_pipe[2] = {-1, -1};
  if (options.screen == ScreenKind::kPipe && ::pipe(out_pipe) != 0)
    throw std::runtime_error("pipe failed");
  if (options.screen == ScreenKind::kTerminal) {
    screen_fd = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (screen_fd < 0 || ::grantpt(screen_fd) != 0 || ::unlockpt(screen_fd) != 0)
      throw std::runtime_error("no pseudo-terminal");
    slave_name = ::ptsname(screen_fd);
  }
  // Made before the fork: the child only calls exec (through the emulator in a cross build).
  const detail::ProgramCommand command(path, options.args);
  const std::filesystem::path err_path = options.folder / ".stderr";
  const std::filesystem::path screen_path = options.folder / ".screen";
  const Clock::time_point start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (::chdir(options.folder.c_str()) != 0) ::_exit(127);
    int out = -1;
    switch (options.screen) {
      case ScreenKind::kPipe:
        out = out_pipe[1];
        ::close(out_pipe[0]);
        break;
      case ScreenKind::kFile:
        out = ::open(screen_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        break;
      case ScreenKind::kTerminal: {
        ::setsid();
        out = ::open(slave_name.c_str(), O_RDWR);
        termios raw{};
        if (out < 0 || ::tcgetattr(out, &raw) != 0) ::_exit(127);
        ::cfmakeraw(&raw);  // the bytes as written: no CR added before LF
        if (::tcsetattr(out, TCSANOW, &raw) != 0) ::_exit(127);
        break;
      }
    }
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
    for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    command.Exec();
    ::_exit(127);
  }
  if (options.screen == ScreenKind::kPipe) {
    ::close(out_pipe[1]);
    screen_fd = out_pipe[0];
  }
  InterruptedRun run;
  std::optional<Clock::time_point> signalled;
  const Clock::time_point deadline = start + options.limit;
  int status = 0;
  bool reaped = false;
  char chunk[8192];
  for (;;) {
    if (!signalled && !options.close_after && Clock::now() - start >= options.after) {
      ::kill(pid, options.signal);
      signalled = Clock::now();
    }
    if (Clock::now() >= deadline) ::kill(pid, SIGKILL);
    if (screen_fd >= 0) {
      pollfd fd{screen_fd, POLLIN, 0};
      if (::poll(&fd, 1, 1) > 0) {
        const ssize_t n = ::read(screen_fd, chunk, sizeof chunk);
        if (n > 0) {
          run.screen.append(chunk, static_cast<std::size_t>(n));
          if (options.close_after && run.screen.size() >= *options.close_after) {
            ::close(screen_fd);
            screen_fd = -1;
            run.pipe_closed = true;
          }
        } else if (n == 0 || errno != EINTR) {
          ::close(screen_fd);  // the pipe's writer has gone, or the terminal's (EIO)
          screen_fd = -1;
        }
      }
    } else {
      ::usleep(500);
    }
    if (!reaped && ::waitpid(pid, &status, WNOHANG) == pid) {
      reaped = true;
      if (signalled) {
        run.end_after_signal =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *signalled);
      }
    }
    // The screen's last bytes are read before the run counts as over.
    if (reaped && screen_fd < 0) break;
  }
  if (screen_fd >= 0) ::close(screen_fd);
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  if (options.screen == ScreenKind::kFile) run.screen = ReadFile(screen_path);
  run.err = ReadFile(err_path);
  std::filesystem::remove(err_path);
  std::filesystem::remove(screen_path);
  return run;
}

}  // namespace platform::testing
