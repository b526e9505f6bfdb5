// Every page of the main window and both message dialogs in every locale of the build's
// package: rendered to PNG under <build>/test-output/ui/renders/<locale>/, checked for
// characters no font could show, texts cut off without an ellipsis and ids left unlooked-up,
// and put together into one contact sheet (copied to docs/ui/ with ORVO_UPDATE_DOCS=1). And
// the window at 100, 150 and 200 %, as screens of 96, 144 and 192 DPI show it (copied to
// docs/ui/ too).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "platform/text.h"
#include "tests/support/build_paths.h"
#include "tests/ui/ui_test_support.h"
#include "ui/message_box.h"
#include "ui/skin_package.h"
#include "uiengine/control.h"

namespace orvo::test {
namespace {

namespace fs = std::filesystem;
using uiengine::Rect;
using uiengine::Resources;

const char* const kLocales[] = {"en", "id", "ko", "pt", "ru", "th", "tr", "vi", "zh_CN", "zh_TW"};
const char* const kPages[] = {"start", "custom_install", "installing", "error", "complete"};
const char* const kDialogs[] = {"exit_question", "location_error"};

class MainLayout : public uiengine::Window {
 public:
  std::string LayoutName() const override { return "orvodownloader.xml"; }
};

// The page as the main window will show it, with sample values where it sets texts.
void ShowPage(uiengine::Window& window, const std::string& page) {
  uiengine::Control* title = window.FindControl("title_label");
  title->SetResourceText(false);
  title->SetText(L"Brimvale Installer");
  window.FindControl(page)->SetVisible(true);
  // Read-only, as the main window makes it.
  window.FindControl<uiengine::Edit>("install_path_edit")->SetReadOnly(true);
  window.FindControl("install_path_edit")->SetText(L"C:\\Program Files\\Nimbara\\");
  window.FindControl("install_status_text")->SetText(Resources::Lookup(L"wnd_downloading_status") + L"45%");
  window.FindControl<uiengine::Progress>("installing_progress")->SetValue(45);
  window.FindControl("error_text")
      ->SetText(Resources::Lookup(L"error_http_download") + L" " + Resources::Lookup(L"error_code") + L"2");
}

bool PrepareDialog(CMessageBox& box, const std::string& dialog) {
  if (dialog == "exit_question") {
    return box.Prepare(nullptr, Resources::Lookup(L"sure_to_exit_install"), Resources::Lookup(L"wnd_exit_title"),
                       Resources::Lookup(L"text_yes"), Resources::Lookup(L"text_no"));
  }
  return box.Prepare(nullptr, Resources::Lookup(L"error_invalid_path"), Resources::Lookup(L"error_wnd_title"),
                     Resources::Lookup(L"text_ok"), L"");
}

// Every text of the frame shows whole, in fonts that have its characters, and none is an id
// the table should have turned into words.
void CheckTexts(const RecordingSurface& frame, const std::set<std::wstring>& ids, std::vector<std::wstring>& cut) {
  EXPECT_FALSE(frame.Texts().empty());
  for (const DrawnText& drawn : frame.Texts()) {
    SCOPED_TRACE(testing::Message() << "\"" << drawn.text << "\" in " << drawn.box.left << "," << drawn.box.top << ","
                                    << drawn.box.right << "," << drawn.box.bottom);
    EXPECT_EQ(drawn.metrics.unknownGlyphs, 0);
    EXPECT_FALSE(drawn.metrics.overflows) << "extent " << drawn.metrics.extent.width << "x"
                                          << drawn.metrics.extent.height;
    EXPECT_FALSE(ids.contains(drawn.text));
    if (drawn.metrics.ellipsized) cut.push_back(drawn.text);
  }
}

// The frames side by side at a third of their size: a row per locale, a column per page
// and dialog.
bool ComposeSheet(const std::vector<std::vector<fs::path>>& rows, const fs::path& file) {
  constexpr int kScale = 3;
  constexpr int kLabel = 52;
  constexpr int kHeader = 20;
  constexpr int kGap = 8;
  const int cellWidth = 462 / kScale + kGap;
  const int cellHeight = 312 / kScale + kGap;
  const int columns = static_cast<int>(std::size(kPages) + std::size(kDialogs));
  auto& graphics = Resources::GetGraphics();
  auto sheet = graphics.CreateSurface(
      {kLabel + columns * cellWidth, kHeader + static_cast<int>(rows.size()) * cellHeight});
  if (!sheet) return false;
  uiengine::Painter& painter = sheet->GetPainter();
  painter.FillRect({0, 0, sheet->GetSize().width, sheet->GetSize().height}, {0xFF, 0x24, 0x26, 0x2E});
  uiengine::TextStyle label;
  label.font.pixelSize = 11;
  label.color = {0xFF, 0xE0, 0xE0, 0xE0};
  label.endEllipsis = true;

  std::vector<std::string> headers(std::begin(kPages), std::end(kPages));
  headers.insert(headers.end(), std::begin(kDialogs), std::end(kDialogs));
  for (int column = 0; column < columns; ++column) {
    const int left = kLabel + column * cellWidth;
    painter.DrawText(std::wstring(headers[column].begin(), headers[column].end()),
                     {left, 0, left + cellWidth - kGap, kHeader}, label);
  }
  for (std::size_t row = 0; row < rows.size(); ++row) {
    const int top = kHeader + static_cast<int>(row) * cellHeight;
    const std::string locale = kLocales[row];
    painter.DrawText(std::wstring(locale.begin(), locale.end()), {6, top, kLabel - 4, top + 20}, label);
    for (std::size_t column = 0; column < rows[row].size(); ++column) {
      const Bytes png = ReadHostFile<Bytes>(rows[row][column]);
      auto image = graphics.DecodeImage(png);
      if (!image) return false;
      const uiengine::Size size = image->GetSize();
      const int left = kLabel + static_cast<int>(column) * cellWidth;
      painter.DrawImage(*image, {0, 0, size.width, size.height},
                        {left, top, left + size.width / kScale, top + size.height / kScale});
    }
  }
  return sheet->SavePng(file);
}

// With ORVO_UPDATE_DOCS=1, `file` is copied into docs/ui/.
void CopyToDocs(const fs::path& file) {
  if (const char* update = std::getenv("ORVO_UPDATE_DOCS"); update && std::string(update) == "1") {
    const fs::path docs = fs::path(ORVO_SOURCE_DIR) / "docs/ui";
    fs::create_directories(docs);
    fs::copy_file(file, docs / file.filename(), fs::copy_options::overwrite_existing);
  }
}

class SkinRenders : public UiTest {};

TEST_F(SkinRenders, EveryLocalePageAndDialogShowsItsTextsWhole) {
  const fs::path out = OutputDir();
  fs::remove_all(out / "renders");
  std::vector<std::vector<fs::path>> rows;
  std::vector<std::wstring> cut;

  for (const char* locale : kLocales) {
    std::string error;
    ASSERT_TRUE(LoadSkinPackage(BuiltSkin(), std::wstring(locale, locale + std::strlen(locale)), &error)) << error;
    // The ids of the table, and the one the status label carries until the window sets it.
    std::set<std::wstring> ids = {L"wnd_install_status", L"wnd_title"};
    for (const wchar_t* id : {L"wnd_install", L"wnd_custom_install", L"wnd_install_path", L"wnd_browser",
                              L"wnd_complete", L"wnd_add_icon", L"text_yes", L"text_no", L"text_ok"}) {
      ids.insert(id);
    }
    const fs::path folder = out / "renders" / locale;
    fs::create_directories(folder);
    auto& row = rows.emplace_back();

    for (const char* page : kPages) {
      SCOPED_TRACE(std::string(locale) + "/" + page);
      MainLayout window;
      ASSERT_TRUE(window.Create(nullptr, L"main")) << window.LastError();
      ShowPage(window, page);
      auto frame = Render(window);
      CheckTexts(*frame, ids, cut);
      row.push_back(folder / (std::string(page) + ".png"));
      ASSERT_TRUE(frame->SavePng(row.back()));
    }
    for (const char* dialog : kDialogs) {
      SCOPED_TRACE(std::string(locale) + "/" + dialog);
      CMessageBox box;
      ASSERT_TRUE(PrepareDialog(box, dialog)) << box.LastError();
      auto frame = Render(box);
      CheckTexts(*frame, ids, cut);
      row.push_back(folder / (std::string(dialog) + ".png"));
      ASSERT_TRUE(frame->SavePng(row.back()));
    }
  }
  for (const std::wstring& text : cut) std::cout << "cut with an ellipsis: " << platform::WideToUtf8(text) << "\n";

  ASSERT_TRUE(ComposeSheet(rows, out / "contact-sheet.png"));
  CopyToDocs(out / "contact-sheet.png");
}

// The headless screen at `scale` while this lives.
class ScreenScale {
 public:
  explicit ScreenScale(uiengine::HeadlessBackend& screen, double scale) : screen_(screen) { screen_.SetScale(scale); }
  ~ScreenScale() { screen_.SetScale(1.0); }
  ScreenScale(const ScreenScale&) = delete;
  ScreenScale& operator=(const ScreenScale&) = delete;

 private:
  uiengine::HeadlessBackend& screen_;
};

TEST_F(SkinRenders, TheWindowIsDrawnAtTheScreensScaleWithItsTextsAtTheScaledSize) {
  std::string error;
  ASSERT_TRUE(LoadSkinPackage(BuiltSkin(), L"en", &error)) << error;
  const std::set<std::wstring> ids = {L"wnd_title", L"wnd_install_path", L"wnd_browser", L"wnd_install"};
  const fs::path out = OutputDir() / "scales";
  fs::create_directories(out);
  std::vector<DrawnText> atOne;
  for (const auto& [scale, name] : {std::pair{1.0, "scale-100.png"}, {1.5, "scale-150.png"}, {2.0, "scale-200.png"}}) {
    SCOPED_TRACE(name);
    ScreenScale screen(Backend(), scale);
    MainLayout window;
    ASSERT_TRUE(window.Create(nullptr, L"main")) << window.LastError();
    ShowPage(window, "custom_install");
    window.FindControl("install_path_edit")->SetText(L"D:\\Games\\Android Platforms\\Brimvale Edition\\Nimbara\\");
    auto frame = Render(window);
    EXPECT_EQ(frame->GetSize(), uiengine::ToDevice(uiengine::Size{462, 312}, scale));
    std::vector<std::wstring> cut;
    CheckTexts(*frame, ids, cut);
    // A path too long for its box shows its end, after an ellipsis.
    EXPECT_EQ(cut, std::vector<std::wstring>{L"D:\\Games\\Android Platforms\\Brimvale Edition\\Nimbara\\"});
    for (const DrawnText& drawn : frame->Texts()) {
      if (drawn.text.starts_with(L"D:\\")) {
        EXPECT_TRUE(drawn.style.startEllipsis);
      }
    }
    // The same texts as at 100 %, in boxes and fonts that many times larger.
    if (scale == 1.0) atOne = frame->Texts();
    ASSERT_EQ(frame->Texts().size(), atOne.size());
    for (std::size_t i = 0; i < atOne.size(); ++i) {
      const DrawnText& drawn = frame->Texts()[i];
      EXPECT_EQ(drawn.text, atOne[i].text);
      EXPECT_EQ(drawn.box, uiengine::ToDevice(atOne[i].box, scale));
      EXPECT_EQ(drawn.style.font.pixelSize, uiengine::ToDevice(atOne[i].style.font.pixelSize, scale));
    }
    ASSERT_TRUE(frame->SavePng(out / name));
    CopyToDocs(out / name);
  }
}

}  // namespace
}  // namespace orvo::test
