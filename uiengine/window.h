#pragma once
// A skinned window: a control tree built from a layout in the resource archive, shown in a
// native window of the thread's backend, repainted whole after anything changed (at most once
// per loop turn), and driven by the mouse and keyboard.
//
// Controls, layouts and the handlers work in layout units. The window is shown at its
// backend's scale (the screen's DPI over 96), fixed when it is created: the native window,
// its frames and its input are in device pixels, ToDevice(layout, Scale()).
//
// Derived windows override the handlers. Notify and HandleMessage are called from the
// thread's message loop, never from inside the backend's input dispatch, so a handler may
// close or delete any window, this one included; the sender control stays alive until the
// handler returns.
//
// Threads: a window belongs to the thread that created it. PostMessage and the Poster may be
// used from any thread.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "uiengine/backend.h"
#include "uiengine/control.h"
#include "uiengine/layout_loader.h"
#include "uiengine/message_loop.h"
#include "uiengine/painter.h"

namespace uiengine {

struct Notification {
  std::string type;  // "click", "timer", "windowinit"
  Control* sender = nullptr;
  std::string senderName;
  int timerId = 0;
};

class Window;

// Posts messages to a window from any thread, also after the window is gone (they are then
// dropped).
class WindowPoster {
 public:
  WindowPoster() = default;
  // False when the window's loop has ended; a message that arrives after the window was
  // destroyed is dropped.
  bool PostMessage(unsigned message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0) const;

 private:
  friend class Window;
  // Read and written on the window thread only; posting threads just copy the pointer.
  struct Token {
    Window* window = nullptr;
    int result = -1;  // the Close result, kept for a modal run whose window is deleted
  };
  WindowPoster(TaskPoster poster, std::shared_ptr<Token> token) : poster_(std::move(poster)), token_(std::move(token)) {}
  TaskPoster poster_;
  std::shared_ptr<Token> token_;
};

class Window : private WindowEvents {
 public:
  // The result of a window closed by the window manager.
  static constexpr int kCloseResult = 0;

  Window();
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The layout's entry name in the archive ("layouts/main.xml").
  virtual std::string LayoutName() const { return {}; }
  // Called by Create after the layout is built and laid out, before Create returns.
  virtual void InitWindow() {}
  virtual void Notify(const Notification&) {}
  // Posted messages; true when handled.
  virtual bool HandleMessage(unsigned /*message*/, std::uintptr_t /*wParam*/, std::intptr_t /*lParam*/) { return false; }
  // The window manager asks the window to close (its close button, Alt+F4, WM_CLOSE); called
  // from the loop while the window is enabled. By default Close(kCloseResult).
  virtual void OnWindowManagerClose() { Close(kCloseResult); }
  // Control elements the engine does not know; nullptr refuses the element.
  virtual std::shared_ptr<Control> CreateControl(std::string_view /*kind*/) { return nullptr; }

  // Builds the layout and makes the native window (hidden), runs InitWindow, and queues the
  // "windowinit" notification. False, with LastError set and no native window, when the
  // layout is missing or broken or the window was already created.
  bool Create(Window* owner, const std::wstring& title);
  const std::string& LastError() const { return lastError_; }
  bool IsCreated() const { return native_ != nullptr; }

  // The first control of that name in document order.
  Control* FindControl(std::string_view name) const;
  template <class T>
  T* FindControl(std::string_view name) const {
    return dynamic_cast<T*>(FindControl(name));
  }
  Control* Root() const { return root_.get(); }

  // Centred on the owner, or on the work area of the nearest monitor without one; kept
  // within the work area.
  void CenterWindow();
  void ShowWindow(bool show = true);
  bool IsShown() const { return shown_; }
  // Iconifies the shown window; it stays shown for the engine and repaints when restored.
  void Minimize();
  void SetTitle(const std::wstring& title);
  // Runs the thread's loop until Close; the owner takes no input meanwhile. The Close result,
  // or -1 when the window was never created or the loop was quit.
  int ShowModal();
  // Hides the window and ends its modal run with `result`; the windows it owns close first,
  // with kCloseResult. The native window lives until the object is destroyed.
  void Close(int result = kCloseResult);
  bool IsClosed() const { return closed_; }
  int Result() const { return result_; }
  // Input to this window (and its controls) is taken only while enabled.
  void SetEnabled(bool enabled);
  bool IsEnabled() const { return enabled_; }

  // Any thread: HandleMessage runs on the window thread.
  bool PostMessage(unsigned message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);
  WindowPoster Poster() const;

  // Periodic "timer" notifications for `control` with `id`, until KillTimer or the window
  // goes. Setting the same (control, id) again restarts it.
  bool SetTimer(Control* control, int id, int periodMs);
  void KillTimer(Control* control, int id);

  void SetFocus(Control* control);
  Control* GetFocus() const { return focus_; }
  // Enter clicks the default button unless the focus is on a button; Escape clicks the
  // cancel button. Each only while shown and enabled; nullptr for none.
  void SetDefaultButton(Control* button) { defaultButton_ = button; }
  void SetCancelButton(Control* button) { cancelButton_ = button; }
  // Whether the focused control marks itself: after keyboard input, until the next press
  // of the pointer, as on Windows.
  bool ShowsFocusCues() const { return focusCues_; }
  // The topmost visible control under `at` (layout units), or nullptr.
  Control* ControlAt(Point at) const;

  // Repaint on the next loop turn: all of the window (relayout first), or only `area`, in
  // layout units.
  void Invalidate();
  void Invalidate(const Rect& area);
  void InvalidateLayout();
  // How far the focus ring lies outside the focused control, in layout units: what a
  // control invalidates around itself.
  static constexpr int kFocusRingMargin = 3;
  void Relayout();
  // Paints the whole window at its scale into `surface` (of DeviceSize()), or only what lies
  // in `area` (layout units).
  void RenderTo(Surface& surface, const std::optional<Rect>& area = std::nullopt);
  // The current frame as PNG.
  bool SavePng(const std::filesystem::path& file);

  // The layout's size, in layout units.
  Size ClientSize() const { return layout_.size; }
  // Device pixels to a layout unit, within [1, kMaxScale]; 1 before Create.
  double Scale() const { return scale_; }
  // The native window's client size: ClientSize() at Scale().
  Size DeviceSize() const { return ToDevice(layout_.size, scale_); }
  static constexpr double kMaxScale = 4.0;
  const std::optional<Rect>& Caption() const { return layout_.caption; }
  const FontSpec& Font(int id) const;
  Window* Owner() const { return owner_; }
  NativeWindow* Native() const { return native_.get(); }

 private:
  // WindowEvents, called by the backend.
  void OnExpose() override;
  void OnMouseMove(Point device) override;
  void OnMouseLeave() override;
  void OnMouseDown(Point device, MouseButton button) override;
  void OnMouseUp(Point device, MouseButton button) override;
  void OnKeyDown(Key key) override;
  void OnText(std::wstring_view text) override;
  void OnCloseRequest() override;
  void OnDisplayLost() override;
  void OnVisibleChanged(bool visible) override;

  Control* MouseTargetAt(Point at) const;
  void SetHot(Control* control);
  void MoveFocus(bool backwards);
  bool Usable(const Control* control) const;
  void SetFocusCues(bool shown);
  void Click(Control* control);
  // Runs `notification` from the loop, outside any input dispatch.
  void PostNotify(Notification notification, std::shared_ptr<Control> keep);
  void DeliverNotify(const Notification& notification, const std::shared_ptr<Control>& keep);
  void PaintIfNeeded();
  // Two lines around the focused button, one light and one dark, so that one of them stands
  // out from whatever the skin has around it; outside the control, never over its text.
  void PaintFocusRing(Painter& painter) const;
  Window* LiveOwner() const;

  std::string lastError_;
  LayoutDocument layout_;
  std::shared_ptr<Control> root_;
  Window* owner_ = nullptr;
  std::shared_ptr<WindowPoster::Token> ownerToken_;
  MessageLoop* loop_ = nullptr;
  TaskPoster poster_;
  std::shared_ptr<WindowPoster::Token> token_;
  MessageLoop::StepId paintStep_ = 0;
  // The surface outlives the native window, which may still refer to the last frame.
  std::unique_ptr<Surface> surface_;
  std::unique_ptr<NativeWindow> native_;
  std::map<std::pair<Control*, int>, MessageLoop::TimerId> timers_;
  Control* hot_ = nullptr;
  Control* pressed_ = nullptr;
  Control* focus_ = nullptr;
  Control* defaultButton_ = nullptr;
  Control* cancelButton_ = nullptr;
  bool focusCues_ = true;
  bool dirty_ = true;
  std::optional<Rect> dirtyArea_;  // what to repaint when not all of it (layout units)
  bool visible_ = true;            // not iconified or unmapped by the window system
  bool layoutDirty_ = true;
  bool shown_ = false;
  bool enabled_ = true;
  bool closed_ = false;
  bool modal_ = false;
  int result_ = -1;
  double scale_ = 1.0;
};

}  // namespace uiengine
