// The engine's window on the X11 backend under a real X server: a form from a layout in a zip
// archive runs modal in its own message loop while xdotool moves the real pointer and types
// on the real keyboard; what the form shows is read back from screenshots taken by
// ImageMagick's import.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "tests/support/build_paths.h"
#include "tests/support/host_file.h"
#include "tests/uiengine/x11_test_support.h"
#include "uiengine/backend.h"
#include "uiengine/control.h"
#include "uiengine/message_loop.h"
#include "uiengine/resources.h"
#include "uiengine/window.h"

namespace uiengine {
namespace {

using namespace x11test;

// The colours of img/button-*.png.
constexpr Rgb kNormal{0xD0, 0x30, 0x30};
constexpr Rgb kHot{0x30, 0xB0, 0x40};
constexpr Rgb kPushed{0x30, 0x50, 0xD0};

constexpr int kClosedByButton = 7;
constexpr int kClosedByTest = 99;
constexpr wchar_t kTitle[] = L"Orvo X11 form";

// tests/data/uiengine/x11/skin zipped by Info-ZIP into `zip`; its bytes, empty on failure.
std::vector<std::uint8_t> ZipSkin(const std::filesystem::path& zip) {
  const auto skin = std::filesystem::path(ORVO_SOURCE_DIR) / "tests/data/uiengine/x11/skin";
  std::filesystem::create_directories(zip.parent_path());
  std::filesystem::remove(zip);
  if (!Run({"sh", "-c", "cd '" + skin.string() + "' && zip -q -r -X '" + zip.string() + "' ."})) return {};
  return orvo::test::ReadHostFile<std::vector<std::uint8_t>>(zip);
}

Point Centre(const Rect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// The centre and points near the corners of `r`.
std::vector<Point> Probes(const Rect& r) {
  return {Centre(r), {r.left + 3, r.top + 3}, {r.right - 4, r.top + 3}, {r.left + 3, r.bottom - 4},
          {r.right - 4, r.bottom - 4}};
}

bool Shows(const Screenshot& shot, const Rect& r, Rgb colour) {
  if (r.left < 0 || r.top < 0 || r.right > shot.width || r.bottom > shot.height) return false;
  for (const Point p : Probes(r))
    if (!Near(shot.At(p.x, p.y), colour)) return false;
  return true;
}

// Pixels inside `r` (less its border) dark enough to be the edit's black text.
int DarkPixels(const Screenshot& shot, const Rect& r) {
  int dark = 0;
  for (int y = r.top + 3; y < r.bottom - 3 && y < shot.height; ++y)
    for (int x = r.left + 3; x < r.right - 3 && x < shot.width; ++x) {
      const Rgb c = shot.At(x, y);
      dark += c.r < 80 && c.g < 80 && c.b < 80;
    }
  return dark;
}

// The size of the X window `id`, as the server has it.
std::optional<Size> WindowSize(const std::string& id) {
  const auto geometry = GetWindowGeometry(id);
  if (!geometry) return std::nullopt;
  return Size{geometry->width, geometry->height};
}

std::vector<std::string> MoveTo(Point p) { return {"mousemove", std::to_string(p.x), std::to_string(p.y)}; }

// ---------------------------------------------------------------------------------------
// The form and its thread

// Records its notifications for the test's thread; the close button ends its modal run.
class FormWindow final : public Window {
 public:
  std::string LayoutName() const override { return "layouts/form.xml"; }
  void Notify(const Notification& n) override {
    {
      std::lock_guard lock(mutex_);
      notes_.push_back(n.type + ":" + n.senderName);
    }
    if (n.type == "click" && n.senderName == "close_btn") Close(kClosedByButton);
  }
  std::vector<std::string> Notes() const {
    std::lock_guard lock(mutex_);
    return notes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> notes_;
};

// Where the form's parts are on the screen, or why it could not be made.
struct Placement {
  std::string error;
  Rect window, button, closeButton, edit;
};

// The form made and run modal on a thread of its own. A thread's message loop is made on
// first use with the backend for the DISPLAY of that moment and lasts as long as the thread,
// so this thread ties the loop and its X connection to the test's server, and ends them
// before the server goes.
class FormThread {
 public:
  FormThread() : placed_(placedPromise_.get_future().share()), result_(resultPromise_.get_future().share()) {
    thread_ = std::thread([this] { Main(); });
  }
  FormThread(const FormThread&) = delete;
  FormThread& operator=(const FormThread&) = delete;

  // A test that stopped half way has left the form open: it is closed here. A loop that does
  // not answer ends the process, which beats a test that never returns.
  ~FormThread() {
    if (placed_.wait_for(30s) == std::future_status::ready && window_)
      poster_.Post([window = window_] { window->Close(kClosedByTest); });
    if (result_.wait_for(30s) != std::future_status::ready) {
      std::fputs("x11_window_test: the form's message loop does not answer; stopping\n", stderr);
      std::abort();
    }
    thread_.join();
  }

  std::optional<Placement> WaitPlaced() {
    if (placed_.wait_for(30s) != std::future_status::ready) return std::nullopt;
    return placed_.get();
  }

  // ShowModal's result, once it returned.
  std::optional<int> WaitResult() {
    if (result_.wait_for(30s) != std::future_status::ready) return std::nullopt;
    return result_.get();
  }

  // `f(window)` run by the form's loop; nullopt when the loop did not run it in time or is gone.
  template <class F>
  auto Ask(F f) -> std::optional<std::invoke_result_t<F, FormWindow&>> {
    using Answer = std::invoke_result_t<F, FormWindow&>;
    if (placed_.wait_for(30s) != std::future_status::ready || !window_) return std::nullopt;
    auto promise = std::make_shared<std::promise<Answer>>();
    std::future<Answer> answer = promise->get_future();
    if (!poster_.Post([promise, f, window = window_] { promise->set_value(f(*window)); })) return std::nullopt;
    if (answer.wait_for(10s) != std::future_status::ready) return std::nullopt;
    try {
      return answer.get();
    } catch (const std::future_error&) {  // dropped unrun: the loop ended
      return std::nullopt;
    }
  }

 private:
  void Main() {
    FormWindow window;
    if (!window.Create(nullptr, kTitle)) {
      placedPromise_.set_value({"Create failed: " + window.LastError(), {}, {}, {}, {}});
      resultPromise_.set_value(-1);
      return;
    }
    window.CenterWindow();
    const Rect at = window.Native()->ScreenRect();
    const auto onScreen = [&](const char* name) {
      const Control* control = window.FindControl(name);
      const Rect r = ToDevice(control ? control->GetPos() : Rect{}, window.Scale());
      return Rect{r.left + at.left, r.top + at.top, r.right + at.left, r.bottom + at.top};
    };
    // Tasks posted from now on run only inside ShowModal: the loop turns nowhere else, and
    // drops what is left unrun when the thread ends.
    poster_ = MessageLoop::Current().Poster();
    window_ = &window;
    placedPromise_.set_value({"", at, onScreen("go_btn"), onScreen("close_btn"), onScreen("name_edit")});
    resultPromise_.set_value(window.ShowModal());
  }

  // Written by the form's thread before `placed_` is ready, read by others only after.
  FormWindow* window_ = nullptr;
  TaskPoster poster_;
  std::promise<Placement> placedPromise_;
  std::shared_future<Placement> placed_;
  std::promise<int> resultPromise_;
  std::shared_future<int> result_;
  std::thread thread_;
};

// The process-wide engine state of one test, cleared when it ends.
class EngineResources {
 public:
  EngineResources() { Resources::Reset(); }
  EngineResources(const EngineResources&) = delete;
  EngineResources& operator=(const EngineResources&) = delete;
  ~EngineResources() { Resources::Reset(); }
};

// ---------------------------------------------------------------------------------------

TEST(X11Window, RealPointerAndKeyboardDriveTheFormAndTheScreenShowsIt) {
  Xvfb server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start (package xvfb)";
  DisplayVariable display(server.name());
  const std::filesystem::path out = OutputDir();
  const std::vector<std::uint8_t> zip = ZipSkin(out / "skin.zip");
  ASSERT_FALSE(zip.empty()) << "zip failed (package zip)";
  EngineResources resources;
  std::string error;
  ASSERT_TRUE(Resources::SetArchive(zip, &error)) << error;
  Resources::SetBackendFactory(&CreateX11Backend);

  FormThread form;
  const std::optional<Placement> placed = form.WaitPlaced();
  ASSERT_TRUE(placed);
  ASSERT_EQ(placed->error, "");
  const Rect button = placed->button;
  ASSERT_GT(button.Width(), 10);
  ASSERT_GT(button.Height(), 10);

  std::optional<Screenshot> shot;
  ASSERT_TRUE(Eventually([&] {
    shot = ShootScreen();
    return shot && Shows(*shot, button, kNormal);
  })) << "no screenshot (package imagemagick), or the form never reached the screen";
  // A real X window, not the engine's fallback to its headless backend.
  const std::optional<std::string> found = Xdo({"search", "--onlyvisible", "--name", "Orvo X11 form"});
  ASSERT_TRUE(found && !found->empty()) << "the form is no window of the X server";

  // Hover: the real pointer over the button brings its hot image to the screen.
  ASSERT_TRUE(Xdo(MoveTo(Centre(button))));
  ASSERT_TRUE(Eventually([&] {
    shot = ShootScreen();
    return shot && Shows(*shot, button, kHot);
  })) << "the button shows " << (shot ? Describe(shot->At(Centre(button).x, Centre(button).y)) : "nothing")
      << ", not the hot " << Describe(kHot);
  EXPECT_EQ(form.Ask([](FormWindow& w) { return w.FindControl("go_btn")->IsHot(); }), true);
  ASSERT_TRUE(shot->SavePng(out / "hover.png"));

  // Click: press and release over the button notify it once, by name.
  ASSERT_TRUE(Xdo({"click", "1"}));
  EXPECT_TRUE(Eventually([&] { return form.Ask([](FormWindow& w) { return w.Notes().size(); }) >= 2u; }));
  EXPECT_EQ(form.Ask([](FormWindow& w) { return w.Notes(); }),
            (std::vector<std::string>{"windowinit:", "click:go_btn"}));

  // A held button shows its pushed image, and its release is the second click.
  ASSERT_TRUE(Xdo({"mousedown", "1"}));
  EXPECT_TRUE(Eventually([&] {
    shot = ShootScreen();
    return shot && Shows(*shot, button, kPushed);
  })) << "the held button shows " << (shot ? Describe(shot->At(Centre(button).x, Centre(button).y)) : "nothing");
  if (shot) {
    EXPECT_TRUE(shot->SavePng(out / "pushed.png"));
  }
  ASSERT_TRUE(Xdo({"mouseup", "1"}));
  EXPECT_TRUE(Eventually([&] { return form.Ask([](FormWindow& w) { return w.Notes().size(); }) >= 3u; }));
  EXPECT_EQ(form.Ask([](FormWindow& w) { return w.Notes().back(); }), "click:go_btn");

  // Typing: a click focuses the edit, and the keyboard's text lands in it. xdotool binds a
  // letter missing from the keymap to a spare key only while it types it, so it types slowly
  // enough for the live loop to look the key up meanwhile.
  ASSERT_TRUE(Xdo(MoveTo(Centre(placed->edit))));
  ASSERT_TRUE(Xdo({"click", "1"}));
  ASSERT_TRUE(Eventually([&] {
    return form.Ask([](FormWindow& w) { return w.GetFocus() == w.FindControl("name_edit"); }) == true;
  })) << "the click did not focus the edit";
  ASSERT_TRUE(Xdo({"type", "--delay", "200", "Orvo é"}));
  const auto editText = [&] { return form.Ask([](FormWindow& w) { return w.FindControl("name_edit")->GetText(); }); };
  EXPECT_TRUE(Eventually([&] { return editText() == L"Orvo é"; }));
  EXPECT_EQ(editText(), L"Orvo é");
  EXPECT_TRUE(Eventually([&] {
    shot = ShootScreen();
    return shot && DarkPixels(*shot, placed->edit) > 20;
  })) << "no text painted in the edit";
  if (shot) {
    EXPECT_TRUE(shot->SavePng(out / "typed.png"));
  }

  // The close button ends the modal run with its result.
  ASSERT_TRUE(Xdo(MoveTo(Centre(placed->closeButton))));
  ASSERT_TRUE(Xdo({"click", "1"}));
  EXPECT_EQ(form.WaitResult(), kClosedByButton);
}

// The desktop's Xft.dpi, as xrdb leaves it on the root window, sets the form's scale.
class X11WindowAtDpi : public ::testing::TestWithParam<int> {};

TEST_P(X11WindowAtDpi, TheFormIsScaledOnTheScreenAndThePointerHitsItsScaledButton) {
  const int dpi = GetParam();
  const double scale = dpi / 96.0;
  Xvfb server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start (package xvfb)";
  DisplayVariable display(server.name());
  ASSERT_TRUE(x11test::Run({"xprop", "-root", "-format", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
                   "Xft.dpi:\t" + std::to_string(dpi) + "\n"}))
      << "xprop failed (package x11-utils)";
  const std::vector<std::uint8_t> zip = ZipSkin(OutputDir() / "skin.zip");
  ASSERT_FALSE(zip.empty()) << "zip failed (package zip)";
  EngineResources resources;
  ASSERT_TRUE(Resources::SetArchive(zip));
  Resources::SetBackendFactory(&CreateX11Backend);

  FormThread form;
  const std::optional<Placement> placed = form.WaitPlaced();
  ASSERT_TRUE(placed);
  ASSERT_EQ(placed->error, "");
  EXPECT_EQ(form.Ask([](FormWindow& w) { return w.Scale(); }), scale);
  const Size device = ToDevice(Size{260, 150}, scale);
  EXPECT_EQ(placed->window.Width(), device.width);
  EXPECT_EQ(placed->window.Height(), device.height);
  const std::optional<std::string> id = Xdo({"search", "--onlyvisible", "--name", "Orvo X11 form"});
  ASSERT_TRUE(id && !id->empty());
  EXPECT_EQ(WindowSize(id->substr(0, id->find('\n'))), device);

  const Rect button = placed->button;
  EXPECT_EQ(button.Width(), ToDevice(100, scale));
  std::optional<Screenshot> shot;
  EXPECT_TRUE(Eventually([&] {
    shot = ShootScreen();
    return shot && Shows(*shot, button, kNormal);
  })) << "the scaled button does not show";
  if (shot) {
    EXPECT_TRUE(shot->SavePng(OutputDir() / "form.png"));
  }
  ASSERT_TRUE(Xdo(MoveTo({button.right - 3, button.bottom - 3})));
  ASSERT_TRUE(Xdo({"click", "1"}));
  EXPECT_TRUE(Eventually([&] { return form.Ask([](FormWindow& w) { return w.Notes().size(); }) >= 2u; }));
  EXPECT_EQ(form.Ask([](FormWindow& w) { return w.Notes(); }),
            (std::vector<std::string>{"windowinit:", "click:go_btn"}));
}

INSTANTIATE_TEST_SUITE_P(Dpi, X11WindowAtDpi, ::testing::Values(144, 192));

}  // namespace
}  // namespace uiengine
