#include "icon_file.h"

namespace skingen {

namespace {

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

}  // namespace

std::vector<std::uint8_t> EncodeIcon(const Canvas& canvas) {
  constexpr std::uint32_t kXorBytes = kIconSize * kIconSize * 4;
  constexpr std::uint32_t kMaskStride = 8;  // 48 bits, padded to a 32-bit boundary
  constexpr std::uint32_t kMaskBytes = kIconSize * kMaskStride;
  constexpr std::uint32_t kImageBytes = 40 + kXorBytes + kMaskBytes;

  std::vector<std::uint8_t> out;
  out.reserve(kIconFileSize);
  // ICONDIR: reserved, type 1 (icon), one image.
  Put16(out, 0);
  Put16(out, 1);
  Put16(out, 1);
  // ICONDIRENTRY: width, height, no palette, reserved, 1 plane, 32 bpp, size, offset.
  out.push_back(kIconSize);
  out.push_back(kIconSize);
  out.push_back(0);
  out.push_back(0);
  Put16(out, 1);
  Put16(out, 32);
  Put32(out, kImageBytes);
  Put32(out, 6 + 16);
  // BITMAPINFOHEADER; the height counts the XOR image and the AND mask together.
  Put32(out, 40);
  Put32(out, kIconSize);
  Put32(out, kIconSize * 2);
  Put16(out, 1);
  Put16(out, 32);
  Put32(out, 0);  // BI_RGB
  Put32(out, kXorBytes + kMaskBytes);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);

  for (int y = kIconSize - 1; y >= 0; --y) {
    for (int x = 0; x < kIconSize; ++x) {
      const std::uint32_t argb = canvas.PixelAt(x, y);
      out.push_back(argb & 0xFF);
      out.push_back((argb >> 8) & 0xFF);
      out.push_back((argb >> 16) & 0xFF);
      out.push_back(argb >> 24);
    }
  }
  for (int y = kIconSize - 1; y >= 0; --y) {
    std::uint8_t row[kMaskStride] = {};
    for (int x = 0; x < kIconSize; ++x) {
      if ((canvas.PixelAt(x, y) >> 24) == 0) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    out.insert(out.end(), row, row + kMaskStride);
  }
  return out;
}

}  // namespace skingen
