// The Windows side of the engine under Wine: the GDI+ painter (pixels, clips, images, text,
// PNG files) and the Win32 backend (a real window, its input, waking its wait). The window
// tests need a display (Wine on Xvfb, or Wine's virtual desktop) and are skipped without one.
#include "platform/win32/windows_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/build_paths.h"
#include "tests/support/host_file.h"
#include "uiengine/backend.h"
#include "uiengine/headless/headless_backend.h"
#include "uiengine/painter.h"
#include "uiengine/resources.h"

namespace uiengine {
namespace {

// The Color fields are listed alpha first, then red, green and blue: kRed {0xFF, 0xFF, 0, 0} reads
// back as 0xFFFF0000.
constexpr Color kWhite{0xFF, 0xFF, 0xFF, 0xFF};
constexpr Color kBlack{0xFF, 0, 0, 0};
constexpr Color kRed{0xFF, 0xFF, 0, 0};
constexpr Color kBlue{0xFF, 0, 0, 0xFF};

using Bytes = std::vector<std::uint8_t>;
using orvo::test::ReadHostFile;

std::filesystem::path Fixture(const char* name) {
  return std::filesystem::path(ORVO_SOURCE_DIR) / "tests/data/uiengine" / name;
}

// Output files go under the binary directory so the source tree is left untouched.
std::filesystem::path Output(const char* name) { return std::filesystem::path(ORVO_BINARY_DIR) / name; }

// A premultiplied pixel as a word: 0xAARRGGBB.
std::uint32_t PixelAt(const Surface& surface, int x, int y) {
  // Each row is Stride() bytes long, and each pixel is four bytes in blue, green, red, alpha
  // order. Shifting those bytes in gives 0xAARRGGBB, so the bytes 00 00 FF FF read as 0xFFFF0000.
  const std::uint8_t* p = surface.Pixels() + static_cast<std::size_t>(y) * surface.Stride() + static_cast<std::size_t>(x) * 4;
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// The smallest rectangle holding every pixel darker than mid-grey, on an opaque frame.
Rect DarkBounds(const Surface& surface) {
  const Size size = surface.GetSize();
  // Starts as an inverted rectangle, which each dark pixel widens. If no pixel is dark it stays
  // inverted, and the tests treat that through Empty().
  Rect bounds{size.width, size.height, 0, 0};
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      // Only the red channel is compared, which is enough for black or blue ink on a white frame.
      if (((PixelAt(surface, x, y) >> 16) & 0xFF) >= 0x80) continue;
      bounds = Rect{std::min(bounds.left, x), std::min(bounds.top, y), std::max(bounds.right, x + 1),
                    std::max(bounds.bottom, y + 1)};
    }
  }
  return bounds;
}

class Win32Painter : public ::testing::Test {
 protected:
  // Members are initialised in declaration order: the surface needs graphics, and the painter
  // reference needs the surface. Reordering them would use an object before it exists.
  std::unique_ptr<Graphics> graphics = CreatePlatformGraphics();
  std::unique_ptr<Surface> surface = graphics->CreateSurface(Size{400, 200});
  Painter& painter = surface->GetPainter();
  TextStyle style;
};

TEST_F(Win32Painter, FramesArePremultipliedBgraRowsThatStartTransparent) {
  EXPECT_EQ(surface->GetSize(), (Size{400, 200}));
  // The stride is exactly the width times 4, with no row padding.
  EXPECT_EQ(surface->Stride(), 400 * 4);
  EXPECT_EQ(PixelAt(*surface, 0, 0), 0u);
  painter.FillRect(Rect{0, 0, 1, 1}, kRed);
  const std::uint8_t* p = surface->Pixels();
  // In memory an opaque red pixel is the bytes 0, 0, 0xFF, 0xFF: blue, green, red, alpha.
  EXPECT_EQ((std::vector<std::uint8_t>{p[0], p[1], p[2], p[3]}), (std::vector<std::uint8_t>{0, 0, 0xFF, 0xFF}));
  painter.FillRect(Rect{1, 0, 2, 1}, Color{0x80, 0xFF, 0, 0});  // half red over nothing
  const std::uint32_t half = PixelAt(*surface, 1, 0);
  EXPECT_EQ(half >> 24, 0x80u);
  // 0xFF * 0x80 / 0xFF is about 0x80. The tolerance of one allows for rounding.
  EXPECT_NEAR(static_cast<int>((half >> 16) & 0xFF), 0x80, 1);  // premultiplied
  EXPECT_EQ(half & 0xFFFF, 0u);

  // Zero width, negative height and an overlong width each make CreateSurface return nullptr.
  for (Size bad : {Size{0, 10}, Size{10, -1}, Size{20000, 10}}) EXPECT_EQ(graphics->CreateSurface(bad), nullptr);
}

// Filled rectangles are half-open: {10, 10, 20, 20} covers x and y from 10 to 19. The 2-pixel
// border lies inside its rectangle: x 50-51 and 88-89, and y 50-51 and 78-79. So (52, 65), (87,
// 65) and (70, 77) stay white, and x 90 and y 80 are outside.
TEST_F(Win32Painter, RectanglesAndBordersCoverExactlyTheirPixels) {
  painter.FillRect(Rect{0, 0, 400, 200}, kWhite);
  painter.FillRect(Rect{10, 10, 20, 20}, kRed);
  painter.StrokeRect(Rect{50, 50, 90, 80}, kBlue, 2);
  const struct {
    Point at;
    std::uint32_t pixel;
  } cases[] = {
      {{10, 10}, 0xFFFF0000}, {{19, 19}, 0xFFFF0000}, {{9, 10}, 0xFFFFFFFF},  {{20, 19}, 0xFFFFFFFF},
      {{19, 20}, 0xFFFFFFFF}, {{50, 50}, 0xFF0000FF}, {{51, 65}, 0xFF0000FF}, {{52, 65}, 0xFFFFFFFF},
      {{88, 65}, 0xFF0000FF}, {{87, 65}, 0xFFFFFFFF}, {{70, 79}, 0xFF0000FF}, {{70, 77}, 0xFFFFFFFF},
      {{90, 65}, 0xFFFFFFFF}, {{70, 80}, 0xFFFFFFFF},
  };
  for (const auto& c : cases) EXPECT_EQ(PixelAt(*surface, c.at.x, c.at.y), c.pixel) << c.at.x << "," << c.at.y;
}

TEST_F(Win32Painter, ClipsIntersectAndPopBack) {
  painter.FillRect(Rect{0, 0, 400, 200}, kWhite);
  // Nested clips intersect: 100..200 and 150..250 leave 150..200 for the first fill.
  painter.PushClip(Rect{100, 0, 200, 200});
  painter.PushClip(Rect{150, 0, 250, 200});
  painter.FillRect(Rect{0, 10, 400, 20}, kRed);  // only 150..200
  painter.PopClip();
  painter.FillRect(Rect{0, 30, 400, 40}, kRed);  // 100..200
  painter.PopClip();
  painter.PopClip();  // unbalanced: ignored
  painter.FillRect(Rect{0, 50, 400, 60}, kRed);  // everywhere
  painter.PushClip(Rect{300, 0, 200, 200});      // inverted: nothing
  painter.FillRect(Rect{0, 70, 400, 80}, kRed);
  painter.PopClip();
  const struct {
    int y;
    int firstRed;
    int endRed;
  } rows[] = {{15, 150, 200}, {35, 100, 200}, {55, 0, 400}, {75, 0, 0}};
  for (const auto& row : rows) {
    for (int x : {0, 99, 100, 149, 150, 199, 200, 399}) {
      const bool red = x >= row.firstRed && x < row.endRed;
      EXPECT_EQ(PixelAt(*surface, x, row.y), red ? 0xFFFF0000u : 0xFFFFFFFFu) << x << "," << row.y;
    }
  }
}

TEST_F(Win32Painter, WhatIsNotAPngDecodesToNothing) {
  EXPECT_EQ(graphics->DecodeImage({}), nullptr);
  // The eight-byte PNG signature and an IHDR length, with nothing after them.
  static const std::uint8_t truncated[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
  EXPECT_EQ(graphics->DecodeImage(truncated), nullptr);
  EXPECT_EQ(graphics->DecodeImage(ReadHostFile<Bytes>(Fixture("core/skin/img/not_png.png"))), nullptr);
  // A whole header, then garbage where the picture should be.
  std::vector<std::uint8_t> broken = ReadHostFile<Bytes>(Fixture("core/skin/img/red.png"));
  ASSERT_GT(broken.size(), 40u);
  broken.resize(40);
  EXPECT_EQ(graphics->DecodeImage(broken), nullptr);
  // A header that claims a picture too large to allocate.
  std::vector<std::uint8_t> huge = ReadHostFile<Bytes>(Fixture("core/skin/img/red.png"));
  // Byte 16 is the top byte of the IHDR width, so the width becomes at least 0x7F000000 pixels.
  huge[16] = 0x7F;
  EXPECT_EQ(graphics->DecodeImage(huge), nullptr);
}

TEST_F(Win32Painter, ImagesDrawScaledWithoutBlendingTheirSurroundings) {
  // Fixtures written by another encoder: 4x4 opaque red and blue, and an 8x8 RGB button.
  auto red = graphics->DecodeImage(ReadHostFile<Bytes>(Fixture("core/skin/img/red.png")));
  auto blue = graphics->DecodeImage(ReadHostFile<Bytes>(Fixture("core/skin/img/blue.png")));
  auto button = graphics->DecodeImage(ReadHostFile<Bytes>(Fixture("x11/skin/img/button-normal.png")));
  ASSERT_NE(red, nullptr);
  ASSERT_NE(blue, nullptr);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(red->GetSize(), (Size{4, 4}));
  EXPECT_EQ(button->GetSize(), (Size{8, 8}));

  painter.FillRect(Rect{0, 0, 400, 200}, kWhite);
  painter.DrawImage(*red, Rect{0, 0, 4, 4}, Rect{10, 10, 14, 14});    // as it is
  // The blue image is scaled from 4x4 to 40x40, covering x and y from 20 to 59.
  painter.DrawImage(*blue, Rect{0, 0, 4, 4}, Rect{20, 20, 60, 60});   // scaled up ten times
  // The centre 2x2 of red becomes one pixel at (100, 100); (101, 100) stays white.
  painter.DrawImage(*red, Rect{1, 1, 3, 3}, Rect{100, 100, 101, 101}); // a part, scaled down
  painter.DrawImage(*blue, Rect{-5, -5, 50, 50}, Rect{200, 0, 204, 4}); // source clamped to the image
  const struct {
    Point at;
    std::uint32_t pixel;
  } cases[] = {
      {{10, 10}, 0xFFFF0000}, {{13, 13}, 0xFFFF0000}, {{14, 13}, 0xFFFFFFFF}, {{20, 20}, 0xFF0000FF},
      {{59, 59}, 0xFF0000FF}, {{40, 40}, 0xFF0000FF}, {{60, 40}, 0xFFFFFFFF}, {{19, 40}, 0xFFFFFFFF},
      {{100, 100}, 0xFFFF0000}, {{101, 100}, 0xFFFFFFFF}, {{200, 0}, 0xFF0000FF}, {{203, 3}, 0xFF0000FF},
  };
  for (const auto& c : cases) EXPECT_EQ(PixelAt(*surface, c.at.x, c.at.y), c.pixel) << c.at.x << "," << c.at.y;

  // A part of a picture scaled up keeps its colour to the edge: nothing of the white around
  // it bleeds in.
  auto picture = graphics->CreateSurface(Size{30, 30});
  // This is saved to PNG and decoded back so the picture becomes an image; DrawImage takes an
  // image, not a surface.
  picture->GetPainter().FillRect(Rect{0, 0, 30, 30}, kWhite);
  picture->GetPainter().FillRect(Rect{10, 10, 20, 20}, kRed);
  ASSERT_TRUE(picture->SavePng(Output("win32_graphics_part.png")));
  auto frame = graphics->DecodeImage(ReadHostFile<Bytes>(Output("win32_graphics_part.png")));
  ASSERT_NE(frame, nullptr);
  auto target = graphics->CreateSurface(Size{40, 40});
  // The 10x10 red middle is drawn four times larger. Its edges, (0, 20) and (39, 20) for example,
  // must stay pure red, which shows no white was sampled from outside the source rectangle.
  target->GetPainter().DrawImage(*frame, Rect{10, 10, 20, 20}, Rect{0, 0, 40, 40});
  for (int at : {0, 1, 20, 38, 39}) {
    EXPECT_EQ(PixelAt(*target, at, 20), 0xFFFF0000u) << at;
    EXPECT_EQ(PixelAt(*target, 20, at), 0xFFFF0000u) << at;
  }
}

TEST_F(Win32Painter, SavedPngDecodesBackToTheSamePixels) {
  painter.FillRect(Rect{0, 0, 200, 200}, kWhite);
  painter.FillRect(Rect{10, 10, 20, 20}, kRed);
  painter.FillRect(Rect{30, 10, 40, 20}, Color{0xFF, 0x12, 0x34, 0x56});
  // Half blue at x 250 is outside the 200 columns compared below, so it is checked on its own
  // after the loop.
  painter.FillRect(Rect{250, 10, 260, 20}, Color{0x80, 0, 0, 0xFF});  // half blue over nothing
  style.font.pixelSize = 16;
  painter.DrawText(L"Saved text", Rect{10, 40, 200, 80}, style);
  const auto file = Output("win32_graphics_saved.png");
  std::filesystem::remove(file);
  ASSERT_TRUE(surface->SavePng(file));
  const std::vector<std::uint8_t> bytes = ReadHostFile<Bytes>(file);
  ASSERT_GT(bytes.size(), 8u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));

  auto image = graphics->DecodeImage(bytes);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetSize(), (Size{400, 200}));
  auto copy = graphics->CreateSurface(Size{400, 200});
  copy->GetPainter().DrawImage(*image, Rect{0, 0, 400, 200}, Rect{0, 0, 400, 200});
  // The left 200 columns are compared on every third row; they hold the fills and the text.
  for (int y = 0; y < 200; y += 3) {
    for (int x = 0; x < 200; ++x) ASSERT_EQ(PixelAt(*copy, x, y), PixelAt(*surface, x, y)) << x << "," << y;
  }
  const std::uint32_t half = PixelAt(*copy, 255, 15);
  EXPECT_EQ(half >> 24, 0x80u);
  EXPECT_NEAR(static_cast<int>(half & 0xFF), 0x80, 2);
  // A pixel never painted stays fully transparent after the round trip.
  EXPECT_EQ(PixelAt(*copy, 300, 100), 0u);

  // Saving into a folder that does not exist must return false.
  EXPECT_FALSE(surface->SavePng(Output("no_such_folder/frame.png")));
}

TEST_F(Win32Painter, PngsOfAnotherEncoderKeepTheirAlpha) {
  // The headless backend writes its frames with zlib: straight alpha, converted back here.
  surface->GetPainter().FillRect(Rect{0, 0, 10, 10}, Color{0x40, 0, 0xFF, 0});
  surface->GetPainter().FillRect(Rect{10, 0, 20, 10}, kBlue);
  // Ignores every event; the headless window only needs somewhere to send them.
  struct Sink final : WindowEvents {
    void OnExpose() override {}
    void OnMouseMove(Point) override {}
    void OnMouseLeave() override {}
    void OnMouseDown(Point, MouseButton) override {}
    void OnMouseUp(Point, MouseButton) override {}
    void OnKeyDown(Key) override {}
    void OnText(std::wstring_view) override {}
    void OnCloseRequest() override {}
  } sink;
  HeadlessBackend headless;
  auto window = headless.CreateNativeWindow(Size{400, 200}, L"frame", nullptr, &sink);
  ASSERT_NE(window, nullptr);
  window->Present(*surface, Rect{0, 0, 400, 200});
  const auto file = Output("win32_graphics_headless.png");
  ASSERT_TRUE(HeadlessBackend::SaveLastFrame(window.get(), file));
  auto image = graphics->DecodeImage(ReadHostFile<Bytes>(file));
  ASSERT_NE(image, nullptr);
  auto copy = graphics->CreateSurface(Size{400, 200});
  copy->GetPainter().DrawImage(*image, Rect{0, 0, 400, 200}, Rect{0, 0, 400, 200});
  const std::uint32_t quarter = PixelAt(*copy, 5, 5);
  EXPECT_EQ(quarter >> 24, 0x40u);
  EXPECT_NEAR(static_cast<int>((quarter >> 8) & 0xFF), 0x40, 2);
  EXPECT_EQ(PixelAt(*copy, 15, 5), 0xFF0000FFu);
  // The untouched part of the frame comes back transparent, not opaque black.
  EXPECT_EQ(PixelAt(*copy, 25, 5), 0u);
}

TEST_F(Win32Painter, TextIsPlacedByItsAlignment) {
  // Each alignment is drawn twice, once on one line and once with wrapping on. Each time the ink
  // must lie inside the box, at the side that was asked for.
  const Rect box{100, 40, 300, 160};
  const struct {
    HAlign align;
    VAlign valign;
    const char* name;
  } cases[] = {
      {HAlign::Left, VAlign::Top, "left top"},       {HAlign::Center, VAlign::Center, "centre"},
      {HAlign::Right, VAlign::Bottom, "right bottom"}, {HAlign::Left, VAlign::Center, "left centre"},
  };
  for (bool boxed : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (boxed ? " (wrapped)" : ""));
      painter.FillRect(Rect{0, 0, 400, 200}, kWhite);
      style.font.pixelSize = 20;
      style.align = c.align;
      style.valign = c.valign;
      style.wrap = boxed;
      const TextMetrics m = painter.DrawText(L"Install now", box, style);
      EXPECT_FALSE(m.overflows);
      EXPECT_EQ(m.unknownGlyphs, 0);
      // A 20-pixel "Install now" must measure between 60 and 180 wide and between 20 and 31 high,
      // and must not overflow the 200x120 box.
      EXPECT_GT(m.extent.width, 60);
      EXPECT_LT(m.extent.width, 180);
      EXPECT_GE(m.extent.height, 20);
      EXPECT_LT(m.extent.height, 32);
      const Rect ink = DarkBounds(*surface);
      ASSERT_FALSE(ink.Empty());
      EXPECT_GE(ink.left, box.left);
      EXPECT_LE(ink.right, box.right);
      EXPECT_GE(ink.top, box.top);
      EXPECT_LE(ink.bottom, box.bottom);
      // The ink lies within the measured extent, placed as asked (a few pixels of side bearing).
      EXPECT_LE(ink.Width(), m.extent.width + 2);
      const int middle = (ink.left + ink.right) / 2;
      if (c.align == HAlign::Left) {
        // Horizontal placement allows 4 pixels for side bearings. Vertical placement allows 8
        // pixels at the top and bottom, and 5 at the centre, for the line's ascent and descent.
        EXPECT_LE(ink.left, box.left + 4);
      }
      if (c.align == HAlign::Center) {
        EXPECT_NEAR(middle, (box.left + box.right) / 2, 4);
      }
      if (c.align == HAlign::Right) {
        EXPECT_GE(ink.right, box.right - 4);
      }
      if (c.valign == VAlign::Top) {
        EXPECT_LE(ink.top, box.top + 8);
      }
      if (c.valign == VAlign::Center) {
        EXPECT_NEAR((ink.top + ink.bottom) / 2, (box.top + box.bottom) / 2, 5);
      }
      if (c.valign == VAlign::Bottom) {
        EXPECT_GE(ink.bottom, box.bottom - 8);
      }
    }
  }
}

TEST_F(Win32Painter, TextIsAntiAliasedInTheColourAsked) {
  // Over nothing: the glyphs' edges are partly covered, so partly transparent.
  style.font.pixelSize = 24;
  style.color = kBlue;
  painter.DrawText(L"Antialiased", Rect{0, 0, 400, 200}, style);
  int solid = 0, partial = 0, wrongColour = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 400; ++x) {
      const std::uint32_t p = PixelAt(*surface, x, y);
      const std::uint32_t alpha = p >> 24;
      if (alpha == 0xFF) ++solid;
      if (alpha > 0 && alpha < 0xFF) ++partial;
      // A premultiplied blue pixel has zero red and green and blue no greater than its alpha.
      // Anything else counts as a wrong colour.
      if ((p & 0x00FFFF00) != 0 || (p & 0xFF) > alpha) ++wrongColour;
    }
  }
  // More than 20 opaque pixels and more than 20 partly covered ones mean the glyphs are filled and
  // their edges smoothed.
  EXPECT_GT(solid, 20);
  EXPECT_GT(partial, 20);
  EXPECT_EQ(wrongColour, 0);
}

TEST_F(Win32Painter, FontSizeBoldUnderlineAndFallback) {
  const Rect box{0, 0, 400, 200};
  const TextMetrics regular = painter.MeasureText(L"Installer", box, style);
  style.font.pixelSize = 24;
  const TextMetrics large = painter.MeasureText(L"Installer", box, style);
  // Going from the default size to 24 pixels must grow both the width and the height by more than
  // half.
  EXPECT_GT(large.extent.height, regular.extent.height * 3 / 2);
  EXPECT_GT(large.extent.width, regular.extent.width * 3 / 2);
  style.font.bold = true;
  const TextMetrics bold = painter.MeasureText(L"Installer", box, style);
  EXPECT_GT(bold.extent.width, large.extent.width);

  style.font.bold = false;
  style.font.family = "No Such Family Anywhere";
  // An unknown family must fall back to the same metrics as Arial.
  const TextMetrics fallback = painter.MeasureText(L"Installer", box, style);
  style.font.family = "Arial";
  EXPECT_EQ(fallback.extent, painter.MeasureText(L"Installer", box, style).extent);
  EXPECT_GT(fallback.extent.width, 0);

  // Empty text has no width but still has one line's height.
  const TextMetrics empty = painter.MeasureText(L"", box, style);
  EXPECT_EQ(empty.extent.width, 0);
  EXPECT_GT(empty.extent.height, 0);
}

TEST_F(Win32Painter, UnderlineIsInkBelowTheBaseline) {
  // Wine's GDI+ (8.0) ignores the underline style; Windows' draws it.
  if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
    GTEST_SKIP() << "Wine's GDI+ draws no underline";
  const Rect box{0, 0, 400, 200};
  style.font.pixelSize = 24;
  // Repaints the frame white, draws "aaaa" with or without the underline, and returns the bounds
  // of the ink.
  auto inkOf = [&](bool underline) {
    painter.FillRect(box, kWhite);
    style.font.underline = underline;
    painter.DrawText(L"aaaa", box, style);  // no descender
    return DarkBounds(*surface);
  };
  const Rect plain = inkOf(false);
  const Rect underlined = inkOf(true);
  // The underline must reach below the letters, while the ink width may grow by at most 4 pixels.
  EXPECT_GT(underlined.bottom, plain.bottom);
  EXPECT_LE(underlined.Width(), plain.Width() + 4);
}

TEST_F(Win32Painter, EllipsisCutsWhatOverflowsWithoutIt) {
  const wchar_t* text = L"A rather long line of installer text that cannot fit";
  const Rect narrow{20, 20, 100, 50};
  // Without an ellipsis the line is reported as overflowing the 80x30 box, not as cut.
  const TextMetrics plain = painter.MeasureText(text, narrow, style);
  EXPECT_TRUE(plain.overflows);
  EXPECT_FALSE(plain.ellipsized);

  style.endEllipsis = true;
  painter.FillRect(Rect{0, 0, 400, 200}, kWhite);
  const TextMetrics cut = painter.DrawText(text, narrow, style);
  EXPECT_TRUE(cut.ellipsized);
  EXPECT_FALSE(cut.overflows);
  // Once cut, the text fits the 80-pixel width, still shows more than 40 pixels of it, and no
  // longer overflows.
  EXPECT_LE(cut.extent.width, 80);
  EXPECT_GT(cut.extent.width, 40);
  EXPECT_EQ(cut.extent.height, plain.extent.height);  // still one line
  const Rect ink = DarkBounds(*surface);
  ASSERT_FALSE(ink.Empty());
  EXPECT_LE(ink.right, narrow.right);
  EXPECT_LT(ink.bottom, narrow.bottom);

  // Several lines are cut one by one, each to one line.
  const TextMetrics lines = painter.MeasureText(L"Short\nA second line that is too long to fit", narrow, style);
  EXPECT_TRUE(lines.ellipsized);
  EXPECT_LE(lines.extent.width, 80);
  EXPECT_GT(lines.extent.height, plain.extent.height * 3 / 2);

  // Text that fits is neither cut nor overflowing.
  const TextMetrics fits = painter.MeasureText(L"Short", narrow, style);
  EXPECT_FALSE(fits.ellipsized);
  EXPECT_FALSE(fits.overflows);
}

TEST_F(Win32Painter, AnEllipsisAtTheStartKeepsTheEndInView) {
  // Heavy letters first, light dots last: the ink tells which end is shown.
  const std::wstring text = std::wstring(30, L'M') + std::wstring(60, L'.');
  const Rect box{0, 0, 120, 30};
  const auto drawn = [&](bool atStart, int& ink) {
    auto frame = graphics->CreateSurface(Size{120, 30});
    frame->GetPainter().FillRect(box, kWhite);
    TextStyle cut = style;
    (atStart ? cut.startEllipsis : cut.endEllipsis) = true;
    const TextMetrics metrics = frame->GetPainter().DrawText(text, box, cut);
    ink = 0;
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 120; ++x) ink += ((PixelAt(*frame, x, y) >> 16) & 0xFF) < 0x80;
    }
    return metrics;
  };
  int startInk = 0;
  int endInk = 0;
  const TextMetrics start = drawn(true, startInk);
  drawn(false, endInk);
  EXPECT_TRUE(start.ellipsized);
  EXPECT_FALSE(start.overflows);
  EXPECT_LE(start.extent.width, 120);
  EXPECT_GT(startInk, 0);
  // With the start cut, the visible dots must leave less than a third of the ink the letters
  // leave.
  EXPECT_LT(startInk * 3, endInk) << "the dots at the end, not the letters at the start";
  style.startEllipsis = true;
  // A start ellipsis leaves text that fits uncut.
  EXPECT_FALSE(painter.MeasureText(L"Short", box, style).ellipsized);
}

TEST_F(Win32Painter, WrapBreaksIntoSeveralLinesWithinTheWidth) {
  const wchar_t* text = L"Words that wrap over several lines in a narrow box, and some more words too";
  const TextMetrics oneLine = painter.MeasureText(L"Words", Rect{0, 0, 400, 200}, style);
  style.wrap = true;
  painter.FillRect(Rect{0, 0, 400, 200}, kWhite);
  const TextMetrics wrapped = painter.DrawText(text, Rect{10, 10, 100, 190}, style);
  // Wrapped into a 90-pixel-wide box, the text must take more than three lines and stay within the
  // width.
  EXPECT_GT(wrapped.extent.height, 3 * oneLine.extent.height);
  EXPECT_LE(wrapped.extent.width, 90);
  EXPECT_FALSE(wrapped.overflows);
  const Rect ink = DarkBounds(*surface);
  EXPECT_LE(ink.right, 100);
  EXPECT_GT(ink.Height(), 3 * oneLine.extent.height - 4);
  // The same text in a box 20 pixels high cannot fit all its lines, so it overflows.
  EXPECT_TRUE(painter.MeasureText(text, Rect{0, 0, 90, 20}, style).overflows);  // too tall
}

TEST_F(Win32Painter, ClipsCutText) {
  painter.FillRect(Rect{0, 0, 400, 200}, kWhite);
  style.font.pixelSize = 30;
  // Text that starts at x = 10 and runs far to the right must leave no ink past the clip's edge at
  // x = 60.
  painter.PushClip(Rect{0, 0, 60, 200});
  painter.DrawText(L"Clipped text here", Rect{10, 10, 390, 190}, style);
  painter.PopClip();
  const Rect ink = DarkBounds(*surface);
  ASSERT_FALSE(ink.Empty());
  EXPECT_LE(ink.right, 60);
}

// A showcase for people: the fonts, sizes and alignments the skins use, saved as a PNG.
TEST_F(Win32Painter, SavesATextSample) {
  // Only the save result is checked; the file is a sample to look at.
  painter.FillRect(Rect{0, 0, 400, 200}, Color{0xFF, 0x20, 0x30, 0x48});
  TextStyle title;
  title.color = Color{0xB9, 0xFF, 0xFF, 0xFF};
  title.font.pixelSize = 12;
  painter.DrawText(L"Orvo installer - title 12px", Rect{12, 0, 388, 35}, title);
  TextStyle big;
  big.color = kWhite;
  big.font.pixelSize = 16;
  big.font.bold = true;
  big.align = HAlign::Center;
  painter.DrawText(L"Install now (bold 16px, centred)", Rect{0, 40, 400, 70}, big);
  TextStyle link;
  link.color = Color{0xFF, 0x60, 0xB0, 0xFF};
  link.font.underline = true;
  link.align = HAlign::Right;
  painter.DrawText(L"Underlined link, right", Rect{0, 75, 388, 95}, link);
  TextStyle cut = title;
  cut.endEllipsis = true;
  painter.StrokeRect(Rect{12, 100, 162, 122}, kRed, 1);
  painter.DrawText(L"An ellipsized line that is far too long", Rect{12, 100, 162, 122}, cut);
  TextStyle wrap = title;
  wrap.wrap = true;
  wrap.valign = VAlign::Top;
  painter.DrawText(L"Wrapped text over lines: Ünïcödé, Русский, 正在安装", Rect{200, 100, 390, 196}, wrap);
  EXPECT_TRUE(surface->SavePng(Output("win32_graphics_text.png")));
}

// ---------------------------------------------------------------------------------------
// The Win32 backend

// What a window told the engine, one line per event.
struct Recorder final : WindowEvents {
  std::vector<std::string> log;
  int exposes = 0;
  // Formats a point as "x,y", the form the expected log lines use.
  static std::string At(Point p) { return std::to_string(p.x) + "," + std::to_string(p.y); }
  static const char* Name(MouseButton b) {
    // Any button that is not left or middle is logged as "right".
    return b == MouseButton::Left ? "left" : b == MouseButton::Middle ? "middle" : "right";
  }
  void OnExpose() override { ++exposes; }
  void OnMouseMove(Point at) override { log.push_back("move " + At(at)); }
  void OnMouseLeave() override { log.push_back("leave"); }
  void OnMouseDown(Point at, MouseButton b) override { log.push_back(std::string("down ") + Name(b) + " " + At(at)); }
  void OnMouseUp(Point at, MouseButton b) override { log.push_back(std::string("up ") + Name(b) + " " + At(at)); }
  // Keys are logged by their Key value as an integer, so VK_RETURN shows up as "key 3".
  void OnKeyDown(Key key) override { log.push_back("key " + std::to_string(static_cast<int>(key))); }
  // Logs each UTF-16 unit as four hex digits, so L"a" gives "text 0061" and a surrogate pair gives
  // two units on one line.
  void OnText(std::wstring_view text) override {
    std::string line = "text";
    char unit[8];
    for (wchar_t c : text) {
      std::snprintf(unit, sizeof unit, " %04X", static_cast<unsigned>(c));
      line += unit;
    }
    log.push_back(line);
  }
  void OnCloseRequest() override { log.push_back("close"); }
};

constexpr Size kClient{462, 312};
constexpr wchar_t kTitle[] = L"Orvo backend test";

// Each test gets its own Win32 backend, a 462x312 window that reports into `events`, and that
// window's HWND, found by its class name and title.
class Win32BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = CreateWin32Backend();
    ASSERT_NE(backend, nullptr);
    window = backend->CreateNativeWindow(kClient, kTitle, nullptr, &events);
    // GTEST_SKIP in SetUp skips the test body when the backend cannot make a window.
    if (!window) GTEST_SKIP() << "no window could be made: Wine needs a display (DISPLAY=:N with Xvfb)";
    hwnd = ::FindWindowW(L"OrvoSkinnedWindow", kTitle);
    ASSERT_NE(hwnd, nullptr);
  }

  // Dispatches until `done`; a wake that never comes fails by the test's time limit.
  template <class Done>
  void DispatchUntil(Done done) {
    while (!done()) backend->WaitAndDispatch(std::chrono::minutes(10));
  }

  std::unique_ptr<Backend> backend;
  Recorder events;
  std::unique_ptr<NativeWindow> window;
  HWND hwnd = nullptr;
};

// A program's main window to the system (caption, window menu), with no frame or caption of
// the system's: the client area is the whole window.
constexpr DWORD kShownStyle = 0x96C80000;  // WS_POPUP WS_VISIBLE WS_CLIPSIBLINGS WS_CLIPCHILDREN WS_CAPTION WS_SYSMENU
constexpr DWORD kShownExStyle = 0x100;     // WS_EX_WINDOWEDGE

// The window's rectangle and its client rectangle on the screen are the same.
void ExpectNoFrame(HWND hwnd, Size size) {
  // The window's screen rectangle must equal the client area's screen origin plus the expected
  // size, and the client rectangle must be exactly that size.
  RECT window{};
  RECT client{};
  ASSERT_TRUE(::GetWindowRect(hwnd, &window));
  ASSERT_TRUE(::GetClientRect(hwnd, &client));
  POINT origin{0, 0};
  ::ClientToScreen(hwnd, &origin);
  EXPECT_EQ(origin.x, window.left);
  EXPECT_EQ(origin.y, window.top);
  EXPECT_EQ(window.right - window.left, size.width);
  EXPECT_EQ(window.bottom - window.top, size.height);
  EXPECT_EQ(client.right, size.width);
  EXPECT_EQ(client.bottom, size.height);
}

TEST_F(Win32BackendTest, AFixedPopUpWindowShowsTheFramePresented) {
  // Before Show the window has the full style without WS_VISIBLE.
  EXPECT_EQ(static_cast<DWORD>(::GetWindowLongW(hwnd, GWL_STYLE)), kShownStyle & ~WS_VISIBLE);
  EXPECT_EQ(static_cast<DWORD>(::GetWindowLongW(hwnd, GWL_EXSTYLE)), kShownExStyle);
  ExpectNoFrame(hwnd, kClient);
  EXPECT_EQ(::GetWindowTextLengthW(hwnd), static_cast<int>(std::wstring_view(kTitle).size()));
  window->SetTitle(L"Another title");
  wchar_t title[64] = {};
  ::GetWindowTextW(hwnd, title, 64);
  EXPECT_EQ(std::wstring(title), L"Another title");

  const Rect work = backend->WorkArea(window.get());
  EXPECT_FALSE(work.Empty());
  // Asking for the work area with no window gives the same rectangle as asking with this window.
  EXPECT_EQ(work, backend->WorkArea(nullptr));  // one monitor
  window->Move(Point{work.left + 40, work.top + 30});
  // Move sets the window's top-left corner, and ScreenRect keeps the client size from there.
  EXPECT_EQ(window->ScreenRect(), (Rect{work.left + 40, work.top + 30, work.left + 40 + kClient.width,
                                        work.top + 30 + kClient.height}));

  window->Show(true);
  EXPECT_TRUE(::IsWindowVisible(hwnd));
  EXPECT_EQ(static_cast<DWORD>(::GetWindowLongW(hwnd, GWL_STYLE)), kShownStyle);
  EXPECT_EQ(static_cast<DWORD>(::GetWindowLongW(hwnd, GWL_EXSTYLE)), kShownExStyle);
  ExpectNoFrame(hwnd, kClient);
  // The system's caption strip, menu and buttons would be at the top: the skin's instead.
  const Rect at = window->ScreenRect();
  // The top-left corner, the top-right corner and the top middle all hit-test as client area, so
  // the skin handles its own caption and buttons.
  for (const Point p : {Point{at.left + 4, at.top + 4}, Point{at.right - 6, at.top + 6}, Point{at.left + 200, at.top + 10}}) {
    EXPECT_EQ(::SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y)), HTCLIENT) << p.x << "," << p.y;
  }
  auto graphics = CreatePlatformGraphics();
  auto frame = graphics->CreateSurface(kClient);
  frame->GetPainter().FillRect(Rect{0, 0, kClient.width, kClient.height}, kRed);
  frame->GetPainter().FillRect(Rect{100, 100, 200, 150}, kBlue);
  window->Present(*frame, Rect{0, 0, kClient.width, kClient.height});
  // Five dispatches with no wait let the window handle any pending paint messages.
  for (int turn = 0; turn < 5; ++turn) backend->WaitAndDispatch(std::chrono::milliseconds(0));
  const HDC dc = ::GetDC(hwnd);
  ASSERT_NE(dc, nullptr);
  // GetPixel returns a COLORREF, so colours are compared through RGB.
  EXPECT_EQ(::GetPixel(dc, 5, 5), RGB(0xFF, 0, 0));
  EXPECT_EQ(::GetPixel(dc, 150, 120), RGB(0, 0, 0xFF));
  EXPECT_EQ(::GetPixel(dc, 461, 311), RGB(0xFF, 0, 0));
  // Only the dirty part is taken from a later frame.
  frame->GetPainter().FillRect(Rect{0, 0, kClient.width, kClient.height}, kWhite);
  // Only the 10x10 dirty area is copied from the white frame; (150, 120) keeps the earlier blue.
  window->Present(*frame, Rect{0, 0, 10, 10});
  EXPECT_EQ(::GetPixel(dc, 5, 5), RGB(0xFF, 0xFF, 0xFF));
  EXPECT_EQ(::GetPixel(dc, 150, 120), RGB(0, 0, 0xFF));
  // Repainted from the kept frame, which outlives the engine's.
  frame.reset();
  ::RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  EXPECT_EQ(::GetPixel(dc, 150, 120), RGB(0, 0, 0xFF));
  ::ReleaseDC(hwnd, dc);

  // Minimised and restored, it comes back whole, without a frame, from the kept frame.
  window->Minimize();
  for (int turn = 0; turn < 5; ++turn) backend->WaitAndDispatch(std::chrono::milliseconds(0));
  EXPECT_TRUE(::IsIconic(hwnd));
  ::ShowWindow(hwnd, SW_RESTORE);
  for (int turn = 0; turn < 5; ++turn) backend->WaitAndDispatch(std::chrono::milliseconds(0));
  EXPECT_FALSE(::IsIconic(hwnd));
  EXPECT_EQ(static_cast<DWORD>(::GetWindowLongW(hwnd, GWL_STYLE)), kShownStyle);
  ExpectNoFrame(hwnd, kClient);
  EXPECT_EQ(window->ScreenRect(), (Rect{work.left + 40, work.top + 30, work.left + 40 + kClient.width,
                                        work.top + 30 + kClient.height}));
  // After the restore, the repaint comes from the kept frame: the corner is white from the dirty
  // update, and the middle is still blue.
  const HDC restored = ::GetDC(hwnd);
  ::RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  EXPECT_EQ(::GetPixel(restored, 5, 5), RGB(0xFF, 0xFF, 0xFF));
  EXPECT_EQ(::GetPixel(restored, 150, 120), RGB(0, 0, 0xFF));
  ::ReleaseDC(hwnd, restored);

  window->Show(false);
  EXPECT_FALSE(::IsWindowVisible(hwnd));
}

TEST_F(Win32BackendTest, InputReachesTheEventsInClientPixels) {
  // One message per case, with the single log line it must produce, or nullptr for no line at all.
  const struct {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    const char* logged;  // nullptr: nothing
  } cases[] = {
      {WM_MOUSEMOVE, 0, MAKELPARAM(10, 20), "move 10,20"},
      {WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(11, 21), "down left 11,21"},
      {WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(static_cast<WORD>(-5), 7), "move -5,7"},
      {WM_LBUTTONUP, 0, MAKELPARAM(12, 22), "up left 12,22"},
      {WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(1, 2), "down right 1,2"},
      {WM_RBUTTONUP, 0, MAKELPARAM(1, 2), "up right 1,2"},
      {WM_MBUTTONDOWN, MK_MBUTTON, MAKELPARAM(3, 4), "down middle 3,4"},
      {WM_MBUTTONUP, 0, MAKELPARAM(3, 4), "up middle 3,4"},
      {WM_MOUSELEAVE, 0, 0, "leave"},
      {WM_KEYDOWN, VK_RETURN, 0, "key 3"},
      {WM_KEYDOWN, VK_TAB, 0, "key 1"},
      {WM_KEYDOWN, VK_END, 0, "key 11"},
      {WM_KEYDOWN, VK_F1, 0, nullptr},
      {WM_CHAR, L'a', 0, "text 0061"},
      {WM_CHAR, 0x0416, 0, "text 0416"},
      {WM_CHAR, L'\r', 0, nullptr},
      {WM_CHAR, L'\b', 0, nullptr},
      {WM_CHAR, 0xD83D, 0, nullptr},  // the first half of U+1F600 ...
      {WM_CHAR, 0xDE00, 0, "text D83D DE00"},  // ... arrives with the second
      {WM_CHAR, 0xDE00, 0, nullptr},  // a lone second half
      {WM_CLOSE, 0, 0, "close"},
  };
  for (const auto& c : cases) {
    events.log.clear();
    ::SendMessageW(hwnd, c.message, c.wParam, c.lParam);
    // The log is cleared before each message, so every case sees only its own events.
    EXPECT_EQ(events.log, c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{})
        << "message " << c.message << " " << c.wParam;
    // A left press captures the mouse, and the release gives the capture back.
    if (c.message == WM_LBUTTONDOWN) {
      EXPECT_EQ(::GetCapture(), hwnd);
    }
    if (c.message == WM_LBUTTONUP) {
      EXPECT_EQ(::GetCapture(), nullptr);
    }
  }
  EXPECT_TRUE(::IsWindow(hwnd));  // a close request is the engine's to act on

  // While the window is disabled, a close message reaches the engine as nothing.
  window->SetEnabled(false);
  EXPECT_FALSE(::IsWindowEnabled(hwnd));
  events.log.clear();
  ::SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_TRUE(events.log.empty());
  window->SetEnabled(true);
  EXPECT_TRUE(::IsWindowEnabled(hwnd));
}

TEST_F(Win32BackendTest, AMessagePostedFromAnotherThreadEndsTheWait) {
  window->Show(true);
  // A watchdog wakes the loop after a minute: a wait the message did not end fails the case
  // instead of hanging it.
  std::atomic<bool> closed{false};
  std::atomic<bool> woken{false};
  // Sleeps in 100 ms steps, up to 600 of them or about a minute, and stops early once `closed` is
  // set. If it times out, it posts a harmless message so the wait returns.
  std::thread watchdog([&, hwnd = hwnd] {
    for (int i = 0; i < 600 && !closed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (closed) return;
    woken = true;
    ::PostMessageW(hwnd, WM_NULL, 0, 0);
  });
  // Posts the close request from a second thread, so it is a queued message that must end the
  // wait.
  std::thread poster([hwnd = hwnd] { ::PostMessageW(hwnd, WM_CLOSE, 0, 0); });
  while (!closed && !woken) {
    backend->WaitAndDispatch(std::chrono::minutes(10));
    // The loop ends once "close" is logged, or once the watchdog has fired.
    closed = std::find(events.log.begin(), events.log.end(), "close") != events.log.end();
  }
  // Setting `closed` here also stops the watchdog, so the join does not wait out the whole minute.
  closed = true;
  poster.join();
  watchdog.join();
  EXPECT_FALSE(woken) << "the posted message did not end the wait";
  EXPECT_NE(std::find(events.log.begin(), events.log.end(), "close"), events.log.end());
}

TEST_F(Win32BackendTest, OwnedWindowsAndDestruction) {
  Recorder childEvents;
  // Passing the main window as owner makes the new window owned by it.
  auto child = backend->CreateNativeWindow(Size{200, 100}, L"Owned", window.get(), &childEvents);
  ASSERT_NE(child, nullptr);
  const HWND childHwnd = ::FindWindowW(L"OrvoSkinnedWindow", L"Owned");
  ASSERT_NE(childHwnd, nullptr);
  EXPECT_EQ(::GetWindow(childHwnd, GW_OWNER), hwnd);
  // A zero width gives no window, and so does a null events sink.
  EXPECT_EQ(backend->CreateNativeWindow(Size{0, 10}, L"bad", nullptr, &childEvents), nullptr);
  EXPECT_EQ(backend->CreateNativeWindow(Size{10, 10}, L"bad", nullptr, nullptr), nullptr);

  // The owner takes its owned window with it; the child's object then only forgets it.
  window.reset();
  EXPECT_FALSE(::IsWindow(hwnd));
  EXPECT_FALSE(::IsWindow(childHwnd));
  // Once its HWND is gone, Move does nothing, and ScreenRect reports the window's size at the
  // origin.
  child->Move(Point{10, 10});
  EXPECT_EQ(child->ScreenRect(), (Rect{0, 0, 200, 100}));
  child.reset();
}

// The process asks to be DPI-aware; then the backend's scale is the system DPI over 96.
TEST(Win32BackendScale, TheProcessIsDpiAwareAndTheScaleIsTheSystemDpi) {
  Resources::SetProcessDpiAware();
  EXPECT_TRUE(::IsProcessDPIAware());
  const HDC screen = ::GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
  ::ReleaseDC(nullptr, screen);
  std::unique_ptr<Backend> backend = CreateWin32Backend();
  ASSERT_NE(backend, nullptr);
  // The scale is the system DPI over 96, so 144 DPI gives 1.5.
  EXPECT_EQ(backend->Scale(), dpi / 96.0);
}

TEST(Win32BackendWake, WakeFromAnotherThreadEndsTheWait) {
  // A thread with no window: nothing but the wake can end its wait. The platform's backend
  // is this one, and needs no display.
  std::unique_ptr<Backend> backend = CreatePlatformBackend();
  ASSERT_NE(backend, nullptr);
  std::atomic<bool> waiting{false};
  // The waiter has no window, so only Wake can end its wait before the ten minutes run out.
  std::thread waiter([&] {
    waiting = true;
    backend->WaitAndDispatch(std::chrono::minutes(10));
  });
  while (!waiting) std::this_thread::yield();
  backend->Wake();  // before the wait or during it: the wait ends either way
  waiter.join();

  // A wake that nobody waited for ends the next wait.
  backend->Wake();
  backend->WaitAndDispatch(std::chrono::minutes(10));
}

// The Linux build's ORVO_UI_BACKEND=headless is not read: the installer's factory still
// makes the window backend.
TEST(Win32BackendChoice, TheFactoryDecidesWhateverTheEnvironmentSays) {
  // Through the C run-time, whose copy of the environment std::getenv reads.
  ASSERT_EQ(0, ::_putenv_s("ORVO_UI_BACKEND", "headless"));
  int made = 0;
  // Counts its calls and returns nullptr. The checks below show that CreateBackend then hands back
  // a headless backend instead of reading the environment.
  Resources::SetBackendFactory([&]() -> std::unique_ptr<Backend> {
    ++made;
    return nullptr;
  });
  auto backend = Resources::CreateBackend();
  ::_putenv_s("ORVO_UI_BACKEND", "");
  Resources::SetBackendFactory(nullptr);
  EXPECT_EQ(1, made);
  EXPECT_NE(nullptr, dynamic_cast<HeadlessBackend*>(backend.get())) << "what the factory's nullptr stands for";
}

}  // namespace
}  // namespace uiengine
