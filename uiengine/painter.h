#pragma once
// Painting and text, as small as the controls need, so that each platform brings its own
// graphics stack: cairo and Pango on Linux (uiengine/cairo/), GDI+ or Direct2D on Windows.
//
// Threads: a surface, its painter and the images drawn on it belong to the window thread.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "uiengine/geometry.h"

namespace uiengine {

// A decoded picture (PNG), immutable once made.
class Image {
 public:
  virtual ~Image() = default;
  virtual Size GetSize() const = 0;
};

struct FontSpec {
  std::string family = "Arial";  // a fontconfig family name; fallback fills missing glyphs
  int pixelSize = 12;
  bool bold = false;
  bool underline = false;
};

enum class HAlign { Left, Center, Right };
enum class VAlign { Top, Center, Bottom };

struct TextStyle {
  FontSpec font;
  Color color{0xFF, 0, 0, 0};
  HAlign align = HAlign::Left;
  VAlign valign = VAlign::Center;
  bool wrap = false;         // break into lines at the box's width (rich text, dialogs)
  bool endEllipsis = false;  // one line, cut with "…" when it does not fit
  // One line that, when it does not fit, shows its end after a leading "…" (a path, whose
  // last folders say the most).
  bool startEllipsis = false;
};

// What laying out a text found, for tests and layouts: its extent, and whether it fitted.
struct TextMetrics {
  Size extent;
  int unknownGlyphs = 0;  // characters no installed font could show
  bool ellipsized = false;
  bool overflows = false;  // wider or taller than the box, with no ellipsis to cut it
};

class Painter {
 public:
  virtual ~Painter() = default;
  virtual void FillRect(const Rect& rect, Color color) = 0;
  // A border of `width` pixels inside `rect`: four fills unless a painter knows better.
  virtual void StrokeRect(const Rect& rect, Color color, int width) {
    if (rect.Empty() || width <= 0) return;
    const int w = std::min({width, (rect.Width() + 1) / 2, (rect.Height() + 1) / 2});
    FillRect(Rect{rect.left, rect.top, rect.right, rect.top + w}, color);
    FillRect(Rect{rect.left, rect.bottom - w, rect.right, rect.bottom}, color);
    FillRect(Rect{rect.left, rect.top + w, rect.left + w, rect.bottom - w}, color);
    FillRect(Rect{rect.right - w, rect.top + w, rect.right, rect.bottom - w}, color);
  }
  // `source` (a part of the image, in image pixels) scaled into `dest`.
  virtual void DrawImage(const Image& image, const Rect& source, const Rect& dest) = 0;
  // Text in a box; `text` is UTF-16 on Windows, UTF-32 here: what std::wstring holds.
  virtual TextMetrics DrawText(std::wstring_view text, const Rect& box, const TextStyle& style) = 0;
  virtual TextMetrics MeasureText(std::wstring_view text, const Rect& box, const TextStyle& style) = 0;
  // Painting is clipped to the intersection of the pushed rectangles.
  virtual void PushClip(const Rect& rect) = 0;
  virtual void PopClip() = 0;
  // The language texts are shaped for ("zh_CN", "th"...): picks Simplified or Traditional
  // Han forms and the fallback fonts.
  virtual void SetLanguage(std::string_view localeId) = 0;
};

// A frame the size of a window's client area, with a painter on it.
class Surface {
 public:
  virtual ~Surface() = default;
  virtual Size GetSize() const = 0;
  virtual Painter& GetPainter() = 0;
  virtual bool SavePng(const std::filesystem::path& file) const = 0;
  // Premultiplied 32-bit pixels, row after row, `Stride()` bytes apart: what a backend
  // copies to the screen.
  virtual const std::uint8_t* Pixels() const = 0;
  virtual int Stride() const = 0;
};

class Graphics {
 public:
  virtual ~Graphics() = default;
  // nullptr when the bytes are not a picture this stack can decode.
  virtual std::shared_ptr<Image> DecodeImage(std::span<const std::uint8_t> bytes) = 0;
  virtual std::unique_ptr<Surface> CreateSurface(Size size) = 0;
};

// The platform's graphics stack (cairo and Pango here).
std::unique_ptr<Graphics> CreatePlatformGraphics();

}  // namespace uiengine
