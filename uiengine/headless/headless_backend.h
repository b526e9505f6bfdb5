#pragma once
// The backend without a display: native windows are records in memory, the screen is a
// 1920x1080 work area of 96 DPI unless a test says otherwise (SetScale), and input is what
// tests inject. Each presented frame is copied, so
// tests can read its pixels or save it as PNG.
//
// Threads: Inject may be called from any thread; the rest on the window thread.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "uiengine/backend.h"

namespace uiengine {

class HeadlessBackend final : public Backend {
 public:
  static constexpr Rect kWorkArea{0, 0, 1920, 1080};

  HeadlessBackend();
  ~HeadlessBackend() override;

  std::unique_ptr<NativeWindow> CreateNativeWindow(Size clientSize, const std::wstring& title, NativeWindow* owner,
                                                   WindowEvents* events) override;
  Rect WorkArea(const NativeWindow*) const override { return kWorkArea; }
  double Scale() const override { return scale_; }
  // The screen of windows made from now on: `scale` device pixels to a layout unit.
  void SetScale(double scale) { scale_ = scale; }
  void WaitAndDispatch(std::chrono::milliseconds timeout) override;
  void Wake() override;
  void BeginMoveDrag(NativeWindow& window, Point screenAt) override;

  // Any thread: queues `event` for `window` and wakes the loop, whose next WaitAndDispatch
  // calls it with the window's event sink. False when `window` is not a headless window.
  // The window must exist when this is called; an event for a window destroyed before
  // delivery, or disabled at delivery, is dropped.
  static bool Inject(NativeWindow* window, std::function<void(WindowEvents&)> event);

  // What a test can see of a headless window (window thread). Defaults when `window` is
  // not one.
  static bool IsVisible(const NativeWindow* window);
  static bool IsEnabled(const NativeWindow* window);
  static std::wstring Title(const NativeWindow* window);
  static int MoveDrags(const NativeWindow* window);
  static int Minimizes(const NativeWindow* window);
  static int Presents(const NativeWindow* window);
  // The dirty rectangle of the last present, in device pixels.
  static std::optional<Rect> LastDirty(const NativeWindow* window);
  // The last presented frame: a pixel (straight alpha), or the whole frame as PNG.
  static std::optional<Color> FramePixel(const NativeWindow* window, Point at);
  static bool SaveLastFrame(const NativeWindow* window, const std::filesystem::path& file);
  // The live windows of this backend, oldest first (window thread): how a test reaches a
  // window that the code under test makes and runs by itself.
  std::vector<NativeWindow*> Windows() const;

  // The headless native window; defined in the .cpp.
  class Window;

 private:
  // Shared with the windows, which may outlive the backend.
  struct Shared {
    std::mutex mutex;  // guards `woken` and `events`
    std::condition_variable wake;
    bool woken = false;
    std::deque<std::pair<std::uint64_t, std::function<void(WindowEvents&)>>> events;
    std::map<std::uint64_t, Window*> windows;  // the live windows by id (window thread)
    std::uint64_t nextId = 1;
  };

  std::shared_ptr<Shared> shared_;
  double scale_ = 1.0;
};

}  // namespace uiengine
