#pragma once
// Plain value types shared by the engine core, the painters and the backends.
#include <cstdint>
#include <optional>
#include <string_view>

namespace uiengine {

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// Left, top, right and bottom edges; right and bottom are exclusive.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool Empty() const { return right <= left || bottom <= top; }
  bool Contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Straight (not premultiplied) ARGB, as layouts write it: "#AARRGGBB" or "#RRGGBB".
struct Color {
  std::uint8_t a = 0;
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool Transparent() const { return a == 0; }
  friend bool operator==(const Color&, const Color&) = default;
};

// The largest magnitude of a number a layout states (sizes, margins, positions, font sizes,
// progress ranges). Far beyond any screen, and small enough that the engine's sums of a few
// such values never overflow an int. A larger one is a value that cannot be read.
inline constexpr int kMaxLayoutValue = 1 << 24;
// The largest window a layout may ask for, in pixels a side.
inline constexpr int kMaxWindowSide = 8192;

// Layouts are written in layout units; a window shows them in device pixels, `scale` of them
// to a unit (the screen's DPI over 96). Every edge is rounded to the nearest pixel on its own,
// so that edges neighbours share stay shared and nothing is drawn across half a pixel.
int ToDevice(int value, double scale);
Rect ToDevice(const Rect& rect, double scale);
Size ToDevice(Size size, double scale);
// The layout point of the device pixel `device` (where its centre falls).
Point ToLayout(Point device, double scale);

// A decimal integer within kMaxLayoutValue, "-" allowed, ASCII blanks (platform::Trim's)
// around it ignored, as around every number a layout gives: " 300" is 300. nullopt for
// anything else.
std::optional<int> ParseInt(std::string_view text);
// "true" or "false", exactly; nullopt for anything else.
std::optional<bool> ParseBool(std::string_view text);
// "#AARRGGBB" or "#RRGGBB" (opaque); nullopt for anything else.
std::optional<Color> ParseColor(std::string_view text);
// "l,t,r,b" with four integers within kMaxLayoutValue; nullopt for anything else.
std::optional<Rect> ParseRect(std::string_view text);
// "w,h" with two integers within kMaxLayoutValue; nullopt for anything else.
std::optional<Size> ParseSize(std::string_view text);

}  // namespace uiengine
