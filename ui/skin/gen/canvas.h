#pragma once
// A cairo image surface and its drawing context, owned together. Every picture of the skin
// is drawn on one of these and written out as PNG; cairo's PNG writer stores no time stamp,
// so the same drawing always gives the same bytes.
#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace skingen {

class Canvas {
 public:
  // Premultiplied ARGB32, fully transparent.
  Canvas(int width, int height);

  cairo_t* cr() const { return cr_.get(); }
  int width() const { return width_; }
  int height() const { return height_; }

  // Straight (not premultiplied) 0xAARRGGBB of one pixel; flushes pending drawing first.
  std::uint32_t PixelAt(int x, int y) const;
  // False with `error` set when the file cannot be written.
  bool WritePng(const std::filesystem::path& file, std::string* error) const;

 private:
  struct SurfaceRelease {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
  };
  struct ContextRelease {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
  };
  int width_;
  int height_;
  std::unique_ptr<cairo_surface_t, SurfaceRelease> surface_;
  std::unique_ptr<cairo_t, ContextRelease> cr_;
};

}  // namespace skingen
