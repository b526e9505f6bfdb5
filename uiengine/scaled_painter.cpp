/*
 * Forwards every painter call to the device painter, converting rectangles, border widths and font
 * sizes from layout units to device pixels with ToDevice and scale_. Clip pops, language and image
 * source rectangles pass through unchanged. Text metrics come back divided by the scale, with only
 * the extent converted.
 */
#include "uiengine/scaled_painter.h"

#include <algorithm>
#include <cmath>

namespace uiengine {

void ScaledPainter::FillRect(const Rect& rect, Color color) { device_.FillRect(ToDevice(rect, scale_), color); }

// A border stays at least one pixel wide.
void ScaledPainter::StrokeRect(const Rect& rect, Color color, int width) {
  if (width <= 0) return;
  // When ToDevice turns a positive width into 0 at a small scale, one device pixel is still drawn.
  device_.StrokeRect(ToDevice(rect, scale_), color, std::max(1, ToDevice(width, scale_)));
}

void ScaledPainter::DrawImage(const Image& image, const Rect& source, const Rect& dest) {
  // Only `dest` is converted: `source` is in the image's own pixels.
  device_.DrawImage(image, source, ToDevice(dest, scale_));
}

TextMetrics ScaledPainter::DrawText(std::wstring_view text, const Rect& box, const TextStyle& style) {
  return InLayoutUnits(device_.DrawText(text, ToDevice(box, scale_), DeviceStyle(style)));
}

TextMetrics ScaledPainter::MeasureText(std::wstring_view text, const Rect& box, const TextStyle& style) {
  return InLayoutUnits(device_.MeasureText(text, ToDevice(box, scale_), DeviceStyle(style)));
}

void ScaledPainter::PushClip(const Rect& rect) { device_.PushClip(ToDevice(rect, scale_)); }
void ScaledPainter::PopClip() { device_.PopClip(); }
void ScaledPainter::SetLanguage(std::string_view localeId) { device_.SetLanguage(localeId); }

// Fonts come in whole pixels, as the system's own text does at the same scale.
TextStyle ScaledPainter::DeviceStyle(const TextStyle& style) const {
  TextStyle device = style;
  // A font size that ToDevice turns into 0 becomes 1.
  device.font.pixelSize = std::max(1, ToDevice(style.font.pixelSize, scale_));
  return device;
}

TextMetrics ScaledPainter::InLayoutUnits(TextMetrics metrics) const {
  // Rounded up so a box sized from it still holds the text: at scale 1.5 a device width of 31
  // gives 31 / 1.5 = 20.67, so 21.
  const auto up = [this](int v) { return static_cast<int>(std::ceil(v / scale_)); };
  metrics.extent = Size{up(metrics.extent.width), up(metrics.extent.height)};
  return metrics;
}

}  // namespace uiengine
