#include "ui/slient_wnd.h"

#include "report/data_report.h"
#include "report/event_ids.h"

// The job calls this window's handlers: it must have returned before this part goes.
CSlientWnd::~CSlientWnd() { StopInstallation(); }

void CSlientWnd::OnPrepare() {
  ShowWindow(false);
  CMainWnd::OnPrepare();
  if (InstallState() != install_state::kComplete) BeginInstall();
}

void CSlientWnd::OnInstallComplete() { FinishInstall(); }

void CSlientWnd::OnInstallFailed() {
  DataReport::Instance().ReportEvent(event_id::kFailureShown, ResultCode(), 0, 0);
  // Closing is the window thread's; the job only hands it over.
  PostTask([this] { Close(1); });
}
