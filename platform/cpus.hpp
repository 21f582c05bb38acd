// The processors a program may run on.
#pragma once

namespace platform {

// The number of CPUs the process may use (its affinity mask), at least 1.
unsigned UsableCpus();

}  // namespace platform
