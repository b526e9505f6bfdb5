// The product mark and the information icon, shared by the backgrounds, the logo and the
// executable's icon.
#include <cmath>

#include "art.h"

namespace skingen {

void SetColor(cairo_t* cr, std::uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                        (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0);
}

void RoundedRectPath(cairo_t* cr, double x, double y, double w, double h, double r) {
  const double kQuarter = M_PI / 2;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -kQuarter, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kQuarter);
  cairo_arc(cr, x + r, y + h - r, r, kQuarter, 2 * kQuarter);
  cairo_arc(cr, x + r, y + r, r, 2 * kQuarter, 3 * kQuarter);
  cairo_close_path(cr);
}

namespace {

// A play triangle pointing right, its corners rounded by stroking with round joins.
void PlayShape(cairo_t* cr, double cx, double cy, double h, double rounding) {
  const double w = h * 0.87;
  cairo_move_to(cr, cx - w * 0.42, cy - h / 2);
  cairo_line_to(cr, cx + w * 0.58, cy);
  cairo_line_to(cr, cx - w * 0.42, cy + h / 2);
  cairo_close_path(cr);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_width(cr, rounding);
  cairo_fill_preserve(cr);
  cairo_stroke(cr);
}

}  // namespace

void DrawProductMark(cairo_t* cr, double x, double y, double size) {
  cairo_save(cr);
  RoundedRectPath(cr, x, y, size, size, size * 0.24);
  cairo_pattern_t* tile = cairo_pattern_create_linear(x, y, x + size, y + size);
  cairo_pattern_add_color_stop_rgb(tile, 0.0, 0x3A / 255.0, 0x9B / 255.0, 0xFF / 255.0);
  cairo_pattern_add_color_stop_rgb(tile, 0.55, 0x3F / 255.0, 0x6B / 255.0, 0xF6 / 255.0);
  cairo_pattern_add_color_stop_rgb(tile, 1.0, 0x7A / 255.0, 0x4D / 255.0, 0xF0 / 255.0);
  cairo_set_source(cr, tile);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(tile);

  // A soft sheen over the upper half gives the tile some depth at large sizes.
  if (size >= 32) {
    cairo_pattern_t* sheen = cairo_pattern_create_linear(x, y, x, y + size);
    cairo_pattern_add_color_stop_rgba(sheen, 0.0, 1, 1, 1, 0.22);
    cairo_pattern_add_color_stop_rgba(sheen, 0.5, 1, 1, 1, 0.0);
    cairo_set_source(cr, sheen);
    cairo_fill(cr);
    cairo_pattern_destroy(sheen);
  } else {
    cairo_new_path(cr);
  }

  // The play shape sits a little right of centre so that it looks centred.
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  PlayShape(cr, x + size * 0.52, y + size * 0.5, size * 0.42, size * 0.09);
  cairo_restore(cr);
}

void DrawInfoIcon(const Canvas& canvas) {
  cairo_t* cr = canvas.cr();
  cairo_arc(cr, 8, 8, 7.5, 0, 2 * M_PI);
  SetColor(cr, 0xFF3D8BFF);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_arc(cr, 8, 4.6, 1.15, 0, 2 * M_PI);
  cairo_fill(cr);
  RoundedRectPath(cr, 7, 6.6, 2, 5.9, 0.6);
  cairo_fill(cr);
}

}  // namespace skingen
