// Test support for requests through ArithCall: a request record in the module's program
// storage, far addresses in chosen paragraphs, snapshots of the whole window with the list of
// words that changed, and a forked child in which a request may end the process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/arith/fixture.hpp"
#include "tests/platform/child_process.hpp"

namespace arith::testing {

// The far address that names window offset `window_offset` through paragraph
// `paragraph` (which must not lie above the offset's own paragraph).
inline FarAddress Through(std::uint16_t paragraph, std::uint16_t window_offset) {
  const auto displacement = static_cast<std::uint16_t>(16 * (paragraph - kWindowParagraph));
  return {static_cast<std::uint16_t>(window_offset - displacement), paragraph};
}

// A copy of all 65536 bytes of a window.
class Snapshot {
 public:
  explicit Snapshot(const Window& w) : bytes_(w.data(), w.data() + Window::kSize) {}

  std::uint16_t Word(std::uint16_t offset) const {
    return static_cast<std::uint16_t>(bytes_[offset] |
                                      bytes_[static_cast<std::uint16_t>(offset + 1)] << 8);
  }

  // Even offsets of the words that differ between this snapshot and the window now.
  std::vector<std::uint16_t> ChangedWords(const Window& w) const {
    std::vector<std::uint16_t> changed;
    for (std::size_t at = 0; at < Window::kSize; at += 2) {
      const auto offset = static_cast<std::uint16_t>(at);
      if (w.Word(offset) != Word(offset)) changed.push_back(offset);
    }
    return changed;
  }

 private:
  std::vector<unsigned char> bytes_;
};

// Word offsets changed outside `allowed` (a set of even offsets), as readable text; empty
// when every change lies inside.
inline std::string ChangesOutside(const std::vector<std::uint16_t>& changed,
                                  const std::set<std::uint16_t>& allowed) {
  std::ostringstream out;
  for (std::uint16_t offset : changed) {
    if (allowed.count(offset) == 0) out << std::hex << "0x" << offset << ' ';
  }
  return out.str();
}

// The words [from, to] (window offsets, inclusive, stepping by a word).
inline void AllowRange(std::set<std::uint16_t>& allowed, std::uint16_t from, std::uint16_t to) {
  for (std::uint16_t at = from;; at = static_cast<std::uint16_t>(at + 2)) {
    allowed.insert(at);
    if (at == to) break;
  }
}

// The words ArithCall itself may write on every call: the work area's scalar variables and
// the request record.
inline std::set<std::uint16_t> DispatcherWords(std::uint16_t request) {
  std::set<std::uint16_t> allowed;
  AllowRange(allowed, 0, scalar::kSize - 2);
  AllowRange(allowed, request, static_cast<std::uint16_t>(request + 14));
  return allowed;
}

// A fresh module copy with one request record in its program storage (at kDataStart, below
// the operands that tests lay out from kScratch on).
struct RequestFixture {
  explicit RequestFixture(Build build = kStandardBuild)
      : module(FreshModule(build)), request(module->Allocate<ArithRequest>()) {}

  Window& window() { return module->window(); }
  std::uint16_t RequestOffset() const { return module->OffsetOf(&request); }
  std::uint32_t Call() { return module->ArithCall(module->Far(&request)); }
  // The record as read back through the reference ArithCall returned.
  ArithRequest& Record(std::uint32_t reference) {
    return module->At<ArithRequest>(FarAddress::FromPacked(reference));
  }

  std::unique_ptr<Module> module;
  ArithRequest& request;
};

using ChildOutcome = platform::testing::ChildResult;

// Marker the child prints through stdio, unflushed, before it runs the body: a fatal path
// that ends the process at once must not let it out.
inline constexpr char kBufferedMarker[] = "buffered by the program";

// Runs `body` in a forked child whose standard output is a pipe. The child ends with status 0
// when `body` returns.
inline ChildOutcome RunInChild(const std::function<void()>& body) {
  std::fflush(nullptr);  // the child starts with empty stdio buffers
  return platform::testing::RunChild(
      [&body] {
        std::printf("%s", kBufferedMarker);
        body();
        std::fflush(stdout);
      },
      platform::testing::ChildOptions());
}

// The two fatal texts, with their terminating zero byte.
inline std::string SizeMessage() {
  return std::string("Total module size excessive -- program aborting.") + '\0';
}
inline std::string NameMessage(const RoutineName& name) {
  return "Unrecognized routine name: " + std::string(name.data(), 4) + " -- program aborting." +
         '\0';
}

}  // namespace arith::testing
