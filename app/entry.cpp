// The run of the process: start-up, the one window run modally, the orderly end. Built into
// the executable only, as it brings in the windows.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

#include "app/entry.h"
#include "config/global_config.h"
#include "log/logger.h"
#include "platform/termination.h"
#include "platform/worker_pool.h"
#include "report/data_report.h"
#include "ui/main_wnd.h"
#include "ui/slient_wnd.h"
#include "uiengine/backend.h"
#include "uiengine/resources.h"

namespace {

constexpr const char* kModule = "Main";
constexpr auto kReportsAtTheEnd = std::chrono::seconds(3);
// A start right after the user left waits this long at most for the installer still
// finishing (a package it had started runs to its end).
constexpr auto kFinishingInstallerWait = std::chrono::minutes(10);
constexpr const char* kNoDisplay =
    "no display to show the installer window on (DISPLAY is unset or cannot be opened); the installer ends.";

// 1 is the silent window. 0 and every value without a window kind of its own get the main
// window: the user then sees what happens and nothing is installed without a click.
std::unique_ptr<CMainWnd> MakeWindow(int silentMode) {
  if (silentMode == 1) return std::make_unique<CSlientWnd>();
  if (silentMode != 0) LOG_WARN(kModule) << "unknown silent mode " << silentMode << ", the window is shown.";
  return std::make_unique<CMainWnd>();
}

void RunWindow(int silentMode, std::optional<platform::NamedMutex>& leaving) {
  // A request to end while the window is being made is kept for it, rather than ending the
  // process on the spot.
  std::atomic<bool> endRequested{false};
  platform::OnTerminationRequest([&endRequested] { endRequested.store(true); });
  std::unique_ptr<CMainWnd> window = MakeWindow(silentMode);
  window->LoadSkinPackage();
  if (window->Create(nullptr, L"OrvoDownloader")) {
    // Logoff or shutdown ends the run as a confirmed leave does: the job stops, the
    // window closes, and the end of the run is the same.
    platform::OnTerminationRequest([target = window.get()] { target->RequestEnd(); });
    if (endRequested.load()) window->RequestEnd();  // the handler it replaced runs no more
    window->CenterWindow();
    window->ShowModal();
    leaving = MarkLeaving();  // the teardown below may wait for a running package
  } else {
    LOG_ERROR(kModule) << "the window could not be created: " << window->LastError();
  }
  platform::OnTerminationRequest([] {});  // already ending
  // The window's teardown waits for an installation job that is still stopping.
}

}  // namespace

int OrvoMain() {
  LOG_INFO(kModule) << "OrvoDownload Start.";
  // What the engine needs before any window: a display gives real windows, none (or on
  // Linux ORVO_UI_BACKEND=headless) the window-less backend, which only the silent window uses.
  uiengine::Resources::SetBackendFactory(&uiengine::CreatePlatformBackend);
  InstallCrashDumpFilter();
  GlobalConfig::Instance();

  std::optional<platform::NamedMutex> singleton;
  if (!CheckSingleton(singleton)) {
    // A start right after leaving runs once the left installer has ended, instead of
    // ending unseen; a start beside an installer with a window ends at once, unseen.
    std::atomic<bool> endRequested{false};
    platform::OnTerminationRequest([&endRequested] { endRequested.store(true); });
    const bool tookOver = AwaitFinishingInstaller(singleton, kFinishingInstallerWait, &endRequested);
    platform::OnTerminationRequest([] {});
    if (!tookOver) {
      LOG_INFO(kModule) << "OrvoDownloader only run one instance";
      return 0;
    }
  }
  std::optional<platform::NamedMutex> leaving;  // made once the window is gone, held to the end

  const int silentMode = GlobalConfig::Instance().silentMode;
  // Only the silent window runs without a display; a window nobody can see would wait for
  // ever. The probe's connection closes at once; the window's loop opens its own.
  if (silentMode != 1 && !uiengine::Resources::HeadlessRequested() && !uiengine::CreatePlatformBackend()) {
    LOG_ERROR(kModule) << kNoDisplay;
    std::fprintf(stderr, "OrvoDownloader: %s\n", kNoDisplay);
  } else {
    RunWindow(silentMode, leaving);
  }

  LOG_INFO(kModule) << "OrvoDownload End.";
  lumalib::WorkerPool::Instance().Stop();
  // The last reports (a failure's 1001, the last click) may leave, but only for a moment:
  // a slow reporting server must not keep the process, and so the next start, waiting.
  DataReport::LetQueuedReportsLeave(kReportsAtTheEnd);
  // The mutex before the mark that says this installer is finishing: a start waiting on the
  // mark then finds the place free.
  singleton.reset();
  return 0;
}
