// The least a cairo and Pango program does for a frame like the installer's: one 462x312
// frame with a background picture and one line of text, written as PNG, then exit.
// Usage: orvo_bench_ui_anchor_cairo BACKGROUND.png OUT.png
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s BACKGROUND.png OUT.png\n", argv[0]);
    return 2;
  }
  constexpr int kWidth = 462;
  constexpr int kHeight = 312;
  cairo_surface_t* background = cairo_image_surface_create_from_png(argv[1]);
  if (cairo_surface_status(background) != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "ui_anchor_cairo: cannot read %s\n", argv[1]);
    cairo_surface_destroy(background);
    return 1;
  }
  cairo_surface_t* frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(frame);
  cairo_set_source_surface(cr, background, 0, 0);
  cairo_paint(cr);

  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Arial");
  pango_font_description_set_absolute_size(font, 16 * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, "Install", -1);
  int textWidth = 0;
  int textHeight = 0;
  pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_move_to(cr, (kWidth - textWidth) / 2.0, 250 - textHeight / 2.0);
  pango_cairo_show_layout(cr, layout);

  const bool written = cairo_surface_write_to_png(frame, argv[2]) == CAIRO_STATUS_SUCCESS;
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(frame);
  cairo_surface_destroy(background);
  if (!written) {
    std::fprintf(stderr, "ui_anchor_cairo: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
