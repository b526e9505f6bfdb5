// The small control pictures: window buttons, check box and progress light.
#include <cmath>

#include "art.h"

namespace skingen {

namespace {

// Glyph colours are 0xAARRGGBB. Normal is white at 0x99 alpha, Hover is opaque white, and Down is
// a pale blue at 0xCC alpha.
std::uint32_t GlyphColor(ButtonState state) {
  switch (state) {
    case ButtonState::Normal: return 0x99FFFFFF;
    case ButtonState::Hover: return 0xFFFFFFFF;
    case ButtonState::Down: return 0xCCC8D4FF;
  }
  // Reached only with a value outside the three enumerators.
  return 0xFFFFFFFF;
}

}  // namespace

void DrawCloseCross(const Canvas& canvas, ButtonState state) {
  cairo_t* cr = canvas.cr();
  // A width of 1.5 gives round caps of radius 0.75, so strokes ending at 1 and 8 stay inside the
  // 9x9 canvas, from 0.25 to 8.75.
  cairo_set_line_width(cr, 1.5);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, 1, 1);
  cairo_line_to(cr, 8, 8);
  cairo_move_to(cr, 8, 1);
  cairo_line_to(cr, 1, 8);
  SetColor(cr, GlyphColor(state));
  cairo_stroke(cr);
}

void DrawMinimiseStroke(const Canvas& canvas, ButtonState state) {
  cairo_t* cr = canvas.cr();
  // Fills whatever canvas it is given; the package uses 11x1.
  cairo_rectangle(cr, 0, 0, canvas.width(), canvas.height());
  SetColor(cr, GlyphColor(state));
  cairo_fill(cr);
}

void DrawCheckBox(const Canvas& canvas, bool selected, bool hover) {
  cairo_t* cr = canvas.cr();
  // Selected draws a filled green tile with a white tick, and the return skips the outline used by
  // the unselected box.
  if (selected) {
    RoundedRectPath(cr, 0, 0, 13, 13, 3);
    SetColor(cr, hover ? 0xFF1AD862 : 0xFF00C249);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 1.7);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_move_to(cr, 3.2, 6.8);
    cairo_line_to(cr, 5.6, 9.1);
    cairo_line_to(cr, 9.9, 4.2);
    cairo_stroke(cr);
    return;
  }
  // The 0.5 offset puts the 1 px outline on pixel centres, so the 12x12 box covers exactly 0 to
  // 13.
  RoundedRectPath(cr, 0.5, 0.5, 12, 12, 2.5);
  SetColor(cr, hover ? 0x24FFFFFF : 0x0FFFFFFF);
  // The path is kept so the outline strokes the same box that was filled.
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 1);
  SetColor(cr, hover ? 0xF2FFFFFF : 0x8CFFFFFF);
  cairo_stroke(cr);
}

void DrawProgressLight(const Canvas& canvas) {
  cairo_t* cr = canvas.cr();
  const double w = canvas.width();
  const double h = canvas.height();
  // The horizontal run goes from a deep blue at x = 0 to a pale blue at the right edge, which is
  // the bright end.
  cairo_pattern_t* run = cairo_pattern_create_linear(0, 0, w, 0);
  cairo_pattern_add_color_stop_rgb(run, 0.0, 0x2A / 255.0, 0x6C / 255.0, 0xF0 / 255.0);
  cairo_pattern_add_color_stop_rgb(run, 0.75, 0x3D / 255.0, 0x9B / 255.0, 0xFF / 255.0);
  cairo_pattern_add_color_stop_rgb(run, 1.0, 0x9C / 255.0, 0xE6 / 255.0, 0xFF / 255.0);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_set_source(cr, run);
  cairo_fill(cr);
  cairo_pattern_destroy(run);

  // A lighter core line keeps the bar bright when it is squeezed to a few pixels.
  cairo_pattern_t* core = cairo_pattern_create_linear(0, 0, 0, h);
  cairo_pattern_add_color_stop_rgba(core, 0.0, 1, 1, 1, 0.0);
  cairo_pattern_add_color_stop_rgba(core, 0.5, 1, 1, 1, 0.28);
  cairo_pattern_add_color_stop_rgba(core, 1.0, 1, 1, 1, 0.0);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_set_source(cr, core);
  cairo_fill(cr);
  cairo_pattern_destroy(core);
}

}  // namespace skingen
