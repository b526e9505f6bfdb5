/*
 * Turns layout attribute text into integers, booleans, colours, rectangles and sizes, and converts
 * between layout units and device pixels. ParseRect and ParseSize share ParseInts, which splits on
 * commas and passes each piece to ParseInt, so every component gets the same trimming and
 * kMaxLayoutValue bound. Each parser returns nullopt rather than a partial value.
 */
#include "uiengine/geometry.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>

#include "platform/ascii.h"
#include "platform/hex.h"

namespace uiengine {
namespace {

// Exactly N comma-separated integers.
template <std::size_t N>
std::optional<std::array<int, N>> ParseInts(std::string_view text) {
  std::array<int, N> values{};
  for (std::size_t i = 0; i < N; ++i) {
    const std::size_t comma = text.find(',');
    // A comma must follow every value but the last, and the last must have none: for N = 2, "3"
    // fails at i = 0 for lack of a comma, and "3,4,5" fails at i = 1 because a comma is still
    // found.
    if ((comma == std::string_view::npos) != (i == N - 1)) return std::nullopt;
    const auto value = ParseInt(text.substr(0, comma));
    if (!value) return std::nullopt;
    values[i] = *value;
    if (comma != std::string_view::npos) text.remove_prefix(comma + 1);
  }
  return values;
}

}  // namespace

std::optional<int> ParseInt(std::string_view text) {
  text = platform::Trim(text);
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, value);
  // from_chars must consume the whole trimmed text, so "12px" stops at 'p' and is refused; a
  // leading '+' is refused, and a value beyond int gives result_out_of_range.
  if (text.empty() || ec != std::errc() || stop != end) return std::nullopt;
  if (value < -kMaxLayoutValue || value > kMaxLayoutValue) return std::nullopt;
  return value;
}

std::optional<bool> ParseBool(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

std::optional<Color> ParseColor(std::string_view text) {
  // Only the length and the leading '#' are checked here; each digit pair is checked in the loop.
  if ((text.size() != 7 && text.size() != 9) || text.front() != '#') return std::nullopt;
  std::array<std::uint8_t, 4> channels{0xFF, 0, 0, 0};
  // For "#RRGGBB" the loop starts at channel 1, so alpha keeps 0xFF; in both forms `at` starts at
  // 1 and moves two characters per channel.
  const std::size_t first = text.size() == 9 ? 0 : 1;
  for (std::size_t i = first, at = 1; i < channels.size(); ++i, at += 2) {
    const int high = platform::HexDigitValue(text[at]);
    const int low = platform::HexDigitValue(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    channels[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return Color{channels[0], channels[1], channels[2], channels[3]};
}

std::optional<Rect> ParseRect(std::string_view text) {
  const auto v = ParseInts<4>(text);
  if (!v) return std::nullopt;
  return Rect{(*v)[0], (*v)[1], (*v)[2], (*v)[3]};
}

std::optional<Size> ParseSize(std::string_view text) {
  const auto v = ParseInts<2>(text);
  if (!v) return std::nullopt;
  return Size{(*v)[0], (*v)[1]};
}

int ToDevice(int value, double scale) {
  // Rounds half away from zero and clamps before the cast, so a huge product cannot overflow int:
  // 3 units at scale 1.5 is 4.5, which becomes 5.
  return static_cast<int>(std::clamp(std::round(value * scale), double{INT_MIN}, double{INT_MAX}));
}

Rect ToDevice(const Rect& rect, double scale) {
  return Rect{ToDevice(rect.left, scale), ToDevice(rect.top, scale), ToDevice(rect.right, scale),
              ToDevice(rect.bottom, scale)};
}

Size ToDevice(Size size, double scale) { return Size{ToDevice(size.width, scale), ToDevice(size.height, scale)}; }

Point ToLayout(Point device, double scale) {
  const auto unit = [scale](int v) {
    // The pixel's centre over the scale, floored: at scale 2, pixel 3 has centre 3.5, which is
    // 1.75 units, so unit 1.
    return static_cast<int>(std::clamp(std::floor((v + 0.5) / scale), double{INT_MIN}, double{INT_MAX}));
  };
  return Point{unit(device.x), unit(device.y)};
}

}  // namespace uiengine
