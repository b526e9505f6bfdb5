/*
 * Silent-mode overrides of CMainWnd: prepare hidden and maybe install, finish on completion,
 * report and close with 1 on failure.
 */
#include "ui/slient_wnd.h"

#include "report/data_report.h"
#include "report/event_ids.h"

void CSlientWnd::OnPrepare() {
  ShowWindow(false);
  CMainWnd::OnPrepare();
  if (Job().InstallState() != install_state::kComplete) BeginInstall();
}

void CSlientWnd::OnInstallComplete() { FinishInstall(); }

void CSlientWnd::ShowFailure() {
  DataReport::Instance().ReportEvent(event_id::kFailureShown, Job().ResultCode(), 0, 0);
  Close(1);
}
