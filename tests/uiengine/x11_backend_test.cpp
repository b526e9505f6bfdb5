// The X11 backend against a real X server: each suite starts its own Xvfb, drives the pointer
// and keyboard with xdotool, and checks what reached the screen through a connection of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/uiengine/x11_test_support.h"
#include "uiengine/backend.h"
#include "uiengine/painter.h"

// Xlib last: its macros (None, Bool, Status...) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace uiengine {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using ::testing::ElementsAre;
using namespace x11test;

// Runs xdotool while `backend` dispatches what it causes.
bool XdoWhilePumping(Backend& backend, std::vector<std::string> args) {
  // Prepends the program name to the arguments.
  args.insert(args.begin(), "xdotool");
  Child child(args);
  if (!child.started()) return false;
  // Up to 2000 rounds of about 10 ms, roughly 20 seconds: it dispatches between checks, so
  // anything xdotool waits on is answered meanwhile. It returns true only for exit code 0, and
  // false if the child never started or was still running when the rounds ran out.
  for (int round = 0; round < 2000; ++round) {
    backend.WaitAndDispatch(10ms);
    const int code = child.Wait(0ms);
    if (code != Child::kTimedOut) return code == 0;
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// The test's own view of the server

struct DisplayCloser {
  // Deleter for the unique_ptr, so the test's connection closes when TestDisplay is destroyed.
  void operator()(Display* display) const { XCloseDisplay(display); }
};

class TestDisplay {
 public:
  // XOpenDisplay(nullptr) connects to whatever DISPLAY names at construction time, and yields null
  // on failure, which SetUp asserts against.
  TestDisplay() : display_(XOpenDisplay(nullptr)) {}
  Display* get() const { return display_.get(); }
  ::Window root() const { return DefaultRootWindow(get()); }
  // With False the atom is created on the server if it does not exist yet.
  Atom atom(const char* name) const { return XInternAtom(get(), name, False); }

  // Reads the whole root window as a ZPixmap and turns each pixel into 8-bit red, green and blue
  // using the image's channel masks. If XGetImage fails, the returned shot keeps width and height
  // 0 and has no pixels.
  Screenshot Shoot() const {
    Screenshot shot;
    XWindowAttributes attributes{};
    XGetWindowAttributes(get(), root(), &attributes);
    XImage* image = XGetImage(get(), root(), 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return shot;
    shot.width = attributes.width;
    shot.height = attributes.height;
    const auto channel = [](unsigned long pixel, unsigned long mask) {
      // Scales a masked channel to 0..255. For example, at depth 16 with red mask 0xF800, shift is
      // 11 and top is 31, so a red field of 31 gives 255 and a field of 16 gives 16*255/31 = 131.
      const int shift = __builtin_ctzl(mask);
      const unsigned long top = mask >> shift;
      return static_cast<int>(((pixel & mask) >> shift) * 255 / top);
    };
    // Pixels are appended row by row, left to right, so pixel (x, y) sits at index y * width + x.
    for (int y = 0; y < shot.height; ++y)
      for (int x = 0; x < shot.width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        shot.pixels.push_back(
            {channel(pixel, image->red_mask), channel(pixel, image->green_mask), channel(pixel, image->blue_mask)});
      }
    XDestroyImage(image);
    return shot;
  }

  // Builds a WM_PROTOCOLS client message as a window manager would. Under the X protocol, an empty
  // event mask sends it to the client that created the window, here the backend. XSync puts it on
  // the server before returning, so xdotool actions started afterwards are ordered after it.
  void SendProtocol(::Window window, Atom protocol) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom("WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(protocol);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(get(), window, False, NoEventMask, &event);
    XSync(get(), False);
  }

  void SetRootCardinals(const char* property, const std::vector<long>& values) const {
    // Xlib takes format-32 property data as an array of long, which is why the values are kept as
    // longs. PropModeReplace overwrites any earlier value, and XSync makes the new value visible
    // to the backend's connection before the call returns.
    XChangeProperty(get(), root(), atom(property), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
    XSync(get(), False);
  }
  void DeleteRootProperty(const char* property) const {
    // XSync so that the backend's next read already finds the property gone.
    XDeleteProperty(get(), root(), atom(property));
    XSync(get(), False);
  }

 private:
  std::unique_ptr<Display, DisplayCloser> display_;
};

// ---------------------------------------------------------------------------------------
// The engine's side

class UnusedPainter final : public Painter {
 public:
  // Every drawing call does nothing and both text calls return empty metrics; only the pixel
  // buffer of PatternSurface carries content.
  void FillRect(const Rect&, Color) override {}
  void StrokeRect(const Rect&, Color, int) override {}
  void DrawImage(const Image&, const Rect&, const Rect&) override {}
  TextMetrics DrawText(std::wstring_view, const Rect&, const TextStyle&) override { return {}; }
  TextMetrics MeasureText(std::wstring_view, const Rect&, const TextStyle&) override { return {}; }
  void PushClip(const Rect&) override {}
  void PopClip() override {}
  void SetLanguage(std::string_view) override {}
};

// A frame filled by a function of the pixel position, in premultiplied ARGB words, with rows
// padded beyond their width as a real surface's may be.
class PatternSurface final : public Surface {
 public:
  PatternSurface(Size size, const std::function<std::uint32_t(int x, int y)>& pattern)
      : size_(size), stride_(size.width * 4 + 12), bytes_(static_cast<std::size_t>(stride_ * size.height), 0xEE) {
    for (int y = 0; y < size.height; ++y)
      for (int x = 0; x < size.width; ++x) {
        const std::uint32_t argb = pattern(x, y);
        // The ARGB word is copied in host byte order into its four bytes of the row.
        std::memcpy(&bytes_[static_cast<std::size_t>(y * stride_ + x * 4)], &argb, 4);
      }
  }
  Size GetSize() const override { return size_; }
  Painter& GetPainter() override { return painter_; }
  bool SavePng(const std::filesystem::path&) const override { return false; }
  const std::uint8_t* Pixels() const override { return bytes_.data(); }
  int Stride() const override { return stride_; }

 private:
  Size size_;
  int stride_;
  std::vector<std::uint8_t> bytes_;
  UnusedPainter painter_;
};

const char* Name(MouseButton button) {
  switch (button) {
    case MouseButton::Left: return "Left";
    case MouseButton::Middle: return "Middle";
    case MouseButton::Right: return "Right";
  }
  // Values not listed above are logged as "?".
  return "?";
}

const char* Name(Key key) {
  switch (key) {
    case Key::Other: return "Other";
    case Key::Tab: return "Tab";
    case Key::BackTab: return "BackTab";
    case Key::Enter: return "Enter";
    case Key::Escape: return "Escape";
    case Key::Space: return "Space";
    case Key::Backspace: return "Backspace";
    case Key::Delete: return "Delete";
    case Key::Left: return "Left";
    case Key::Right: return "Right";
    case Key::Home: return "Home";
    case Key::End: return "End";
  }
  return "?";
}

// Formats a point as "x,y", the form used in every log entry.
std::string At(Point p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

// What a window was told: pointer and key events in order, text, exposes, close requests.
class Recorder final : public WindowEvents {
 public:
  void OnExpose() override { ++exposes; }
  void OnMouseMove(Point at) override { log.push_back("move " + At(at)); }
  void OnMouseLeave() override { log.push_back("leave"); }
  void OnMouseDown(Point at, MouseButton button) override {
    log.push_back("down " + At(at) + " " + Name(button));
    // The hook runs after the entry is logged and is how tests start a move drag from a press.
    if (onDown) onDown(at);
  }
  void OnMouseUp(Point at, MouseButton button) override { log.push_back("up " + At(at) + " " + Name(button)); }
  void OnKeyDown(Key key) override { log.push_back(std::string("key ") + Name(key)); }
  void OnText(std::wstring_view typed) override { text += typed; }
  void OnCloseRequest() override { ++closeRequests; }

  // True if any entry in the log equals `entry` exactly.
  bool Logged(const std::string& entry) const { return std::find(log.begin(), log.end(), entry) != log.end(); }

  std::vector<std::string> log;
  std::wstring text;
  int exposes = 0;
  int closeRequests = 0;
  std::function<void(Point)> onDown;
};

// Dispatches until `done`, in short waits, for at most about five seconds.
bool PumpUntil(Backend& backend, const std::function<bool()>& done) {
  // 200 rounds of 25 ms. The check runs before each wait, so a condition that already holds
  // returns at once, and once more after the last wait.
  for (int round = 0; round < 200; ++round) {
    if (done()) return true;
    backend.WaitAndDispatch(25ms);
  }
  return done();
}

// ---------------------------------------------------------------------------------------
// Fixture: one Xvfb for the suite, a fresh backend and test connection for each case.

class X11BackendTest : public ::testing::Test {
 protected:
  // One server is shared by every case of the suite, so root properties a case sets stay behind
  // unless that case deletes them.
  static void SetUpTestSuite() { server_ = new Xvfb(24); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(server_->name().empty()) << "Xvfb did not start (package xvfb)";
    // The display variable is set before the backend and the test connection are opened, so both
    // reach this suite's server. Members are destroyed in reverse order, so both close before the
    // variable goes away.
    display_.emplace(server_->name());
    backend_ = CreateX11Backend();
    ASSERT_NE(backend_, nullptr);
    view_ = std::make_unique<TestDisplay>();
    ASSERT_NE(view_->get(), nullptr);
  }

  // A shown window with its top-left corner at `at`.
  std::unique_ptr<NativeWindow> Shown(Size size, const std::wstring& title, Point at, Recorder& events,
                                      NativeWindow* owner = nullptr) {
    // Returns null if creation fails; otherwise it moves the window before showing it.
    auto window = backend_->CreateNativeWindow(size, title, owner, &events);
    if (window) {
      window->Move(at);
      window->Show(true);
    }
    return window;
  }

  // The X id of the one window whose name matches `pattern`, found as any X client would.
  ::Window Find(const std::string& pattern) {
    const std::optional<std::string> found = Xdo({"search", "--name", pattern});
    // Yields 0 when xdotool fails, finds nothing, or prints more than one id (a newline in its
    // output); otherwise the output is parsed as a decimal window id.
    if (!found || found->empty() || found->find('\n') != std::string::npos) return 0;
    return std::stoul(*found);
  }

  static Xvfb* server_;
  std::optional<DisplayVariable> display_;
  std::unique_ptr<Backend> backend_;
  std::unique_ptr<TestDisplay> view_;
};

Xvfb* X11BackendTest::server_ = nullptr;

TEST_F(X11BackendTest, ShownWindowIsMappedTitledAndOfFixedClientSize) {
  Recorder events;
  // The title mixes ASCII, a symbol and Cyrillic, so the names xdotool reports must keep every
  // character intact.
  const std::wstring title = L"Orvo map ✓ Установка";
  auto window = Shown({230, 140}, title, {50, 60}, events);
  ASSERT_NE(window, nullptr);

  const ::Window id = Find("Orvo map");
  ASSERT_NE(id, 0u) << "no window named after the title";
  EXPECT_EQ(Xdo({"getwindowname", std::to_string(id)}), "Orvo map ✓ Установка");

  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(view_->get(), id, &attributes));
  EXPECT_EQ(attributes.map_state, IsViewable) << "Show must return with the window mapped";
  EXPECT_EQ(attributes.width, 230);
  EXPECT_EQ(attributes.height, 140);
  // ScreenRect is left, top, right, bottom: 50 + 230 = 280 and 60 + 140 = 200.
  EXPECT_EQ(window->ScreenRect(), (Rect{50, 60, 280, 200}));

  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(view_->get(), id, &hints, &supplied));
  // Minimum and maximum are both set to the client size, which keeps the size fixed.
  EXPECT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize)) << "the window manager must not resize it";
  EXPECT_EQ(hints.min_width, 230);
  EXPECT_EQ(hints.max_width, 230);
  EXPECT_EQ(hints.min_height, 140);
  EXPECT_EQ(hints.max_height, 140);

  Atom* protocols = nullptr;
  int count = 0;
  ASSERT_TRUE(XGetWMProtocols(view_->get(), id, &protocols, &count));
  EXPECT_THAT(std::vector<Atom>(protocols, protocols + count), ::testing::Contains(view_->atom("WM_DELETE_WINDOW")));
  XFree(protocols);

  // Both names follow a new title: _NET_WM_NAME (read by xdotool) and the ICCCM WM_NAME.
  window->SetTitle(L"Orvo renamed");
  EXPECT_EQ(Xdo({"getwindowname", std::to_string(id)}), "Orvo renamed");
  char* name = nullptr;
  ASSERT_TRUE(XFetchName(view_->get(), id, &name));
  EXPECT_STREQ(name, "Orvo renamed");
  XFree(name);

  window->Move({300, 200});
  // The size is unchanged by the move: 300 + 230 = 530 and 200 + 140 = 340.
  EXPECT_EQ(window->ScreenRect(), (Rect{300, 200, 530, 340}));

  window->Show(false);
  // Unmapping is only checked eventually, whereas Show(true) is required to return with the window
  // already mapped.
  EXPECT_TRUE(Eventually([&] {
    XWindowAttributes now{};
    return XGetWindowAttributes(view_->get(), id, &now) && now.map_state == IsUnmapped;
  }));
}

TEST_F(X11BackendTest, OwnedWindowIsTransientForItsOwner) {
  Recorder ownerEvents, childEvents;
  auto owner = Shown({200, 100}, L"Orvo owner", {10, 10}, ownerEvents);
  auto child = Shown({100, 50}, L"Orvo child", {60, 40}, childEvents, owner.get());
  ASSERT_TRUE(owner && child);
  const ::Window ownerId = Find("Orvo owner"), childId = Find("Orvo child");
  ASSERT_TRUE(ownerId && childId);
  ::Window transientFor = 0;
  ASSERT_TRUE(XGetTransientForHint(view_->get(), childId, &transientFor));
  EXPECT_EQ(transientFor, ownerId);
  // An unowned window carries no transient-for hint, so XGetTransientForHint returns 0.
  EXPECT_FALSE(XGetTransientForHint(view_->get(), ownerId, &transientFor));
}

TEST_F(X11BackendTest, PointerEventsArriveInClientCoordinatesWithTheirButton) {
  Recorder events;
  auto window = Shown({200, 100}, L"Orvo pointer", {100, 80}, events);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(PumpUntil(*backend_, [&] { return events.exposes > 0; }));

  struct Case {
    const char* xdoButton;
    const char* name;
  };
  int step = 0;
  for (const Case& c : {Case{"1", "Left"}, Case{"2", "Middle"}, Case{"3", "Right"}}) {
    SCOPED_TRACE(c.name);
    // A braced list evaluates left to right, so x reads step before the increment in y. The three
    // cases probe (30,15), (40,20) and (50,25), sent as screen points offset by the window's (100,
    // 80).
    const Point at{30 + 10 * step, 15 + 5 * step++};
    events.log.clear();
    ASSERT_TRUE(Xdo({"mousemove", std::to_string(100 + at.x), std::to_string(80 + at.y)}));
    ASSERT_TRUE(Xdo({"click", c.xdoButton}));
    const std::string up = "up " + At(at) + " " + c.name;
    ASSERT_TRUE(PumpUntil(*backend_, [&] { return events.Logged(up); }));
    // Exactly one move, one press and one release are expected, because xdotool's click does not
    // move the pointer.
    EXPECT_THAT(events.log, ElementsAre("move " + At(at), "down " + At(at) + " " + c.name, up));
  }

  events.log.clear();
  // (700, 600) lies outside the window's 100..300 by 80..180, so leaving it must log only "leave".
  ASSERT_TRUE(Xdo({"mousemove", "700", "600"}));
  ASSERT_TRUE(PumpUntil(*backend_, [&] { return events.Logged("leave"); }));
  EXPECT_THAT(events.log, ElementsAre("leave"));
}

TEST_F(X11BackendTest, TypingGivesTextAndTheEnginesKeys) {
  Recorder events;
  auto window = Shown({200, 100}, L"Orvo keys", {100, 80}, events);
  ASSERT_NE(window, nullptr);

  ASSERT_TRUE(Xdo({"type", "abc"}));
  ASSERT_TRUE(PumpUntil(*backend_, [&] { return events.text.size() >= 3; }));
  EXPECT_EQ(events.text, L"abc");

  // Letters beyond ASCII, one of them beyond Latin-1. xdotool binds each to a spare key only
  // while it types it, so the backend must look the key up meanwhile, as a live loop would.
  ASSERT_TRUE(XdoWhilePumping(*backend_, {"type", "--delay", "300", "éЖ"}));
  // é and Ж are one wchar_t each, which makes "abc" plus these two five characters.
  ASSERT_TRUE(PumpUntil(*backend_, [&] { return events.text.size() >= 5; }));
  EXPECT_EQ(events.text, L"abcéЖ");
  EXPECT_THAT(events.log, ::testing::IsEmpty()) << "printable keys arrive as text only";

  events.text.clear();
  ASSERT_TRUE(Xdo(
      {"key", "Return", "Tab", "BackSpace", "Escape", "Delete", "Left", "Right", "Home", "End", "space", "KP_Enter",
       "shift+Tab"}));
  // Twelve keys give twelve entries: KP_Enter must map to Enter as well and shift+Tab to BackTab.
  ASSERT_TRUE(PumpUntil(*backend_, [&] { return events.log.size() >= 12; }));
  EXPECT_THAT(events.log, ElementsAre("key Enter", "key Tab", "key Backspace", "key Escape", "key Delete", "key Left",
                                      "key Right", "key Home", "key End", "key Space", "key Enter", "key BackTab"));
  EXPECT_EQ(events.text, L" ") << "of these keys only the space types";
}

TEST_F(X11BackendTest, DisabledWindowTakesNoInputUntilEnabled) {
  Recorder disabledEvents, otherEvents;
  auto other = Shown({100, 100}, L"Orvo other", {500, 80}, otherEvents);
  // Shown last, so it has the keyboard.
  auto window = Shown({200, 100}, L"Orvo disabled", {100, 80}, disabledEvents);
  ASSERT_TRUE(window && other);
  const ::Window id = Find("Orvo disabled");
  ASSERT_NE(id, 0u);
  window->SetEnabled(false);

  // Screen (150, 100) is client (50, 20) of the disabled window, which spans 100..300 by 80..180.
  ASSERT_TRUE(Xdo({"mousemove", "150", "100"}));
  ASSERT_TRUE(Xdo({"click", "1"}));
  ASSERT_TRUE(Xdo({"type", "x"}));
  ASSERT_TRUE(Xdo({"key", "Return"}));
  view_->SendProtocol(id, view_->atom("WM_DELETE_WINDOW"));
  // The server delivers in order: once the other window hears this, the above was dispatched.
  ASSERT_TRUE(Xdo({"mousemove", "520", "100"}));
  // Screen (520, 100) is client (20, 20) of the other window at x 500.
  ASSERT_TRUE(PumpUntil(*backend_, [&] { return otherEvents.Logged("move 20,20"); }));
  EXPECT_THAT(disabledEvents.log, ::testing::IsEmpty());
  EXPECT_EQ(disabledEvents.text, L"");
  EXPECT_EQ(disabledEvents.closeRequests, 0) << "an owner under a modal child cannot be closed";

  window->SetEnabled(true);
  ASSERT_TRUE(Xdo({"mousemove", "150", "100"}));
  ASSERT_TRUE(Xdo({"click", "1"}));
  ASSERT_TRUE(PumpUntil(*backend_, [&] { return disabledEvents.Logged("up 50,20 Left"); }));
  // The log is exact and in order, so nothing held back while disabled may arrive late.
  EXPECT_THAT(disabledEvents.log, ElementsAre("move 50,20", "down 50,20 Left", "up 50,20 Left"));
}

TEST_F(X11BackendTest, WindowManagerCloseAndPingAreAnswered) {
  Recorder events;
  auto window = Shown({120, 80}, L"Orvo close", {100, 80}, events);
  ASSERT_NE(window, nullptr);
  const ::Window id = Find("Orvo close");
  ASSERT_NE(id, 0u);

  view_->SendProtocol(id, view_->atom("WM_DELETE_WINDOW"));
  // The delete request must reach OnCloseRequest exactly once.
  ASSERT_TRUE(PumpUntil(*backend_, [&] { return events.closeRequests > 0; }));
  EXPECT_EQ(events.closeRequests, 1);

  // A window manager pings to learn whether the client still answers; the pong goes to the root.
  XSelectInput(view_->get(), view_->root(), SubstructureNotifyMask);
  view_->SendProtocol(id, view_->atom("_NET_WM_PING"));
  bool ponged = false;
  PumpUntil(*backend_, [&] {
    XEvent event;
    // XCheckTypedEvent does not block. XSync then makes the connection read what the server has
    // queued, so the next round can find the pong.
    while (!ponged && XCheckTypedEvent(view_->get(), ClientMessage, &event))
      ponged = event.xclient.window == view_->root() &&
               static_cast<Atom>(event.xclient.data.l[0]) == view_->atom("_NET_WM_PING");
    XSync(view_->get(), False);
    return ponged;
  });
  // The result of PumpUntil is not checked, because ponged alone decides.
  EXPECT_TRUE(ponged);
  EXPECT_EQ(events.closeRequests, 1) << "a ping is no close request";
}

TEST_F(X11BackendTest, WakeFromAnotherThreadEndsTheWait) {
  // Far beyond the test's own time limit: a wait that ran out its timeout fails the test.
  constexpr auto kLong = std::chrono::minutes(10);
  struct Case {
    const char* name;
    bool wakeFirst;
  };
  // Both orders must work: a Wake that arrives before the wait is kept, and it ends the next wait
  // at once.
  for (const Case& c : {Case{"wake during the wait", false}, Case{"wake before the wait", true}}) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> woken = false;
    std::thread waker;
    if (c.wakeFirst) {
      backend_->Wake();
      woken = true;
    } else {
      waker = std::thread([&] {
        std::this_thread::sleep_for(100ms);
        // woken is set before Wake, so a wait that ended for any other reason, earlier, finds it
        // still false.
        woken = true;
        backend_->Wake();
      });
    }
    backend_->WaitAndDispatch(kLong);
    EXPECT_TRUE(woken);
    if (waker.joinable()) waker.join();
  }
}

TEST_F(X11BackendTest, MoveDragWithoutWindowManagerFollowsThePointer) {
  Recorder events;
  auto window = Shown({160, 100}, L"Orvo drag", {100, 80}, events);
  ASSERT_NE(window, nullptr);
  // The engine starts a drag from a press on the caption strip.
  events.onDown = [&](Point at) { backend_->BeginMoveDrag(*window, {100 + at.x, 80 + at.y}); };

  // The press at screen (150, 90) is client (50, 10), and onDown passes that screen point to
  // BeginMoveDrag.
  ASSERT_TRUE(Xdo({"mousemove", "150", "90"}));
  ASSERT_TRUE(Xdo({"mousedown", "1"}));
  ASSERT_TRUE(PumpUntil(*backend_, [&] { return events.Logged("down 50,10 Left"); }));
  ASSERT_TRUE(Xdo({"mousemove", "250", "190"}));
  // The pointer moved by (100, 100), so the window's left goes from 100 to 200.
  ASSERT_TRUE(PumpUntil(*backend_, [&] { return window->ScreenRect().left == 200; }));
  ASSERT_TRUE(Xdo({"mousemove", "240", "185"}));
  ASSERT_TRUE(Xdo({"mouseup", "1"}));
  ASSERT_TRUE(PumpUntil(*backend_, [&] { return window->ScreenRect().left == 190; }));
  // Relative to the press, the release point (240, 185) is an offset of (90, 95), so the window
  // lands at 190,175 and keeps its 160 by 100 size.
  EXPECT_EQ(window->ScreenRect(), (Rect{190, 175, 350, 275}));

  // Released: the pointer moves over the window again without taking it along.
  events.log.clear();
  ASSERT_TRUE(Xdo({"mousemove", "260", "200"}));
  // Screen (260, 200) minus the new origin (190, 175) gives client (70, 25).
  ASSERT_TRUE(PumpUntil(*backend_, [&] { return events.Logged("move 70,25"); }));
  EXPECT_EQ(window->ScreenRect(), (Rect{190, 175, 350, 275}));
  EXPECT_FALSE(events.Logged("up 50,10 Left")) << "the release ends the drag and is not the window's";
}

TEST_F(X11BackendTest, MoveDragIsHandedToAWindowManagerThatOffersIt) {
  Recorder events;
  auto window = Shown({160, 100}, L"Orvo managed drag", {100, 80}, events);
  ASSERT_NE(window, nullptr);
  const ::Window id = Find("Orvo managed drag");
  ASSERT_NE(id, 0u);
  events.onDown = [&](Point at) { backend_->BeginMoveDrag(*window, {100 + at.x, 80 + at.y}); };

  // The test's connection plays the window manager from here on.
  XSelectInput(view_->get(), view_->root(), SubstructureRedirectMask);
  // Advertises _NET_WM_MOVERESIZE as supported, so the backend can hand the drag to the window
  // manager.
  view_->SetRootCardinals("_NET_SUPPORTED", {static_cast<long>(view_->atom("_NET_WM_MOVERESIZE"))});
  ASSERT_TRUE(Xdo({"mousemove", "150", "90"}));
  ASSERT_TRUE(Xdo({"mousedown", "1"}));
  std::optional<XClientMessageEvent> request;
  PumpUntil(*backend_, [&] {
    XEvent event;
    // XSync first, so that events the server already holds for this connection are read before the
    // check.
    XSync(view_->get(), False);
    if (XCheckTypedEvent(view_->get(), ClientMessage, &event)) request = event.xclient;
    return request.has_value();
  });
  ASSERT_TRUE(Xdo({"mouseup", "1"}));
  // The property is removed so that later cases on the shared server see no window manager.
  view_->DeleteRootProperty("_NET_SUPPORTED");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->window, id);
  EXPECT_EQ(request->message_type, view_->atom("_NET_WM_MOVERESIZE"));
  // EWMH order: root x 150, root y 90, direction 8 (move), button 1, source 1 (a normal
  // application).
  EXPECT_THAT(std::vector<long>(request->data.l, request->data.l + 5), ElementsAre(150, 90, 8 /* move */, 1, 1));
  EXPECT_EQ(window->ScreenRect(), (Rect{100, 80, 260, 180})) << "the manager moves it, not the backend";
}

TEST_F(X11BackendTest, WorkAreaIsTheWindowManagersOrTheScreen) {
  struct Case {
    const char* name;
    std::vector<long> workarea;  // empty: no such property
    std::optional<long> desktop;
    Rect expected;
  };
  // _NET_WORKAREA holds x, y, width, height for each desktop, and the result is left, top, right,
  // bottom. So {0,30,1024,700} gives {0,30,1024,730}, and desktop 1 takes the second four values,
  // 40,0,984,768, giving {40,0,1024,768}. A desktop with no entry, or an area of zero size, falls
  // back to the 1024 by 768 screen.
  const Case cases[] = {
      {"no window manager", {}, std::nullopt, {0, 0, 1024, 768}},
      {"one desktop", {0, 30, 1024, 700}, std::nullopt, {0, 30, 1024, 730}},
      {"second desktop current", {0, 0, 1024, 768, 40, 0, 984, 768}, 1, {40, 0, 1024, 768}},
      {"current desktop has no area", {0, 30, 1024, 700}, 3, {0, 0, 1024, 768}},
      {"empty area", {0, 0, 0, 0}, std::nullopt, {0, 0, 1024, 768}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.workarea.empty())
      view_->DeleteRootProperty("_NET_WORKAREA");
    else
      view_->SetRootCardinals("_NET_WORKAREA", c.workarea);
    if (c.desktop)
      view_->SetRootCardinals("_NET_CURRENT_DESKTOP", {*c.desktop});
    else
      view_->DeleteRootProperty("_NET_CURRENT_DESKTOP");
    EXPECT_EQ(backend_->WorkArea(nullptr), c.expected);
  }
  // The shared server keeps root properties, so both are deleted for the cases that follow.
  view_->DeleteRootProperty("_NET_WORKAREA");
  view_->DeleteRootProperty("_NET_CURRENT_DESKTOP");
}

TEST_F(X11BackendTest, CreateNativeWindowRefusesImpossibleSizes) {
  Recorder events;
  // Zero width, negative height and a width of 40000 must each be refused.
  for (const Size size : {Size{0, 10}, Size{10, -1}, Size{40000, 10}}) {
    SCOPED_TRACE(At({size.width, size.height}));
    EXPECT_EQ(backend_->CreateNativeWindow(size, L"Orvo bad", nullptr, &events), nullptr);
  }
  // A window without an events receiver is refused as well.
  EXPECT_EQ(backend_->CreateNativeWindow({10, 10}, L"Orvo bad", nullptr, nullptr), nullptr);
}

// ---------------------------------------------------------------------------------------
// Cases with a server of their own

// Quadrants red, green, blue and half-transparent white, with a 2x2 yellow mark at the origin
// that shows the frame is not shifted.
std::uint32_t Quadrants(int x, int y, Size size) {
  // A 2x2 yellow mark at the origin takes precedence over the quadrants.
  if (x < 2 && y < 2) return 0xFFFFFF00;
  // The frame is split at half its size: for 120 by 80, x >= 60 is right and y >= 40 is bottom.
  const bool right = x >= size.width / 2, bottom = y >= size.height / 2;
  if (!right && !bottom) return 0xFFFF0000;
  if (right && !bottom) return 0xFF00FF00;
  if (!right && bottom) return 0xFF0000FF;
  return 0x80808080;  // premultiplied: white at half coverage
}

// The parameter is the depth of the server each instance starts.
class X11PresentTest : public ::testing::TestWithParam<int> {};

TEST_P(X11PresentTest, PresentShowsTheFramesPixels) {
  Xvfb server(GetParam());
  ASSERT_FALSE(server.name().empty());
  DisplayVariable variable(server.name());
  auto backend = CreateX11Backend();
  ASSERT_NE(backend, nullptr);
  TestDisplay view;
  Recorder events;
  const Size size{120, 80};
  const Point at{200, 150};
  auto window = backend->CreateNativeWindow(size, L"Orvo present", nullptr, &events);
  ASSERT_NE(window, nullptr);
  window->Move(at);
  window->Show(true);
  ASSERT_TRUE(PumpUntil(*backend, [&] { return events.exposes > 0; }));

  window->Present(PatternSurface(size, [&](int x, int y) { return Quadrants(x, y, size); }), {0, 0, 120, 80});
  const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, grey{128, 128, 128}, yellow{255, 255, 0};
  Screenshot shot;
  // Presenting may show up later: the test retries until a full 1024-wide shot shows red inside
  // the window.
  ASSERT_TRUE(Eventually([&] {
    shot = view.Shoot();
    return shot.width == 1024 && Near(shot.At(at.x + 5, at.y + 5), red);
  }));
  ASSERT_TRUE(shot.SavePng(OutputDir() / "screen.png"));

  struct Probe {
    Point client;
    Rgb expected;
  };
  // The probes sit on both sides of each boundary: (2,2) just past the yellow mark, (59,39)
  // against (60,0), (59,79) against (60,40). Grey 128 is the premultiplied components as they
  // stand.
  for (const Probe& p : {Probe{{0, 0}, yellow}, Probe{{1, 1}, yellow}, Probe{{2, 2}, red}, Probe{{59, 39}, red},
                         Probe{{60, 0}, green}, Probe{{119, 39}, green}, Probe{{0, 40}, blue}, Probe{{59, 79}, blue},
                         Probe{{60, 40}, grey}, Probe{{119, 79}, grey}}) {
    const Rgb seen = shot.At(at.x + p.client.x, at.y + p.client.y);
    EXPECT_TRUE(Near(seen, p.expected)) << "at " << At(p.client) << ": " << Describe(seen) << ", not "
                                        << Describe(p.expected);
  }
  // The pixel up and to the left of the client corner is not yellow, so the frame is not shifted
  // by one.
  EXPECT_FALSE(Near(shot.At(at.x - 1, at.y - 1), yellow)) << "the frame starts at the client's corner";

  // A dirty part is taken from the same place of the frame.
  window->Present(PatternSurface(size, [](int x, int y) { return x >= 90 && y >= 60 ? 0xFFFFFF00u : 0xFF000000u; }),
                  {90, 60, 120, 80});
  ASSERT_TRUE(Eventually([&] {
    shot = view.Shoot();
    return Near(shot.At(at.x + 119, at.y + 79), yellow);
  }));
  ASSERT_TRUE(shot.SavePng(OutputDir() / "after-dirty-part.png"));
  EXPECT_TRUE(Near(shot.At(at.x + 90, at.y + 60), yellow));
  EXPECT_TRUE(Near(shot.At(at.x + 5, at.y + 5), red)) << "outside the dirty part nothing changed";
}

// The instances are named Depth24 and Depth16.
INSTANTIATE_TEST_SUITE_P(Depths, X11PresentTest, ::testing::Values(24, 16),
                         [](const auto& info) { return "Depth" + std::to_string(info.param); });

TEST(X11BackendWithoutServer, NoDisplayGivesNoBackend) {
  // Servers started with -displayfd take the lowest free numbers; these stay free.
  std::string closed;
  // Display numbers 900 to 999 are checked for a free one that has neither a socket nor a lock
  // file, so nothing listens on it.
  for (int number = 900; number < 1000 && closed.empty(); ++number)
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) &&
        !std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock"))
      closed = ":" + std::to_string(number);
  ASSERT_FALSE(closed.empty());
  // The cases are DISPLAY unset, empty, naming a closed display, and malformed; each must yield no
  // backend.
  for (const std::optional<std::string>& value :
       {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{closed},
        std::optional<std::string>{"no display here"}}) {
    SCOPED_TRACE(value.value_or("(unset)"));
    DisplayVariable variable(value);
    EXPECT_EQ(CreateX11Backend(), nullptr);
  }
}

TEST(X11BackendWithoutServer, LostServerClosesTheWindowsAndNothingHangs) {
  Xvfb server;
  ASSERT_FALSE(server.name().empty());
  DisplayVariable variable(server.name());
  auto backend = CreateX11Backend();
  ASSERT_NE(backend, nullptr);
  Recorder events;
  auto window = backend->CreateNativeWindow({100, 60}, L"Orvo lost", nullptr, &events);
  ASSERT_NE(window, nullptr);
  window->Move({10, 10});
  window->Show(true);

  // Once the server is gone, each open window must get exactly one close request.
  server.Kill();
  ASSERT_TRUE(PumpUntil(*backend, [&] { return events.closeRequests > 0; }));
  EXPECT_EQ(events.closeRequests, 1);

  // Everything still answers, and nothing reaches a server.
  window->Present(PatternSurface({100, 60}, [](int, int) { return 0xFF000000u; }), {0, 0, 100, 60});
  window->Move({20, 20});
  window->SetTitle(L"Orvo still lost");
  window->Show(false);
  // The rectangle still follows Move, at 20,20 plus 100 by 60, and the work area falls back to
  // 1024 by 768.
  EXPECT_EQ(window->ScreenRect(), (Rect{20, 20, 120, 80}));
  EXPECT_EQ(backend->WorkArea(window.get()), (Rect{0, 0, 1024, 768}));
  EXPECT_EQ(backend->CreateNativeWindow({10, 10}, L"Orvo late", nullptr, &events), nullptr);
  backend->Wake();
  // The pending Wake must end this ten-minute wait at once, even though the connection is dead.
  backend->WaitAndDispatch(std::chrono::minutes(10));
  backend->WaitAndDispatch(10ms);
  EXPECT_EQ(events.closeRequests, 1) << "told once";
  // The window is released before the backend that created it.
  window.reset();
  backend.reset();
}

}  // namespace
}  // namespace uiengine
