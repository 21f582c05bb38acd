// The processors a program may run on.
#pragma once

#include <span>

namespace platform {

// The number of CPUs the process may use (its affinity mask), at least 1.
unsigned UsableCpus();

// The count UsableCpus makes of an affinity mask, given as the bytes the host fills (bit i of
// byte j: CPU 8j + i), or empty when the host gives none: the CPUs in it, or the machine's CPUs
// when there is none; at least 1.
unsigned UsableCpusIn(std::span<const unsigned char> mask);

}  // namespace platform
