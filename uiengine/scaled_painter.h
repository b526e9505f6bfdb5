#pragma once
// A painter in layout units over a painter in device pixels: what a window paints through
// when the screen has more pixels to the unit than one (see ToDevice in geometry.h).
// Rectangles and borders land on whole device pixels, text is laid out and drawn at the
// device size of its font, and pictures are scaled once, from their own pixels, by the
// device painter's filter.
//
// Threads: the window thread, as the painter below it.
#include "uiengine/painter.h"

namespace uiengine {

class ScaledPainter final : public Painter {
 public:
  ScaledPainter(Painter& device, double scale) : device_(device), scale_(scale) {}

  void FillRect(const Rect& rect, Color color) override;
  void StrokeRect(const Rect& rect, Color color, int width) override;
  void DrawImage(const Image& image, const Rect& source, const Rect& dest) override;
  // The extent comes back in layout units, rounded up; whether the text fitted is the
  // device painter's finding at the device size.
  TextMetrics DrawText(std::wstring_view text, const Rect& box, const TextStyle& style) override;
  TextMetrics MeasureText(std::wstring_view text, const Rect& box, const TextStyle& style) override;
  void PushClip(const Rect& rect) override;
  void PopClip() override;
  void SetLanguage(std::string_view localeId) override;

 private:
  TextStyle DeviceStyle(const TextStyle& style) const;
  TextMetrics InLayoutUnits(TextMetrics metrics) const;

  Painter& device_;
  double scale_;
};

}  // namespace uiengine
