// Windows on the headless backend, driven by injected input on the test's thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/uiengine/core_test_skin.h"

namespace uiengine {
namespace {

using namespace test;

// Where the controls of layouts/main.xml are.
constexpr Point kOk{35, 40};
constexpr Point kCancel{95, 40};
constexpr Point kOption{140, 40};
constexpr Point kLabel{175, 40};
constexpr Point kEdit{100, 72};
constexpr Point kCaption{100, 10};
constexpr Color kRed{0xFF, 0xFF, 0, 0};
constexpr Color kGreen{0xFF, 0, 0xFF, 0};
constexpr Color kBlue{0xFF, 0, 0, 0xFF};
constexpr Color kWhite{0xFF, 0xFF, 0xFF, 0xFF};

Point Centre(const Rect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// The headless screen at `scale` device pixels to a layout unit while this lives.
class ScreenScale {
 public:
  explicit ScreenScale(double scale) { Screen().SetScale(scale); }
  ~ScreenScale() { Screen().SetScale(1.0); }
  ScreenScale(const ScreenScale&) = delete;
  ScreenScale& operator=(const ScreenScale&) = delete;

 private:
  static HeadlessBackend& Screen() { return dynamic_cast<HeadlessBackend&>(MessageLoop::Current().GetBackend()); }
};

// The rows of `r` in the last frame of `window` that hold a pixel darker than mid-grey.
int InkRows(const Window& window, const Rect& r) {
  int rows = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    bool ink = false;
    for (int x = r.left; x < r.right && !ink; ++x) {
      const auto c = HeadlessBackend::FramePixel(window.Native(), {x, y});
      ink = c && c->r < 0x80;
    }
    rows += ink;
  }
  return rows;
}

class EngineWindow : public SkinTest {
 protected:
  void SetUp() override {
    SkinTest::SetUp();
    ASSERT_TRUE(window.Create(nullptr, L"main")) << window.LastError();
    window.ShowWindow(true);
    Pump();
    window.events.clear();
  }
  std::optional<Color> Pixel(Point p) { return HeadlessBackend::FramePixel(window.Native(), p); }

  RecordingWindow window{"layouts/main.xml"};
};

class EngineWindowCreate : public SkinTest {};

TEST_F(EngineWindowCreate, InitWindowRunsInCreateAndWindowInitArrivesOnceAfter) {
  RecordingWindow window("layouts/main.xml");
  window.onNotify = [&](const Notification& n) {
    if (n.type == "windowinit") {
      EXPECT_EQ(window.FindControl("ok_btn")->GetPos(), (Rect{10, 25, 60, 55}));  // laid out
    }
  };
  ASSERT_TRUE(window.Create(nullptr, L"main")) << window.LastError();
  EXPECT_EQ(window.events, std::vector<std::string>{"init"});
  EXPECT_FALSE(HeadlessBackend::IsVisible(window.Native()));
  EXPECT_EQ(HeadlessBackend::Title(window.Native()), L"main");
  Pump();
  Pump();
  EXPECT_EQ(window.events, (std::vector<std::string>{"init", "windowinit:"}));
  EXPECT_FALSE(window.Create(nullptr, L"again"));
}

TEST_F(EngineWindowCreate, TheWindowIsDrawnAndHitAtItsScreensScale) {
  const struct {
    double screen;
    double scale;  // what the window takes
    Size device;
  } cases[] = {
      {1.0, 1.0, {200, 120}},
      {1.5, 1.5, {300, 180}},
      {2.0, 2.0, {400, 240}},
      {1.25, 1.25, {250, 150}},
      {0.75, 1.0, {200, 120}},  // never smaller than the layout
      {6.0, Window::kMaxScale, {800, 480}},
  };
  int titleInkAtOne = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen);
    ScreenScale screen(c.screen);
    RecordingWindow window("layouts/main.xml");
    ASSERT_TRUE(window.Create(nullptr, L"main")) << window.LastError();
    EXPECT_EQ(window.Scale(), c.scale);
    EXPECT_EQ(window.ClientSize(), (Size{200, 120}));
    EXPECT_EQ(window.DeviceSize(), c.device);
    const Rect native = window.Native()->ScreenRect();
    EXPECT_EQ((Size{native.Width(), native.Height()}), c.device);
    window.ShowWindow(true);
    Pump();

    // The button's picture covers its rectangle scaled, to the last device pixel.
    const Rect ok = ToDevice(window.FindControl("ok_btn")->GetPos(), c.scale);
    const auto pixel = [&](Point p) { return HeadlessBackend::FramePixel(window.Native(), p); };
    EXPECT_EQ(pixel({ok.left, ok.top}), kRed);
    EXPECT_EQ(pixel({ok.right - 1, ok.bottom - 1}), kRed);
    EXPECT_EQ(pixel({ok.right, ok.bottom - 1}), kWhite);
    EXPECT_EQ(pixel({c.device.width - 1, c.device.height - 1}), kWhite);
    // The title's text is drawn at the font's scaled size.
    const int titleInk = InkRows(window, ToDevice(window.FindControl("caption_strip")->GetPos(), c.scale));
    if (c.screen == 1.0) titleInkAtOne = titleInk;
    EXPECT_GT(titleInk, 0);
    EXPECT_NEAR(titleInk, titleInkAtOne * c.scale, c.scale);

    // Device pixels of the pointer find the controls under them, and the caption strip.
    window.events.clear();
    Click(window, Centre(ok));
    Click(window, Centre(ToDevice(window.FindControl("agree_opt")->GetPos(), c.scale)));
    Click(window, {ToDevice(kCaption.x, c.scale), ToDevice(kCaption.y, c.scale)});
    Pump();
    EXPECT_EQ(window.events, (std::vector<std::string>{"click:ok_btn", "click:agree_opt"}));
    EXPECT_EQ(HeadlessBackend::MoveDrags(window.Native()), 1);
  }
}

TEST_F(EngineWindow, HoverAndPressChangeTheButtonImage) {
  EXPECT_EQ(Pixel(kOk), kRed);
  MoveTo(window, kOk);
  Pump();
  EXPECT_TRUE(window.FindControl("ok_btn")->IsHot());
  EXPECT_EQ(Pixel(kOk), kGreen);
  Press(window, kOk);
  Pump();
  EXPECT_EQ(Pixel(kOk), kBlue);
  // Pressed, then moved off: the button looks hot nowhere and pushed no more.
  MoveTo(window, kCaption);
  Pump();
  EXPECT_FALSE(window.FindControl("ok_btn")->IsPushed());
  EXPECT_EQ(Pixel(kOk), kRed);
  Inject(window, [](WindowEvents& e) { e.OnMouseLeave(); });
  Pump();
  EXPECT_EQ(Pixel(kOk), kRed);
  // The progress bar's filled half, the missing and undecodable images drew nothing.
  EXPECT_EQ(Pixel({150, 100}), kBlue);
  EXPECT_EQ(Pixel({190, 100}), (Color{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(EngineWindow, ClickOnlyWhenReleasedOverThePressedControl) {
  Click(window, kOk);
  Pump();
  EXPECT_EQ(window.events, std::vector<std::string>{"click:ok_btn"});

  window.events.clear();
  Press(window, kOk);
  Release(window, kCancel);
  Pump();
  EXPECT_TRUE(window.events.empty());
  EXPECT_TRUE(window.FindControl("cancel_btn")->IsHot());

  Click(window, kOption);
  Pump();
  EXPECT_EQ(window.events, std::vector<std::string>{"click:agree_opt"});
  EXPECT_TRUE(window.FindControl<Option>("agree_opt")->IsSelected());
  EXPECT_EQ(Pixel(kOption), kBlue);

  // A disabled button takes no click; a hidden one is not under the pointer.
  window.events.clear();
  window.FindControl("ok_btn")->SetEnabled(false);
  Click(window, kOk);
  window.FindControl("cancel_btn")->SetVisible(false);
  Click(window, kCancel);
  Pump();
  EXPECT_TRUE(window.events.empty());
}

TEST_F(EngineWindow, TabMovesFocusAndEnterOrSpaceClicks) {
  KeyDown(window, Key::Tab);
  Pump();
  EXPECT_EQ(window.GetFocus(), window.FindControl("ok_btn"));
  KeyDown(window, Key::Enter);
  KeyDown(window, Key::Tab);
  KeyDown(window, Key::Tab);
  KeyDown(window, Key::Space);
  Pump();
  EXPECT_EQ(window.GetFocus(), window.FindControl("agree_opt"));
  EXPECT_EQ(window.events, (std::vector<std::string>{"click:ok_btn", "click:agree_opt"}));
  EXPECT_TRUE(window.FindControl<Option>("agree_opt")->IsSelected());

  // Hidden controls are skipped, and the order wraps around.
  window.FindControl("path_edit")->SetVisible(false);
  KeyDown(window, Key::Tab);
  Pump();
  EXPECT_EQ(window.GetFocus(), window.FindControl("ok_btn"));
}

TEST_F(EngineWindow, ShiftTabGoesBackAndEnterAndEscapeClickTheDefaultAndCancelButtons) {
  KeyDown(window, Key::BackTab);
  Pump();
  EXPECT_EQ(window.GetFocus(), window.FindControl("path_edit"));
  KeyDown(window, Key::BackTab);
  Pump();
  EXPECT_EQ(window.GetFocus(), window.FindControl("agree_opt"));

  window.SetDefaultButton(window.FindControl("ok_btn"));
  window.SetCancelButton(window.FindControl("cancel_btn"));
  window.SetFocus(window.FindControl("path_edit"));
  KeyDown(window, Key::Enter);
  KeyDown(window, Key::Escape);
  Pump();
  EXPECT_EQ(window.events, (std::vector<std::string>{"click:ok_btn", "click:cancel_btn"}));

  // A focused button takes Enter itself; a hidden default button takes nothing.
  window.events.clear();
  window.SetFocus(window.FindControl("cancel_btn"));
  KeyDown(window, Key::Enter);
  Pump();  // injected keys arrive in the loop
  window.SetFocus(window.FindControl("path_edit"));
  window.FindControl("ok_btn")->SetVisible(false);
  KeyDown(window, Key::Enter);
  Pump();
  EXPECT_EQ(window.events, std::vector<std::string>{"click:cancel_btn"});
}

// WCAG's contrast ratio of two opaque colours.
double Contrast(Color a, Color b) {
  const auto luminance = [](Color c) {
    const auto channel = [](std::uint8_t v) {
      const double s = v / 255.0;
      return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
  };
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The ring goes around the button (never over what the button shows), one light and one
// dark line, so that one of them stands out at least 3:1 from whatever lies beside it.
TEST_F(EngineWindow, TheFocusedButtonIsMarkedAfterKeysUntilThePointerIsPressed) {
  const Point outer{7, 40}, inner{8, 40}, beside{6, 40}, inside{10, 40};  // ok_btn's left edge is at 10
  const auto before = Pixel(inner);
  const auto button = Pixel(inside);
  KeyDown(window, Key::Tab);
  Pump();
  ASSERT_EQ(window.GetFocus(), window.FindControl("ok_btn"));
  EXPECT_NE(Pixel(inner), before);
  EXPECT_EQ(Pixel(inside), button) << "the button itself is not drawn over";
  ASSERT_TRUE(Pixel(outer) && Pixel(inner) && Pixel(beside) && button);
  EXPECT_GE(std::max(Contrast(*Pixel(outer), *Pixel(beside)), Contrast(*Pixel(inner), *Pixel(beside))), 3.0);
  EXPECT_GE(std::max(Contrast(*Pixel(outer), *button), Contrast(*Pixel(inner), *button)), 3.0);
  Click(window, kCaption);
  Pump();
  EXPECT_EQ(window.GetFocus(), window.FindControl("ok_btn"));
  EXPECT_EQ(Pixel(inner), before);
  KeyDown(window, Key::Left);
  Pump();
  EXPECT_NE(Pixel(inner), before);
}

// A change repaints only around the control that changed, and a window that cannot be seen
// (iconified) paints nothing until it is shown again, then all of it.
TEST_F(EngineWindow, RepaintsOnlyWhatChangedAndNothingWhileHidden) {
  const int presents = HeadlessBackend::Presents(window.Native());
  const Size whole = window.DeviceSize();
  window.FindControl("ok_btn")->SetHot(true);
  Pump();
  ASSERT_EQ(HeadlessBackend::Presents(window.Native()), presents + 1);
  const auto dirty = HeadlessBackend::LastDirty(window.Native());
  ASSERT_TRUE(dirty);
  EXPECT_LT(dirty->Width() * dirty->Height(), whole.width * whole.height / 2) << "the whole window was repainted";

  Inject(window, [](WindowEvents& e) { e.OnVisibleChanged(false); });
  Pump();
  window.FindControl("ok_btn")->SetHot(false);
  Pump();
  EXPECT_EQ(HeadlessBackend::Presents(window.Native()), presents + 1);
  Inject(window, [](WindowEvents& e) { e.OnVisibleChanged(true); });
  Pump();
  EXPECT_EQ(HeadlessBackend::Presents(window.Native()), presents + 2);
  EXPECT_EQ(HeadlessBackend::LastDirty(window.Native()), (Rect{0, 0, whole.width, whole.height}));
}

TEST_F(EngineWindow, TypingIntoTheFocusedEdit) {
  Type(window, L"lost");  // nothing focused yet
  Click(window, kEdit);
  Pump();
  auto* edit = window.FindControl<Edit>("path_edit");
  EXPECT_EQ(window.GetFocus(), edit);
  EXPECT_TRUE(window.events.empty());  // an edit is no button

  Type(window, L"cd");
  KeyDown(window, Key::Left);
  KeyDown(window, Key::Left);
  KeyDown(window, Key::Backspace);
  KeyDown(window, Key::Delete);
  KeyDown(window, Key::Home);
  Type(window, L"Z");
  KeyDown(window, Key::End);
  KeyDown(window, Key::Space);  // a space arrives as text
  Type(window, L" é\n");
  Pump();
  EXPECT_EQ(edit->GetText(), L"Zad é");
  EXPECT_EQ(edit->Caret(), 5u);

  edit->SetReadOnly(true);
  Type(window, L"x");
  KeyDown(window, Key::Backspace);
  Pump();
  EXPECT_EQ(edit->GetText(), L"Zad é");
}

TEST_F(EngineWindow, ALabelForAnOptionIsPressedAsTheOptionItself) {
  auto* option = window.FindControl<Option>("agree_opt");
  Click(window, kLabel);
  Pump();
  EXPECT_EQ(window.events, std::vector<std::string>{"click:agree_opt"});
  EXPECT_TRUE(option->IsSelected());
  EXPECT_EQ(Pixel(kOption), kBlue);
  EXPECT_EQ(window.GetFocus(), option);
  Click(window, kLabel);
  // Released off the label, or with the option disabled: no click.
  Press(window, kLabel);
  Release(window, kCaption);
  Pump();
  option->SetEnabled(false);
  Click(window, kLabel);
  Pump();
  EXPECT_EQ(window.events, (std::vector<std::string>{"click:agree_opt", "click:agree_opt"}));
  EXPECT_FALSE(option->IsSelected());
}

TEST_F(EngineWindow, AReadOnlyEditTakesNeitherTheFocusNorText) {
  auto* edit = window.FindControl<Edit>("path_edit");
  edit->SetReadOnly(true);
  Click(window, kEdit);
  Type(window, L"x");
  KeyDown(window, Key::Backspace);
  Pump();
  EXPECT_EQ(window.GetFocus(), nullptr);
  EXPECT_EQ(edit->GetText(), L"ab");
  // Backwards from no focus, the edit, last in the order, is passed over.
  KeyDown(window, Key::BackTab);
  Pump();
  EXPECT_EQ(window.GetFocus(), window.FindControl("agree_opt"));
}

TEST_F(EngineWindow, CaptionStripDragsTheWindow) {
  Press(window, kCaption);
  Release(window, kCaption);
  Press(window, kOk);  // a button in the window takes the press instead
  Release(window, kOk);
  Pump();
  EXPECT_EQ(HeadlessBackend::MoveDrags(window.Native()), 1);
}

TEST_F(EngineWindow, TimerNotifiesUntilKilled) {
  Control* edit = window.FindControl("path_edit");
  Control* progress = window.FindControl("progress");
  int ticks = 0;
  int laterTicks = 0;
  window.onNotify = [&](const Notification& n) {
    if (n.type != "timer") return;
    if (n.sender == edit && n.timerId == 1 && ++ticks == 3) {
      window.KillTimer(edit, 1);
      // A second timer, slower: had the first gone on, it would tick again meanwhile.
      window.SetTimer(progress, 2, 30);
    }
    if (n.sender == progress && ++laterTicks == 2) window.Close(4);
  };
  ASSERT_TRUE(window.SetTimer(edit, 1, 10));
  EXPECT_EQ(window.ShowModal(), 4);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(laterTicks, 2);
  EXPECT_FALSE(HeadlessBackend::IsVisible(window.Native()));
}

TEST_F(EngineWindow, ModalChildDisablesItsOwnerUntilClosed) {
  RecordingWindow dialog("layouts/dialog.xml");
  ASSERT_TRUE(dialog.Create(&window, L"dialog")) << dialog.LastError();
  dialog.CenterWindow();
  EXPECT_EQ(dialog.Native()->ScreenRect(), (Rect{40, 30, 160, 90}));  // on the owner at 0,0

  bool ownerDisabled = false;
  dialog.onNotify = [&](const Notification& n) {
    if (n.type != "click") return;
    ownerDisabled = !window.IsEnabled() && !HeadlessBackend::IsEnabled(window.Native());
    dialog.Close(n.senderName == "dialog_ok" ? 1 : 2);
  };
  Click(dialog, {30, 30});
  EXPECT_EQ(dialog.ShowModal(), 1);
  EXPECT_TRUE(ownerDisabled);
  EXPECT_TRUE(window.IsEnabled());
  EXPECT_TRUE(HeadlessBackend::IsEnabled(window.Native()));

  // Shown again, and closed by the window manager this time.
  Inject(dialog, [](WindowEvents& e) { e.OnCloseRequest(); });
  EXPECT_EQ(dialog.ShowModal(), Window::kCloseResult);
  EXPECT_TRUE(window.IsEnabled());
}

TEST_F(EngineWindow, OwnerInputIsIgnoredWhileItsModalChildRuns) {
  RecordingWindow dialog("layouts/dialog.xml");
  ASSERT_TRUE(dialog.Create(&window, L"dialog"));
  dialog.onNotify = [&](const Notification& n) {
    if (n.type == "click") dialog.Close(n.senderName == "dialog_cancel" ? 2 : 1);
  };
  MessageLoop::Current().Post([&] {
    Click(window, kOk);  // dropped: the owner is disabled
    MessageLoop::Current().Post([&] { Click(dialog, {90, 30}); });
  });
  EXPECT_EQ(dialog.ShowModal(), 2);
  Pump();
  EXPECT_TRUE(window.events.empty());
}

TEST_F(EngineWindow, AHandlerMayDeleteTheWindowThatNotifiedIt) {
  auto doomed = std::make_unique<RecordingWindow>("layouts/dialog.xml");
  ASSERT_TRUE(doomed->Create(nullptr, L"doomed"));
  doomed->ShowWindow(true);
  doomed->onNotify = [&](const Notification& n) {
    if (n.type == "click") doomed.reset();
  };
  Click(*doomed, {30, 30});
  Click(*doomed, {30, 30});  // queued for a window that will be gone
  Pump();
  EXPECT_EQ(doomed, nullptr);
  EXPECT_FALSE(HeadlessBackend::Inject(nullptr, [](WindowEvents&) {}));
}

TEST_F(EngineWindow, FramesAreSavedAsPng) {
  auto dir = ScratchDir();
  ASSERT_TRUE(HeadlessBackend::SaveLastFrame(window.Native(), dir / "presented.png"));
  ASSERT_TRUE(window.SavePng(dir / "rendered.png"));
  for (const char* name : {"presented.png", "rendered.png"}) {
    const std::string bytes = orvo::test::ReadHostFile(dir / name);
    auto image = Resources::GetGraphics().DecodeImage(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_NE(image, nullptr) << name;
    EXPECT_EQ(image->GetSize(), (Size{200, 120})) << name;
  }
}

}  // namespace
}  // namespace uiengine
