// The X11 backend: one Xlib connection per backend; frames go to the windows by XPutImage,
// input is read and delivered by WaitAndDispatch.
//
// Threads: everything runs on the window thread except Wake, which only writes an eventfd
// that WaitAndDispatch polls beside the X connection, so Xlib needs no XInitThreads.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/utf8.h"
#include "uiengine/backend.h"
#include "uiengine/painter.h"
#include "uiengine/resources.h"

namespace uiengine {
namespace {

static_assert(sizeof(wchar_t) == 4, "text is UTF-32 in std::wstring on this platform");

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

void Log(const std::string& line) { std::fprintf(stderr, "uiengine/x11: %s\n", line.c_str()); }

// ---------------------------------------------------------------------------------------
// Text

// What a key press types: printable characters only; Enter, Tab and the like are keys.
std::wstring Printable(std::wstring text) {
  std::erase_if(text, [](wchar_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); });
  return text;
}

std::optional<Key> KeyOf(KeySym sym) {
  switch (sym) {
    case XK_Tab:
    case XK_KP_Tab: return Key::Tab;
    case XK_ISO_Left_Tab: return Key::BackTab;
    case XK_Return:
    case XK_KP_Enter: return Key::Enter;
    case XK_Escape: return Key::Escape;
    case XK_space:
    case XK_KP_Space: return Key::Space;
    case XK_BackSpace: return Key::Backspace;
    case XK_Delete:
    case XK_KP_Delete: return Key::Delete;
    case XK_Left:
    case XK_KP_Left: return Key::Left;
    case XK_Right:
    case XK_KP_Right: return Key::Right;
    case XK_Home:
    case XK_KP_Home: return Key::Home;
    case XK_End:
    case XK_KP_End: return Key::End;
    default: return std::nullopt;
  }
}

// ---------------------------------------------------------------------------------------
// Owners

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreeDeleter {
  void operator()(void* data) const { XFree(data); }
};
template <typename T>
using XFreePtr = std::unique_ptr<T, XFreeDeleter>;

// An image over a buffer it does not own: XDestroyImage would free the pixels too.
struct ImageDestroyer {
  void operator()(XImage* image) const {
    image->data = nullptr;
    XDestroyImage(image);
  }
};
using ImagePtr = std::unique_ptr<XImage, ImageDestroyer>;

class EventFd {
 public:
  EventFd() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  EventFd(const EventFd&) = delete;
  EventFd& operator=(const EventFd&) = delete;
  ~EventFd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  void Signal() const {
    const std::uint64_t one = 1;
    // A full counter (EAGAIN) is still signalled.
    [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
  }
  void Drain() const {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(fd_, &count, sizeof count);
  }

 private:
  int fd_;
};

class Connection;

// One resource made on `connection`. It is freed even after the display is lost: Xlib then
// drops the request but still frees its own side.
template <typename Handle, void (*Free)(Display*, Handle)>
class XOwned {
 public:
  XOwned() = default;
  XOwned(Connection* connection, Handle handle) : connection_(connection), handle_(handle) {}
  XOwned(XOwned&& other) noexcept
      : connection_(std::exchange(other.connection_, nullptr)), handle_(std::exchange(other.handle_, Handle{})) {}
  XOwned& operator=(XOwned&& other) noexcept {
    if (this != &other) {
      Reset();
      connection_ = std::exchange(other.connection_, nullptr);
      handle_ = std::exchange(other.handle_, Handle{});
    }
    return *this;
  }
  ~XOwned() { Reset(); }
  Handle get() const { return handle_; }
  explicit operator bool() const { return handle_ != Handle{}; }
  // Forgets the handle without freeing it, for one the server has already destroyed.
  void Abandon() { handle_ = Handle{}; }
  void Reset();

 private:
  Connection* connection_ = nullptr;
  Handle handle_{};
};

void FreeWindow(Display* d, ::Window w) { XDestroyWindow(d, w); }
void FreeGc(Display* d, GC gc) { XFreeGC(d, gc); }
void FreeColormap(Display* d, Colormap map) { XFreeColormap(d, map); }
void FreeIc(Display*, XIC ic) { XDestroyIC(ic); }
void FreeIm(Display*, XIM im) { XCloseIM(im); }

using WindowOwner = XOwned<::Window, FreeWindow>;
using GcOwner = XOwned<GC, FreeGc>;
using ColormapOwner = XOwned<Colormap, FreeColormap>;
using IcOwner = XOwned<XIC, FreeIc>;
using ImOwner = XOwned<XIM, FreeIm>;

// ---------------------------------------------------------------------------------------
// Connection: the display and what every window of it shares.

enum AtomId {
  kWmProtocols,
  kWmDeleteWindow,
  kNetWmPing,
  kNetWmPid,
  kNetWmName,
  kUtf8String,
  kNetWorkarea,
  kNetCurrentDesktop,
  kNetSupported,
  kNetWmMoveresize,
  kMotifWmHints,
  kNetWmWindowType,
  kNetWmWindowTypeNormal,
  kNetWmWindowTypeDialog,
  kNetWmState,
  kNetWmStateModal,
  kNetActiveWindow,
  kAtomCount
};
constexpr const char* kAtomNames[kAtomCount] = {
    "WM_PROTOCOLS",       "WM_DELETE_WINDOW",    "_NET_WM_PING",         "_NET_WM_PID",
    "_NET_WM_NAME",       "UTF8_STRING",         "_NET_WORKAREA",        "_NET_CURRENT_DESKTOP",
    "_NET_SUPPORTED",     "_NET_WM_MOVERESIZE",  "_MOTIF_WM_HINTS",      "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_STATE",     "_NET_WM_STATE_MODAL",
    "_NET_ACTIVE_WINDOW"};

class X11Window;

// The whole format of a TrueColor visual: how a pixel is made from 8-bit channels.
struct PixelFormat {
  Visual* visual = nullptr;
  int depth = 0;
  unsigned long masks[3] = {};  // red, green, blue
  bool nativeArgb = false;      // 0x00RRGGBB in 32 bits: the frame's own layout
};

class Connection {
 public:
  Connection(DisplayPtr display, PixelFormat format);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* display() const { return display_.get(); }
  bool lost() const { return lost_; }
  ::Window root() const { return root_; }
  int screen() const { return screen_; }
  const PixelFormat& format() const { return format_; }
  Colormap colormap() const { return colormap_ ? colormap_.get() : DefaultColormap(display(), screen_); }
  Atom atom(AtomId id) const { return atoms_[id]; }
  XIM im() const { return im_.get(); }
  Size screenSize() const { return screenSize_; }
  double scale() const { return scale_; }

  void Register(::Window id, X11Window* window) { windows_[id] = window; }
  void Unregister(::Window id) { windows_.erase(id); }
  X11Window* Find(::Window id) const {
    const auto found = windows_.find(id);
    return found == windows_.end() ? nullptr : found->second;
  }
  std::vector<::Window> WindowIds() const {
    std::vector<::Window> ids;
    for (const auto& [id, window] : windows_) ids.push_back(id);
    return ids;
  }

  // Waits up to `limit` for an event of `type` on `window` and takes it off the queue.
  bool AwaitEvent(::Window window, int type, milliseconds limit);
  bool WindowManagerRunning() const;
  bool WindowManagerSupports(Atom hint) const;
  // A root window property of 32-bit items.
  std::vector<long> RootCardinals(Atom property) const;

 private:
  static void OnIoErrorExit(Display*, void* self);
  static void OnImDestroyed(XIM, XPointer self, XPointer);
  void OpenInputMethod();

  DisplayPtr display_;
  bool lost_ = false;
  int screen_;
  ::Window root_;
  Size screenSize_;
  double scale_;
  PixelFormat format_;
  ColormapOwner colormap_;
  Atom atoms_[kAtomCount] = {};
  ImOwner im_;
  std::unordered_map<::Window, X11Window*> windows_;
};

template <typename Handle, void (*Free)(Display*, Handle)>
void XOwned<Handle, Free>::Reset() {
  if (handle_ != Handle{} && connection_) Free(connection_->display(), handle_);
  handle_ = Handle{};
}

int LogXError(Display* display, XErrorEvent* error) {
  char text[256] = {};
  XGetErrorText(display, error->error_code, text, sizeof text);
  char line[400];
  std::snprintf(line, sizeof line, "X error: %s (request %d.%d, resource 0x%lx)", text, error->request_code,
                error->minor_code, error->resourceid);
  Log(line);
  return 0;
}

// Xft.dpi of the resources the desktop keeps on the root window (RESOURCE_MANAGER, as xrdb
// writes it and as GTK, Qt and Xft read it) over 96; 1.0 without one. The screen's physical
// size is not asked: X servers commonly report a made-up one.
double ResourceScale(Display* display) {
  const char* resources = XResourceManagerString(display);
  if (!resources) return 1.0;
  XrmInitialize();
  XrmDatabase database = XrmGetStringDatabase(resources);
  if (!database) return 1.0;
  char* type = nullptr;
  XrmValue value{};
  double dpi = 0;
  if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr && value.size > 0) {
    // The value holds its terminating NUL; from_chars reads it the same in every locale.
    const char* text = value.addr;
    std::from_chars(text, text + std::strlen(text), dpi);
  }
  XrmDestroyDatabase(database);
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

// Xlib calls this, then the display's exit handler, which here marks the connection lost
// instead of ending the process.
int LogIoError(Display*) {
  Log("the connection to the X server is lost");
  return 0;
}

Connection::Connection(DisplayPtr display, PixelFormat format)
    : display_(std::move(display)),
      screen_(DefaultScreen(display_.get())),
      root_(RootWindow(display_.get(), screen_)),
      screenSize_{DisplayWidth(display_.get(), screen_), DisplayHeight(display_.get(), screen_)},
      scale_(ResourceScale(display_.get())),
      format_(format) {
  // libX11 1.7 and later; before it a lost server ends the process whatever the handler does.
  XSetIOErrorExitHandler(display_.get(), &Connection::OnIoErrorExit, this);
  if (format_.visual != DefaultVisual(display_.get(), screen_))
    colormap_ = ColormapOwner(this, XCreateColormap(display_.get(), root_, format_.visual, AllocNone));
  XInternAtoms(display_.get(), const_cast<char**>(kAtomNames), kAtomCount, False, atoms_);
  OpenInputMethod();
}

// These go before the display they were made on, which the members' destruction closes.
Connection::~Connection() {
  im_.Reset();
  colormap_.Reset();
}

void Connection::OnIoErrorExit(Display*, void* self) { static_cast<Connection*>(self)->lost_ = true; }

void Connection::OnImDestroyed(XIM, XPointer self, XPointer) {
  auto* connection = reinterpret_cast<Connection*>(self);
  Log("the input method went away; text falls back to Latin-1");
  connection->im_.Abandon();
}

// Input methods compose text in the LC_CTYPE locale that is current when they open; in the
// plain C locale only ASCII would arrive, so such a process moves to C.UTF-8, which reads
// ASCII as before.
void Connection::OpenInputMethod() {
  const char* ctype = std::setlocale(LC_CTYPE, nullptr);
  if (ctype && (std::strcmp(ctype, "C") == 0 || std::strcmp(ctype, "POSIX") == 0)) std::setlocale(LC_CTYPE, "C.UTF-8");
  if (!XSupportsLocale()) {
    Log("Xlib does not support the locale; text falls back to Latin-1");
    return;
  }
  XIM im = nullptr;
  // XMODIFIERS may name an input method server that is not running; then the built-in one.
  for (const char* modifiers : {"", "@im=none"}) {
    if (!XSetLocaleModifiers(modifiers)) continue;
    im = XOpenIM(display(), nullptr, nullptr, nullptr);
    if (im) break;
  }
  if (!im) {
    Log("no input method could be opened; text falls back to Latin-1");
    return;
  }
  XIMStyles* styles = nullptr;
  bool plain = false;
  if (!XGetIMValues(im, XNQueryInputStyle, &styles, nullptr) && styles) {
    for (int i = 0; i < styles->count_styles; ++i)
      plain |= styles->supported_styles[i] == (XIMPreeditNothing | XIMStatusNothing);
    XFree(styles);
  }
  if (!plain) {
    Log("the input method offers no plain input style; text falls back to Latin-1");
    XCloseIM(im);
    return;
  }
  XIMCallback destroyed{reinterpret_cast<XPointer>(this), &Connection::OnImDestroyed};
  XSetIMValues(im, XNDestroyCallback, &destroyed, nullptr);
  im_ = ImOwner(this, im);
}

bool Connection::AwaitEvent(::Window window, int type, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  XEvent event;
  while (!lost_) {
    if (XCheckTypedWindowEvent(display(), window, type, &event)) return true;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{ConnectionNumber(display()), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left));
  }
  return false;
}

// A window manager, if any, holds the root's substructure redirection.
bool Connection::WindowManagerRunning() const {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display(), root_, &attributes) &&
         (attributes.all_event_masks & SubstructureRedirectMask) != 0;
}

bool Connection::WindowManagerSupports(Atom hint) const {
  if (!WindowManagerRunning()) return false;
  const std::vector<long> supported = RootCardinals(atom(kNetSupported));
  return std::find(supported.begin(), supported.end(), static_cast<long>(hint)) != supported.end();
}

std::vector<long> Connection::RootCardinals(Atom property) const {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  if (XGetWindowProperty(display(), root_, property, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after,
                         &raw) != Success)
    return {};
  const XFreePtr<unsigned char> data(raw);
  if (!data || format != 32) return {};
  // Format-32 items arrive as longs, whatever the width of long.
  const auto* items = reinterpret_cast<const long*>(data.get());
  return std::vector<long>(items, items + count);
}

// ---------------------------------------------------------------------------------------
// Windows

class X11Window final : public NativeWindow {
 public:
  X11Window(std::shared_ptr<Connection> connection, WindowOwner window, GcOwner gc, Size size, WindowEvents* events,
            ::Window owner);
  ~X11Window() override;

  void SetTitle(const std::wstring& title) override;
  void Show(bool visible) override;
  void Minimize() override;
  void Move(Point topLeft) override;
  Rect ScreenRect() const override;
  void SetEnabled(bool enabled) override { enabled_ = enabled; }
  void Present(const Surface& frame, const Rect& dirty) override;

  ::Window id() const { return window_.get(); }
  ::Window owner() const { return owner_; }
  bool enabled() const { return enabled_; }
  WindowEvents& events() const { return *events_; }
  // Text of a key press, and its key symbol.
  std::wstring LookUpText(XKeyEvent& event, KeySym& sym);
  void FocusChanged(bool in);
  // The keyboard reached this window while it is disabled (a window manager gave it to the
  // owner of a modal dialog, which was clicked): it goes on to the enabled window this one
  // owns, as Windows hands the activation of a disabled owner to its popup.
  void PassFocusToOwnedWindow();
  // True the first time only: whether the window is still to hear that its display is gone.
  bool TakeLostNotice() { return !std::exchange(toldLost_, true); }

 private:
  void WriteSizeHints(bool positioned);
  void CreateInputContext();
  bool Live() const { return !connection_->lost(); }
  Display* display() const { return connection_->display(); }

  std::shared_ptr<Connection> connection_;
  WindowOwner window_;
  GcOwner gc_;
  IcOwner ic_;
  XIM icOf_ = nullptr;  // the input method `ic_` belongs to
  Size size_;
  Point position_;
  WindowEvents* events_;
  ::Window owner_ = None;
  bool enabled_ = true;
  bool toldLost_ = false;
  std::vector<char> staging_;  // the pixels of the last XImage, kept to spare allocations
};

X11Window::X11Window(std::shared_ptr<Connection> connection, WindowOwner window, GcOwner gc, Size size,
                     WindowEvents* events, ::Window owner)
    : connection_(std::move(connection)),
      window_(std::move(window)),
      gc_(std::move(gc)),
      size_(size),
      events_(events),
      owner_(owner) {
  connection_->Register(id(), this);
  WriteSizeHints(false);
  CreateInputContext();
}

X11Window::~X11Window() {
  connection_->Unregister(id());
  if (connection_->im() != icOf_) ic_.Abandon();  // its input method is gone, and the context with it
  ic_.Reset();
  gc_.Reset();
  window_.Reset();
  if (Live()) XFlush(display());
}

void X11Window::CreateInputContext() {
  XIM im = connection_->im();
  if (!im) return;
  XIC ic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, id(), XNFocusWindow, id(),
                     nullptr);
  if (!ic) {
    Log("no input context for a window; its text falls back to Latin-1");
    return;
  }
  ic_ = IcOwner(connection_.get(), ic);
  icOf_ = im;
  long filtered = 0;
  if (!XGetICValues(ic, XNFilterEvents, &filtered, nullptr) && filtered) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display(), id(), &attributes);
    XSelectInput(display(), id(), attributes.your_event_mask | filtered);
  }
}

std::wstring X11Window::LookUpText(XKeyEvent& event, KeySym& sym) {
  sym = NoSymbol;
  if (ic_ && connection_->im() == icOf_) {
    std::string buffer(64, '\0');
    Status status = 0;
    int length = Xutf8LookupString(ic_.get(), &event, buffer.data(), static_cast<int>(buffer.size()), &sym, &status);
    if (status == XBufferOverflow) {
      buffer.resize(static_cast<std::size_t>(length));
      length = Xutf8LookupString(ic_.get(), &event, buffer.data(), static_cast<int>(buffer.size()), &sym, &status);
    }
    if (status != XLookupChars && status != XLookupBoth) return {};
    buffer.resize(static_cast<std::size_t>(std::max(length, 0)));
    return Printable(platform::utf8::ToWide(buffer));
  }
  char latin1[32];
  const int length = XLookupString(&event, latin1, sizeof latin1, &sym, nullptr);
  std::wstring text;
  for (int i = 0; i < length; ++i) text += static_cast<wchar_t>(static_cast<unsigned char>(latin1[i]));
  // Keysyms 0x1000000 + code point stand for any Unicode character.
  if (text.empty() && sym >= 0x1000100 && sym <= 0x110FFFF) text += static_cast<wchar_t>(sym - 0x1000000);
  return Printable(std::move(text));
}

void X11Window::FocusChanged(bool in) {
  if (!ic_ || connection_->im() != icOf_) return;
  if (in)
    XSetICFocus(ic_.get());
  else
    XUnsetICFocus(ic_.get());
}

void X11Window::PassFocusToOwnedWindow() {
  if (enabled_ || !Live()) return;
  for (::Window candidate : connection_->WindowIds()) {
    X11Window* owned = connection_->Find(candidate);
    if (!owned || owned->owner() != id() || !owned->enabled()) continue;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display(), candidate, &attributes) || attributes.map_state != IsViewable) continue;
    XRaiseWindow(display(), candidate);
    XSetInputFocus(display(), candidate, RevertToParent, CurrentTime);
    if (connection_->WindowManagerRunning()) {
      // The manager's idea of the active window follows, or it would give the focus back.
      XEvent activate{};
      activate.xclient.type = ClientMessage;
      activate.xclient.window = candidate;
      activate.xclient.message_type = connection_->atom(kNetActiveWindow);
      activate.xclient.format = 32;
      activate.xclient.data.l[0] = 1;  // from an application
      activate.xclient.data.l[1] = CurrentTime;
      activate.xclient.data.l[2] = static_cast<long>(id());
      XSendEvent(display(), connection_->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &activate);
    }
    XFlush(display());
    return;
  }
}

void X11Window::WriteSizeHints(bool positioned) {
  XFreePtr<XSizeHints> hints(XAllocSizeHints());
  if (!hints) return;
  // Fixed size; static gravity so that Move and ScreenRect both mean the client's corner.
  hints->flags = PMinSize | PMaxSize | PWinGravity;
  hints->min_width = hints->max_width = size_.width;
  hints->min_height = hints->max_height = size_.height;
  hints->win_gravity = StaticGravity;
  if (positioned) {
    hints->flags |= USPosition;
    hints->x = position_.x;
    hints->y = position_.y;
  }
  XSetWMNormalHints(display(), id(), hints.get());
}

void X11Window::SetTitle(const std::wstring& title) {
  if (!Live()) return;
  std::string utf8 = platform::utf8::FromWide(title);
  XChangeProperty(display(), id(), connection_->atom(kNetWmName), connection_->atom(kUtf8String), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
  // WM_NAME too, for managers and tools that read only the ICCCM name: Latin-1 when it fits,
  // compound text otherwise.
  char* list[] = {utf8.data()};
  XTextProperty property{};
  if (Xutf8TextListToTextProperty(display(), list, 1, XStdICCTextStyle, &property) >= Success && property.value) {
    XSetWMName(display(), id(), &property);
    XFree(property.value);
  } else {
    std::string latin1;
    for (wchar_t c : title) latin1 += c <= 0xFF ? static_cast<char>(c) : '?';
    XStoreName(display(), id(), latin1.c_str());
  }
  XFlush(display());
}

void X11Window::Show(bool visible) {
  if (!Live()) return;
  if (!visible) {
    XWithdrawWindow(display(), id(), connection_->screen());
    XFlush(display());
    return;
  }
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display(), id(), &attributes) && attributes.map_state == IsViewable) {
    XRaiseWindow(display(), id());
    XFlush(display());
    return;
  }
  XMapRaised(display(), id());
  // Callers act on a shown window at once; a window manager may take a moment to map it.
  if (!connection_->AwaitEvent(id(), MapNotify, milliseconds(2000))) {
    Log("a window was not mapped within 2 s");
    return;
  }
  // With no window manager nobody else gives the new window the keyboard.
  if (!connection_->WindowManagerRunning()) XSetInputFocus(display(), id(), RevertToParent, CurrentTime);
  XFlush(display());
}

// The window manager unmaps the window; mapping it again brings Expose, and with it a frame.
void X11Window::Minimize() {
  if (!Live()) return;
  XIconifyWindow(display(), id(), connection_->screen());
  XFlush(display());
}

void X11Window::Move(Point topLeft) {
  position_ = topLeft;
  if (!Live()) return;
  WriteSizeHints(true);
  XMoveWindow(display(), id(), topLeft.x, topLeft.y);
  XFlush(display());
}

Rect X11Window::ScreenRect() const {
  Point at = position_;
  ::Window child = None;
  if (Live()) XTranslateCoordinates(display(), id(), connection_->root(), 0, 0, &at.x, &at.y, &child);
  return {at.x, at.y, at.x + size_.width, at.y + size_.height};
}

// Channel `value` (0..255) scaled into the bits of `mask`.
unsigned long Scaled(std::uint32_t value, unsigned long mask) {
  if (!mask) return 0;
  const int shift = std::countr_zero(mask);
  const unsigned long top = mask >> shift;
  return ((value * top + 127) / 255) << shift;
}

void X11Window::Present(const Surface& frame, const Rect& dirty) {
  if (!Live()) return;
  const Size frameSize = frame.GetSize();
  const std::uint8_t* pixels = frame.Pixels();
  const int stride = frame.Stride();
  if (!pixels || frameSize.width <= 0 || frameSize.height <= 0 || stride < frameSize.width * 4) {
    Log("a frame without pixels, or with rows shorter than its width, is not shown");
    return;
  }
  const Rect area{std::max(dirty.left, 0), std::max(dirty.top, 0),
                  std::min({dirty.right, frameSize.width, size_.width}),
                  std::min({dirty.bottom, frameSize.height, size_.height})};
  if (area.Empty()) return;

  const PixelFormat& format = connection_->format();
  ImagePtr image(XCreateImage(display(), format.visual, static_cast<unsigned>(format.depth), ZPixmap, 0, nullptr,
                              static_cast<unsigned>(area.Width()), static_cast<unsigned>(area.Height()), 32, 0));
  if (!image) {
    Log("no image could be made for a frame");
    return;
  }
  staging_.resize(static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(area.Height()));
  image->data = staging_.data();
  const auto sourceRow = [&](int y) {
    return pixels + static_cast<std::size_t>(area.top + y) * static_cast<std::size_t>(stride) +
           static_cast<std::size_t>(area.left) * 4;
  };
  if (format.nativeArgb && image->bits_per_pixel == 32) {
    // The frame's words are already this visual's pixels; Xlib swaps them if the server's
    // byte order differs.
    image->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    for (int y = 0; y < area.Height(); ++y)
      std::memcpy(staging_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image->bytes_per_line),
                  sourceRow(y), static_cast<std::size_t>(area.Width()) * 4);
  } else {
    for (int y = 0; y < area.Height(); ++y) {
      const std::uint8_t* row = sourceRow(y);
      for (int x = 0; x < area.Width(); ++x) {
        std::uint32_t argb;
        std::memcpy(&argb, row + static_cast<std::size_t>(x) * 4, 4);
        XPutPixel(image.get(), x, y,
                  Scaled((argb >> 16) & 0xFF, format.masks[0]) | Scaled((argb >> 8) & 0xFF, format.masks[1]) |
                      Scaled(argb & 0xFF, format.masks[2]));
      }
    }
  }
  XPutImage(display(), id(), gc_.get(), image.get(), 0, 0, area.left, area.top, static_cast<unsigned>(area.Width()),
            static_cast<unsigned>(area.Height()));
  XFlush(display());
}

// ---------------------------------------------------------------------------------------
// Backend

// A move drag the backend carries out itself, for want of a window manager.
struct MoveDrag {
  ::Window window = None;
  unsigned int button = 0;
  Point grabOffset;  // the pointer's place from the window's corner
};

class X11Backend final : public Backend {
 public:
  explicit X11Backend(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
  ~X11Backend() override;

  std::unique_ptr<NativeWindow> CreateNativeWindow(Size clientSize, const std::wstring& title, NativeWindow* owner,
                                                   WindowEvents* events) override;
  Rect WorkArea(const NativeWindow* near) const override;
  void WaitAndDispatch(milliseconds timeout) override;
  void Wake() override { wake_.Signal(); }
  void BeginMoveDrag(NativeWindow& window, Point screenAt) override;
  // Read once, when the connection opens.
  double Scale() const override { return connection_->scale(); }

  bool ready() const { return wake_.get() >= 0; }

 private:
  Display* display() const { return connection_->display(); }
  void Dispatch(XEvent& event);
  void DispatchKey(X11Window& window, XKeyEvent& event);
  void TakeLatestMotion(XEvent& event);
  bool DispatchDrag(XEvent& event);
  void EndDrag();
  // Once the display is lost, every window hears so and closes, so nothing waits for input
  // that cannot come. True when one was delivered.
  bool TellWindowsTheDisplayIsLost();

  std::shared_ptr<Connection> connection_;
  EventFd wake_;
  std::optional<MoveDrag> drag_;
};

X11Backend::~X11Backend() {
  if (drag_ && !connection_->lost()) XUngrabPointer(display(), CurrentTime);
}

std::unique_ptr<NativeWindow> X11Backend::CreateNativeWindow(Size clientSize, const std::wstring& title,
                                                             NativeWindow* owner, WindowEvents* events) {
  if (!events || clientSize.width <= 0 || clientSize.height <= 0 || clientSize.width > 32767 ||
      clientSize.height > 32767) {
    Log("a window needs an event sink and a size of 1..32767 pixels each way");
    return nullptr;
  }
  if (connection_->lost()) {
    Log("no window can be made: the display is lost");
    return nullptr;
  }
  XSetWindowAttributes attributes{};
  attributes.background_pixmap = None;  // the frame paints every pixel; no flash of a background
  attributes.border_pixel = 0;
  attributes.colormap = connection_->colormap();
  attributes.bit_gravity = NorthWestGravity;
  attributes.event_mask = ExposureMask | StructureNotifyMask | PointerMotionMask | LeaveWindowMask | ButtonPressMask |
                          ButtonReleaseMask | KeyPressMask | KeyReleaseMask | FocusChangeMask;
  const PixelFormat& format = connection_->format();
  WindowOwner window(
      connection_.get(),
      XCreateWindow(display(), connection_->root(), 0, 0, static_cast<unsigned>(clientSize.width),
                    static_cast<unsigned>(clientSize.height), 0, format.depth, InputOutput, format.visual,
                    CWBackPixmap | CWBorderPixel | CWColormap | CWBitGravity | CWEventMask, &attributes));
  if (!window) {
    Log("the X server made no window");
    return nullptr;
  }
  GcOwner gc(connection_.get(), XCreateGC(display(), window.get(), 0, nullptr));

  Atom protocols[] = {connection_->atom(kWmDeleteWindow), connection_->atom(kNetWmPing)};
  XSetWMProtocols(display(), window.get(), protocols, 2);
  const long pid = getpid();
  XChangeProperty(display(), window.get(), connection_->atom(kNetWmPid), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  if (XFreePtr<XWMHints> hints{XAllocWMHints()}) {
    hints->flags = InputHint | StateHint;
    hints->input = True;
    hints->initial_state = NormalState;
    XSetWMHints(display(), window.get(), hints.get());
  }
  const auto* ownerWindow = dynamic_cast<const X11Window*>(owner);
  if (ownerWindow) XSetTransientForHint(display(), window.get(), ownerWindow->id());
  // The skin draws its own caption: no title bar or border from the window manager.
  constexpr long kMotifHintsDecorations = 1L << 1;
  const long motif[5] = {kMotifHintsDecorations, 0, 0, 0, 0};  // flags, functions, decorations, input, status
  XChangeProperty(display(), window.get(), connection_->atom(kMotifWmHints), connection_->atom(kMotifWmHints), 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(motif), 5);
  const long type = static_cast<long>(connection_->atom(ownerWindow ? kNetWmWindowTypeDialog : kNetWmWindowTypeNormal));
  XChangeProperty(display(), window.get(), connection_->atom(kNetWmWindowType), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&type), 1);
  if (ownerWindow) {
    // An owned window is the engine's modal dialog: the manager keeps it above its owner and
    // the keyboard with it. Read by the manager when the window is first mapped.
    const long modal = static_cast<long>(connection_->atom(kNetWmStateModal));
    XChangeProperty(display(), window.get(), connection_->atom(kNetWmState), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&modal), 1);
  }

  auto created = std::make_unique<X11Window>(connection_, std::move(window), std::move(gc), clientSize, events,
                                             ownerWindow ? ownerWindow->id() : None);
  created->SetTitle(title);
  return created;
}

Rect X11Backend::WorkArea(const NativeWindow*) const {
  const Size screen = connection_->screenSize();
  const Rect whole{0, 0, screen.width, screen.height};
  if (connection_->lost()) return whole;
  const std::vector<long> current = connection_->RootCardinals(connection_->atom(kNetCurrentDesktop));
  const std::size_t desktop = current.empty() || current[0] < 0 ? 0 : static_cast<std::size_t>(current[0]);
  const std::vector<long> areas = connection_->RootCardinals(connection_->atom(kNetWorkarea));
  if (areas.size() < 4 * (desktop + 1)) return whole;
  const long* area = &areas[4 * desktop];
  if (area[2] <= 0 || area[3] <= 0) return whole;
  const auto edge = [](long v) { return static_cast<int>(std::clamp<long>(v, INT_MIN / 2, INT_MAX / 2)); };
  return {edge(area[0]), edge(area[1]), edge(area[0] + area[2]), edge(area[1] + area[3])};
}

void X11Backend::WaitAndDispatch(milliseconds timeout) {
  const auto deadline = Clock::now() + std::max(timeout, milliseconds(0));
  if (connection_->lost() && TellWindowsTheDisplayIsLost()) return;
  if (!connection_->lost()) XFlush(display());
  // Events already in Xlib's queue leave nothing on the socket for poll to see.
  if (connection_->lost() || XPending(display()) == 0) {
    for (;;) {
      pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {connection_->lost() ? -1 : ConnectionNumber(display()), POLLIN, 0}};
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      const int ready = poll(fds, 2, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
      if (ready < 0 && errno == EINTR) continue;
      if (fds[0].revents & POLLIN) wake_.Drain();
      break;
    }
  }
  if (connection_->lost()) {
    TellWindowsTheDisplayIsLost();
    return;
  }
  // Only what has arrived by now, so a flood of input cannot hold the loop.
  for (int queued = XPending(display()); queued > 0 && !connection_->lost(); --queued) {
    XEvent event;
    XNextEvent(display(), &event);
    if (XFilterEvent(&event, None)) continue;
    Dispatch(event);
  }
  if (connection_->lost()) TellWindowsTheDisplayIsLost();
}

bool X11Backend::TellWindowsTheDisplayIsLost() {
  drag_.reset();
  bool told = false;
  for (::Window id : connection_->WindowIds()) {
    // Looked up afresh: a close request may destroy other windows.
    X11Window* window = connection_->Find(id);
    if (!window || !window->TakeLostNotice()) continue;
    told = true;
    window->events().OnDisplayLost();
  }
  return told;
}

// Only the latest of a run of queued moves of one window matters.
void X11Backend::TakeLatestMotion(XEvent& event) {
  XEvent next;
  while (XEventsQueued(display(), QueuedAlready) > 0) {
    XPeekEvent(display(), &next);
    if (next.type != MotionNotify || next.xmotion.window != event.xmotion.window) break;
    XNextEvent(display(), &event);
  }
}

void X11Backend::Dispatch(XEvent& event) {
  if (event.type == MappingNotify) {
    XRefreshKeyboardMapping(&event.xmapping);
    return;
  }
  if (drag_ && DispatchDrag(event)) return;
  X11Window* window = connection_->Find(event.xany.window);
  if (!window) return;
  WindowEvents& sink = window->events();
  switch (event.type) {
    case Expose:
      if (event.xexpose.count == 0) sink.OnExpose();
      return;
    case UnmapNotify: sink.OnVisibleChanged(false); return;  // iconified or withdrawn
    case MapNotify: sink.OnVisibleChanged(true); return;
    case FocusIn:
      window->FocusChanged(true);
      if (event.xfocus.mode != NotifyGrab && event.xfocus.mode != NotifyUngrab && event.xfocus.detail != NotifyPointer) {
        window->PassFocusToOwnedWindow();
      }
      return;
    case FocusOut: window->FocusChanged(false); return;
    case ClientMessage: {
      const XClientMessageEvent& message = event.xclient;
      if (message.message_type != connection_->atom(kWmProtocols) || message.format != 32) return;
      const auto protocol = static_cast<Atom>(message.data.l[0]);
      if (protocol == connection_->atom(kNetWmPing)) {
        XEvent pong = event;
        pong.xclient.window = connection_->root();
        XSendEvent(display(), connection_->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &pong);
      } else if (protocol == connection_->atom(kWmDeleteWindow) && window->enabled()) {
        // A disabled window (an owner under a modal child) cannot be closed, as on Windows.
        sink.OnCloseRequest();
      }
      return;
    }
    default: break;
  }
  if (!window->enabled()) return;
  switch (event.type) {
    case MotionNotify:
      TakeLatestMotion(event);
      sink.OnMouseMove({event.xmotion.x, event.xmotion.y});
      return;
    case LeaveNotify:
      if (event.xcrossing.mode == NotifyNormal && event.xcrossing.detail != NotifyInferior) sink.OnMouseLeave();
      return;
    case ButtonPress:
    case ButtonRelease: {
      MouseButton button;
      switch (event.xbutton.button) {
        case Button1: button = MouseButton::Left; break;
        case Button2: button = MouseButton::Middle; break;
        case Button3: button = MouseButton::Right; break;
        default: return;  // wheel and extra buttons
      }
      const Point at{event.xbutton.x, event.xbutton.y};
      if (event.type == ButtonPress)
        sink.OnMouseDown(at, button);
      else
        sink.OnMouseUp(at, button);
      return;
    }
    case KeyPress: DispatchKey(*window, event.xkey); return;
    default: return;
  }
}

void X11Backend::DispatchKey(X11Window& window, XKeyEvent& event) {
  KeySym sym = NoSymbol;
  const std::wstring text = window.LookUpText(event, sym);
  const ::Window id = window.id();
  if (std::optional<Key> key = KeyOf(sym)) {
    // Keymaps without ISO_Left_Tab send Shift+Tab as Tab.
    if (*key == Key::Tab && (event.state & ShiftMask)) key = Key::BackTab;
    window.events().OnKeyDown(*key);
  }
  // The key handler may have closed the window.
  X11Window* still = connection_->Find(id);
  if (still && !text.empty() && still->enabled()) still->events().OnText(text);
}

void X11Backend::BeginMoveDrag(NativeWindow& native, Point screenAt) {
  auto* window = dynamic_cast<X11Window*>(&native);
  if (!window || connection_->lost()) return;
  ::Window root = None, child = None;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned int state = 0;
  XQueryPointer(display(), window->id(), &root, &child, &rootX, &rootY, &x, &y, &state);
  unsigned int button = 0;
  for (unsigned int b : {Button1, Button2, Button3})
    if (!button && (state & (Button1Mask << (b - Button1)))) button = b;
  if (!button) return;  // already released: nothing to drag

  if (connection_->WindowManagerSupports(connection_->atom(kNetWmMoveresize))) {
    constexpr long kMoveresizeMove = 8;
    // The manager takes the pointer; it cannot while this client holds the press's grab.
    XUngrabPointer(display(), CurrentTime);
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window->id();
    message.xclient.message_type = connection_->atom(kNetWmMoveresize);
    message.xclient.format = 32;
    message.xclient.data.l[0] = screenAt.x;
    message.xclient.data.l[1] = screenAt.y;
    message.xclient.data.l[2] = kMoveresizeMove;
    message.xclient.data.l[3] = static_cast<long>(button);
    message.xclient.data.l[4] = 1;  // a normal application
    XSendEvent(display(), connection_->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
    XFlush(display());
    return;
  }
  const Rect at = window->ScreenRect();
  drag_ = MoveDrag{window->id(), button, {screenAt.x - at.left, screenAt.y - at.top}};
  // Keeps the pointer's moves coming when it outruns the window.
  XGrabPointer(display(), window->id(), False, PointerMotionMask | ButtonReleaseMask, GrabModeAsync, GrabModeAsync,
               None, None, CurrentTime);
  XFlush(display());
}

// The window follows the pointer until the button is released; that release, like the
// moves, is the drag's and not the window's, as with a window manager's drag.
bool X11Backend::DispatchDrag(XEvent& event) {
  X11Window* window = connection_->Find(drag_->window);
  if (!window) {
    EndDrag();
    return false;
  }
  if (event.xany.window != drag_->window) return false;
  if (event.type == MotionNotify) {
    TakeLatestMotion(event);
    if (!(event.xmotion.state & (Button1Mask << (drag_->button - Button1)))) {
      EndDrag();  // released where we could not see it
      return true;
    }
    window->Move({event.xmotion.x_root - drag_->grabOffset.x, event.xmotion.y_root - drag_->grabOffset.y});
    return true;
  }
  if (event.type == ButtonRelease && event.xbutton.button == drag_->button) {
    window->Move({event.xbutton.x_root - drag_->grabOffset.x, event.xbutton.y_root - drag_->grabOffset.y});
    EndDrag();
    return true;
  }
  return false;
}

void X11Backend::EndDrag() {
  drag_.reset();
  if (!connection_->lost()) {
    XUngrabPointer(display(), CurrentTime);
    XFlush(display());
  }
}

// The default visual when it is TrueColor, else a 24-bit TrueColor one.
std::optional<PixelFormat> FindPixelFormat(Display* display) {
  const int screen = DefaultScreen(display);
  XVisualInfo info{};
  Visual* visual = DefaultVisual(display, screen);
  if (visual->c_class == TrueColor) {
    info.visual = visual;
    info.depth = DefaultDepth(display, screen);
    info.red_mask = visual->red_mask;
    info.green_mask = visual->green_mask;
    info.blue_mask = visual->blue_mask;
  } else if (!XMatchVisualInfo(display, screen, 24, TrueColor, &info)) {
    return std::nullopt;
  }
  PixelFormat format;
  format.visual = info.visual;
  format.depth = info.depth;
  format.masks[0] = info.red_mask;
  format.masks[1] = info.green_mask;
  format.masks[2] = info.blue_mask;
  format.nativeArgb = info.red_mask == 0xFF0000 && info.green_mask == 0xFF00 && info.blue_mask == 0xFF;
  return format;
}

}  // namespace

std::unique_ptr<Backend> CreateX11Backend() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;  // no display: the ordinary case of a silent run
  // Process-wide: X errors are logged, never fatal.
  XSetErrorHandler(&LogXError);
  XSetIOErrorHandler(&LogIoError);
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) {
    Log("cannot open display " + std::string(name));
    return nullptr;
  }
  const std::optional<PixelFormat> format = FindPixelFormat(display.get());
  if (!format) {
    Log("display " + std::string(name) + " has no TrueColor visual");
    return nullptr;
  }
  auto backend = std::make_unique<X11Backend>(std::make_shared<Connection>(std::move(display), *format));
  if (!backend->ready()) {
    Log("no eventfd for waking the event loop");
    return nullptr;
  }
  return backend;
}

std::unique_ptr<Backend> CreatePlatformBackend() { return CreateX11Backend(); }

// Every X client draws in device pixels; the scale comes from Xft.dpi.
void Resources::SetProcessDpiAware() {}

}  // namespace uiengine
