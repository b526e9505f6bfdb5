/*
 * Implements Canvas with an ARGB32 image surface and a cairo context on it, each held by a
 * unique_ptr whose deleter destroys it. PixelAt and WritePng flush the surface before reading its
 * bytes, so they see everything drawn through cr() before the call.
 */
#include "canvas.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace skingen {

// Members initialise in declaration order, surface_ before cr_, so cairo_create receives a live
// surface; destruction runs in reverse, releasing the context first.
Canvas::Canvas(int width, int height)
    : width_(width),
      height_(height),
      surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
      cr_(cairo_create(surface_.get())) {}

std::uint32_t Canvas::PixelAt(int x, int y) const {
  cairo_surface_flush(surface_.get());
  const unsigned char* data = cairo_image_surface_get_data(surface_.get());
  const int stride = cairo_image_surface_get_stride(surface_.get());
  std::uint32_t premultiplied = 0;
  std::memcpy(&premultiplied, data + static_cast<std::ptrdiff_t>(y) * stride + x * 4, 4);
  const std::uint32_t a = premultiplied >> 24;
  // A fully transparent pixel has no recoverable colour, and returning early also avoids dividing
  // by zero.
  if (a == 0) return 0;
  // Undoes premultiplication with rounding: a = 128, c = 64 gives (16320 + 64) / 128 = 128.
  auto straight = [a](std::uint32_t c) { return (c * 255 + a / 2) / a; };
  const std::uint32_t r = straight((premultiplied >> 16) & 0xFF);
  const std::uint32_t g = straight((premultiplied >> 8) & 0xFF);
  const std::uint32_t b = straight(premultiplied & 0xFF);
  return (a << 24) | (r << 16) | (g << 8) | b;
}

bool Canvas::WritePng(const std::filesystem::path& file, std::string* error) const {
  cairo_surface_flush(surface_.get());
  const cairo_status_t status = cairo_surface_write_to_png(surface_.get(), file.c_str());
  if (status != CAIRO_STATUS_SUCCESS) {
    if (error) *error = file.string() + ": " + cairo_status_to_string(status);
    return false;
  }
  return true;
}

}  // namespace skingen
