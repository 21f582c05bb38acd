// The module's window: the 64 KB arena that holds the module's work area and constants and the
// static storage of the program that links it, and the real-mode far addresses that name its
// bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace arith {

static_assert(std::endian::native == std::endian::little,
              "numbers in the window are stored low byte first, as the host stores them");

// A real-mode far address: offset word first, paragraph word second. The byte it designates
// is 16 * paragraph + offset.
struct FarAddress {
  std::uint16_t offset = 0;
  std::uint16_t paragraph = 0;

  // The 32-bit form ArithCall takes and returns: offset in the low half, paragraph above.
  constexpr std::uint32_t Packed() const {
    return static_cast<std::uint32_t>(paragraph) << 16 | offset;
  }
  static constexpr FarAddress FromPacked(std::uint32_t value) {
    return {static_cast<std::uint16_t>(value & 0xFFFF), static_cast<std::uint16_t>(value >> 16)};
  }
  friend constexpr bool operator==(const FarAddress&, const FarAddress&) = default;
};

// The window's first paragraph P and the program storage that follows the module's own.
inline constexpr std::uint16_t kWindowParagraph = 0x1000;
inline constexpr std::uint16_t kDataStart = 0x2000;
inline constexpr std::uint16_t kDataParagraph = kWindowParagraph + kDataStart / 16;

// How the module converts a far address: the paragraphs from P to the address's own, the
// displacement 16 times that, and the window offset that offset + displacement gives before it
// is taken modulo 64 KB (65536 or more when the addition carries). The address is within reach
// when its paragraph lies from P to P + 4095; one below P wraps far past that, and for an
// address out of reach only the designated window offset, modulo 64 KB, means anything. Every
// conversion of the module and of its clients is this one.
struct Converted {
  unsigned paragraphs;    // paragraph - P
  unsigned displacement;  // 16 * paragraphs
  unsigned offset;        // offset + displacement, not reduced
  constexpr bool InReach() const { return paragraphs < 4096; }
  // The designated window offset, modulo 64 KB.
  constexpr std::uint16_t WindowOffset() const { return static_cast<std::uint16_t>(offset); }
};
constexpr Converted Convert(FarAddress address) {
  const unsigned paragraphs = unsigned{address.paragraph} - kWindowParagraph;
  return {paragraphs, 16u * paragraphs, address.offset + 16u * paragraphs};
}

// The window offset a far address designates, modulo 64 KB.
constexpr std::uint16_t Resolve(FarAddress address) { return Convert(address).WindowOffset(); }

// The far address by which a program names a window offset: through its data paragraph from
// kDataStart on, through P below it.
constexpr FarAddress FarOf(std::uint16_t window_offset) {
  if (window_offset >= kDataStart) {
    return {static_cast<std::uint16_t>(window_offset - kDataStart), kDataParagraph};
  }
  return {window_offset, kWindowParagraph};
}

// The 64 KB arena. Offsets are 16-bit, so every access wraps within it.
class Window {
 public:
  static constexpr std::size_t kSize = 65536;

  std::uint8_t Byte(std::uint16_t offset) const { return bytes_[offset]; }
  void SetByte(std::uint16_t offset, std::uint8_t value) { bytes_[offset] = value; }
  std::uint16_t Word(std::uint16_t offset) const {
    return static_cast<std::uint16_t>(bytes_[offset] |
                                      bytes_[static_cast<std::uint16_t>(offset + 1)] << 8);
  }
  void SetWord(std::uint16_t offset, std::uint16_t value) {
    bytes_[offset] = static_cast<std::uint8_t>(value);
    bytes_[static_cast<std::uint16_t>(offset + 1)] = static_cast<std::uint8_t>(value >> 8);
  }
  // Word i of the number whose word 0 lies at `base`.
  std::uint16_t NumWord(std::uint16_t base, int i) const { return Word(At(base, i)); }
  void SetNumWord(std::uint16_t base, int i, std::uint16_t value) { SetWord(At(base, i), value); }
  static std::uint16_t At(std::uint16_t base, int i) {
    return static_cast<std::uint16_t>(base + 2 * i);
  }

  unsigned char* data() { return bytes_; }
  const unsigned char* data() const { return bytes_; }

 private:
  alignas(64) unsigned char bytes_[kSize] = {};
};

}  // namespace arith
