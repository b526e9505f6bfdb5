// Other threads talking to a window: posted messages and injected input reach it on its own
// thread while its loop runs.
#include <gtest/gtest.h>

#include <thread>

#include "tests/uiengine/core_test_skin.h"

namespace uiengine {
namespace {

using namespace test;

class EngineWindowThreads : public SkinTest {};

TEST_F(EngineWindowThreads, PostedMessagesArriveOnTheWindowThread) {
  RecordingWindow window("layouts/main.xml");
  ASSERT_TRUE(window.Create(nullptr, L"main")) << window.LastError();
  // ShowModal returning 3 shows that 1125 was already in `messages` when this callback ran, so
  // each message is recorded before onMessage sees it, and 9999 is recorded even though the
  // callback returns false for it.
  window.onMessage = [&](unsigned message) {
    if (message == 1125) window.Close(static_cast<int>(window.messages.size()));
    return message != 9999;
  };
  WindowPoster poster = window.Poster();
  // The worker posts both through the window itself and through a WindowPoster taken from it, and
  // the test expects both routes to arrive in the order posted.
  std::thread worker([&] {
    EXPECT_TRUE(window.PostMessage(1124, 7, -3));
    EXPECT_TRUE(poster.PostMessage(9999));
    EXPECT_TRUE(poster.PostMessage(1125, 1, 1));
  });
  EXPECT_EQ(window.ShowModal(), 3);
  worker.join();
  ASSERT_EQ(window.messages.size(), 3u);
  EXPECT_EQ(window.messages[0].message, 1124u);
  EXPECT_EQ(window.messages[0].wParam, 7u);
  EXPECT_EQ(window.messages[0].lParam, -3);
  // Every record must carry the id of this test thread, the one running ShowModal, not the
  // worker's id.
  for (const auto& m : window.messages) EXPECT_EQ(m.thread, std::this_thread::get_id());
}

TEST_F(EngineWindowThreads, InputInjectedFromAnotherThreadEndsAModalRun) {
  RecordingWindow window("layouts/dialog.xml");
  ASSERT_TRUE(window.Create(nullptr, L"dialog"));
  // ShowModal is expected to return 2, so the click at (90, 30) must land on a control other than
  // dialog_ok.
  window.onNotify = [&](const Notification& n) {
    if (n.type == "click") window.Close(n.senderName == "dialog_ok" ? 1 : 2);
  };
  // Injected once the window runs, so the thread races the loop's waiting, not its start.
  std::thread worker;
  // The worker is started from inside the first message, once the modal loop is already
  // dispatching, and is joined after ShowModal returns.
  window.onMessage = [&](unsigned) {
    worker = std::thread([&window] { Click(window, {90, 30}); });
    return true;
  };
  // Posted before ShowModal; this message is handled only once the loop runs, and handling it is
  // what starts the click thread.
  window.PostMessage(1);
  EXPECT_EQ(window.ShowModal(), 2);
  worker.join();
}

TEST_F(EngineWindowThreads, PostingOutlivesTheWindowAndItsLoop) {
  WindowPoster poster;
  {
    RecordingWindow window("layouts/dialog.xml");
    ASSERT_TRUE(window.Create(nullptr, L"dialog"));
    poster = window.Poster();
  }
  // The window is gone here, yet posting through its poster still reports success.
  EXPECT_TRUE(poster.PostMessage(1124));  // the loop lives on; the message is dropped
  Pump();

  TaskPoster threadLoop;
  // The thread ends before the post is tried, so its loop is gone and Post must refuse without
  // running the task.
  std::thread([&] { threadLoop = MessageLoop::Current().Poster(); }).join();
  EXPECT_FALSE(threadLoop.Post([] { ADD_FAILURE() << "ran on a loop that is gone"; }));
}

TEST_F(EngineWindowThreads, OtherWindowsTimersAndMessagesGoOnDuringAModalRun) {
  RecordingWindow main("layouts/main.xml");
  RecordingWindow dialog("layouts/dialog.xml");
  ASSERT_TRUE(main.Create(nullptr, L"main"));
  ASSERT_TRUE(dialog.Create(&main, L"dialog"));
  int ticks = 0;
  std::thread worker;
  main.onNotify = [&](const Notification& n) {
    // On the second tick the timer is stopped, and a worker posts 77 to main, which closes the
    // dialog with ticks, so ShowModal returning 2 proves main's timers and messages ran during the
    // dialog's modal run.
    if (n.type == "timer" && ++ticks == 2) {
      main.KillTimer(n.sender, n.timerId);
      worker = std::thread([poster = main.Poster()] { poster.PostMessage(77); });
    }
  };
  main.onMessage = [&](unsigned message) {
    if (message == 77) dialog.Close(ticks);
    return true;
  };
  ASSERT_TRUE(main.SetTimer(main.FindControl("progress"), 5, 5));
  EXPECT_EQ(dialog.ShowModal(), 2);
  worker.join();
}

}  // namespace
}  // namespace uiengine
