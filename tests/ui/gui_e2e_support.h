#pragma once
// What the end-to-end tests of the real installer window need besides the X server helpers
// of tests/uiengine/x11_test_support.h: parts of screenshots, where the layout puts each
// control, and a hold on the prefix registry's writers.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/host_file.h"
#include "tests/uiengine/x11_test_support.h"
#include "uiengine/control.h"
#include "uiengine/layout_loader.h"

namespace orvo::guitest {

using uiengine::Point;
using uiengine::Rect;
using uiengine::x11test::Rgb;
using uiengine::x11test::Screenshot;

// ---------------------------------------------------------------------------------------
// Screens

// The part `r` of the whole screen, as any X client sees it; nullopt when it cannot be taken
// or `r` is not on the screen.
inline std::optional<Screenshot> ShootScreen(const Rect& r) {
  const auto screen = uiengine::x11test::ShootScreen();
  if (!screen || r.left < 0 || r.top < 0 || r.right > screen->width || r.bottom > screen->height) return std::nullopt;
  Screenshot part;
  part.width = r.right - r.left;
  part.height = r.bottom - r.top;
  part.pixels.reserve(static_cast<std::size_t>(part.width * part.height));
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) part.pixels.push_back(screen->At(x, y));
  return part;
}

inline Point Centre(const Rect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// Every probe of `r` (3 px inside its corners, clear of a centred text) near one of `colours`.
inline bool CornersShow(const Screenshot& shot, const Rect& r, const std::vector<Rgb>& colours) {
  if (r.left < 0 || r.top < 0 || r.right > shot.width || r.bottom > shot.height || r.right - r.left < 8) return false;
  const Point probes[] = {{r.left + 3, r.top + 3}, {r.right - 4, r.top + 3}, {r.left + 3, r.bottom - 4},
                          {r.right - 4, r.bottom - 4}};
  for (const Point p : probes) {
    bool any = false;
    for (const Rgb c : colours) any = any || uiengine::x11test::Near(shot.At(p.x, p.y), c);
    if (!any) return false;
  }
  return true;
}

// Pixels of `r` within `tolerance` of `colour` in every channel.
inline int CountNear(const Screenshot& shot, const Rect& r, Rgb colour, int tolerance) {
  int count = 0;
  for (int y = std::max(r.top, 0); y < std::min(r.bottom, shot.height); ++y)
    for (int x = std::max(r.left, 0); x < std::min(r.right, shot.width); ++x) {
      const Rgb c = shot.At(x, y);
      count += std::abs(c.r - colour.r) <= tolerance && std::abs(c.g - colour.g) <= tolerance &&
               std::abs(c.b - colour.b) <= tolerance;
    }
  return count;
}

// The columns from the first to the last pixel of light grey text inside `r`, as
// {left, right} (right exclusive); {0, 0} when there is none. The window's texts are
// translucent white over a dark band.
inline std::pair<int, int> LightTextColumns(const Screenshot& shot, const Rect& r) {
  int left = r.right, right = r.left;
  for (int y = std::max(r.top, 0); y < std::min(r.bottom, shot.height); ++y)
    for (int x = std::max(r.left, 0); x < std::min(r.right, shot.width); ++x) {
      const Rgb c = shot.At(x, y);
      const int low = std::min({c.r, c.g, c.b}), high = std::max({c.r, c.g, c.b});
      if (low >= 140 && high - low <= 30) {
        left = std::min(left, x);
        right = std::max(right, x + 1);
      }
    }
  return left < right ? std::pair{left, right} : std::pair{0, 0};
}

// ---------------------------------------------------------------------------------------
// Layout

// Where the visible controls of a layout sit in its client area, by the engine's own layout
// rules, with the page `page` shown and the other containers of `pages` hidden, and the
// controls named in `hidden` hidden too. Keys are control names; the first visible control
// of a name wins.
inline std::map<std::string, Rect> LayoutGeometry(const std::filesystem::path& xmlFile,
                                                  const std::vector<std::string>& pages, const std::string& page,
                                                  const std::vector<std::string>& hidden = {}) {
  std::map<std::string, Rect> where;
  const std::string xml = orvo::test::ReadHostFile(xmlFile);
  std::string error;
  auto doc = uiengine::LoadLayout(xml, &error);
  if (!doc) {
    ADD_FAILURE() << xmlFile << ": " << error;
    return where;
  }
  uiengine::VisitControls(*doc->root, [&](uiengine::Control& c) {
    const std::string& name = c.GetName();
    if (std::find(pages.begin(), pages.end(), name) != pages.end()) c.SetVisible(name == page);
    if (std::find(hidden.begin(), hidden.end(), name) != hidden.end()) c.SetVisible(false);
    return true;
  });
  doc->root->SetPos({0, 0, doc->size.width, doc->size.height});
  const auto walk = [&](const auto& self, const uiengine::Control& c) -> void {
    if (!c.IsVisible()) return;
    if (!c.GetName().empty()) where.emplace(c.GetName(), c.GetPos());
    if (const auto* children = c.Children())
      for (const auto& child : *children) self(self, *child);
  };
  walk(walk, *doc->root);
  return where;
}

// ---------------------------------------------------------------------------------------
// Registry

// Holds the writers' lock of the prefix's HKEY_LOCAL_MACHINE store (registry/machine.db.lock,
// see platform/posix/registry_store.cpp): every process that wants to change that root waits
// until it is let go. A writer gives up after 10 s, so a hold must stay shorter than that.
class RegistryWriterHold {
 public:
  explicit RegistryWriterHold(const std::filesystem::path& prefixRoot) {
    std::filesystem::create_directories(prefixRoot / "registry");
    fd_ = ::open((prefixRoot / "registry" / "machine.db.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0;
  }
  RegistryWriterHold(const RegistryWriterHold&) = delete;
  RegistryWriterHold& operator=(const RegistryWriterHold&) = delete;
  ~RegistryWriterHold() { Release(); }
  bool held() const { return held_; }
  void Release() {
    if (fd_ >= 0) ::close(fd_);  // closing the only descriptor lets the lock go
    fd_ = -1;
    held_ = false;
  }

 private:
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace orvo::guitest
