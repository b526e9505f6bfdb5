#pragma once
// What the installer's window tests share: a fresh engine on the headless backend in a
// test prefix, the skin package as the build makes it, archives zipped by Info-ZIP at test
// time, and a frame surface that records every text drawn on it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/worker_pool.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_prefix.h"
#include "tests/tools/dist_server.h"
#include "uiengine/headless/headless_backend.h"
#include "uiengine/message_loop.h"
#include "uiengine/painter.h"
#include "uiengine/resources.h"
#include "uiengine/window.h"

namespace orvo::test {

using Bytes = std::vector<std::uint8_t>;

// The package the build links into the executable; read once per process, so the engine's
// archive may keep referring to it.
inline const Bytes& BuiltSkin() {
  static const Bytes bytes = ReadHostFile<Bytes>(ORVO_SKIN_ZIP);
  return bytes;
}

inline std::filesystem::path DataDir() { return std::filesystem::path(ORVO_SOURCE_DIR) / "tests/data/ui"; }

// Folders for what a test case writes, below the build: scratch (per case) and the kept
// test output (renders, contact sheet).
inline std::filesystem::path ScratchDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  auto dir = std::filesystem::path(ORVO_BINARY_DIR) / "ui_tests" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}
inline std::filesystem::path OutputDir() { return std::filesystem::path(ORVO_BINARY_DIR) / "test-output/ui"; }

// Zips the files below `folder` with Info-ZIP, `options` added to its command line
// ("-0", "-9", "-fd"); `streamed` writes the archive to a pipe instead of a file, which
// makes zip put the sizes in data descriptors after each entry.
inline Bytes ZipFolder(const std::filesystem::path& folder, const std::filesystem::path& zip,
                       const std::string& options, bool streamed = false) {
  std::filesystem::remove(zip);
  const std::string target = streamed ? "- . | cat > '" + zip.string() + "'" : "'" + zip.string() + "' .";
  const std::string command = "cd '" + folder.string() + "' && zip -q -r -X -D " + options + " " + target;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return ReadHostFile<Bytes>(zip);
}

// Waits until the event reports queued so far have left (or failed); the report worker
// must be running.
inline void AwaitQueuedReports() {
  auto drained = std::make_shared<std::promise<void>>();
  auto marker = drained->get_future();
  lumalib::WorkerPool::Reports().Post(lumalib::Callback<void()>([drained] { drained->set_value(); }));
  EXPECT_EQ(marker.wait_for(std::chrono::seconds(120)), std::future_status::ready);
}

// The report worker and its queue are the process's: reports left queued would leave in the
// next case, to that case's server. These leave now, to a port where nothing listens.
inline void DiscardQueuedReports(const TestPrefix& prefix) {
  WriteHostFile(prefix.root() / "connect-to.txt", "report.orvo.example:443:127.0.0.1:9\n");
  AwaitQueuedReports();
}

// Each case: its own prefix (the log goes there), an engine in its start state on the
// headless backend, and this thread's loop.
class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uiengine::Resources::Reset();
    uiengine::Resources::SetBackendFactory(&uiengine::CreateHeadlessBackend);
  }
  void TearDown() override { uiengine::Resources::Reset(); }

  static uiengine::HeadlessBackend& Backend() {
    return dynamic_cast<uiengine::HeadlessBackend&>(uiengine::MessageLoop::Current().GetBackend());
  }
  static void Pump() { uiengine::MessageLoop::Current().RunPending(); }

  TestPrefix prefix_;
};

// A window case against orvo-distserver, with the report worker running.
class ServedUiTest : public UiTest {
 protected:
  // The reports still queued leave to nowhere, and the workers end (and with them what the
  // TLS library keeps per thread) before the server goes.
  void TearDown() override {
    DiscardQueuedReports(prefix_);
    lumalib::WorkerPool::Instance().Stop();
    lumalib::WorkerPool::Reports().Stop();
    server_.reset();
    UiTest::TearDown();
  }

  std::unique_ptr<DistServer> server_;
};

// One text as a control drew it, with what the painter found laying it out.
struct DrawnText {
  std::wstring text;
  uiengine::Rect box;
  uiengine::TextStyle style;
  uiengine::TextMetrics metrics;
};

// Paints through to a real surface and keeps every DrawText call.
class RecordingPainter final : public uiengine::Painter {
 public:
  explicit RecordingPainter(uiengine::Painter& inner) : inner_(inner) {}
  void FillRect(const uiengine::Rect& r, uiengine::Color c) override { inner_.FillRect(r, c); }
  void StrokeRect(const uiengine::Rect& r, uiengine::Color c, int w) override { inner_.StrokeRect(r, c, w); }
  void DrawImage(const uiengine::Image& i, const uiengine::Rect& s, const uiengine::Rect& d) override {
    inner_.DrawImage(i, s, d);
  }
  uiengine::TextMetrics DrawText(std::wstring_view text, const uiengine::Rect& box,
                                 const uiengine::TextStyle& style) override {
    auto metrics = inner_.DrawText(text, box, style);
    texts.push_back({std::wstring(text), box, style, metrics});
    return metrics;
  }
  uiengine::TextMetrics MeasureText(std::wstring_view text, const uiengine::Rect& box,
                                    const uiengine::TextStyle& style) override {
    return inner_.MeasureText(text, box, style);
  }
  void PushClip(const uiengine::Rect& r) override { inner_.PushClip(r); }
  void PopClip() override { inner_.PopClip(); }
  void SetLanguage(std::string_view id) override { inner_.SetLanguage(id); }

  std::vector<DrawnText> texts;

 private:
  uiengine::Painter& inner_;
};

class RecordingSurface final : public uiengine::Surface {
 public:
  explicit RecordingSurface(uiengine::Size size)
      : inner_(uiengine::Resources::GetGraphics().CreateSurface(size)), painter_(inner_->GetPainter()) {}
  uiengine::Size GetSize() const override { return inner_->GetSize(); }
  uiengine::Painter& GetPainter() override { return painter_; }
  bool SavePng(const std::filesystem::path& file) const override { return inner_->SavePng(file); }
  const std::uint8_t* Pixels() const override { return inner_->Pixels(); }
  int Stride() const override { return inner_->Stride(); }
  const std::vector<DrawnText>& Texts() const { return painter_.texts; }

 private:
  std::unique_ptr<uiengine::Surface> inner_;
  RecordingPainter painter_;
};

// A frame of `window` with the texts drawn in it.
inline std::unique_ptr<RecordingSurface> Render(uiengine::Window& window) {
  auto surface = std::make_unique<RecordingSurface>(window.DeviceSize());
  window.RenderTo(*surface);
  return surface;
}

}  // namespace orvo::test
