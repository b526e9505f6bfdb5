// The cairo and Pango painter: scripts of every shipped locale, ellipsis, wrapping, images.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "tests/support/build_paths.h"
#include "tests/support/host_file.h"
#include "uiengine/painter.h"

namespace uiengine {
namespace {

class EnginePainter : public ::testing::Test {
 protected:
  // Members are built in declaration order: the surface needs graphics, and the painter reference
  // points into the surface. Reordering these lines would use objects that don't exist yet.
  std::unique_ptr<Graphics> graphics = CreatePlatformGraphics();
  std::unique_ptr<Surface> surface = graphics->CreateSurface(Size{400, 200});
  Painter& painter = surface->GetPainter();
  // A default style; cases change it in place, and each case gets a fresh fixture.
  TextStyle style;
};

TEST_F(EnginePainter, EveryLocaleScriptHasGlyphs) {
  const std::pair<const char*, const wchar_t*> cases[] = {
      {"th", L"ติดตั้งโปรแกรม"},         {"ko", L"설치 프로그램을 시작합니다"},
      {"zh_CN", L"正在安装，请稍候"}, {"zh_TW", L"正在安裝，請稍候"},
      {"ru", L"Установка программы"},   {"vi", L"Đang cài đặt ứng dụng, vui lòng chờ"},
      {"en", L"Install now"},
  };
  for (const auto& [locale, text] : cases) {
    // The language is set before drawing so text is shaped for that locale. Zero unknown glyphs
    // means the installed fonts cover the script.
    painter.SetLanguage(locale);
    TextMetrics drawn = painter.DrawText(text, Rect{0, 0, 400, 200}, style);
    EXPECT_EQ(drawn.unknownGlyphs, 0) << locale;
    EXPECT_GT(drawn.extent.width, 0) << locale;
    EXPECT_FALSE(drawn.overflows) << locale;
  }
}

TEST_F(EnginePainter, LanguagePicksSimplifiedOrTraditionalHanForms) {
  // The same code points take different regional forms (骨, 直, 说 differ between the two).
  auto render = [&](const char* locale) {
    // A fresh 120x40 surface per render, so the compared bytes (Stride times 40 rows) hold nothing
    // but this text.
    auto frame = graphics->CreateSurface(Size{120, 40});
    frame->GetPainter().SetLanguage(locale);
    frame->GetPainter().DrawText(L"骨直说", Rect{0, 0, 120, 40}, style);
    const std::uint8_t* p = frame->Pixels();
    return std::vector<std::uint8_t>(p, p + frame->Stride() * 40);
  };
  EXPECT_NE(render("zh_CN"), render("zh_TW"));
  // Two renders of the same locale match, so the difference above comes from the language and not
  // from run-to-run noise.
  EXPECT_EQ(render("zh_TW"), render("zh_TW"));
}

TEST_F(EnginePainter, AGlyphNoFontHasIsCounted) {
  // A private-use code point: no installed font draws it.
  TextMetrics m = painter.MeasureText(L"a\U000F0000b", Rect{0, 0, 400, 200}, style);
  EXPECT_EQ(m.unknownGlyphs, 1);
}

TEST_F(EnginePainter, EllipsisCutsWhatOverflowsWithoutIt) {
  const wchar_t* text = L"A rather long line of installer text that cannot fit";
  const Rect narrow{0, 0, 80, 30};
  // Without an ellipsis, text too wide is reported as overflowing and nothing is cut.
  TextMetrics plain = painter.MeasureText(text, narrow, style);
  EXPECT_TRUE(plain.overflows);
  EXPECT_FALSE(plain.ellipsized);

  style.endEllipsis = true;
  TextMetrics cut = painter.DrawText(text, narrow, style);
  EXPECT_TRUE(cut.ellipsized);
  EXPECT_FALSE(cut.overflows);
  EXPECT_LE(cut.extent.width, 80);
  // Equal heights show that the ellipsis cut the line instead of wrapping it.
  EXPECT_EQ(cut.extent.height, plain.extent.height);  // still one line

  TextMetrics fits = painter.MeasureText(L"Short", narrow, style);
  EXPECT_FALSE(fits.ellipsized);
  EXPECT_FALSE(fits.overflows);
}

TEST_F(EnginePainter, AnEllipsisAtTheStartKeepsTheEndInView) {
  // Heavy letters first, light dots last: the ink tells which end is shown.
  const std::wstring text = std::wstring(30, L'M') + std::wstring(60, L'.');
  const Rect box{0, 0, 120, 30};
  const auto drawn = [&](bool atStart, int& ink) {
    auto frame = graphics->CreateSurface(Size{120, 30});
    // A white background makes every glyph pixel stand out as dark.
    frame->GetPainter().FillRect(box, Color{0xFF, 0xFF, 0xFF, 0xFF});
    TextStyle cut = style;
    (atStart ? cut.startEllipsis : cut.endEllipsis) = true;
    const TextMetrics metrics = frame->GetPainter().DrawText(text, box, cut);
    ink = 0;
    for (int y = 0; y < 30; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(frame->Pixels() + y * frame->Stride());
      // Bits 16 to 23 hold red, as the red pixel 0xFFFF0000 further down shows. A pixel counts as
      // ink when its red is below 0x80.
      for (int x = 0; x < 120; ++x) ink += ((row[x] >> 16) & 0xFF) < 0x80;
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
  // With the ellipsis at the start, the light dots stay visible, so the ink is under a third of
  // the end-ellipsis render, which keeps the heavy M's.
  EXPECT_LT(startInk * 3, endInk) << "the dots at the end, not the letters at the start";
  style.startEllipsis = true;
  // Text that fits isn't cut, wherever the ellipsis would go.
  EXPECT_FALSE(painter.MeasureText(L"Short", box, style).ellipsized);
}

TEST_F(EnginePainter, WrapBreaksIntoSeveralLinesWithinTheWidth) {
  const wchar_t* text = L"Words that wrap over several lines in a narrow box, and 一二三四五六七八九十 too";
  TextMetrics oneLine = painter.MeasureText(L"Words", Rect{0, 0, 400, 200}, style);
  style.wrap = true;
  TextMetrics wrapped = painter.DrawText(text, Rect{0, 0, 90, 200}, style);
  // Wrapped text stays within 90 pixels but grows taller than three single lines.
  EXPECT_GT(wrapped.extent.height, 3 * oneLine.extent.height);
  EXPECT_LE(wrapped.extent.width, 90);
  EXPECT_FALSE(wrapped.overflows);
  // The same wrapped text in a box only 20 pixels high reports overflow in height.
  EXPECT_TRUE(painter.MeasureText(text, Rect{0, 0, 90, 20}, style).overflows);  // too tall
}

TEST_F(EnginePainter, ImagesDecodeScaleAndClip) {
  // Empty input, a buffer cut off after its first few bytes, and a zero-width surface are all
  // refused with nullptr.
  EXPECT_EQ(graphics->DecodeImage({}), nullptr);
  static const std::uint8_t truncated[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
  EXPECT_EQ(graphics->DecodeImage(truncated), nullptr);
  EXPECT_EQ(graphics->CreateSurface(Size{0, 10}), nullptr);

  // Paint a frame, save it, decode it back: a red square scaled into a clipped area.
  painter.FillRect(Rect{0, 0, 400, 200}, Color{0xFF, 0xFF, 0xFF, 0xFF});
  painter.FillRect(Rect{10, 10, 20, 20}, Color{0xFF, 0xFF, 0, 0});
  // The clip keeps only x below 15, so the blue band across the full width paints just its first
  // 15 columns.
  painter.PushClip(Rect{0, 0, 15, 200});
  painter.FillRect(Rect{0, 100, 400, 110}, Color{0xFF, 0, 0, 0xFF});
  painter.PopClip();
  painter.PopClip();  // unbalanced: ignored
  auto file = std::filesystem::path(ORVO_BINARY_DIR) / "uiengine_painter_frame.png";
  ASSERT_TRUE(surface->SavePng(file));
  const auto bytes = orvo::test::ReadHostFile<std::vector<std::uint8_t>>(file);
  // Decoding the saved file back shows that SavePng writes a PNG at the surface's full 400x200
  // size.
  auto frame = graphics->DecodeImage(bytes);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetSize(), (Size{400, 200}));

  auto pixel = [&](int x, int y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(surface->Pixels() + y * surface->Stride());
    return row[x];
  };
  // Pixels are read from the live surface. Color{0xFF, 0, 0, 0xFF} is alpha 0xFF and blue 0xFF, so
  // the stored value is 0xFF0000FF.
  EXPECT_EQ(pixel(12, 105), 0xFF0000FFu);  // inside the clip
  EXPECT_EQ(pixel(20, 105), 0xFFFFFFFFu);  // clipped away

  auto target = graphics->CreateSurface(Size{40, 40});
  // The 10x10 red square in the source is drawn into 40x40, four times larger.
  target->GetPainter().DrawImage(*frame, Rect{10, 10, 20, 20}, Rect{0, 0, 40, 40});
  const auto* row = reinterpret_cast<const std::uint32_t*>(target->Pixels() + 20 * target->Stride());
  EXPECT_EQ(row[20], 0xFFFF0000u);  // the red part, scaled up four times
  // The corner stays pure red, so sampling at the edge reuses the source edge instead of mixing in
  // the white outside the square.
  EXPECT_EQ(row[0], 0xFFFF0000u);   // padded at the edge, not blended with the white around
}

}  // namespace
}  // namespace uiengine
