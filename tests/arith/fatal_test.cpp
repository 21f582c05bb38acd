// The module's two fatal ends, each run in a forked child whose standard output is a pipe:
// the exact bytes written (the message with its zero byte, no line end), the exit status, and
// nothing of what the program still held in its stdio buffers.
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/arith/request_support.hpp"

namespace arith::testing {
namespace {

constexpr std::uint16_t kA = kScratch;
constexpr std::uint16_t kB = kScratch + 200;

// A valid ADDE of two one-word numbers, which each case then spoils in one or two fields.
void FillValid(RequestFixture& s, const char* name = "ADDE") {
  Place(s.window(), kA, {40000});
  Place(s.window(), kB, {30000});
  SetRequest(s.request(), FarOf(kA), FarOf(kB), 1, 1, MakeName(name));
}

struct FatalCase {
  const char* label;
  Build build;
  std::function<void(RequestFixture&)> spoil;
  std::string message;
  std::function<FarAddress(RequestFixture&)> request_address = nullptr;  // default: the record's
};

void ExpectFatal(const FatalCase& c) {
  SCOPED_TRACE(c.label);
  RequestFixture s(c.build);
  FillValid(s);
  c.spoil(s);
  const FarAddress address = c.request_address ? c.request_address(s) : s.RequestAddress();
  const ChildOutcome outcome = RunInChild([&] { s.module().ArithCall(address); });
  EXPECT_EQ(outcome.out, c.message);  // the marker must not appear: stdio was not flushed
  EXPECT_EQ(outcome.signal, 0);
  EXPECT_EQ(outcome.exit_status, static_cast<int>(c.message.size()));
}

TEST(FatalName, UnrecognisedNamesEndWithTheNameMessage) {
  const char* const names[] = {
      "adde", "    ", "Adde",
      "ADDe",                      // case matters; four blanks match no blank slot
      "AAAA", "ADDD", "\0\0\0\0",  // below the first name
      "ADDF", "BBBB", "CONA",
      "CONC",  // between names
      "DIVH", "DIVJ", "MULU",
      "PROA", "SHIG", "SUBS",
      "SUBU", "ZZZZ", "\xFF\xFF\xFF\xFF",  // above the last name; bytes compare unsigned
      "DIV "};
  for (const char* text : names) {
    const RoutineName name = {text[0], text[1], text[2], text[3]};
    ExpectFatal({text, kStandardBuild, [name](RequestFixture& s) { s.request().Name = name; },
                 NameMessage(name)});
  }
  ExpectFatal({"repdemo build", kRepdemoBuild,
               [](RequestFixture& s) { s.request().Name = MakeName("mult"); },
               NameMessage(MakeName("mult"))});
}

TEST(FatalSize, OperandsOutsideTheWindowEndWithTheSizeMessage) {
  const auto op1 = [](FarAddress far) {
    return [far](RequestFixture& s) { s.request().Operand1 = far; };
  };
  const auto op2 = [](FarAddress far) {
    return [far](RequestFixture& s) { s.request().Operand2 = far; };
  };
  const std::uint16_t p = kWindowParagraph;
  const FatalCase cases[] = {
      {"offset 16 at P + 4095 carries", kStandardBuild, op1({16, p + 4095}), SizeMessage()},
      {"operand 2, offset 0xFFFF at P + 4095", kStandardBuild, op2({0xFFFF, p + 4095}),
       SizeMessage()},
      {"carry at P + 2047", kStandardBuild, op1({0xFFFF, p + 2047}), SizeMessage()},
      {"below P, though the byte lies in the window", kStandardBuild, op1({0xFFFF, p - 1}),
       SizeMessage()},
      {"paragraph 0", kStandardBuild, op2({0x100, 0}), SizeMessage()},
      {"4096 paragraphs above P", kStandardBuild, op1({0, p + 4096}), SizeMessage()},
      {"paragraph 0xFFFF", kStandardBuild, op2({0, 0xFFFF}), SizeMessage()},
      {"bad operand and bad name: the size message wins", kStandardBuild,
       [](RequestFixture& s) {
         s.request().Name = MakeName("adde");
         s.request().Operand2 = {0, kWindowParagraph + 5000};
       },
       SizeMessage()},
      {"PROB converts its unused operand 2", kStandardBuild,
       [](RequestFixture& s) {
         s.request().Name = MakeName("PROB");
         s.request().Operand2 = {0, kWindowParagraph - 0x10};
       },
       SizeMessage()},
      {"PROB, operand 2 at P + 4095 offset 16", kStandardBuild,
       [](RequestFixture& s) {
         s.request().Name = MakeName("PROB");
         s.request().Operand2 = {16, kWindowParagraph + 4095};
       },
       SizeMessage()},
      // The repdemo build: bits 11 and 12 of the paragraph difference must agree.
      {"repdemo, 2048 paragraphs above P", kRepdemoBuild, op1({0, p + 2048}), SizeMessage()},
      {"repdemo, 4095 paragraphs above P", kRepdemoBuild, op2({0, p + 4095}), SizeMessage()},
      {"repdemo, below P", kRepdemoBuild, op2({0, p - 1}), SizeMessage()},
  };
  for (const FatalCase& c : cases) ExpectFatal(c);
}

TEST(FatalSize, RequestRecordOutsideTheWindowEndsWithTheSizeMessage) {
  const auto at = [](FarAddress far) { return [far](RequestFixture&) { return far; }; };
  const auto none = [](RequestFixture&) {};
  const std::uint16_t p = kWindowParagraph;
  const FatalCase cases[] = {
      {"record would wrap past the window's end", kStandardBuild, none, SizeMessage(),
       at({0xFFF1, p})},
      {"record below P", kStandardBuild, none, SizeMessage(), at({0x2000 + 16, p - 1})},
      {"record 4096 paragraphs above P", kStandardBuild, none, SizeMessage(), at({0, p + 4096})},
  };
  for (const FatalCase& c : cases) ExpectFatal(c);
}

// The hook the host layer sets runs first, and the message follows it whole; the stdio buffer
// is still not flushed.
TEST(FatalHook, RunsBeforeTheMessageIsWritten) {
  for (const bool size_fatal : {false, true}) {
    SCOPED_TRACE(size_fatal ? "size message" : "name message");
    RequestFixture s;
    FillValid(s, size_fatal ? "ADDE" : "ADDD");
    if (size_fatal) s.request().Operand1 = {0, kWindowParagraph + 4096};
    const std::string message = size_fatal ? SizeMessage() : NameMessage(MakeName("ADDD"));
    const ChildOutcome outcome = RunInChild([&] {
      SetFatalEndHook([] { [[maybe_unused]] const ssize_t n = ::write(1, "lines held\r\n", 12); });
      s.Call();
    });
    EXPECT_EQ(outcome.out, "lines held\r\n" + message);
    EXPECT_EQ(outcome.exit_status, static_cast<int>(message.size()));
  }
}

// A copy given a fatal handler hands it the message the process would have written, and the
// process goes on; EndFatally later ends it with those bytes and status, as the fatal end
// would have. Another copy without a handler still ends at once.
TEST(FatalHandler, ReceivesTheMessageAndEndFatallyWritesIt) {
  struct Kept : FatalHandler {
    std::string message;
    [[noreturn]] void End(const char* text, std::size_t size) override {
      message.assign(text, size);
      throw this;
    }
  };
  for (const bool size_fatal : {false, true}) {
    SCOPED_TRACE(size_fatal ? "size message" : "name message");
    RequestFixture s;
    FillValid(s, size_fatal ? "ADDE" : "ADDD");
    if (size_fatal) s.request().Operand1 = {0, kWindowParagraph + 4096};
    const std::string message = size_fatal ? SizeMessage() : NameMessage(MakeName("ADDD"));
    Kept kept;
    s.module().SetFatalHandler(&kept);
    EXPECT_THROW(s.Call(), Kept*);
    EXPECT_EQ(kept.message, message);
    const ChildOutcome later =
        RunInChild([&] { EndFatally(kept.message.data(), kept.message.size()); });
    EXPECT_EQ(later.out, message);
    EXPECT_EQ(later.exit_status, static_cast<int>(message.size()));
    s.module().SetFatalHandler(nullptr);
    const ChildOutcome plain = RunInChild([&] { s.Call(); });
    EXPECT_EQ(plain.out, message);
  }
}

// The child harness itself: a request that returns lets the child's buffered output out and
// ends with status 0, so the fatal cases above cannot pass by accident.
TEST(FatalHarness, AValidRequestReturnsAndFlushes) {
  RequestFixture s;
  FillValid(s);
  const ChildOutcome outcome = RunInChild([&] { s.Call(); });
  EXPECT_EQ(outcome.out, kBufferedMarker);
  EXPECT_EQ(outcome.exit_status, 0);
}

}  // namespace
}  // namespace arith::testing
