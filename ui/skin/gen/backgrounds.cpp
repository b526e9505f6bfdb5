// The three window backgrounds: a deep gradient, soft glows and one quiet ornament each,
// with the product mark in the middle of the free area between the caption strip and the
// page band at the bottom.
#include <cmath>

#include "art.h"

namespace skingen {

namespace {

constexpr double kWidth = 462;
constexpr double kHeight = 312;
constexpr double kBandTop = 230;  // where the pages start: 35 px caption + 195 px
constexpr double kMarkCx = kWidth / 2;
constexpr double kMarkCy = 126;
constexpr double kMarkSize = 64;

struct Rgb {
  double r, g, b;
};

constexpr Rgb FromHex(std::uint32_t rgb) {
  return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0};
}

struct Palette {
  Rgb from;   // top left of the base gradient
  Rgb to;     // bottom right
  Rgb glowA;  // upper left glow
  Rgb glowB;  // right glow
  Rgb band;   // the calm bottom band
  Rgb ornament;
};

const Palette kPalettes[3] = {
    // Midnight blue into indigo.
    {FromHex(0x0E1733), FromHex(0x1C1242), FromHex(0x2F7BF5), FromHex(0x7B5CFF), FromHex(0x0B0F22),
     FromHex(0x9DB8FF)},
    // Deep ocean: petrol into navy.
    {FromHex(0x06222E), FromHex(0x0A1A3A), FromHex(0x00B4A6), FromHex(0x2F7BF5), FromHex(0x061421),
     FromHex(0x6FE3D6)},
    // Dusk: plum into aubergine.
    {FromHex(0x1A1036), FromHex(0x2A0F2E), FromHex(0x5B5CFF), FromHex(0xE0487A), FromHex(0x120B22),
     FromHex(0xF2A3C8)},
};

void Glow(cairo_t* cr, double cx, double cy, double radius, Rgb c, double alpha) {
  cairo_pattern_t* p = cairo_pattern_create_radial(cx, cy, 0, cx, cy, radius);
  cairo_pattern_add_color_stop_rgba(p, 0.0, c.r, c.g, c.b, alpha);
  cairo_pattern_add_color_stop_rgba(p, 0.45, c.r, c.g, c.b, alpha * 0.45);
  cairo_pattern_add_color_stop_rgba(p, 1.0, c.r, c.g, c.b, 0.0);
  cairo_set_source(cr, p);
  cairo_paint(cr);
  cairo_pattern_destroy(p);
}

// Orbits around the mark, with a few small satellites.
void Rings(cairo_t* cr, Rgb c) {
  const double radii[] = {58, 86, 118, 154, 194};
  for (int i = 0; i < 5; ++i) {
    cairo_arc(cr, kMarkCx, kMarkCy, radii[i], 0, 2 * M_PI);
    cairo_set_source_rgba(cr, c.r, c.g, c.b, 0.16 - i * 0.025);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }
  const struct {
    int ring;
    double angle;
    double size;
  } satellites[] = {{1, -2.5, 2.6}, {2, -0.55, 2.0}, {3, 3.6, 1.6}, {3, -1.2, 2.2}, {4, -0.2, 1.6}};
  for (const auto& s : satellites) {
    cairo_arc(cr, kMarkCx + radii[s.ring] * std::cos(s.angle), kMarkCy + radii[s.ring] * std::sin(s.angle),
              s.size, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, c.r, c.g, c.b, 0.55);
    cairo_fill(cr);
  }
}

// Long soft waves drifting across the picture.
void Waves(cairo_t* cr, Rgb c) {
  for (int i = 0; i < 7; ++i) {
    const double base = 150 + i * 9.0;
    const double amp = 22 + i * 4.0;
    const double phase = i * 0.45;
    cairo_move_to(cr, -10, base + amp * std::sin(phase));
    for (double x = -10; x <= kWidth + 10; x += 4) {
      const double t = x / kWidth * 2 * M_PI;
      cairo_line_to(cr, x, base + amp * std::sin(t * 0.9 + phase) + 8 * std::sin(t * 2.3 + i));
    }
    cairo_set_source_rgba(cr, c.r, c.g, c.b, 0.05 + 0.018 * (i % 4));
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);
  }
}

// Slanted light beams over a faint dot grid.
void Beams(cairo_t* cr, Rgb c) {
  for (double y = 46; y < kBandTop - 8; y += 14) {
    for (double x = 10; x < kWidth; x += 14) {
      const double fade = 1.0 - (y - 46) / (kBandTop - 46);
      cairo_arc(cr, x, y, 0.8, 0, 2 * M_PI);
      cairo_set_source_rgba(cr, c.r, c.g, c.b, 0.10 * fade);
      cairo_fill(cr);
    }
  }
  const struct {
    double x, width, alpha;
  } beams[] = {{40, 60, 0.06}, {150, 24, 0.05}, {300, 90, 0.05}, {420, 30, 0.07}};
  for (const auto& b : beams) {
    cairo_save(cr);
    cairo_translate(cr, b.x, 0);
    cairo_rotate(cr, 0.5);
    cairo_pattern_t* p = cairo_pattern_create_linear(0, -40, 0, 300);
    cairo_pattern_add_color_stop_rgba(p, 0.0, c.r, c.g, c.b, b.alpha);
    cairo_pattern_add_color_stop_rgba(p, 1.0, c.r, c.g, c.b, 0.0);
    cairo_rectangle(cr, 0, -40, b.width, 340);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    cairo_restore(cr);
  }
}

}  // namespace

void DrawBackground(const Canvas& canvas, int variant) {
  cairo_t* cr = canvas.cr();
  const Palette& pal = kPalettes[(variant - 1) % 3];

  cairo_pattern_t* base = cairo_pattern_create_linear(0, 0, kWidth, kHeight);
  cairo_pattern_add_color_stop_rgb(base, 0.0, pal.from.r, pal.from.g, pal.from.b);
  cairo_pattern_add_color_stop_rgb(base, 1.0, pal.to.r, pal.to.g, pal.to.b);
  cairo_set_source(cr, base);
  cairo_paint(cr);
  cairo_pattern_destroy(base);

  Glow(cr, 70, 40, 260, pal.glowA, 0.34);
  Glow(cr, 420, 170, 230, pal.glowB, 0.30);

  switch (variant) {
    case 1: Rings(cr, pal.ornament); break;
    case 2: Waves(cr, pal.ornament); break;
    default: Beams(cr, pal.ornament); break;
  }

  Glow(cr, kMarkCx, kMarkCy, 95, pal.glowA, 0.45);
  // A soft shadow under the mark lifts it off the background.
  cairo_save(cr);
  cairo_translate(cr, 0, 4);
  RoundedRectPath(cr, kMarkCx - kMarkSize / 2, kMarkCy - kMarkSize / 2, kMarkSize, kMarkSize, kMarkSize * 0.24);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
  cairo_fill(cr);
  cairo_restore(cr);
  DrawProductMark(cr, kMarkCx - kMarkSize / 2, kMarkCy - kMarkSize / 2, kMarkSize);

  // The caption strip darkens a little so the title reads on any variant.
  cairo_pattern_t* caption = cairo_pattern_create_linear(0, 0, 0, 48);
  cairo_pattern_add_color_stop_rgba(caption, 0.0, 0, 0, 0, 0.22);
  cairo_pattern_add_color_stop_rgba(caption, 1.0, 0, 0, 0, 0.0);
  cairo_rectangle(cr, 0, 0, kWidth, 48);
  cairo_set_source(cr, caption);
  cairo_fill(cr);
  cairo_pattern_destroy(caption);

  // The page band: the picture fades into a near-flat dark panel under the buttons.
  cairo_pattern_t* band = cairo_pattern_create_linear(0, kBandTop - 40, 0, kBandTop);
  cairo_pattern_add_color_stop_rgba(band, 0.0, pal.band.r, pal.band.g, pal.band.b, 0.0);
  cairo_pattern_add_color_stop_rgba(band, 1.0, pal.band.r, pal.band.g, pal.band.b, 0.55);
  cairo_rectangle(cr, 0, kBandTop - 40, kWidth, 40);
  cairo_set_source(cr, band);
  cairo_fill(cr);
  cairo_pattern_destroy(band);
  cairo_rectangle(cr, 0, kBandTop, kWidth, kHeight - kBandTop);
  cairo_set_source_rgba(cr, pal.band.r, pal.band.g, pal.band.b, 0.82);
  cairo_fill(cr);
  cairo_rectangle(cr, 0, kBandTop, kWidth, 1);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.07);
  cairo_fill(cr);

  // A hairline edge keeps the borderless window crisp on light desktops.
  cairo_rectangle(cr, 0.5, 0.5, kWidth - 1, kHeight - 1);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.08);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

}  // namespace skingen
