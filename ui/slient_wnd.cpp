#include "ui/slient_wnd.h"

#include "report/data_report.h"

namespace {

constexpr int kInstallComplete = 10;

}  // namespace

// The job calls this window's handlers: it must have returned before this part goes.
CSlientWnd::~CSlientWnd() { StopInstallation(); }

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
