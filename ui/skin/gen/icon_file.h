#pragma once
// The executable's icon as a Windows .ico file: one 48x48 image, 32 bits per pixel,
// uncompressed DIB (BITMAPINFOHEADER with double height, bottom-up straight-alpha BGRA
// rows, then the 1-bit AND mask, set where a pixel is fully transparent). 9,662 bytes.
#include <cstdint>
#include <vector>

#include "canvas.h"

namespace skingen {

constexpr int kIconSize = 48;
constexpr std::size_t kIconFileSize = 6 + 16 + 40 + kIconSize * kIconSize * 4 + kIconSize * 8;

// `canvas` must be kIconSize square.
std::vector<std::uint8_t> EncodeIcon(const Canvas& canvas);

}  // namespace skingen
