// The painter on GDI+: frames are premultiplied 32-bit bitmaps over memory owned here, images
// are PNGs decoded through a memory stream, and text is laid out by DrawString.
//
// GDI+ starts once per process, with the first Graphics made, and is never shut down: images
// and frames may live until the process ends, and GdiplusShutdown must not run from a static
// destructor.
#include "platform/win32/windows_api.h"
// clang-format off: gdiplus.h needs the COM declarations, which the lean windows.h leaves out.
#include <objidl.h>
#include <gdiplus.h>
#include <shlwapi.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/utf8.h"
#include "uiengine/painter.h"
#include "uiengine/png_size.h"

namespace uiengine {
namespace {

static_assert(sizeof(wchar_t) == 2, "text is UTF-16 in std::wstring on this platform");

// A layout extent that never limits the text: GDI+ gives 0 no settled meaning.
constexpr Gdiplus::REAL kUnbounded = 1 << 20;

bool StartGdiplus() {
  static const bool started = [] {
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    return Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;
  }();
  return started;
}

struct ComRelease {
  void operator()(IUnknown* object) const { object->Release(); }
};

Gdiplus::Color ToGdiplus(Color color) { return Gdiplus::Color(color.a, color.r, color.g, color.b); }

bool PngEncoder(CLSID& clsid) {
  UINT count = 0;
  UINT bytes = 0;
  if (Gdiplus::GetImageEncodersSize(&count, &bytes) != Gdiplus::Ok || count == 0 || bytes == 0) return false;
  // The codec records are followed by the strings they point to, in the same block.
  std::vector<std::uint8_t> block(bytes);
  auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(block.data());
  if (Gdiplus::GetImageEncoders(count, bytes, codecs) != Gdiplus::Ok) return false;
  for (UINT i = 0; i < count; ++i) {
    if (codecs[i].MimeType && std::wcscmp(codecs[i].MimeType, L"image/png") == 0) {
      clsid = codecs[i].Clsid;
      return true;
    }
  }
  return false;
}

// A bitmap over premultiplied pixels that this object owns, 4 bytes a pixel, rows packed.
class PixelBuffer {
 public:
  static std::unique_ptr<PixelBuffer> Make(Size size) {
    auto buffer = std::unique_ptr<PixelBuffer>(new PixelBuffer(size));
    auto* bitmap = new Gdiplus::Bitmap(size.width, size.height, size.width * 4, PixelFormat32bppPARGB,
                                       buffer->pixels_.data());
    buffer->bitmap_.reset(bitmap);
    if (!bitmap || bitmap->GetLastStatus() != Gdiplus::Ok) return nullptr;
    return buffer;
  }
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  Size size() const { return size_; }
  std::uint8_t* pixels() { return pixels_.data(); }
  const std::uint8_t* pixels() const { return pixels_.data(); }
  int stride() const { return size_.width * 4; }
  Gdiplus::Bitmap* bitmap() const { return bitmap_.get(); }

 private:
  explicit PixelBuffer(Size size)
      : size_(size), pixels_(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 4) {}

  Size size_;
  std::vector<std::uint8_t> pixels_;  // zero: transparent, as a new cairo surface
  std::unique_ptr<Gdiplus::Bitmap> bitmap_;
};

class GdiplusImage final : public Image {
 public:
  explicit GdiplusImage(std::unique_ptr<PixelBuffer> buffer) : buffer_(std::move(buffer)) {}
  Size GetSize() const override { return buffer_->size(); }
  Gdiplus::Bitmap* Bitmap() const { return buffer_->bitmap(); }

 private:
  std::unique_ptr<PixelBuffer> buffer_;
};

// A family and a font made from it; the font may refer to the family, so they live together.
struct CachedFont {
  std::unique_ptr<Gdiplus::FontFamily> family;
  std::unique_ptr<Gdiplus::Font> font;
};

// The named family, else Arial or a face made to its measure (Liberation Sans, where Wine
// runs), else the usual sans-serif faces, else any installed family at all.
std::unique_ptr<Gdiplus::FontFamily> FindFamily(const std::string& name) {
  const std::wstring named = platform::utf8::ToWide(name);
  for (const wchar_t* candidate : {named.c_str(), L"Arial", L"Liberation Sans", L"Microsoft Sans Serif",
                                   L"Tahoma", L"Segoe UI", L"DejaVu Sans"}) {
    if (!*candidate) continue;
    auto family = std::make_unique<Gdiplus::FontFamily>(candidate);
    if (family->GetLastStatus() == Gdiplus::Ok && family->IsAvailable()) return family;
  }
  if (const Gdiplus::FontFamily* generic = Gdiplus::FontFamily::GenericSansSerif()) {
    std::unique_ptr<Gdiplus::FontFamily> family(generic->Clone());
    if (family && family->GetLastStatus() == Gdiplus::Ok) return family;
  }
  Gdiplus::InstalledFontCollection installed;
  auto family = std::make_unique<Gdiplus::FontFamily>();
  INT found = 0;
  if (installed.GetFamilyCount() > 0 && installed.GetFamilies(1, family.get(), &found) == Gdiplus::Ok && found == 1)
    return family;
  return nullptr;
}

class GdiplusPainter final : public Painter {
 public:
  explicit GdiplusPainter(Gdiplus::Graphics& graphics) : graphics_(graphics) {
    graphics_.SetPageUnit(Gdiplus::UnitPixel);
    // Integer rectangles cover whole pixels; images are sampled at pixel centres.
    graphics_.SetSmoothingMode(Gdiplus::SmoothingModeNone);
    graphics_.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
    graphics_.SetCompositingMode(Gdiplus::CompositingModeSourceOver);
    // Grey-scale anti-aliasing: ClearType's coloured fringes need an opaque background,
    // and frames may be transparent where nothing was painted.
    graphics_.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
  }

  void FillRect(const Rect& rect, Color color) override {
    if (rect.Empty()) return;
    Gdiplus::SolidBrush brush(ToGdiplus(color));
    graphics_.FillRectangle(&brush, rect.left, rect.top, rect.Width(), rect.Height());
  }

  void DrawImage(const Image& image, const Rect& source, const Rect& dest) override {
    const auto* picture = dynamic_cast<const GdiplusImage*>(&image);
    if (!picture || dest.Empty()) return;
    const Size size = picture->GetSize();
    const Rect src{std::max(source.left, 0), std::max(source.top, 0), std::min(source.right, size.width),
                   std::min(source.bottom, size.height)};
    if (src.Empty()) return;
    // A part of the image becomes a bitmap of its own, mirrored at its edges, so that scaling
    // neither blends in the pixels around it nor fades its border into transparency.
    Gdiplus::Bitmap* bitmap = picture->Bitmap();
    std::unique_ptr<Gdiplus::Bitmap> part;
    if (src != Rect{0, 0, size.width, size.height}) {
      part.reset(bitmap->Clone(Gdiplus::Rect(src.left, src.top, src.Width(), src.Height()), PixelFormat32bppPARGB));
      if (!part || part->GetLastStatus() != Gdiplus::Ok) return;
      bitmap = part.get();
    }
    Gdiplus::ImageAttributes attributes;
    attributes.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
    const bool unscaled = src.Width() == dest.Width() && src.Height() == dest.Height();
    // Bicubic for a window at more than 96 DPI, whose pictures are drawn larger than they are.
    graphics_.SetInterpolationMode(unscaled ? Gdiplus::InterpolationModeNearestNeighbor
                                            : Gdiplus::InterpolationModeHighQualityBicubic);
    graphics_.DrawImage(bitmap, Gdiplus::Rect(dest.left, dest.top, dest.Width(), dest.Height()), 0, 0, src.Width(),
                        src.Height(), Gdiplus::UnitPixel, &attributes);
  }

  TextMetrics DrawText(std::wstring_view text, const Rect& box, const TextStyle& style) override {
    return Text(text, box, style, true);
  }

  TextMetrics MeasureText(std::wstring_view text, const Rect& box, const TextStyle& style) override {
    return Text(text, box, style, false);
  }

  void PushClip(const Rect& rect) override {
    auto saved = std::make_unique<Gdiplus::Region>();
    graphics_.GetClip(saved.get());
    clips_.push_back(std::move(saved));
    graphics_.SetClip(Gdiplus::Rect(rect.left, rect.top, std::max(rect.Width(), 0), std::max(rect.Height(), 0)),
                      Gdiplus::CombineModeIntersect);
  }

  void PopClip() override {
    if (clips_.empty()) return;
    graphics_.SetClip(clips_.back().get(), Gdiplus::CombineModeReplace);
    clips_.pop_back();
  }

  // GDI+ finds glyphs a font lacks through the system's font linking, which follows the
  // system locale rather than the text's language: nothing to choose here.
  void SetLanguage(std::string_view) override {}

 private:
  const Gdiplus::Font* FontFor(const FontSpec& wanted) {
    const int pixels = std::max(wanted.pixelSize, 1);
    auto key = std::make_tuple(wanted.family, pixels, wanted.bold, wanted.underline);
    auto found = fonts_.find(key);
    if (found != fonts_.end()) return found->second.font.get();
    CachedFont cached;
    cached.family = FindFamily(wanted.family);
    if (!cached.family) return nullptr;
    const INT fontStyle = (wanted.bold ? Gdiplus::FontStyleBold : 0) | (wanted.underline ? Gdiplus::FontStyleUnderline : 0);
    cached.font = std::make_unique<Gdiplus::Font>(cached.family.get(), static_cast<Gdiplus::REAL>(pixels), fontStyle,
                                                  Gdiplus::UnitPixel);
    if (cached.font->GetLastStatus() != Gdiplus::Ok) return nullptr;
    return fonts_.emplace(std::move(key), std::move(cached)).first->second.font.get();
  }

  // The laid-out extent of `text` in a layout `width` wide (kUnbounded: no limit).
  Gdiplus::RectF Measure(std::wstring_view text, const Gdiplus::Font& font, Gdiplus::REAL width,
                         const Gdiplus::StringFormat& format) {
    Gdiplus::RectF bounds;
    graphics_.MeasureString(text.data(), static_cast<INT>(text.size()), &font, Gdiplus::RectF(0, 0, width, kUnbounded),
                            &format, &bounds);
    return bounds;
  }

  // Each line of `text` that is wider than `width`, cut to the longest start that fits with
  // "…" after it (`atStart`: the longest end, after "…"). Cut here rather than by GDI+'s
  // trimming, which reports nothing of whether it cut (and which Wine's GDI+ does not do),
  // and has no leading ellipsis.
  std::wstring Ellipsize(std::wstring_view text, const Gdiplus::Font& font, Gdiplus::REAL width,
                         const Gdiplus::StringFormat& format, bool atStart, bool& cut) {
    cut = false;
    std::wstring out;
    for (std::size_t start = 0; start <= text.size();) {
      const std::size_t end = std::min(text.find(L'\n', start), text.size());
      const std::wstring_view line = text.substr(start, end - start);
      if (Measure(line, font, kUnbounded, format).Width <= width) {
        out += line;
      } else {
        cut = true;
        const auto part = [&](std::size_t length) {
          return atStart ? line.substr(line.size() - length) : line.substr(0, length);
        };
        // The widths of a line's starts (or ends) grow with their length: a binary search.
        std::size_t fits = 0;
        std::size_t low = 1;
        std::size_t high = line.size();
        while (low <= high) {
          std::size_t length = low + (high - low) / 2;
          const std::wstring candidate =
              atStart ? L'\u2026' + std::wstring(part(length)) : std::wstring(part(length)) + L'\u2026';
          if (Measure(candidate, font, kUnbounded, format).Width <= width) {
            fits = length;
            low = length + 1;
          } else {
            high = length - 1;
          }
        }
        // Never half a surrogate pair, nor spaces next to the ellipsis.
        const auto edge = [&] { return atStart ? line[line.size() - fits] : line[fits - 1]; };
        if (fits > 0 && edge() >= (atStart ? 0xDC00 : 0xD800) && edge() <= (atStart ? 0xDFFF : 0xDBFF)) --fits;
        while (fits > 0 && edge() == L' ') --fits;
        if (atStart) out += L'\u2026';
        out += part(fits);
        if (!atStart) out += L'\u2026';
      }
      if (end == text.size()) break;
      out += L'\n';
      start = end + 1;
    }
    return out;
  }

  // unknownGlyphs stays 0: GDI+ draws missing characters with linked fonts or as boxes and
  // says nothing of either.
  TextMetrics Text(std::wstring_view text, const Rect& box, const TextStyle& style, bool draw) {
    TextMetrics metrics;
    const Gdiplus::Font* font = FontFor(style.font);
    if (!font) return metrics;

    // Typographic: no padding around the text, so extents compare with the box.
    Gdiplus::StringFormat format(Gdiplus::StringFormat::GenericTypographic());
    INT flags = Gdiplus::StringFormatFlagsNoClip | Gdiplus::StringFormatFlagsMeasureTrailingSpaces;
    if (!style.wrap) flags |= Gdiplus::StringFormatFlagsNoWrap;
    format.SetFormatFlags(flags);
    format.SetTrimming(Gdiplus::StringTrimmingNone);
    format.SetLineAlignment(Gdiplus::StringAlignmentNear);
    format.SetAlignment(Gdiplus::StringAlignmentNear);

    const bool boxed = style.wrap || style.endEllipsis || style.startEllipsis;
    const Gdiplus::REAL boxWidth = static_cast<Gdiplus::REAL>(std::max(box.Width(), 1));
    std::wstring cut;  // the text as drawn, when lines had to be cut
    Gdiplus::RectF bounds;
    if (text.empty()) {
      // One empty line, as Pango measures it.
      bounds.Height = font->GetHeight(&graphics_);
    } else if ((style.endEllipsis || style.startEllipsis) && !style.wrap) {
      cut = Ellipsize(text, *font, boxWidth, format, style.startEllipsis, metrics.ellipsized);
      if (metrics.ellipsized) text = cut;
      // Wherever GDI+ trims by itself, it too ends the line with the ellipsis.
      format.SetTrimming(Gdiplus::StringTrimmingEllipsisCharacter);
      bounds = Measure(text, *font, boxWidth, format);
    } else {
      bounds = Measure(text, *font, boxed ? boxWidth : kUnbounded, format);
    }
    metrics.extent = Size{static_cast<int>(std::ceil(bounds.Width)), static_cast<int>(std::ceil(bounds.Height))};
    metrics.overflows = metrics.ellipsized
                            ? metrics.extent.height > box.Height()
                            : metrics.extent.width > box.Width() || metrics.extent.height > box.Height();
    if (!draw || text.empty()) return metrics;

    // In a box GDI+ places each line across it; a free line is placed here, as a whole.
    static constexpr Gdiplus::StringAlignment kAlign[] = {Gdiplus::StringAlignmentNear, Gdiplus::StringAlignmentCenter,
                                                          Gdiplus::StringAlignmentFar};
    double x = box.left;
    if (boxed) {
      format.SetAlignment(kAlign[static_cast<int>(style.align)]);
    } else {
      if (style.align == HAlign::Center) x += (box.Width() - metrics.extent.width) / 2.0;
      if (style.align == HAlign::Right) x += box.Width() - metrics.extent.width;
    }
    double y = box.top;
    if (style.valign == VAlign::Center) y += (box.Height() - metrics.extent.height) / 2.0;
    if (style.valign == VAlign::Bottom) y += box.Height() - metrics.extent.height;
    const Gdiplus::RectF layout(static_cast<Gdiplus::REAL>(static_cast<int>(x)),
                                static_cast<Gdiplus::REAL>(static_cast<int>(y)), boxed ? boxWidth : kUnbounded,
                                kUnbounded);
    Gdiplus::SolidBrush brush(ToGdiplus(style.color));
    graphics_.DrawString(text.data(), static_cast<INT>(text.size()), font, layout, &format, &brush);
    return metrics;
  }

  Gdiplus::Graphics& graphics_;
  std::vector<std::unique_ptr<Gdiplus::Region>> clips_;  // the clip before each push
  std::map<std::tuple<std::string, int, bool, bool>, CachedFont> fonts_;
};

class GdiplusSurface final : public Surface {
 public:
  GdiplusSurface(std::unique_ptr<PixelBuffer> buffer, std::unique_ptr<Gdiplus::Graphics> graphics)
      : buffer_(std::move(buffer)), graphics_(std::move(graphics)), painter_(*graphics_) {}

  Size GetSize() const override { return buffer_->size(); }
  Painter& GetPainter() override { return painter_; }

  bool SavePng(const std::filesystem::path& file) const override {
    graphics_->Flush(Gdiplus::FlushIntentionSync);
    CLSID png{};
    if (!PngEncoder(png)) return false;
    return buffer_->bitmap()->Save(file.c_str(), &png, nullptr) == Gdiplus::Ok;
  }

  const std::uint8_t* Pixels() const override {
    graphics_->Flush(Gdiplus::FlushIntentionSync);
    return buffer_->pixels();
  }
  int Stride() const override { return buffer_->stride(); }

 private:
  std::unique_ptr<PixelBuffer> buffer_;
  std::unique_ptr<Gdiplus::Graphics> graphics_;
  GdiplusPainter painter_;
};

class GdiplusGraphics final : public Graphics {
 public:
  GdiplusGraphics() : ready_(StartGdiplus()) {}

  std::shared_ptr<Image> DecodeImage(std::span<const std::uint8_t> bytes) override {
    if (!ready_ || !PngSizeAcceptable(bytes) || bytes.size() > UINT_MAX) return nullptr;
    std::unique_ptr<IStream, ComRelease> stream(::SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size())));
    if (!stream) return nullptr;
    // Declared after the stream, which it reads: it goes first.
    std::unique_ptr<Gdiplus::Bitmap> decoded(Gdiplus::Bitmap::FromStream(stream.get()));
    if (!decoded || decoded->GetLastStatus() != Gdiplus::Ok) return nullptr;
    const Size size{static_cast<int>(decoded->GetWidth()), static_cast<int>(decoded->GetHeight())};
    if (size.width <= 0 || size.height <= 0 || size.width > kMaxImageSide || size.height > kMaxImageSide) return nullptr;
    auto buffer = PixelBuffer::Make(size);
    if (!buffer) return nullptr;
    // Converted once into premultiplied pixels of our own: the stream can go, and drawing
    // needs no conversion.
    Gdiplus::BitmapData data{};
    data.Width = static_cast<UINT>(size.width);
    data.Height = static_cast<UINT>(size.height);
    data.Stride = buffer->stride();
    data.PixelFormat = PixelFormat32bppPARGB;
    data.Scan0 = buffer->pixels();
    Gdiplus::Rect all(0, 0, size.width, size.height);
    if (decoded->LockBits(&all, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeUserInputBuf, PixelFormat32bppPARGB,
                          &data) != Gdiplus::Ok) {
      return nullptr;
    }
    decoded->UnlockBits(&data);
    return std::make_shared<GdiplusImage>(std::move(buffer));
  }

  std::unique_ptr<Surface> CreateSurface(Size size) override {
    if (!ready_ || size.width <= 0 || size.height <= 0 || size.width > kMaxImageSide || size.height > kMaxImageSide) return nullptr;
    auto buffer = PixelBuffer::Make(size);
    if (!buffer) return nullptr;
    std::unique_ptr<Gdiplus::Graphics> graphics(Gdiplus::Graphics::FromImage(buffer->bitmap()));
    if (!graphics || graphics->GetLastStatus() != Gdiplus::Ok) return nullptr;
    return std::make_unique<GdiplusSurface>(std::move(buffer), std::move(graphics));
  }

 private:
  bool ready_;
};

}  // namespace

std::unique_ptr<Graphics> CreatePlatformGraphics() { return std::make_unique<GdiplusGraphics>(); }

}  // namespace uiengine
