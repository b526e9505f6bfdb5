// The message dialog over the build's skin, driven as a user would: pointer and keys
// injected into its native window from inside the dialog's own modal loop.
#include "ui/message_box.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "tests/ui/ui_test_support.h"
#include "ui/skin_package.h"
#include "uiengine/layout_loader.h"

namespace orvo::test {
namespace {

using uiengine::Color;
using uiengine::HeadlessBackend;
using uiengine::NativeWindow;
using uiengine::Point;
using uiengine::Rect;
using uiengine::Resources;
using uiengine::WindowEvents;

// The colour expected three pixels inside the yes button's top-left corner in the rendered frame.
constexpr Color kGreen{0xFF, 0x00, 0xC2, 0x49};
// The colour the no button's border shows at its left edge, sampled only to tell whether that
// button is drawn.
constexpr Color kWhite{0xFF, 0xFF, 0xFF, 0xFF};

// A window over the main layout with nothing else added, used only as an owner for the dialog; the
// owner case below expects it to be 462x312 at the screen origin.
class MainLayout : public uiengine::Window {
 public:
  std::string LayoutName() const override { return "orvodownloader.xml"; }
};

// Where the dialog's controls sit with these buttons shown, by the engine's layout rules
// applied to messagebox.xml on its own.
std::map<std::string, Rect> DialogGeometry(bool yesShown, bool noShown) {
  // An empty map comes back when the resource or its layout cannot be read; the test checks only
  // the geometry with both buttons for emptiness.
  std::map<std::string, Rect> where;
  auto xml = Resources::Read("messagebox.xml");
  if (!xml) return where;
  auto doc = uiengine::LoadLayout(std::string_view(reinterpret_cast<const char*>(xml->data()), xml->size()));
  if (!doc) return where;
  // Visibility is set before the root is positioned, so that the layout places the shown buttons
  // as the dialog would with that set.
  uiengine::VisitControls(*doc->root, [&](uiengine::Control& c) {
    if (c.GetName() == "yes_btn") c.SetVisible(yesShown);
    if (c.GetName() == "no_btn") c.SetVisible(noShown);
    return true;
  });
  doc->root->SetPos({0, 0, doc->size.width, doc->size.height});
  uiengine::VisitControls(*doc->root, [&](uiengine::Control& c) {
    if (!c.GetName().empty()) where[c.GetName()] = c.GetPos();
    return true;
  });
  return where;
}

// Integer midpoint, rounded down: {10, 20, 31, 41} gives {20, 30}.
Point Centre(const Rect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// Move, press and release at one point, in the order a user's click delivers them.
void ClickAt(WindowEvents& e, Point at) {
  e.OnMouseMove(at);
  e.OnMouseDown(at, uiengine::MouseButton::Left);
  e.OnMouseUp(at, uiengine::MouseButton::Left);
}

class MessageBoxTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    std::string error;
    ASSERT_TRUE(LoadSkinPackage(BuiltSkin(), L"en", &error)) << error;
  }

  // Matches on the title alone and returns the first such window, so at most one dialog is
  // expected open at a time.
  NativeWindow* FindDialog() {
    for (NativeWindow* window : Backend().Windows()) {
      if (HeadlessBackend::Title(window) == L"MessageBox") return window;
    }
    return nullptr;
  }

  // Runs CMessageBox::Show; once its window is up and painted, `act` gets it from the
  // backend's input dispatch, to look at it and give it input. Should the dialog stay open
  // after that, the window manager closes it and `stuck` tells.
  int ShowAndAct(uiengine::Window* owner, const std::wstring& content, const std::wstring& yes, const std::wstring& no,
                 std::function<void(NativeWindow*, WindowEvents&)> act) {
    // Reset on each call, since one test runs ShowAndAct once per case.
    acted = false;
    stuck = false;
    // Posted before Show is entered, so it runs only once Show's modal loop pumps messages; the
    // nested Inject then waits for the dialog's own input dispatch.
    uiengine::MessageLoop::Current().Post([this, act] {
      NativeWindow* dialog = FindDialog();
      ASSERT_NE(dialog, nullptr);
      HeadlessBackend::Inject(dialog, [this, dialog, act](WindowEvents& e) {
        acted = true;
        act(dialog, e);
        // Queued behind `act`: reached only if the dialog is still dispatching after the input,
        // and then it records the failure and closes the dialog so Show still returns.
        HeadlessBackend::Inject(dialog, [this](WindowEvents& late) {
          stuck = true;
          late.OnCloseRequest();
        });
      });
    });
    // The title is always "Warning"; the return value is the modal result the cases compare.
    return CMessageBox::Show(owner, content, L"Warning", yes, no);
  }

  bool acted = false;
  bool stuck = false;
};

enum class Input { ClickYes, ClickNo, ClickClose, Enter, Escape, WindowManagerClose };

TEST_F(MessageBoxTest, ButtonsShownFocusedAndAnswering) {
  struct Case {
    const char* name;
    const wchar_t* yes;
    const wchar_t* no;
    Input input;
    int result;
  };
  // An empty no text hides that button; with OK alone, Escape answers 1 rather than 0.
  const Case cases[] = {
      {"yes and no: yes pressed", L"Yes", L"No", Input::ClickYes, 1},
      {"yes and no: no pressed", L"Yes", L"No", Input::ClickNo, 0},
      {"yes and no: close button", L"Yes", L"No", Input::ClickClose, 0},
      {"yes and no: Enter presses the focused yes", L"Yes", L"No", Input::Enter, 1},
      {"yes and no: closed by the window manager", L"Yes", L"No", Input::WindowManagerClose, 0},
      {"OK alone: pressed", L"OK", L"", Input::ClickYes, 1},
      {"OK alone: Enter presses it", L"OK", L"", Input::Enter, 1},
      {"yes and no: Escape answers no", L"Yes", L"No", Input::Escape, 0},
      {"OK alone: Escape answers OK", L"OK", L"", Input::Escape, 1},
  };
  const auto both = DialogGeometry(true, true);
  ASSERT_FALSE(both.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A wide string is empty when its first character is the terminator.
    const bool noShown = *c.no != 0;
    // Recomputed per case, because hiding the no button can move the yes button.
    const auto where = DialogGeometry(true, noShown);
    const int result = ShowAndAct(nullptr, L"Do you want to stop installing Brimvale?", c.yes, c.no,
                                  [&](NativeWindow* dialog, WindowEvents& e) {
      EXPECT_TRUE(HeadlessBackend::IsVisible(dialog));
      auto pixel = [&](Point p) { return HeadlessBackend::FramePixel(dialog, p); };
      const Rect yes = where.at("yes_btn");
      // Sampled inset from the corner so the check lands inside the button's fill rather than on
      // its edge.
      EXPECT_EQ(pixel({yes.left + 3, yes.top + 3}), kGreen);
      // The no button's white border where it sits when both are shown: there only with it.
      const Rect no = both.at("no_btn");
      // Compares two booleans: white must be found at the no button's both-shown spot exactly when
      // it is shown.
      EXPECT_EQ(pixel({no.left, Centre(no).y}) == kWhite, noShown);
      switch (c.input) {
        // Returning a void expression is allowed in a lambda returning void, which ends the switch
        // per case.
        case Input::ClickYes: return ClickAt(e, Centre(yes));
        case Input::ClickNo: return ClickAt(e, Centre(where.at("no_btn")));
        case Input::ClickClose: return ClickAt(e, Centre(where.at("close_btn")));
        case Input::Enter: return e.OnKeyDown(uiengine::Key::Enter);
        case Input::Escape: return e.OnKeyDown(uiengine::Key::Escape);
        case Input::WindowManagerClose: return e.OnCloseRequest();
      }
    });
    EXPECT_EQ(result, c.result);
    EXPECT_TRUE(acted);
    EXPECT_FALSE(stuck);
    EXPECT_EQ(FindDialog(), nullptr);  // deleted before Show returned
  }
}

TEST_F(MessageBoxTest, CentredOnItsOwnerWhichItDisablesMeanwhile) {
  MainLayout other;
  ASSERT_TRUE(other.Create(nullptr, L"main")) << other.LastError();
  other.ShowWindow(true);  // at 0,0 of the screen
  const Rect workArea = HeadlessBackend::kWorkArea;

  struct Case {
    const char* name;
    uiengine::Window* owner;
    Rect rect;  // the dialog's on screen: 280x140
  };
  // Worked through for the owner: (462-280)/2 = 91, (312-140)/2 = 86, (462+280)/2 = 371,
  // (312+140)/2 = 226. The no-owner case uses only the work area's width and height, so it expects
  // the work area to start at the origin.
  const Case cases[] = {
      {"no owner: the work area's centre, no window disabled", nullptr,
       {(workArea.Width() - 280) / 2, (workArea.Height() - 140) / 2, (workArea.Width() + 280) / 2,
        (workArea.Height() + 140) / 2}},
      {"owner: its centre, the owner disabled", &other, {(462 - 280) / 2, (312 - 140) / 2, (462 + 280) / 2, (312 + 140) / 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto where = DialogGeometry(true, true);
    const int result = ShowAndAct(c.owner, L"content", L"Yes", L"No", [&](NativeWindow* dialog, WindowEvents& e) {
      EXPECT_EQ(dialog->ScreenRect(), c.rect);
      // While the modal run lasts, the owner is disabled both as a window object and in the
      // backend; without an owner, nothing is.
      EXPECT_EQ(other.IsEnabled(), c.owner == nullptr);
      EXPECT_EQ(HeadlessBackend::IsEnabled(other.Native()), c.owner == nullptr);
      ClickAt(e, Centre(where.at("yes_btn")));
    });
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(acted);
    // After Show returns, the owner is enabled again in both places.
    EXPECT_TRUE(other.IsEnabled());
    EXPECT_TRUE(HeadlessBackend::IsEnabled(other.Native()));
  }
}

TEST_F(MessageBoxTest, PrepareFillsInTextsButtonsAndFocus) {
  struct Case {
    const wchar_t* yes;
    const wchar_t* no;
    const char* focused;  // nullptr: none
  };
  // Focus goes to yes when it has text, else to no, else to nothing.
  const Case cases[] = {
      {L"Yes", L"No", "yes_btn"}, {L"OK", L"", "yes_btn"}, {L"", L"Cancel", "no_btn"}, {L"", L"", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "yes \"" << c.yes << "\", no \"" << c.no << "\"");
    CMessageBox box;
    ASSERT_TRUE(box.Prepare(nullptr, L"the content", L"the title", c.yes, c.no)) << box.LastError();
    EXPECT_EQ(box.FindControl("title_label")->GetText(), L"the title");
    EXPECT_EQ(box.FindControl("content_label")->GetText(), L"the content");
    // Each pair binds a control name to its expected text, so both buttons share one check.
    for (auto [name, text] : {std::pair{"yes_btn", c.yes}, std::pair{"no_btn", c.no}}) {
      uiengine::Control* button = box.FindControl(name);
      // A button is visible exactly when its text is non-empty.
      EXPECT_EQ(button->IsVisible(), *text != 0) << name;
      if (*text) {
        EXPECT_EQ(button->GetText(), text) << name;
      }
    }
    EXPECT_EQ(box.GetFocus(), c.focused ? box.FindControl(c.focused) : nullptr);
    EXPECT_FALSE(box.IsShown());  // shown by the modal run only
  }
}

TEST_F(MessageBoxTest, LongContentWrapsInsideTheTextArea) {
  const std::wstring content =
      L"Do you want to stop installing Brimvale? The files downloaded so far are kept for the next start.";
  CMessageBox box;
  ASSERT_TRUE(box.Prepare(nullptr, content, L"Warning", L"Yes", L"No")) << box.LastError();
  uiengine::Control* area = box.FindControl("content_label");
  // The content area is 220 pixels wide, the limit the wrapped text must keep to.
  EXPECT_EQ(area->GetPos().Width(), 220);
  auto frame = Render(box);
  const DrawnText* drawn = nullptr;
  // Matched by exact text, so the drawn entry must carry the whole content string.
  for (const auto& text : frame->Texts()) {
    if (text.text == content) drawn = &text;
  }
  ASSERT_NE(drawn, nullptr);
  EXPECT_LE(drawn->metrics.extent.width, 220);
  EXPECT_FALSE(drawn->metrics.overflows);
  EXPECT_FALSE(drawn->metrics.ellipsized);

  // A copy of the area's style with wrapping off, so measuring gives the height of one line.
  uiengine::TextStyle oneLine = area->GetTextStyle();
  oneLine.wrap = false;
  // The one-pixel surface serves only to get a painter; the 1000-pixel measuring width keeps "Ag"
  // on one line.
  auto scratch = Resources::GetGraphics().CreateSurface({1, 1});
  const int lineHeight = scratch->GetPainter().MeasureText(L"Ag", {0, 0, 1000, 100}, oneLine).extent.height;
  ASSERT_GT(lineHeight, 0);
  // Integer division: a drawn height of at least three line heights means the content wrapped onto
  // three lines or more.
  EXPECT_GE(drawn->metrics.extent.height / lineHeight, 3) << "lines of " << lineHeight << " px";
}

}  // namespace
}  // namespace orvo::test
