// Requests far outside their routines' preconditions, each of which once ended the process by a
// signal, never returned, or answered wrong in silence. Each case is plain data (window bytes
// and request records), so that any driver can replay it: the rule for every one is that the
// run ends by a normal return or by exactly one of the module's two fatal messages, and `end`
// says which.
//
// Offsets are window offsets, counted from an anchor whose place differs between builds (the
// window's start, the module's copy of its constants, the last word of the product or the
// quotient area). Operands are addressed through paragraph P, so the offset is the window offset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arith/arith.hpp"
#include "arith/constants.hpp"

namespace arith::wild {

enum class From { kWindow, kConstants, kProductEnd, kQuotientEnd };

struct Spot {
  From from = From::kWindow;
  int delta = 0;  // bytes after the anchor (negative: before it)
};

// A run of window bytes: `words` stored low byte first from `at` on, then `text` after them.
struct Bytes {
  Spot at;
  std::vector<std::uint16_t> words;
  std::string text = {};
};

// One request record; the replay writes it at kRecord and hands its address to ArithCall.
struct Request {
  const char* name;
  Spot operand1;
  Spot operand2;
  std::uint16_t length1;
  std::uint16_t length2;
};

enum class End { kReturns, kSizeMessage, kNameMessage };

// Builds a case applies to, as a mask.
inline constexpr unsigned kStandard = 1;
inline constexpr unsigned kWide = 2;
inline constexpr unsigned kRepdemo = 4;
inline constexpr unsigned kAllBuilds = kStandard | kWide | kRepdemo;

struct Case {
  const char* label;
  unsigned builds;
  std::vector<Bytes> window;
  std::vector<Request> requests;  // made one after another
  End end;                        // how the last request ends (the others return)
};

inline constexpr std::uint16_t kRecord = kDataStart;  // where the replay writes each record

inline constexpr Spot At(int offset) { return {From::kWindow, offset}; }
inline constexpr Spot Constant(int delta) { return {From::kConstants, delta}; }
inline constexpr Spot ProductEnd(int delta) { return {From::kProductEnd, delta}; }
inline constexpr Spot QuotientEnd(int delta) { return {From::kQuotientEnd, delta}; }

inline std::uint16_t Resolve(const Module& module, Spot spot) {
  int anchor = 0;
  switch (spot.from) {
    case From::kWindow:
      break;
    case From::kConstants:
      anchor = module.Constants();
      break;
    case From::kProductEnd:
      anchor = module.ProductEnd();
      break;
    case From::kQuotientEnd:
      anchor = module.QuotientEnd();
      break;
  }
  return static_cast<std::uint16_t>(anchor + spot.delta);
}

inline void Write(Module& module, const Bytes& bytes) {
  Window& w = module.window();
  std::uint16_t at = Resolve(module, bytes.at);
  for (std::uint16_t word : bytes.words) {
    w.SetWord(at, word);
    at = static_cast<std::uint16_t>(at + 2);
  }
  for (char c : bytes.text) {
    w.SetByte(at, static_cast<std::uint8_t>(c));
    at = static_cast<std::uint16_t>(at + 1);
  }
}

inline std::uint32_t Make(Module& module, const Request& request) {
  Window& w = module.window();
  for (int i = 0; i < 4; ++i) {
    w.SetByte(static_cast<std::uint16_t>(kRecord + i), static_cast<std::uint8_t>(request.name[i]));
  }
  w.SetWord(kRecord + 4, Resolve(module, request.operand1));
  w.SetWord(kRecord + 6, kWindowParagraph);
  w.SetWord(kRecord + 8, Resolve(module, request.operand2));
  w.SetWord(kRecord + 10, kWindowParagraph);
  w.SetWord(kRecord + 12, request.length1);
  w.SetWord(kRecord + 14, request.length2);
  return module.ArithCall({kRecord, kWindowParagraph});
}

// Writes the case's window bytes and makes its requests; returns what the last one returned.
inline std::uint32_t Replay(Module& module, const Case& c) {
  for (const Bytes& bytes : c.window) Write(module, bytes);
  std::uint32_t result = 0;
  for (const Request& request : c.requests) result = Make(module, request);
  return result;
}

// 10^149 + 183, a prime of 150 digits and 31 words.
inline const std::vector<std::uint16_t> kPrime150 = {
    0x7D21, 0x545B, 0x9D5D, 0xFA46, 0x65BB, 0x919C, 0xDD0F, 0x8BFC, 0xA1F7, 0xA3CC, 0x3FC9,
    0x29D2, 0xB7DB, 0xD709, 0x2E2C, 0x50F5, 0x482E, 0xFF4F, 0xD83B, 0x33AA, 0xECD0, 0x9EA0,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x00B7};

inline std::vector<std::uint16_t> Repeat(std::uint16_t word, std::size_t count) {
  return std::vector<std::uint16_t>(count, word);
}

inline std::vector<std::uint16_t> Then(std::vector<std::uint16_t> a,
                                       const std::vector<std::uint16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Offsets of the window's copies of the constants (from Constant(0)).
inline constexpr int kTen = constant::kTenAt;

inline const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // DIVI with overlapping operands: the dividend's word 0 is the divisor's word 1.
      {"DIVI 7 at 0x2102 by 5 at 0x2100",
       kAllBuilds,
       {{At(0x2102), {5, 7}}},
       {{"DIVI", At(0x2102), At(0x2100), 1, 1}},
       End::kReturns},
      {"DIVI (0x100, 1, 9) at 0x2102 by (1, 0x100) at 0x2100",
       kAllBuilds,
       {{At(0x2102), {1, 0x100, 1, 9}}},
       {{"DIVI", At(0x2102), At(0x2100), 3, 2}},
       End::kReturns},
      {"DIVI 9 words at 0x2102 by 5 words at 0x2100",
       kAllBuilds,
       {{At(0x2102), {0x400, 0, 0, 5, 0xA73E, 0xF5E7, 0x2E9A, 0xE644, 0x2687, 0x51D1}}},
       {{"DIVI", At(0x2102), At(0x2100), 9, 5}},
       End::kReturns},

      // DIVI by one word, then the same record with one field changed so that it is refused:
      // the first request's checks do not stand for the second.
      {"DIVI of two words by one word, then the same record named DIVJ",
       kAllBuilds,
       {{At(0x2100), {0, 7, 0, 0x1234, 0x5678}}},
       {{"DIVI", At(0x2104), At(0x2100), 2, 1}, {"DIVJ", At(0x2104), At(0x2100), 2, 1}},
       End::kNameMessage},
      {"DIVI of two words by one word, then the same record with a dividend of no words",
       kAllBuilds,
       {{At(0x2100), {0, 7, 0, 0x1234, 0x5678}}},
       {{"DIVI", At(0x2104), At(0x2100), 2, 1}, {"DIVI", At(0x2104), At(0x2100), 0, 1}},
       End::kSizeMessage},

      // The module's constants as operands.
      {"CONB of a number placed on the constant ten",
       kAllBuilds,
       {},
       {{"CONB", At(0x2400), Constant(kTen), 0, 1}},
       End::kReturns},
      {"SUBT of ten from itself, then CONB",
       kAllBuilds,
       {{At(0x2102), {12345}}},
       {{"SUBT", Constant(kTen), Constant(kTen), 1, 1}, {"CONB", At(0x2400), At(0x2100), 0, 1}},
       End::kReturns},
      {"SHIF by 0 over the constants, then an unknown name",
       kAllBuilds,
       {{At(0x2100), {0}}},
       {{"SHIF", Constant(-0x200), At(0x2100), 400, 0}, {"XQZW", At(0x2100), At(0x2100), 1, 1}},
       End::kNameMessage},
      {"SHIF of 400 words at 0xFF00, then an unknown name",
       kStandard | kRepdemo,
       {{At(0x2100), {0}}},
       {{"SHIF", At(0xFF00), At(0x2100), 400, 0}, {"XQZW", At(0x2100), At(0x2100), 1, 1}},
       End::kNameMessage},
      {"SHIF by 0 over the constants, then PROB",
       kAllBuilds,
       {{At(0x2100), {0}}, {At(0x2102), {7}}},
       {{"SHIF", Constant(-0x200), At(0x2100), 400, 0}, {"PROB", At(0x2102), At(0x2102), 1, 1}},
       End::kReturns},

      // Reductions whose quotient has W words.
      {"PROB of a 31-word prime",
       kAllBuilds,
       {{At(0x2300), Then({0}, kPrime150)}},
       {{"PROB", At(0x2300), At(0x2300), 31, 31}},
       End::kReturns},
      {"MULT of two 31-word numbers, then DIVI of the product where it lies",
       kAllBuilds,
       {{At(0x2300), Then({0}, kPrime150)},
        {At(0x2500), Then({0}, Repeat(0xFFFF, 31))},
        {At(0x2700), Then({0}, Repeat(0x7000, 31))}},
       {{"MULT", At(0x2500), At(0x2300), 31, 31},
        {"DIVI", ProductEnd(-2 * 62), At(0x2700), 62, 31}},
       End::kReturns},
      {"PROB of a W-word number",
       kStandard | kRepdemo,
       {{At(0x2300), Then({0}, Repeat(0x1235, 32))}},
       {{"PROB", At(0x2300), At(0x2300), 32, 32}},
       End::kSizeMessage},

      // MULT lengths whose 16-bit sum wraps.
      {"MULT of lengths 65535 and 2",
       kAllBuilds,
       {{At(0x2100), {0, 5, 0, 1, 2}}},
       {{"MULT", At(0x2100), At(0x2104), 65535, 2}},
       End::kSizeMessage},

      // Requests that write over the window's copy of the messages before they are refused.
      {"DIVI of 400 words at 0xFF00, refused after its normalising shift",
       kStandard | kRepdemo,
       {{At(0x2100), {0, 1, 1}}},
       {{"DIVI", At(0xFF00), At(0x2100), 400, 2}},
       End::kSizeMessage},
      {"DIVI of 700 words over the constants, refused after its normalising shift",
       kAllBuilds,
       {{At(0x2100), {0, 1, 1}}},
       {{"DIVI", Constant(-0x200), At(0x2100), 700, 2}},
       End::kSizeMessage},
  };
  return cases;
}

}  // namespace arith::wild
