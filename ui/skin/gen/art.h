#pragma once
// The skin's pictures. Each function draws one picture over the whole canvas it is given;
// the canvas size is the picture's size in the package.
#include <cstdint>

#include "canvas.h"

namespace skingen {

enum class ButtonState { Normal, Hover, Down };

// Window backgrounds, variant 1 to 3. The bottom band (y >= 230), where the pages put
// their buttons, stays calm and dark.
void DrawBackground(const Canvas& canvas, int variant);

void DrawCloseCross(const Canvas& canvas, ButtonState state);       // 9x9
void DrawMinimiseStroke(const Canvas& canvas, ButtonState state);   // 11x1
void DrawCheckBox(const Canvas& canvas, bool selected, bool hover);  // 13x13
// 40x12, stretched by the progress bar over its filled part: the bright end leads.
void DrawProgressLight(const Canvas& canvas);
void DrawInfoIcon(const Canvas& canvas);  // 16x16

// The product mark (rounded tile with a play shape) in the square (x, y, size).
void DrawProductMark(cairo_t* cr, double x, double y, double size);

// Shared drawing helpers.
void SetColor(cairo_t* cr, std::uint32_t argb);
void RoundedRectPath(cairo_t* cr, double x, double y, double w, double h, double r);

}  // namespace skingen
