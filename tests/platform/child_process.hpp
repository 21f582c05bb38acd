// Test support for whole-program and host-layer tests: scratch folders, and a child process
// (a built program, or a function of the test) run in a given folder with its standard output
// and standard error captured, or standard output sent to a device such as /dev/full.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace platform::testing {

// A fresh, empty folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "numtoolkit-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// How a child is set up: its current folder (empty: the test's), where its standard output
// goes (a pipe, or a device such as /dev/full), the largest file it may write (with SIGXFSZ
// ignored, so a write beyond it fails with EFBIG), the most address space it may take (where
// kAddressSpaceLimitBinds), how long it may run before the test ends it with SIGKILL, and
// which of its standard streams it starts without (closed, as a shell's `>&-` leaves them).
struct ChildOptions {
  explicit ChildOptions(std::filesystem::path in = {}) : folder(std::move(in)) {}
  ChildOptions& StdoutTo(std::string device) {
    stdout_device = std::move(device);
    return *this;
  }
  ChildOptions& FileSizeLimit(rlim_t bytes) {
    file_size_limit = bytes;
    return *this;
  }
  ChildOptions& AddressSpaceLimit(rlim_t bytes) {
    address_space_limit = bytes;
    return *this;
  }
  ChildOptions& TimeLimit(std::chrono::milliseconds limit) {
    time_limit = limit;
    return *this;
  }
  ChildOptions& CloseStream(int fd) {
    closed_streams.push_back(fd);
    return *this;
  }

  std::filesystem::path folder;
  std::optional<std::string> stdout_device;
  std::optional<rlim_t> file_size_limit;
  std::optional<rlim_t> address_space_limit;
  std::optional<std::chrono::milliseconds> time_limit;
  std::vector<int> closed_streams;
};

// Whether a child's address-space limit binds it. Under qemu-user (a cross build's tests) it
// does not: the emulator accepts the guest's RLIMIT_AS and applies none, since the limit would
// bind its own translation buffers too, and a program started through the emulator runs in
// the emulator's address space, which such a limit would not let it set up.
#if defined(NUMTOOLKIT_TEST_EMULATOR)
inline constexpr bool kAddressSpaceLimitBinds = false;
#else
inline constexpr bool kAddressSpaceLimitBinds = true;
#endif

struct ChildResult {
  int exit_status = -1;    // the status passed to exit, or -1 if the child did not exit
  int signal = 0;          // the signal that ended it, if any
  std::string out;         // what it wrote to standard output (when that was captured)
  std::string err;         // what it wrote to standard error (when that was not closed)
  bool timed_out = false;  // still running at the time limit, and ended by the test
  long peak_rss_kb = 0;    // the child's largest resident set, in kilobytes
};

namespace detail {

// Reads both pipes until the child has closed them; a child still running at `deadline` is
// killed.
inline void Drain(int out_fd, int err_fd, pid_t pid,
                  std::optional<std::chrono::steady_clock::time_point> deadline,
                  ChildResult& result) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = (out_fd >= 0) + 1;
  if (out_fd < 0) fds[0].fd = -1;
  char chunk[8192];
  while (open > 0) {
    int wait_ms = -1;
    if (deadline && !result.timed_out) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ::kill(pid, SIGKILL);
        result.timed_out = true;
      } else {
        wait_ms = static_cast<int>(left.count()) + 1;
      }
    }
    const int ready = ::poll(fds, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    if (ready == 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      const ssize_t n = ::read(fds[k].fd, chunk, sizeof chunk);
      if (n > 0) {
        sinks[k]->append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[k].fd);
        fds[k].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace detail

// Runs `body` in a forked child set up as `options` says; the child ends with status 0 when
// `body` returns. A child that cannot be set up ends with status 127.
inline ChildResult RunChild(const std::function<void()>& body, const ChildOptions& options) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2];
  if (!options.stdout_device && ::pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  if (::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (!options.folder.empty() && ::chdir(options.folder.c_str()) != 0) ::_exit(127);
    int out_fd = out_pipe[1];
    if (options.stdout_device) {
      out_fd = ::open(options.stdout_device->c_str(), O_WRONLY);
      if (out_fd < 0) ::_exit(127);
    }
    if (::dup2(out_fd, 1) < 0 || ::dup2(err_pipe[1], 2) < 0) ::_exit(127);
    if (options.file_size_limit) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{*options.file_size_limit, *options.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
    }
    if (options.address_space_limit && kAddressSpaceLimitBinds) {
      const rlimit limit{*options.address_space_limit, *options.address_space_limit};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
    }
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], out_fd}) {
      if (fd > 2) ::close(fd);
    }
    for (int fd : options.closed_streams) ::close(fd);
    body();
    ::_exit(0);
  }
  if (out_pipe[1] >= 0) ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ChildResult result;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (options.time_limit) deadline = std::chrono::steady_clock::now() + *options.time_limit;
  detail::Drain(out_pipe[0], err_pipe[0], pid, deadline, result);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error("wait4 failed");
  }
  result.peak_rss_kb = usage.ru_maxrss;
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

namespace detail {

// The command line that starts the built program at `path` with `arguments`: in a cross build
// whose tests run under an emulator, the emulator named at configure time
// (NUMTOOLKIT_TEST_EMULATOR) with the program as its operand, since a program of the target
// cannot be started directly; otherwise the program itself. Made whole before the fork, so
// that the child only calls execv.
class ProgramCommand {
 public:
  ProgramCommand(const std::string& path, const std::vector<std::string>& arguments) {
#if defined(NUMTOOLKIT_TEST_EMULATOR)
    words_ = {NUMTOOLKIT_TEST_EMULATOR};
#endif
    words_.push_back(path);
    words_.insert(words_.end(), arguments.begin(), arguments.end());
    for (std::string& word : words_) argv_.push_back(word.data());
    argv_.push_back(nullptr);
  }
  ProgramCommand(const ProgramCommand&) = delete;
  ProgramCommand& operator=(const ProgramCommand&) = delete;

  // Replaces the process with the program; returns only if it cannot be started.
  void Exec() const { ::execv(argv_[0], argv_.data()); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> argv_;  // into words_, which is not changed after it is made
};

}  // namespace detail

// Runs the program at `path` with the given arguments (none by default).
inline ChildResult RunProgram(const std::string& path, const ChildOptions& options,
                              const std::vector<std::string>& arguments = {}) {
  const detail::ProgramCommand command(path, arguments);
  return RunChild(
      [&command] {
        command.Exec();
        ::_exit(127);
      },
      options);
}

// Runs the program at `path` with standard output on a pipe whose reading end is already
// closed (a pager or a "head" that has quit), and with the broken-pipe signal at its default
// action, as a shell starts a pipeline.
inline ChildResult RunIntoClosedPipe(const std::string& path, const ChildOptions& options,
                                     const std::vector<std::string>& arguments = {}) {
  const detail::ProgramCommand command(path, arguments);
  return RunChild(
      [&command] {
        int ends[2];
        if (::pipe(ends) != 0) ::_exit(127);
        ::close(ends[0]);
        if (::dup2(ends[1], 1) < 0) ::_exit(127);
        ::close(ends[1]);
        ::signal(SIGPIPE, SIG_DFL);
        command.Exec();
        ::_exit(127);
      },
      options);
}

// The line the host layer writes on standard error when an operation fails.
inline std::string RuntimeErrorLine(const std::string& program, const std::string& operation,
                                    const std::string& file, int code) {
  return program + ": run-time error: " + operation + " \"" + file + "\": " + std::strerror(code) +
         " [error " + std::to_string(code) + "]\n";
}

}  // namespace platform::testing
