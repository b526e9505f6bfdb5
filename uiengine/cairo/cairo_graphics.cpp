// The painter on cairo image surfaces, with text laid out and shaped by Pango.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/utf8.h"
#include "uiengine/painter.h"
#include "uiengine/png_size.h"

namespace uiengine {
namespace {

struct CairoSurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct GObjectFree {
  void operator()(void* o) const { g_object_unref(o); }
};
struct FontDescriptionFree {
  void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
struct AttrListFree {
  void operator()(PangoAttrList* l) const { pango_attr_list_unref(l); }
};

using SurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceFree>;
using CairoPtr = std::unique_ptr<cairo_t, CairoFree>;
using ContextPtr = std::unique_ptr<PangoContext, GObjectFree>;
using LayoutPtr = std::unique_ptr<PangoLayout, GObjectFree>;

void SetColor(cairo_t* cr, Color color) {
  cairo_set_source_rgba(cr, color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0);
}

class CairoImage final : public Image {
 public:
  explicit CairoImage(SurfacePtr surface)
      : surface_(std::move(surface)),
        size_{cairo_image_surface_get_width(surface_.get()), cairo_image_surface_get_height(surface_.get())} {}
  Size GetSize() const override { return size_; }
  cairo_surface_t* Surface() const { return surface_.get(); }

  // The part `source` resampled to `size` once, kept for the next frames: a window at more
  // than 96 DPI draws its pictures at one scale frame after frame. Null when no surface
  // could be made (the caller then scales as it draws).
  cairo_surface_t* Scaled(const Rect& source, Size size) const {
    for (const Resampled& kept : scaled_) {
      if (kept.source == source && kept.size == size) return kept.surface.get();
    }
    SurfacePtr part(
        cairo_surface_create_for_rectangle(surface_.get(), source.left, source.top, source.Width(), source.Height()));
    SurfacePtr made(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.width, size.height));
    if (cairo_surface_status(part.get()) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_status(made.get()) != CAIRO_STATUS_SUCCESS) {
      return nullptr;
    }
    cairo_t* cr = cairo_create(made.get());
    cairo_scale(cr, static_cast<double>(size.width) / source.Width(), static_cast<double>(size.height) / source.Height());
    cairo_set_source_surface(cr, part.get(), 0, 0);
    // Padded at the part's edges, so that scaling does not blend in the pixels around it. A
    // picture drawn larger than it is gets a cubic filter, which keeps its edges firmer than a
    // bilinear one; one drawn smaller the cheaper filter, which averages as well.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    const bool enlarged = size.width > source.Width() || size.height > source.Height();
    cairo_pattern_set_filter(cairo_get_source(cr), enlarged ? CAIRO_FILTER_BEST : CAIRO_FILTER_GOOD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    if (scaled_.size() == kScaledKept) scaled_.erase(scaled_.begin());
    scaled_.push_back(Resampled{source, size, std::move(made)});
    return scaled_.back().surface.get();
  }

 private:
  struct Resampled {
    Rect source;
    Size size;
    SurfacePtr surface;
  };
  // A picture is drawn in a few sizes at most (its parts, one scale of the window).
  static constexpr std::size_t kScaledKept = 4;

  SurfacePtr surface_;
  Size size_;
  mutable std::vector<Resampled> scaled_;  // the window thread's, as every painting
};

class CairoPainter final : public Painter {
 public:
  explicit CairoPainter(cairo_t* cr) : cr_(cr), context_(pango_cairo_create_context(cr)) {}

  void FillRect(const Rect& rect, Color color) override {
    if (rect.Empty()) return;
    SetColor(cr_, color);
    cairo_rectangle(cr_, rect.left, rect.top, rect.Width(), rect.Height());
    cairo_fill(cr_);
  }

  void DrawImage(const Image& image, const Rect& source, const Rect& dest) override {
    const auto* picture = dynamic_cast<const CairoImage*>(&image);
    if (!picture || dest.Empty()) return;
    const Size size = picture->GetSize();
    Rect src{std::max(source.left, 0), std::max(source.top, 0), std::min(source.right, size.width),
             std::min(source.bottom, size.height)};
    if (src.Empty()) return;
    if (dest.Width() != src.Width() || dest.Height() != src.Height()) {
      if (cairo_surface_t* scaled = picture->Scaled(src, Size{dest.Width(), dest.Height()})) {
        cairo_save(cr_);
        cairo_rectangle(cr_, dest.left, dest.top, dest.Width(), dest.Height());
        cairo_clip(cr_);
        cairo_set_source_surface(cr_, scaled, dest.left, dest.top);
        cairo_paint(cr_);
        cairo_restore(cr_);
        return;
      }
    }
    // A part of the image as a surface of its own, padded at its edges, so that scaling
    // does not blend in the pixels around it.
    SurfacePtr part(
        cairo_surface_create_for_rectangle(picture->Surface(), src.left, src.top, src.Width(), src.Height()));
    if (cairo_surface_status(part.get()) != CAIRO_STATUS_SUCCESS) return;
    cairo_save(cr_);
    cairo_rectangle(cr_, dest.left, dest.top, dest.Width(), dest.Height());
    cairo_clip(cr_);
    cairo_translate(cr_, dest.left, dest.top);
    cairo_scale(cr_, static_cast<double>(dest.Width()) / src.Width(), static_cast<double>(dest.Height()) / src.Height());
    cairo_set_source_surface(cr_, part.get(), 0, 0);
    cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
    // A picture drawn larger than it is (a window at more than 96 DPI) is resampled by a
    // cubic filter, which keeps its edges firmer than a bilinear one; one drawn at its size
    // or smaller keeps the cheaper filter, which is exact or averages as well.
    const bool enlarged = dest.Width() > src.Width() || dest.Height() > src.Height();
    cairo_pattern_set_filter(cairo_get_source(cr_), enlarged ? CAIRO_FILTER_BEST : CAIRO_FILTER_GOOD);
    cairo_paint(cr_);
    cairo_restore(cr_);
  }

  TextMetrics DrawText(std::wstring_view text, const Rect& box, const TextStyle& style) override {
    return Text(text, box, style, true);
  }

  TextMetrics MeasureText(std::wstring_view text, const Rect& box, const TextStyle& style) override {
    return Text(text, box, style, false);
  }

  void PushClip(const Rect& rect) override {
    cairo_save(cr_);
    cairo_rectangle(cr_, rect.left, rect.top, std::max(rect.Width(), 0), std::max(rect.Height(), 0));
    cairo_clip(cr_);
    ++clipDepth_;
  }

  void PopClip() override {
    if (clipDepth_ == 0) return;
    cairo_restore(cr_);
    --clipDepth_;
  }

  void SetLanguage(std::string_view localeId) override {
    if (localeId == language_) return;
    language_ = std::string(localeId);
    // Pango takes RFC 3066 tags; the locale ids that need it are spelled differently.
    std::string tag = language_;
    if (tag == "zh_CN") tag = "zh-cn";
    if (tag == "zh_TW") tag = "zh-tw";
    pango_context_set_language(context_.get(),
                               tag.empty() ? pango_language_get_default() : pango_language_from_string(tag.c_str()));
  }

 private:
  TextMetrics Text(std::wstring_view text, const Rect& box, const TextStyle& style, bool draw) {
    pango_cairo_update_context(cr_, context_.get());
    LayoutPtr layout(pango_layout_new(context_.get()));
    const std::string utf8 = platform::utf8::FromWide(text);
    pango_layout_set_text(layout.get(), utf8.data(), static_cast<int>(utf8.size()));

    std::unique_ptr<PangoFontDescription, FontDescriptionFree> font(pango_font_description_new());
    pango_font_description_set_family(font.get(), style.font.family.c_str());
    pango_font_description_set_absolute_size(font.get(), static_cast<double>(std::max(style.font.pixelSize, 1)) * PANGO_SCALE);
    pango_font_description_set_weight(font.get(), style.font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout.get(), font.get());
    if (style.font.underline) {
      std::unique_ptr<PangoAttrList, AttrListFree> attributes(pango_attr_list_new());
      pango_attr_list_insert(attributes.get(), pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
      pango_layout_set_attributes(layout.get(), attributes.get());
    }

    const bool boxed = style.wrap || style.endEllipsis || style.startEllipsis;
    if (boxed) {
      pango_layout_set_width(layout.get(), std::max(box.Width(), 1) * PANGO_SCALE);
      if (style.wrap) {
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
      } else {
        // One line per paragraph (the default height of -1), cut at its end or its start.
        pango_layout_set_ellipsize(layout.get(), style.startEllipsis ? PANGO_ELLIPSIZE_START : PANGO_ELLIPSIZE_END);
      }
      static constexpr PangoAlignment kAlign[] = {PANGO_ALIGN_LEFT, PANGO_ALIGN_CENTER, PANGO_ALIGN_RIGHT};
      pango_layout_set_alignment(layout.get(), kAlign[static_cast<int>(style.align)]);
    }

    PangoRectangle logical{};
    pango_layout_get_pixel_extents(layout.get(), nullptr, &logical);
    TextMetrics metrics;
    metrics.extent = Size{logical.width, logical.height};
    metrics.unknownGlyphs = pango_layout_get_unknown_glyphs_count(layout.get());
    metrics.ellipsized = pango_layout_is_ellipsized(layout.get());
    metrics.overflows = metrics.ellipsized ? logical.height > box.Height()
                                           : logical.width > box.Width() || logical.height > box.Height();
    if (!draw) return metrics;

    // With a width Pango places the lines itself; without, the one line is placed here.
    double x = box.left;
    if (!boxed) {
      if (style.align == HAlign::Center) x += (box.Width() - logical.width) / 2.0;
      if (style.align == HAlign::Right) x += box.Width() - logical.width;
      x -= logical.x;
    }
    double y = box.top - logical.y;
    if (style.valign == VAlign::Center) y += (box.Height() - logical.height) / 2.0;
    if (style.valign == VAlign::Bottom) y += box.Height() - logical.height;
    SetColor(cr_, style.color);
    cairo_move_to(cr_, static_cast<int>(x), static_cast<int>(y));
    pango_cairo_show_layout(cr_, layout.get());
    cairo_new_path(cr_);
    return metrics;
  }

  cairo_t* cr_;
  ContextPtr context_;
  std::string language_;
  int clipDepth_ = 0;
};

class CairoSurface final : public Surface {
 public:
  CairoSurface(SurfacePtr surface, CairoPtr cr)
      : surface_(std::move(surface)), cr_(std::move(cr)), painter_(cr_.get()) {}

  Size GetSize() const override {
    return Size{cairo_image_surface_get_width(surface_.get()), cairo_image_surface_get_height(surface_.get())};
  }
  Painter& GetPainter() override { return painter_; }
  bool SavePng(const std::filesystem::path& file) const override {
    cairo_surface_flush(surface_.get());
    return cairo_surface_write_to_png(surface_.get(), file.c_str()) == CAIRO_STATUS_SUCCESS;
  }
  const std::uint8_t* Pixels() const override {
    cairo_surface_flush(surface_.get());
    return cairo_image_surface_get_data(surface_.get());
  }
  int Stride() const override { return cairo_image_surface_get_stride(surface_.get()); }

 private:
  SurfacePtr surface_;
  CairoPtr cr_;
  CairoPainter painter_;
};

struct PngReader {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
  auto* reader = static_cast<PngReader*>(closure);
  if (length > reader->bytes.size() - reader->at) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, reader->bytes.data() + reader->at, length);
  reader->at += length;
  return CAIRO_STATUS_SUCCESS;
}

class CairoGraphics final : public Graphics {
 public:
  // Pango loads the font configuration on a thread of its own unless it is loaded already;
  // loading it here, before any text, keeps all of that on the window thread.
  CairoGraphics() { FcInit(); }

  std::shared_ptr<Image> DecodeImage(std::span<const std::uint8_t> bytes) override {
    if (!PngSizeAcceptable(bytes)) return nullptr;
    PngReader reader{bytes};
    SurfacePtr surface(cairo_image_surface_create_from_png_stream(ReadPng, &reader));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    return std::make_shared<CairoImage>(std::move(surface));
  }

  std::unique_ptr<Surface> CreateSurface(Size size) override {
    if (size.width <= 0 || size.height <= 0 || size.width > kMaxImageSide || size.height > kMaxImageSide) return nullptr;
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.width, size.height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    CairoPtr cr(cairo_create(surface.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    return std::make_unique<CairoSurface>(std::move(surface), std::move(cr));
  }
};

}  // namespace

std::unique_ptr<Graphics> CreatePlatformGraphics() { return std::make_unique<CairoGraphics>(); }

}  // namespace uiengine
