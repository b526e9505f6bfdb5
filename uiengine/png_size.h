#pragma once
// The size a PNG declares in its IHDR chunk, which it must start with: checked before any
// decoding, so that every graphics stack accepts the same pictures and none allocates for
// an absurd one.
#include <cstdint>
#include <cstring>
#include <span>

namespace uiengine {

// Larger pictures or frames than this are refused rather than allocated.
inline constexpr int kMaxImageSide = 16384;

inline bool PngSizeAcceptable(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < 24 || std::memcmp(bytes.data(), kSignature, sizeof kSignature) != 0 ||
      std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) {
    return false;
  }
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
           bytes[at + 3];
  };
  const std::uint32_t width = be32(16);
  const std::uint32_t height = be32(20);
  return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide;
}

}  // namespace uiengine
