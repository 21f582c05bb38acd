// Writes to a host descriptor: the one write loop of the host layer, under the text files, the
// screen and the command line.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Hands all of `bytes` to descriptor `fd`, in as many writes as the host needs (an interrupted
// write is resumed). Returns 0, or the host's error code (an errno value) of the write that
// failed; a write that takes nothing counts as an input/output error. When given, `written`
// receives the number of bytes the host took, also when a write fails.
int WriteAll(int fd, std::string_view bytes, std::size_t* written = nullptr);

// As WriteAll; a failure ends the program with the run-time error report for "write to" `name`.
void WriteAllOrReport(int fd, std::string_view bytes, std::string_view name);

}  // namespace platform
