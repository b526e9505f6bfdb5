/*
 * Implements the display-less backend, in which each native window registers itself by numeric id
 * in a map inside Shared, shared by the backend and every window. Inject queues an (id, callback)
 * pair under the mutex and signals the condition variable. WaitAndDispatch waits for that or for a
 * Wake, takes the whole queue, and delivers each callback to the window's event sink if that
 * window still exists and is enabled. Present keeps a packed copy of each frame, and the static
 * accessors read the recorded state back, using Unpremultiply and a small PNG encoder for pixels
 * and files.
 */
#include "uiengine/headless/headless_backend.h"

#include <zlib.h>

#include <cstring>
#include <fstream>

#include "uiengine/painter.h"

namespace uiengine {

class HeadlessBackend::Window final : public NativeWindow {
 public:
  // The id is taken from nextId through the member shared_, which is initialised first because it
  // is declared before id_. Registering the window in the map is what lets WaitAndDispatch and
  // Windows() find it.
  Window(std::shared_ptr<Shared> shared, Size size, std::wstring title, WindowEvents* events)
      : shared_(std::move(shared)), id_(shared_->nextId++), events_(events), size_(size), title_(std::move(title)) {
    shared_->windows[id_] = this;
  }
  // Deregistering keeps WaitAndDispatch from delivering queued events to a destroyed window. Each
  // window holds its own reference to Shared, so this works even after the backend is gone.
  ~Window() override { shared_->windows.erase(id_); }

  void SetTitle(const std::wstring& title) override { title_ = title; }
  void Show(bool visible) override { visible_ = visible; }
  void Minimize() override { ++minimizes_; }
  void Move(Point topLeft) override { at_ = topLeft; }
  Rect ScreenRect() const override { return Rect{at_.x, at_.y, at_.x + size_.width, at_.y + size_.height}; }
  void SetEnabled(bool enabled) override { enabled_ = enabled; }
  // Rows are copied one at a time using the surface's stride, so any row padding is dropped and
  // frame_ holds exactly width * height pixels.
  void Present(const Surface& frame, const Rect& dirty) override {
    ++presents_;
    lastDirty_ = dirty;
    frameSize_ = frame.GetSize();
    const int stride = frame.Stride();
    const std::uint8_t* pixels = frame.Pixels();
    frame_.resize(static_cast<std::size_t>(frameSize_.width) * frameSize_.height);
    for (int y = 0; y < frameSize_.height; ++y) {
      std::memcpy(&frame_[static_cast<std::size_t>(y) * frameSize_.width], pixels + static_cast<std::size_t>(y) * stride,
                  static_cast<std::size_t>(frameSize_.width) * 4);
    }
  }

  std::shared_ptr<Shared> shared_;
  const std::uint64_t id_;
  WindowEvents* events_;
  Size size_;
  std::wstring title_;
  Point at_;
  bool visible_ = false;
  bool enabled_ = true;
  int moveDrags_ = 0;
  int minimizes_ = 0;
  int presents_ = 0;
  std::optional<Rect> lastDirty_;
  Size frameSize_;
  std::vector<std::uint32_t> frame_;  // premultiplied ARGB in native byte order, as painted
};

namespace {

// Undoes premultiplication with rounding: each channel is (v * 255 + a / 2) / a, capped at 255,
// and a fully transparent pixel gives all zeros. For a = 128 and stored red 64: (16320 + 64) / 128
// = 128.
Color Unpremultiply(std::uint32_t pixel) {
  Color c;
  c.a = static_cast<std::uint8_t>(pixel >> 24);
  auto channel = [&](int shift) {
    unsigned v = (pixel >> shift) & 0xFF;
    return static_cast<std::uint8_t>(c.a == 0 ? 0 : std::min(255u, (v * 255 + c.a / 2) / c.a));
  };
  c.r = channel(16);
  c.g = channel(8);
  c.b = channel(0);
  return c;
}

// PNG stores integers big-endian, most significant byte first.
void AppendBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A PNG chunk is length, type, data, then a CRC-32 over the type and data but not the length,
// which is why the CRC starts at typeAt.
void AppendChunk(std::vector<std::uint8_t>& out, const char type[4], const std::vector<std::uint8_t>& data) {
  AppendBe32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0, out.data() + typeAt, static_cast<uInt>(out.size() - typeAt));
  AppendBe32(out, static_cast<std::uint32_t>(crc));
}

// An 8-bit RGBA PNG of the frame.
std::optional<std::vector<std::uint8_t>> EncodePng(Size size, const std::vector<std::uint32_t>& pixels) {
  // Each scanline is one filter-type byte followed by width RGBA quadruplets, hence height * (1 +
  // width * 4) bytes.
  std::vector<std::uint8_t> raw;
  raw.reserve(static_cast<std::size_t>(size.height) * (1 + size.width * 4));
  for (int y = 0; y < size.height; ++y) {
    raw.push_back(0);  // filter: none
    for (int x = 0; x < size.width; ++x) {
      Color c = Unpremultiply(pixels[static_cast<std::size_t>(y) * size.width + x]);
      raw.insert(raw.end(), {c.r, c.g, c.b, c.a});
    }
  }
  // compressBound is the worst-case deflate size, so one compress2 call always has room. It then
  // sets packedSize to the real length, and the buffer is trimmed to that length.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_SPEED) != Z_OK) {
    return std::nullopt;
  }
  packed.resize(packedSize);
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  AppendBe32(header, static_cast<std::uint32_t>(size.width));
  AppendBe32(header, static_cast<std::uint32_t>(size.height));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter choice, no interlace
  AppendChunk(png, "IHDR", header);
  AppendChunk(png, "IDAT", packed);
  AppendChunk(png, "IEND", {});
  return png;
}

}  // namespace

HeadlessBackend::HeadlessBackend() : shared_(std::make_shared<Shared>()) {}
HeadlessBackend::~HeadlessBackend() = default;

std::unique_ptr<NativeWindow> HeadlessBackend::CreateNativeWindow(Size clientSize, const std::wstring& title,
                                                                  NativeWindow*, WindowEvents* events) {
  // A non-positive side or a missing event sink gives no window; the owner argument is not used.
  if (clientSize.width <= 0 || clientSize.height <= 0 || !events) return nullptr;
  return std::make_unique<Window>(shared_, clientSize, title, events);
}

void HeadlessBackend::WaitAndDispatch(std::chrono::milliseconds timeout) {
  // The queue is swapped out under the lock and run after the lock is released, so a callback may
  // Inject again without deadlock; such events wait for the next call.
  std::deque<std::pair<std::uint64_t, std::function<void(WindowEvents&)>>> events;
  {
    std::unique_lock lock(shared_->mutex);
    // Returns on a Wake, on a queued event or on timeout. Resetting woken means a single Wake ends
    // only the wait that sees it.
    shared_->wake.wait_for(lock, timeout, [&] { return shared_->woken || !shared_->events.empty(); });
    shared_->woken = false;
    events.swap(shared_->events);
  }
  for (auto& [id, event] : events) {
    // Looked up for every event: an earlier one may have destroyed the window.
    auto it = shared_->windows.find(id);
    // An event for a disabled window is dropped, not kept for later.
    if (it == shared_->windows.end() || !it->second->enabled_) continue;
    event(*it->second->events_);
  }
}

void HeadlessBackend::Wake() {
  std::lock_guard lock(shared_->mutex);
  shared_->woken = true;
  shared_->wake.notify_all();
}

// Only counts the request so that tests can check it; a window of another kind is ignored.
void HeadlessBackend::BeginMoveDrag(NativeWindow& window, Point) {
  if (auto* headless = dynamic_cast<Window*>(&window)) ++headless->moveDrags_;
}

// Takes only the mutex and reads only the id from the window, which is why any thread may call it,
// provided the window stays alive during the call.
bool HeadlessBackend::Inject(NativeWindow* window, std::function<void(WindowEvents&)> event) {
  auto* headless = dynamic_cast<Window*>(window);
  if (!headless || !event) return false;
  Shared& shared = *headless->shared_;
  std::lock_guard lock(shared.mutex);
  shared.events.emplace_back(headless->id_, std::move(event));
  shared.wake.notify_all();
  return true;
}

namespace {
// The cast yields nullptr for any other NativeWindow, which each accessor below turns into its
// default value.
const HeadlessBackend::Window* AsHeadless(const NativeWindow* window) {
  return dynamic_cast<const HeadlessBackend::Window*>(window);
}
}  // namespace

bool HeadlessBackend::IsVisible(const NativeWindow* window) {
  auto* w = AsHeadless(window);
  return w && w->visible_;
}

bool HeadlessBackend::IsEnabled(const NativeWindow* window) {
  auto* w = AsHeadless(window);
  return w && w->enabled_;
}

std::wstring HeadlessBackend::Title(const NativeWindow* window) {
  auto* w = AsHeadless(window);
  return w ? w->title_ : std::wstring();
}

int HeadlessBackend::MoveDrags(const NativeWindow* window) {
  auto* w = AsHeadless(window);
  return w ? w->moveDrags_ : 0;
}

int HeadlessBackend::Minimizes(const NativeWindow* window) {
  auto* w = AsHeadless(window);
  return w ? w->minimizes_ : 0;
}

int HeadlessBackend::Presents(const NativeWindow* window) {
  auto* w = AsHeadless(window);
  return w ? w->presents_ : 0;
}

std::optional<Rect> HeadlessBackend::LastDirty(const NativeWindow* window) {
  auto* w = AsHeadless(window);
  return w ? w->lastDirty_ : std::nullopt;
}

std::optional<Color> HeadlessBackend::FramePixel(const NativeWindow* window, Point at) {
  auto* w = AsHeadless(window);
  // A point outside the frame gives nullopt; so does any point before the first Present, while the
  // frame size is still 0x0.
  if (!w || at.x < 0 || at.y < 0 || at.x >= w->frameSize_.width || at.y >= w->frameSize_.height) return std::nullopt;
  return Unpremultiply(w->frame_[static_cast<std::size_t>(at.y) * w->frameSize_.width + at.x]);
}

bool HeadlessBackend::SaveLastFrame(const NativeWindow* window, const std::filesystem::path& file) {
  auto* w = AsHeadless(window);
  // An empty frame_ means nothing has been presented yet.
  if (!w || w->frame_.empty()) return false;
  auto png = EncodePng(w->frameSize_, w->frame_);
  if (!png) return false;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  // flush returns the stream, whose state reports whether opening and writing both succeeded.
  return static_cast<bool>(out.flush());
}

std::vector<NativeWindow*> HeadlessBackend::Windows() const {
  std::vector<NativeWindow*> windows;
  // std::map orders by id and ids only grow, so this lists the windows in creation order.
  for (auto& [id, window] : shared_->windows) windows.push_back(window);
  return windows;
}

std::unique_ptr<Backend> CreateHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

}  // namespace uiengine
