#pragma once
// The seam to a window system. The engine core owns the event loop (posted messages,
// timers, modal runs); a backend only makes native windows, shows frames on them, and
// waits for and delivers native input. Backends: X11 (uiengine/x11/), Win32
// (uiengine/win32/) and headless (uiengine/headless/), which has no display and takes input
// injected by tests.
//
// Threads: everything on the window thread, except Backend::Wake, which any thread may call.
#include <chrono>
#include <memory>
#include <string>

#include "uiengine/geometry.h"

namespace uiengine {

class Surface;

enum class MouseButton { Left, Middle, Right };

// Key codes the engine acts on; printable input arrives as text.
// BackTab is Shift+Tab.
enum class Key { Other, Tab, BackTab, Enter, Escape, Space, Backspace, Delete, Left, Right, Home, End };

// What a native window tells the engine. Coordinates are client pixels (device pixels).
class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  virtual void OnExpose() = 0;  // the frame must be shown again
  virtual void OnMouseMove(Point at) = 0;
  virtual void OnMouseLeave() = 0;
  virtual void OnMouseDown(Point at, MouseButton button) = 0;
  virtual void OnMouseUp(Point at, MouseButton button) = 0;
  virtual void OnKeyDown(Key key) = 0;
  virtual void OnText(std::wstring_view text) = 0;
  virtual void OnCloseRequest() = 0;  // the window manager's close
  // The window system is gone: the window must close, whatever it would ask first.
  virtual void OnDisplayLost() { OnCloseRequest(); }
  // Iconified or unmapped by the window system (false), or shown again (true; an expose
  // follows): nothing need be painted meanwhile.
  virtual void OnVisibleChanged(bool /*visible*/) {}
};

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;  // destroys the native window
  virtual void SetTitle(const std::wstring& title) = 0;
  virtual void Show(bool visible) = 0;
  // Iconifies a shown window; the window system restores it (nothing happens without one).
  virtual void Minimize() = 0;
  // Moves the window's top-left corner, in screen pixels.
  virtual void Move(Point topLeft) = 0;
  virtual Rect ScreenRect() const = 0;
  // A disabled window takes no input (an owner while its modal child runs).
  virtual void SetEnabled(bool enabled) = 0;
  // Shows `frame` (the size of the client area); `dirty` is a hint.
  virtual void Present(const Surface& frame, const Rect& dirty) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Device pixels to a layout unit on this backend's screen: its DPI over 96 (1.0 when the
  // screen says nothing). Native windows, frames and input are in device pixels.
  virtual double Scale() const { return 1.0; }
  // A top-level window of a fixed client size, in device pixels. `owner` may be null; the
  // window reports to `events` until it is destroyed.
  virtual std::unique_ptr<NativeWindow> CreateNativeWindow(Size clientSize, const std::wstring& title,
                                                           NativeWindow* owner, WindowEvents* events) = 0;
  // The work area of the monitor nearest `near` (the whole screen for the headless one).
  virtual Rect WorkArea(const NativeWindow* near) const = 0;
  // Waits until native input arrives, Wake is called or `timeout` passes, and delivers what
  // arrived to the windows' event sinks.
  virtual void WaitAndDispatch(std::chrono::milliseconds timeout) = 0;
  // Any thread: ends a WaitAndDispatch in progress (or the next one) at once.
  virtual void Wake() = 0;
  // Starts a drag of the window by the pointer, for the caption strip (the window manager
  // moves it where there is one).
  virtual void BeginMoveDrag(NativeWindow& window, Point screenAt) = 0;
};

// nullptr when no display can be opened.
std::unique_ptr<Backend> CreateX11Backend();
std::unique_ptr<Backend> CreateWin32Backend();  // Windows only: nullptr when no window class or event can be made
std::unique_ptr<Backend> CreateHeadlessBackend();
// The window system of this build: X11 on Linux, Win32 on Windows.
std::unique_ptr<Backend> CreatePlatformBackend();

}  // namespace uiengine
