// Where the factoring program's lines go: the screen and the output file, or, for a number
// worked on in a thread of its own, a log of the same operations that is written out later in
// input order (factor/jobs.hpp).
#pragma once

#include <string_view>

#include "platform/textfile.hpp"

namespace factor {

// One output of the program. Its operations are those of a text file: text, and the line end
// that hands a line to the host.
class Sink {
 public:
  virtual void Write(std::string_view text) = 0;
  virtual void WriteLine() = 0;
  // An integer right-aligned in `width` characters, as a text file writes it.
  void WriteInteger(long long value, int width) { Write(platform::IntegerText(value, width)); }

 protected:
  ~Sink() = default;
};

// A text file as a sink: every operation goes to it at once.
class FileSink final : public Sink {
 public:
  explicit FileSink(platform::TextFile& file) : file_(file) {}
  void Write(std::string_view text) override { file_.Write(text); }
  void WriteLine() override { file_.WriteLine(); }

 private:
  platform::TextFile& file_;
};

struct Sinks {
  Sink& screen;
  Sink& out;
};

}  // namespace factor
