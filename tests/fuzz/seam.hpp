// Link-time seam for the fuzz targets and their replay programs. The module ends a process with
// one write to descriptor 1 and an immediate _exit; the run-time error report is one write to
// descriptor 2 before the process ends. The targets are linked with -Wl,--wrap=write,--wrap=_exit,
// so those calls come here first.
//
// While capture is armed, writes to descriptor 1 are kept instead of reaching the host, _exit
// throws FatalEnd, and a write to descriptor 2 throws RuntimeReport with the report's text
// (write may throw, unlike the process end that follows the report): the target sees what
// the program wrote and goes on in-process. Otherwise every call passes through.
#pragma once

#include <string>
#include <vector>

namespace fuzz {

struct FatalEnd {
  int status;
};

struct RuntimeReport {
  std::string text;
};

// Arms or disarms the capture; arming forgets what an earlier capture kept.
void ArmCapture();
void DisarmCapture();
// The blocks written to descriptor 1 while armed, one string per write.
const std::vector<std::string>& CapturedWrites();

}  // namespace fuzz
