#include "ui/slient_wnd.h"

#include <chrono>
#include <future>
#include <memory>

#include "platform/worker_pool.h"
#include "report/data_report.h"

namespace {

constexpr int kInstallComplete = 10;
constexpr auto kReportsLimit = std::chrono::seconds(10);

// The entry stops the task runner right after this window, dropping the reports still
// queued; with nobody to close the window by hand they would be the last events of every
// silent run, the failure's 1001 among them, the only place its result code shows. A marker
// posted after them runs once all of them have started, and the runner's stop then waits
// for those.
void LetQueuedReportsLeave() {
  auto drained = std::make_shared<std::promise<void>>();
  std::future<void> marker = drained->get_future();
  lumalib::WorkerPool::Instance().Post(lumalib::Callback<void()>([drained] { drained->set_value(); }));
  marker.wait_for(kReportsLimit);
}

}  // namespace

// The job calls this window's handlers: it must have returned before this part goes.
CSlientWnd::~CSlientWnd() {
  StopInstallation();
  LetQueuedReportsLeave();
}

void CSlientWnd::OnPrepare() {
  ShowWindow(false);
  CMainWnd::OnPrepare();
  if (InstallState() != kInstallComplete) BeginInstall();
}

void CSlientWnd::OnInstallComplete() { FinishInstall(); }

void CSlientWnd::OnInstallFailed() {
  DataReport::Instance().ReportEvent(1001, ResultCode(), 0, 0);
  // Closing is the window thread's; the job only hands it over.
  PostTask([this] { Close(1); });
}
