// The three builds of the module: the buffer length each is made for, and the dispatcher
// variant of the repunit demonstration.
#pragma once

#include <cstdint>

namespace arith {

// One build of the module: its buffer length (NumBufferWords) and whether ArithCall has the
// two differences of the build that the repunit demonstration links.
struct Build {
  std::uint16_t words;
  bool repdemo_dispatch;
};
inline constexpr Build kStandardBuild{32, false};
inline constexpr Build kWideBuild{630, false};
inline constexpr Build kRepdemoBuild{32, true};

}  // namespace arith
