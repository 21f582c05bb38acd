// The module's constants: the two fatal texts, the name table and the small constant numbers.
//
// The window holds a copy of each, directly after the work area, for anything that reads them
// there. The module itself computes with and writes from the copies below, so a request that
// overwrites the window's copy (every window offset is open to requests) changes neither what
// the routines compute nor the bytes a fatal end writes.
#pragma once

#include <cstdint>

namespace arith::constant {

inline constexpr char kSizeText[] = "Total module size excessive -- program aborting.";
inline constexpr char kNameText[] = "Unrecognized routine name:      -- program aborting.";
// A fatal end's exit status is the number of bytes it writes: its text with the zero byte.
inline constexpr int kSizeStatus = sizeof(kSizeText);
inline constexpr int kNameStatus = sizeof(kNameText);
static_assert(kSizeStatus == 49 && kNameStatus == 53);
inline constexpr int kNameAt = 27;  // the four name bytes replace characters 28 to 31

// The sorted name table: routine names at even slots (and 13), four blanks between them.
inline constexpr char kNameTable[] = "ADDE    CONB    COND    DIVI    MULT    PROB    SHIFSUBT";
inline constexpr int kNameSlots = 14;
inline constexpr std::uint16_t kNameTableBytes = 4 * kNameSlots;  // without the text's zero byte
static_assert(sizeof(kNameTable) == kNameTableBytes + 1);

inline constexpr std::uint16_t kTen = 10;
inline constexpr std::uint16_t kGeneratorMultiplier[2] = {1, 3};  // 65539, most significant first

// Byte offsets of the window's copies from the start of the constants (Module::Constants()).
inline constexpr std::uint16_t kSizeMessage = 0;
inline constexpr std::uint16_t kNameMessage = kSizeMessage + sizeof(kSizeText);
inline constexpr std::uint16_t kNameTableAt = kNameMessage + sizeof(kNameText);
inline constexpr std::uint16_t kGenerator = kNameTableAt + kNameTableBytes;  // 2-word BigNum S
inline constexpr std::uint16_t kMultiplier = kGenerator + 6;  // two-word BigNum 65539
inline constexpr std::uint16_t kTenAt = kMultiplier + 6;      // one-word BigNum 10
inline constexpr std::uint16_t kBitTable = kTenAt + 4;        // sixteen single-bit words
inline constexpr std::uint16_t kSize = kBitTable + 32;

}  // namespace arith::constant
