// The Win32 backend: skinned pop-up windows of a fixed client size, each frame kept and
// copied to the screen in WM_PAINT, and one wait on the thread's message queue and a wake
// event. Sizes are device pixels; the process is system-DPI-aware (its manifest says so, and
// Resources::SetProcessDpiAware), and the backend's scale is the system DPI over 96.
//
// Threads: a backend and its windows belong to the thread that made them (Windows ties a
// window's messages to it); Wake only sets an event, so any thread may call it.
#include "platform/win32/windows_api.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "uiengine/backend.h"
#include "uiengine/painter.h"
#include "uiengine/resources.h"

namespace uiengine {
namespace {

static_assert(sizeof(wchar_t) == 2, "text is UTF-16 in std::wstring on this platform");

constexpr wchar_t kClassName[] = L"OrvoSkinnedWindow";
// A pop-up with a caption and a window menu, as the system knows a program's main window
// (its taskbar button, Alt+Space, Alt+F4), shown visible (WS_VISIBLE) by Show. The window has
// no non-client area (WM_NCCALCSIZE): the skin draws the only caption there is.
constexpr DWORD kStyle = WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kExStyle = WS_EX_WINDOWEDGE;
// Messages dispatched per wait at most, so that a flood of input cannot hold the loop.
constexpr int kMessagesPerWait = 256;

void Log(const char* line) { std::fprintf(stderr, "uiengine/win32: %s (error %lu)\n", line, ::GetLastError()); }

struct HandleCloser {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using HandlePtr = std::unique_ptr<void, HandleCloser>;

std::optional<Key> KeyOf(WPARAM virtualKey) {
  switch (virtualKey) {
    case VK_TAB: return Key::Tab;
    case VK_RETURN: return Key::Enter;
    case VK_ESCAPE: return Key::Escape;
    case VK_SPACE: return Key::Space;
    case VK_BACK: return Key::Backspace;
    case VK_DELETE: return Key::Delete;
    case VK_LEFT: return Key::Left;
    case VK_RIGHT: return Key::Right;
    case VK_HOME: return Key::Home;
    case VK_END: return Key::End;
    default: return std::nullopt;
  }
}

// What a key press types: printable characters only; Enter, Tab and the like are keys.
bool Printable(wchar_t c) { return c >= 0x20 && !(c >= 0x7F && c < 0xA0); }

Point ClientPoint(LPARAM lParam) {
  // Signed: with the capture held, the pointer may be left of or above the window.
  return Point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The window class of every skinned window, registered once per process and never removed.
bool RegisterWindowClass() {
  static const bool registered = [] {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &WindowProc;
    windowClass.hInstance = instance;
    // The program's icon is its resource ICON 1; without one, the system's.
    windowClass.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
    if (!windowClass.hIcon) windowClass.hIcon = ::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    windowClass.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.lpszClassName = kClassName;
    // No background brush: every frame paints every pixel.
    return ::RegisterClassExW(&windowClass) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

class Win32Window final : public NativeWindow {
 public:
  Win32Window(Size size, WindowEvents* events) : size_(size), events_(events) {}
  ~Win32Window() override {
    if (!hwnd_) return;  // destroyed with its owner already
    // Messages sent while the window goes must not reach this half-destroyed object.
    ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    ::DestroyWindow(hwnd_);
  }
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Makes the native window; false when Windows refuses. The client area is the whole window.
  bool Create(const std::wstring& title, HWND owner) {
    // WindowProc keeps the handle on WM_NCCREATE, before any other message.
    return ::CreateWindowExW(kExStyle, kClassName, title.c_str(), kStyle, 0, 0, size_.width, size_.height, owner,
                             nullptr, ::GetModuleHandleW(nullptr), this) != nullptr;
  }

  HWND hwnd() const { return hwnd_; }

  void SetTitle(const std::wstring& title) override {
    if (hwnd_) ::SetWindowTextW(hwnd_, title.c_str());
  }

  void Show(bool visible) override {
    if (!hwnd_) return;
    if (!visible) {
      ::ShowWindow(hwnd_, SW_HIDE);
      return;
    }
    ::ShowWindow(hwnd_, SW_SHOW);
    ::SetForegroundWindow(hwnd_);
  }

  void Minimize() override {
    // The copy of the last frame repaints the window when it is restored.
    if (hwnd_) ::ShowWindow(hwnd_, SW_MINIMIZE);
  }

  void Move(Point topLeft) override {
    if (hwnd_)
      ::SetWindowPos(hwnd_, nullptr, topLeft.x, topLeft.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  Rect ScreenRect() const override {
    RECT r{};
    if (!hwnd_ || !::GetWindowRect(hwnd_, &r)) return Rect{0, 0, size_.width, size_.height};
    return Rect{r.left, r.top, r.right, r.bottom};
  }

  void SetEnabled(bool enabled) override {
    if (hwnd_) ::EnableWindow(hwnd_, enabled ? TRUE : FALSE);
  }

  void Present(const Surface& frame, const Rect& dirty) override {
    const Size frameSize = frame.GetSize();
    const std::uint8_t* pixels = frame.Pixels();
    const int stride = frame.Stride();
    if (!pixels || frameSize.width <= 0 || frameSize.height <= 0 || stride < frameSize.width * 4) {
      std::fprintf(stderr, "uiengine/win32: a frame without pixels, or with rows shorter than its width, is not shown\n");
      return;
    }
    const Rect area{std::max(dirty.left, 0), std::max(dirty.top, 0),
                    std::min({dirty.right, frameSize.width, size_.width}),
                    std::min({dirty.bottom, frameSize.height, size_.height})};
    if (area.Empty()) return;
    // WM_PAINT shows the window from this copy, also when the engine's frame is gone.
    if (frame_.empty()) frame_.assign(static_cast<std::size_t>(size_.width) * static_cast<std::size_t>(size_.height) * 4, 0);
    for (int y = area.top; y < area.bottom; ++y) {
      std::memcpy(frame_.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(size_.width) +
                                   static_cast<std::size_t>(area.left)) * 4,
                  pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) +
                      static_cast<std::size_t>(area.left) * 4,
                  static_cast<std::size_t>(area.Width()) * 4);
    }
    if (!hwnd_) return;
    const RECT r{area.left, area.top, area.right, area.bottom};
    ::InvalidateRect(hwnd_, &r, FALSE);
    ::UpdateWindow(hwnd_);
  }

  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void Destroyed() { hwnd_ = nullptr; }
  void Attach(HWND hwnd) { hwnd_ = hwnd; }

 private:
  void Paint();
  void ButtonDown(Point at, MouseButton button);
  void ButtonUp(Point at, MouseButton button, WPARAM buttonsHeld);
  void Character(wchar_t c);

  HWND hwnd_ = nullptr;
  Size size_;
  WindowEvents* events_;
  std::vector<std::uint8_t> frame_;  // the last frame presented: premultiplied B,G,R,A rows
  bool trackingLeave_ = false;
  wchar_t highSurrogate_ = 0;  // the first half of a character typed as two WM_CHARs
};

void Win32Window::Paint() {
  PAINTSTRUCT paint{};
  const HDC dc = ::BeginPaint(hwnd_, &paint);
  if (!dc) return;
  if (frame_.empty()) {
    // Nothing presented yet: black until the engine paints.
    ::FillRect(dc, &paint.rcPaint, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
    ::EndPaint(hwnd_, &paint);
    events_->OnExpose();
    return;
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = size_.width;
  info.bmiHeader.biHeight = -size_.height;  // rows top to bottom
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  // The whole frame; the paint DC clips it to what needs painting. The alpha byte is
  // ignored, and premultiplied colours of an opaque frame are its colours.
  ::SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(size_.width), static_cast<DWORD>(size_.height), 0, 0, 0,
                      static_cast<UINT>(size_.height), frame_.data(), &info, DIB_RGB_COLORS);
  ::EndPaint(hwnd_, &paint);
}

void Win32Window::ButtonDown(Point at, MouseButton button) {
  // Keeps the pointer's moves and the release coming when it leaves the window.
  ::SetCapture(hwnd_);
  events_->OnMouseDown(at, button);
}

void Win32Window::ButtonUp(Point at, MouseButton button, WPARAM buttonsHeld) {
  if ((buttonsHeld & (MK_LBUTTON | MK_MBUTTON | MK_RBUTTON)) == 0 && ::GetCapture() == hwnd_) ::ReleaseCapture();
  events_->OnMouseUp(at, button);
}

void Win32Window::Character(wchar_t c) {
  if (c >= 0xD800 && c <= 0xDBFF) {
    highSurrogate_ = c;
    return;
  }
  const wchar_t high = std::exchange(highSurrogate_, 0);
  if (c >= 0xDC00 && c <= 0xDFFF) {
    if (!high) return;  // half a character
    const wchar_t pair[] = {high, c};
    events_->OnText(std::wstring_view(pair, 2));
    return;
  }
  if (Printable(c)) events_->OnText(std::wstring_view(&c, 1));
}

LRESULT Win32Window::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // No frame and no system caption: the client rectangle is the window's (wParam FALSE
    // asks for nothing to be kept, and takes the same answer).
    case WM_NCCALCSIZE: return 0;
    // Nothing of the system's to paint; -1 keeps DefWindowProc from drawing a caption when
    // the window turns active or inactive, while it still tracks which it is.
    case WM_NCPAINT: return 0;
    case WM_NCACTIVATE: return ::DefWindowProcW(hwnd_, message, wParam, -1);
    // The system would place its caption, menu and buttons in the top strip, from the style:
    // every point of the window is the skin's, which drags by its own caption.
    case WM_NCHITTEST: {
      RECT window{};
      const POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      if (::GetWindowRect(hwnd_, &window) && ::PtInRect(&window, at)) return HTCLIENT;
      return ::DefWindowProcW(hwnd_, message, wParam, lParam);
    }
    case WM_PAINT: Paint(); return 0;
    case WM_ERASEBKGND: return 1;  // the frame covers everything
    case WM_SIZE:
      // Minimised, nothing need be painted; restored, WM_PAINT shows the kept frame.
      if (wParam == SIZE_MINIMIZED) events_->OnVisibleChanged(false);
      if (wParam == SIZE_RESTORED || wParam == SIZE_MAXIMIZED) events_->OnVisibleChanged(true);
      return ::DefWindowProcW(hwnd_, message, wParam, lParam);
    case WM_CLOSE:
      // Never DefWindowProc's DestroyWindow: the engine decides, and the object owns the window.
      if (::IsWindowEnabled(hwnd_)) events_->OnCloseRequest();
      return 0;
    case WM_MOUSEMOVE:
      if (!trackingLeave_) {
        TRACKMOUSEEVENT track{};
        track.cbSize = sizeof track;
        track.dwFlags = TME_LEAVE;
        track.hwndTrack = hwnd_;
        trackingLeave_ = ::TrackMouseEvent(&track) != FALSE;
      }
      events_->OnMouseMove(ClientPoint(lParam));
      return 0;
    case WM_MOUSELEAVE:
      trackingLeave_ = false;
      events_->OnMouseLeave();
      return 0;
    case WM_LBUTTONDOWN: ButtonDown(ClientPoint(lParam), MouseButton::Left); return 0;
    case WM_MBUTTONDOWN: ButtonDown(ClientPoint(lParam), MouseButton::Middle); return 0;
    case WM_RBUTTONDOWN: ButtonDown(ClientPoint(lParam), MouseButton::Right); return 0;
    case WM_LBUTTONUP: ButtonUp(ClientPoint(lParam), MouseButton::Left, wParam); return 0;
    case WM_MBUTTONUP: ButtonUp(ClientPoint(lParam), MouseButton::Middle, wParam); return 0;
    case WM_RBUTTONUP: ButtonUp(ClientPoint(lParam), MouseButton::Right, wParam); return 0;
    case WM_KEYDOWN:
      if (std::optional<Key> key = KeyOf(wParam)) {
        if (*key == Key::Tab && ::GetKeyState(VK_SHIFT) < 0) key = Key::BackTab;
        events_->OnKeyDown(*key);
      }
      return 0;
    case WM_CHAR: Character(static_cast<wchar_t>(wParam)); return 0;
    default: return ::DefWindowProcW(hwnd_, message, wParam, lParam);
  }
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* window = static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    window->Attach(hwnd);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
  }
  auto* window = reinterpret_cast<Win32Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!window) return ::DefWindowProcW(hwnd, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    // Also when an owner's destruction takes this window with it: the object then only forgets.
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    window->Destroyed();
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
  }
  return window->Handle(message, wParam, lParam);
}

// The system DPI over 96. The process is DPI-aware by then, so the screen's DC tells the
// real DPI rather than the 96 that Windows shows programs it scales itself.
double SystemScale() {
  const HDC screen = ::GetDC(nullptr);
  if (!screen) return 1.0;
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
  ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

class Win32Backend final : public Backend {
 public:
  explicit Win32Backend(HandlePtr wake) : wake_(std::move(wake)), scale_(SystemScale()) {}

  // A system-DPI-aware process keeps the DPI it started with, on every monitor.
  double Scale() const override { return scale_; }

  std::unique_ptr<NativeWindow> CreateNativeWindow(Size clientSize, const std::wstring& title, NativeWindow* owner,
                                                   WindowEvents* events) override {
    if (!events || clientSize.width <= 0 || clientSize.height <= 0 || clientSize.width > 32767 ||
        clientSize.height > 32767) {
      std::fprintf(stderr, "uiengine/win32: a window needs an event sink and a size of 1..32767 pixels each way\n");
      return nullptr;
    }
    const auto* ownerWindow = dynamic_cast<const Win32Window*>(owner);
    auto window = std::make_unique<Win32Window>(clientSize, events);
    if (!window->Create(title, ownerWindow ? ownerWindow->hwnd() : nullptr)) {
      Log("Windows made no window");
      return nullptr;
    }
    return window;
  }

  Rect WorkArea(const NativeWindow* nearTo) const override {
    const auto* window = dynamic_cast<const Win32Window*>(nearTo);
    const HMONITOR monitor = window && window->hwnd() ? ::MonitorFromWindow(window->hwnd(), MONITOR_DEFAULTTONEAREST)
                                                      : ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    RECT work{};
    if (monitor && ::GetMonitorInfoW(monitor, &info)) {
      work = info.rcWork;
    } else if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
      work = RECT{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    }
    return Rect{work.left, work.top, work.right, work.bottom};
  }

  void WaitAndDispatch(std::chrono::milliseconds timeout) override {
    const auto ms = static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1));
    HANDLE wake = wake_.get();
    // MWMO_INPUTAVAILABLE: messages already in the queue, seen or not, end the wait too.
    ::MsgWaitForMultipleObjectsEx(1, &wake, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG msg{};
    for (int n = 0; n < kMessagesPerWait && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++n) {
      // Nothing here asks the loop to end by WM_QUIT; one that arrives ends nothing either.
      if (msg.message == WM_QUIT) continue;
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }

  void Wake() override { ::SetEvent(wake_.get()); }

  // The system's move loop runs inside this call until the button is released; the
  // thread's timers and posted tasks wait for it, as in any Windows program.
  void BeginMoveDrag(NativeWindow& native, Point screenAt) override {
    auto* window = dynamic_cast<Win32Window*>(&native);
    if (!window || !window->hwnd()) return;
    const int primary = ::GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
    if (!(::GetAsyncKeyState(primary) & 0x8000)) return;  // already released: nothing to drag
    ::ReleaseCapture();
    ::SendMessageW(window->hwnd(), WM_NCLBUTTONDOWN, HTCAPTION,
                   MAKELPARAM(static_cast<WORD>(static_cast<short>(screenAt.x)),
                              static_cast<WORD>(static_cast<short>(screenAt.y))));
  }

 private:
  HandlePtr wake_;  // auto-reset
  double scale_;
};

}  // namespace

std::unique_ptr<Backend> CreateWin32Backend() {
  if (!RegisterWindowClass()) {
    Log("the window class could not be registered");
    return nullptr;
  }
  HandlePtr wake(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!wake) {
    Log("no event for waking the event loop");
    return nullptr;
  }
  return std::make_unique<Win32Backend>(std::move(wake));
}

std::unique_ptr<Backend> CreatePlatformBackend() { return CreateWin32Backend(); }

void Resources::SetProcessDpiAware() { ::SetProcessDPIAware(); }

}  // namespace uiengine
