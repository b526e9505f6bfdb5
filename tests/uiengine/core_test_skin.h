/*
 * Gives every engine test case the same starting point: SkinTest resets the process-wide Resources
 * and installs the skin archive before each case, then resets them again afterwards.
 * RecordingWindow keeps a log of what the engine calls on it: its init, each notification as a
 * short string, and each raw message with the thread that delivered it. Tests can also add
 * callbacks that react to those calls. The input helpers hand a closure to HeadlessBackend::Inject
 * for the window's native handle, and Pump runs whatever the current thread's message loop has
 * pending.
 */
#pragma once
// The test skin: tests/data/uiengine/core/skin zipped by Info-ZIP at test time, set as the
// process archive, and a window class that records what the engine tells it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/build_paths.h"
#include "tests/support/host_file.h"
#include "uiengine/headless/headless_backend.h"
#include "uiengine/message_loop.h"
#include "uiengine/resources.h"
#include "uiengine/window.h"

namespace uiengine::test {

inline std::filesystem::path DataDir() { return std::filesystem::path(ORVO_SOURCE_DIR) / "tests/data/uiengine/core"; }

// A scratch directory of the running test case.
inline std::filesystem::path ScratchDir() {
  // The directory is named after the case that is running and emptied on every call, so each case
  // starts with an empty folder.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  auto dir = std::filesystem::path(ORVO_BINARY_DIR) / "uiengine_core_tests" /
             (std::string(info->test_suite_name()) + "." + info->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// The skin archive's bytes; made once per process.
inline const std::vector<std::uint8_t>& SkinZip() {
  // The zip is built on the first call, inside the scratch folder of whichever case asks first,
  // and read into this static. Later wipes of that folder don't touch the bytes, and they stay
  // valid for the whole process.
  static const std::vector<std::uint8_t> bytes = [] {
    auto zip = ScratchDir() / "skin.zip";
    // Running zip from inside the skin folder makes entry names relative to it, e.g.
    // "layouts/main.xml". -r recurses into subfolders, -X leaves out extra file attributes, and -q
    // keeps it quiet.
    std::string command = "cd '" + (DataDir() / "skin").string() + "' && zip -q -r -X '" + zip.string() + "' .";
    // ASSERT can't be used in a lambda that returns a value, so a failed zip is only recorded and
    // the file is read anyway.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return orvo::test::ReadHostFile<std::vector<std::uint8_t>>(zip);
  }();
  return bytes;
}

class SkinTest : public ::testing::Test {
 protected:
  // Reset comes first so the archive replaces the start state and nothing left by an earlier case.
  // If SetArchive fails, SetUp stops with the engine's error.
  void SetUp() override {
    Resources::Reset();
    std::string error;
    ASSERT_TRUE(Resources::SetArchive(SkinZip(), &error)) << error;
  }
  void TearDown() override { Resources::Reset(); }
};

class RecordingWindow : public Window {
 public:
  explicit RecordingWindow(std::string layout) : layout_(std::move(layout)) {}

  std::string LayoutName() const override { return layout_; }
  void InitWindow() override { events.push_back("init"); }
  void Notify(const Notification& n) override {
    // A click on "ok" is logged as "click:ok", and timer 3 from "tick" as "timer:tick:3".
    events.push_back(n.type + ":" + n.senderName + (n.type == "timer" ? ":" + std::to_string(n.timerId) : ""));
    // The callback runs after the event is logged, so it already sees it in events.
    if (onNotify) onNotify(n);
  }
  bool HandleMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override {
    // The thread id lets a test check which thread delivered a posted message. Without onMessage
    // the message counts as unhandled.
    messages.push_back({message, wParam, lParam, std::this_thread::get_id()});
    if (onMessage) return onMessage(message);
    return false;
  }

  struct Message {
    unsigned message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    std::thread::id thread;
  };
  std::vector<std::string> events;
  std::vector<Message> messages;
  std::function<void(const Notification&)> onNotify;
  std::function<bool(unsigned)> onMessage;

 private:
  std::string layout_;
};

// Input as the backend would deliver it.
inline void Inject(Window& window, std::function<void(WindowEvents&)> event) {
  // An ASSERT inside a helper only returns from the helper, so the calling test keeps running
  // after a failed injection.
  ASSERT_TRUE(HeadlessBackend::Inject(window.Native(), std::move(event)));
}
inline void MoveTo(Window& w, Point p) {
  Inject(w, [p](WindowEvents& e) { e.OnMouseMove(p); });
}
inline void Press(Window& w, Point p) {
  // Each press and release moves the pointer to p first, so the button event arrives where the
  // pointer is.
  Inject(w, [p](WindowEvents& e) {
    e.OnMouseMove(p);
    e.OnMouseDown(p, MouseButton::Left);
  });
}
inline void Release(Window& w, Point p) {
  Inject(w, [p](WindowEvents& e) {
    e.OnMouseMove(p);
    e.OnMouseUp(p, MouseButton::Left);
  });
}
// A click is two separate injections, press then release, at the same point.
inline void Click(Window& w, Point p) {
  Press(w, p);
  Release(w, p);
}
inline void KeyDown(Window& w, Key key) {
  Inject(w, [key](WindowEvents& e) { e.OnKeyDown(key); });
}
inline void Type(Window& w, std::wstring text) {
  Inject(w, [text](WindowEvents& e) { e.OnText(text); });
}
inline void Pump() { MessageLoop::Current().RunPending(); }

}  // namespace uiengine::test
