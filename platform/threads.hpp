// What the threads of a program take of memory.
#pragma once

#include <cstddef>

namespace platform {

// Sizes the threads started from now on: each gets a stack of `stack_bytes` (in place of the
// host's default of several megabytes, reserved whether used or not), and all threads share
// the heap's one arena (in place of a reserve of tens of megabytes each), so that a thread
// costs what it uses and a run with many threads fits wherever a run with one does. Call it
// before the first thread starts.
void SizeThreads(std::size_t stack_bytes);

}  // namespace platform
