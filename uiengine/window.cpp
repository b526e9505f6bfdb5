/*
 * Builds a control tree from an archived layout, shows it in a native window from the thread's
 * backend, and routes backend input, timers and posted messages to controls and to the overridable
 * handlers. Create sets up the layout, scale, frame surface, native window and a paint step on the
 * thread's message loop. After that, Invalidate only sets flags, and PaintIfNeeded renders through
 * RenderTo and Present once per loop turn. A shared Token, whose window pointer the destructor
 * clears, lets posted tasks, timers and owned windows tell whether a window still exists.
 * Notifications and close requests are posted rather than run inside input dispatch, and the
 * thread-local list lets Close reach owned windows first.
 */
#include "uiengine/window.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "uiengine/resources.h"
#include "uiengine/scaled_painter.h"

namespace uiengine {
namespace {

// A null control counts as shown, so callers that may pass null check it first, as Usable does.
bool ShownInTree(const Control* control) {
  for (; control; control = control->GetParent()) {
    if (!control->IsVisible()) return false;
  }
  return true;
}

// A hidden control, or one whose rect misses `at`, hides its whole subtree. Children are tried
// last to first, so a later sibling beats an earlier one. If no child hits, the control itself is
// returned, whether or not it wants the mouse.
Control* TopmostAt(Control& control, Point at) {
  if (!control.IsVisible() || !control.GetPos().Contains(at)) return nullptr;
  if (auto* children = control.Children()) {
    for (auto it = children->rbegin(); it != children->rend(); ++it) {
      if (Control* hit = TopmostAt(**it, at)) return hit;
    }
  }
  return &control;
}

// The windows of this thread, for the owned ones a closing owner closes with it.
thread_local std::vector<Window*> t_windows;

}  // namespace

bool WindowPoster::PostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) const {
  // A default-constructed poster has no token. The task captures the token rather than the window
  // and looks the window up only when it runs.
  if (!token_) return false;
  return poster_.Post([token = token_, message, wParam, lParam] {
    if (Window* window = token->window) window->HandleMessage(message, wParam, lParam);
  });
}

// The token points at this window before any Poster can be taken from it.
Window::Window() : token_(std::make_shared<WindowPoster::Token>()) {
  token_->window = this;
  t_windows.push_back(this);
}

Window::~Window() {
  std::erase(t_windows, this);
  token_->window = nullptr;
  if (loop_) {
    // Timer callbacks check the token themselves, but the paint step captures `this` directly, so
    // it must leave the loop before the object goes.
    for (auto& [key, id] : timers_) loop_->KillTimer(id);
    if (paintStep_) loop_->RemoveBeforeWait(paintStep_);
  }
  if (modal_) {
    // A modal window deleted during its run re-enables its owner here, because ShowModal then
    // returns without its own tidy-up.
    if (Window* owner = LiveOwner()) owner->SetEnabled(true);
  }
  native_.reset();
  // Controls kept alive past the window (by a running handler) must not reach back to it.
  if (root_) root_->AttachWindow(nullptr, nullptr);
}

// Unlike owner_, this becomes nullptr once the owner is destroyed.
Window* Window::LiveOwner() const { return ownerToken_ ? ownerToken_->window : nullptr; }

// Every failure returns before any member changes, so a failed Create leaves the window uncreated
// and callable again.
bool Window::Create(Window* owner, const std::wstring& title) {
  if (native_) {
    lastError_ = "the window is already created";
    return false;
  }
  const std::string name = LayoutName();
  std::string error;
  auto bytes = Resources::Read(name, &error);
  if (!bytes) {
    lastError_ = "layout \"" + name + "\": " + error;
    return false;
  }
  // Element kinds the loader does not know go to the derived window's CreateControl.
  auto doc = LoadLayout(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), &error,
                        [this](std::string_view kind) { return CreateControl(kind); });
  if (!doc) {
    lastError_ = "layout \"" + name + "\": " + error;
    return false;
  }
  MessageLoop& loop = MessageLoop::Current();
  // Never smaller than the layout, which is drawn for 96 DPI at the least.
  const double asked = loop.GetBackend().Scale();
  // For example, 1.5 stays 1.5, 0.75 becomes 1.0, 6.0 becomes kMaxScale (4.0), and NaN or infinity
  // becomes 1.0.
  const double scale = std::isfinite(asked) ? std::clamp(asked, 1.0, kMaxScale) : 1.0;
  const Size device = ToDevice(doc->size, scale);
  auto surface = Resources::GetGraphics().CreateSurface(device);
  if (!surface) {
    lastError_ = "no frame surface could be made";
    return false;
  }
  auto native = loop.GetBackend().CreateNativeWindow(device, title, owner ? owner->Native() : nullptr, this);
  if (!native) {
    lastError_ = "the native window could not be made";
    return false;
  }
  // Members are assigned only once the surface and native window both exist.
  layout_ = std::move(*doc);
  scale_ = scale;
  root_ = layout_.root;
  root_->AttachWindow(this, nullptr);
  loop_ = &loop;
  poster_ = loop.Poster();
  surface_ = std::move(surface);
  native_ = std::move(native);
  owner_ = owner;
  ownerToken_ = owner ? owner->token_ : nullptr;
  // The step runs before each wait of the loop, which batches any number of invalidations into at
  // most one paint per turn.
  paintStep_ = loop.AddBeforeWait([this] { PaintIfNeeded(); });
  Relayout();
  InitWindow();
  // Posted, so Notify sees "windowinit" only after Create has returned.
  PostNotify(Notification{"windowinit", nullptr, {}, 0}, nullptr);
  return true;
}

Control* Window::FindControl(std::string_view name) const {
  Control* found = nullptr;
  if (root_) {
    VisitControls(*root_, [&](Control& control) {
      if (control.GetName() != name) return true;
      found = &control;
      return false;
    });
  }
  return found;
}

// Example: a 1000-wide base at left 0 and a 400-wide window give x = 300. The clamp below then
// keeps the window on the work area.
void Window::CenterWindow() {
  if (!native_) return;
  const Rect work = loop_->GetBackend().WorkArea(native_.get());
  Window* owner = LiveOwner();
  const Rect base = owner && owner->native_ ? owner->native_->ScreenRect() : work;
  const Rect own = native_->ScreenRect();
  int x = base.left + (base.Width() - own.Width()) / 2;
  int y = base.top + (base.Height() - own.Height()) / 2;
  // max is applied after min, so a window wider or taller than the work area is pinned to its left
  // or top edge.
  x = std::max(work.left, std::min(x, work.right - own.Width()));
  y = std::max(work.top, std::min(y, work.bottom - own.Height()));
  native_->Move(Point{x, y});
}

void Window::ShowWindow(bool show) {
  if (!native_) return;
  shown_ = show;
  native_->Show(show);
  // Frames are skipped while hidden, so showing the window repaints all of it.
  if (show) {
    visible_ = true;
    Invalidate();
  }
}

void Window::Minimize() {
  if (native_ && shown_) native_->Minimize();
}

void Window::SetTitle(const std::wstring& title) {
  if (native_) native_->SetTitle(title);
}

int Window::ShowModal() {
  if (!native_) return -1;
  // Local copies, because `this` may be deleted while the loop runs. The predicate reads through
  // the token, so deletion also ends the run.
  auto token = token_;
  MessageLoop* loop = loop_;
  closed_ = false;
  result_ = -1;
  token->result = -1;
  modal_ = true;
  if (Window* owner = LiveOwner()) owner->SetEnabled(false);
  ShowWindow(true);
  loop->RunUntil([&token] { return !token->window || token->window->closed_; });
  if (!token->window) return token->result;  // deleted while it ran; its destructor tidied up
  if (!closed_) Close(-1);                     // the loop was quit
  modal_ = false;
  return result_;
}

void Window::Close(int result) {
  // Set before owned windows close, so the input handlers already ignore this window while they
  // do.
  closed_ = true;
  // A dialog of this window answers nothing once its owner is gone: it closes first, so
  // that its modal run, which runs inside this window's, ends too.
  const std::vector<Window*> windows = t_windows;
  for (Window* window : windows) {
    if (std::find(t_windows.begin(), t_windows.end(), window) == t_windows.end()) continue;
    if (window != this && window->LiveOwner() == this && !window->closed_) window->Close(kCloseResult);
  }
  result_ = result;
  token_->result = result;
  // The owner is enabled before this window hides, so that activation goes back to it.
  if (modal_) {
    if (Window* owner = LiveOwner()) owner->SetEnabled(true);
  }
  ShowWindow(false);
  // Dropping the press means a later mouse-up cannot click.
  if (pressed_) pressed_->SetPushed(false);
  pressed_ = nullptr;
  SetHot(nullptr);
}

void Window::SetEnabled(bool enabled) {
  enabled_ = enabled;
  if (native_) native_->SetEnabled(enabled);
  // A disabled window takes no input, so no control may stay pushed or hot.
  if (!enabled) {
    if (pressed_) pressed_->SetPushed(false);
    pressed_ = nullptr;
    SetHot(nullptr);
  }
}

bool Window::PostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
  return Poster().PostMessage(message, wParam, lParam);
}

WindowPoster Window::Poster() const { return WindowPoster(poster_, token_); }

bool Window::SetTimer(Control* control, int id, int periodMs) {
  if (!loop_ || !control || periodMs <= 0) return false;
  // Killing first makes a repeated (control, id) restart its timer. The callback keeps only the
  // token and a weak control, so it does nothing once either is gone, and the locked pointer keeps
  // the sender alive through Notify.
  KillTimer(control, id);
  std::weak_ptr<Control> weak = control->weak_from_this();
  auto timer = loop_->SetTimer(std::chrono::milliseconds(periodMs), [token = token_, weak, id] {
    Window* window = token->window;
    auto keep = weak.lock();
    if (!window || !keep) return;
    window->DeliverNotify(Notification{"timer", keep.get(), keep->GetName(), id}, keep);
  });
  // The key includes the control, so one id on two controls gives two separate timers.
  timers_[{control, id}] = timer;
  return true;
}

void Window::KillTimer(Control* control, int id) {
  auto it = timers_.find({control, id});
  // An unknown pair is ignored. Any stored timer implies loop_ was set, because SetTimer refuses
  // without it.
  if (it == timers_.end()) return;
  loop_->KillTimer(it->second);
  timers_.erase(it);
}

void Window::SetFocus(Control* control) {
  if (control == focus_) return;
  if (focus_) focus_->SetFocused(false);
  focus_ = control;
  if (focus_) focus_->SetFocused(true);
}

Control* Window::ControlAt(Point at) const { return root_ ? TopmostAt(*root_, at) : nullptr; }

Control* Window::MouseTargetAt(Point at) const {
  Control* control = ControlAt(at);
  while (control && !control->WantsMouse()) control = control->GetParent();
  return control && control->IsEnabled() ? control : nullptr;
}

void Window::Invalidate() {
  dirty_ = true;
  // A dirty flag with no area means the whole window.
  dirtyArea_.reset();
}

void Window::Invalidate(const Rect& area) {
  // Example: {10,10,20,20} joined with {15,5,30,12} gives the bounding box {10,5,30,20}, not two
  // separate rects.
  if (area.Empty() || (dirty_ && !dirtyArea_)) return;  // nothing, or all of it already
  if (!dirty_) {
    dirty_ = true;
    dirtyArea_ = area;
    return;
  }
  dirtyArea_ = Rect{std::min(dirtyArea_->left, area.left), std::min(dirtyArea_->top, area.top),
                    std::max(dirtyArea_->right, area.right), std::max(dirtyArea_->bottom, area.bottom)};
}

void Window::InvalidateLayout() {
  layoutDirty_ = true;
  Invalidate();
}

void Window::Relayout() {
  layoutDirty_ = false;
  if (!root_) return;
  const Rect& pad = root_->Padding();
  // Example: a 400x300 layout with padding 5 on every side gives the root {5,5,395,295}.
  root_->SetPos(Rect{pad.left, pad.top, layout_.size.width - pad.right, layout_.size.height - pad.bottom});
}

void Window::RenderTo(Surface& surface, const std::optional<Rect>& area) {
  if (layoutDirty_) Relayout();
  ScaledPainter painter(surface.GetPainter(), scale_);
  painter.SetLanguage(Resources::Language());
  const Rect all{0, 0, layout_.size.width, layout_.size.height};
  if (area) painter.PushClip(*area);
  // Order matters: white, background, controls, focus ring, then the border last, over everything
  // else.
  painter.FillRect(all, Color{0xFF, 0xFF, 0xFF, 0xFF});  // frames are opaque
  if (!layout_.bkColor.Transparent()) painter.FillRect(all, layout_.bkColor);
  if (root_) root_->Paint(painter);
  PaintFocusRing(painter);
  if (layout_.borderSize > 0 && !layout_.borderColor.Transparent()) {
    painter.StrokeRect(all, layout_.borderColor, layout_.borderSize);
  }
  if (area) painter.PopClip();
}

void Window::PaintFocusRing(Painter& painter) const {
  // The ring is drawn only for a focused Button that is shown, and only while cues are on.
  if (!focus_ || !focusCues_ || !ShownInTree(focus_) || !dynamic_cast<const Button*>(focus_)) return;
  const Rect& pos = focus_->GetPos();
  if (pos.Empty()) return;
  const auto around = [&pos](int by) { return Rect{pos.left - by, pos.top - by, pos.right + by, pos.bottom + by}; };
  painter.StrokeRect(around(kFocusRingMargin), Color{0xFF, 0xFF, 0xFF, 0xFF}, 1);
  painter.StrokeRect(around(kFocusRingMargin - 1), Color{0xFF, 0x1A, 0x1A, 0x1A}, 1);
}

bool Window::SavePng(const std::filesystem::path& file) {
  if (!root_) return false;
  // A separate surface leaves the on-screen frame and the dirty state untouched.
  auto surface = Resources::GetGraphics().CreateSurface(DeviceSize());
  if (!surface) return false;
  RenderTo(*surface);
  return surface->SavePng(file);
}

const FontSpec& Window::Font(int id) const {
  static const FontSpec fallback;
  auto it = layout_.fonts.find(id);
  // The requested font, else the layout's default font, else a static empty FontSpec.
  if (it == layout_.fonts.end()) it = layout_.fonts.find(layout_.defaultFont);
  return it == layout_.fonts.end() ? fallback : it->second;
}

void Window::PaintIfNeeded() {
  // Nothing is painted for a window nobody can see; it is painted whole when shown again.
  if (!dirty_ || !native_ || !shown_ || !visible_) return;
  // A pending relayout forces a whole paint, since controls may have moved.
  const std::optional<Rect> area = layoutDirty_ ? std::nullopt : dirtyArea_;
  // Flags are cleared before rendering, so anything invalidated during the paint is painted on the
  // next turn.
  dirty_ = false;
  dirtyArea_.reset();
  const Size device = DeviceSize();
  if (!area) {
    RenderTo(*surface_);
    native_->Present(*surface_, Rect{0, 0, device.width, device.height});
    return;
  }
  // One unit more on each side: the area's edges land on whole device pixels either way.
  const Rect grown{area->left - 1, area->top - 1, area->right + 1, area->bottom + 1};
  RenderTo(*surface_, grown);
  native_->Present(*surface_, ToDevice(grown, scale_));
}

void Window::OnVisibleChanged(bool visible) {
  visible_ = visible;
  if (visible) Invalidate();
}

void Window::SetHot(Control* control) {
  if (control == hot_) return;
  if (hot_) hot_->SetHot(false);
  hot_ = control;
  if (hot_) hot_->SetHot(true);
}

void Window::MoveFocus(bool backwards) {
  std::vector<Control*> order;
  if (root_) {
    VisitControls(*root_, [&](Control& control) {
      if (control.IsFocusable() && control.IsEnabled() && ShownInTree(&control)) order.push_back(&control);
      return true;
    });
  }
  if (order.empty()) return;
  if (backwards) std::reverse(order.begin(), order.end());
  auto it = std::find(order.begin(), order.end(), focus_);
  // Example: with order A, B, C and focus on C, focus wraps to A. Going backwards from A, the
  // reversed order is C, B, A; A is last, so focus goes to C. An unfocused window starts at the
  // front.
  SetFocus(it == order.end() || std::next(it) == order.end() ? order.front() : *std::next(it));
}

bool Window::Usable(const Control* control) const {
  return control && control->IsEnabled() && ShownInTree(control);
}

void Window::SetFocusCues(bool shown) {
  if (focusCues_ == shown) return;
  focusCues_ = shown;
  if (focus_) Invalidate();
}

void Window::Click(Control* control) {
  control = control->ClickTarget();
  if (!Usable(control) || !control->Activate()) return;
  // Activate may refuse, and then nothing is posted. The shared pointer keeps the sender alive
  // until the handler returns.
  PostNotify(Notification{"click", control, control->GetName(), 0}, control->shared_from_this());
}

void Window::PostNotify(Notification notification, std::shared_ptr<Control> keep) {
  poster_.Post([token = token_, notification = std::move(notification), keep = std::move(keep)] {
    if (Window* window = token->window) window->DeliverNotify(notification, keep);
  });
}

// The unused `keep` still holds the sender alive for the length of Notify.
void Window::DeliverNotify(const Notification& notification, const std::shared_ptr<Control>&) { Notify(notification); }

void Window::OnExpose() {
  visible_ = true;
  Invalidate();
}

void Window::OnMouseMove(Point device) {
  if (!enabled_ || closed_) return;
  // Relaying out before the hit test makes it match the positions the next paint shows.
  if (layoutDirty_) Relayout();
  Control* target = MouseTargetAt(ToLayout(device, scale_));
  if (pressed_) {
    // While pressed, only the pressed control reacts, and looks pushed only under the pointer.
    pressed_->SetPushed(target == pressed_);
    SetHot(target == pressed_ ? pressed_ : nullptr);
  } else {
    SetHot(target);
  }
}

void Window::OnMouseLeave() {
  SetHot(nullptr);
  if (pressed_) pressed_->SetPushed(false);
}

void Window::OnMouseDown(Point device, MouseButton button) {
  if (!enabled_ || closed_ || button != MouseButton::Left) return;
  if (layoutDirty_) Relayout();
  SetFocusCues(false);
  const Point at = ToLayout(device, scale_);
  Control* target = MouseTargetAt(at);
  if (target) {
    pressed_ = target;
    target->SetPushed(true);
    SetHot(target);
    // Focus goes to the control the click would reach, and only if that control can take it.
    if (Control* stands = target->ClickTarget(); Usable(stands) && stands->IsFocusable()) SetFocus(stands);
    return;
  }
  if (layout_.caption) {
    const Rect& c = *layout_.caption;
    // The caption's right is an inset from the window's right edge. For example, a width of 400
    // and a caption of {0,0,40,30} give the strip {0,0,360,30}.
    const Rect strip{c.left, c.top, layout_.size.width - c.right, c.bottom};
    if (strip.Contains(at)) {
      const Rect screen = native_->ScreenRect();
      // The device point is added to the client's screen corner to give the screen position.
      loop_->GetBackend().BeginMoveDrag(*native_, Point{screen.left + device.x, screen.top + device.y});
    }
  }
}

void Window::OnMouseUp(Point device, MouseButton button) {
  if (!enabled_ || closed_ || button != MouseButton::Left || !pressed_) return;
  if (layoutDirty_) Relayout();
  Control* pressed = pressed_;
  // The press ends whatever happens. Click follows only when the pointer is released over the
  // control that was pressed.
  pressed_ = nullptr;
  pressed->SetPushed(false);
  Control* target = MouseTargetAt(ToLayout(device, scale_));
  SetHot(target);
  if (target == pressed) Click(pressed);
}

void Window::OnKeyDown(Key key) {
  if (!enabled_ || closed_) return;
  SetFocusCues(true);
  // Checks run in order: Tab keys, Enter for the default button, Escape for the cancel button,
  // Enter or Space on a focused button, and only then the control's own OnKey.
  if (key == Key::Tab || key == Key::BackTab) return MoveFocus(key == Key::BackTab);
  const bool onButton = Usable(focus_) && dynamic_cast<Button*>(focus_);
  if (key == Key::Enter && !onButton && Usable(defaultButton_)) return Click(defaultButton_);
  if (key == Key::Escape && Usable(cancelButton_)) return Click(cancelButton_);
  if (!Usable(focus_)) return;
  if ((key == Key::Enter || key == Key::Space) && onButton) return Click(focus_);
  focus_->OnKey(key);
}

void Window::OnText(std::wstring_view text) {
  if (!enabled_ || closed_ || !focus_ || !focus_->IsEnabled() || !ShownInTree(focus_)) return;
  focus_->OnText(text);
}

void Window::OnCloseRequest() {
  if (!enabled_ || closed_) return;
  // The state is checked again when the task runs, since the window may have been disabled or
  // closed in between.
  poster_.Post([token = token_] {
    Window* window = token->window;
    if (window && window->enabled_ && !window->closed_) window->OnWindowManagerClose();
  });
}

// Also while disabled: an owner under a modal child closes too, as nothing can answer it.
void Window::OnDisplayLost() {
  if (closed_) return;
  poster_.Post([token = token_] {
    // It closes as if the window manager had asked, with kCloseResult.
    if (Window* window = token->window) window->Close(kCloseResult);
  });
}

}  // namespace uiengine
