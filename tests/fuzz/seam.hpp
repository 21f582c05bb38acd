// Link-time seam for the fuzz targets and their replay programs: the module ends a process with
// one write to descriptor 1 and an immediate _exit. The targets are linked with
// -Wl,--wrap=write,--wrap=_exit,--wrap=_Exit, so those calls come here first.
//
// * While capture is armed, writes to descriptor 1 are kept instead of reaching the host, and
//   _exit throws FatalEnd: the target sees the message and the status and goes on in-process.
// * Otherwise both pass through; before a pass-through _exit or _Exit the exit hook runs (the
//   factor targets use it to hand their child's coverage to the fuzzing parent).
#pragma once

#include <string>
#include <vector>

namespace fuzz {

struct FatalEnd {
  int status;
};

// Arms or disarms the capture; arming forgets what an earlier capture kept.
void ArmCapture();
void DisarmCapture();
// The blocks written to descriptor 1 while armed, one string per write.
const std::vector<std::string>& CapturedWrites();

// Runs before a process end that passes through the seam.
void SetExitHook(void (*hook)());

}  // namespace fuzz
