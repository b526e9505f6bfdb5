#pragma once
// The size a PNG declares in its IHDR chunk, which it must start with: checked before any
// decoding, so that every graphics stack accepts the same pictures and none allocates for
// an absurd one.
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace uiengine {

// Larger pictures or frames than this are refused rather than allocated.
inline constexpr int kMaxImageSide = 16384;

struct PngDimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The size in the IHDR chunk; nullopt when the bytes do not start as a PNG does.
inline std::optional<PngDimensions> PngSize(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < 24 || std::memcmp(bytes.data(), kSignature, sizeof kSignature) != 0 ||
      std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) {
    return std::nullopt;
  }
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
           bytes[at + 3];
  };
  return PngDimensions{be32(16), be32(20)};
}

inline bool PngSizeAcceptable(std::span<const std::uint8_t> bytes) {
  const auto size = PngSize(bytes);
  return size && size->width > 0 && size->height > 0 && size->width <= kMaxImageSide && size->height <= kMaxImageSide;
}

}  // namespace uiengine
