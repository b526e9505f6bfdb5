#pragma once
// The window of silent mode ("silentMode" 1): the main window hidden from its first layout,
// installing at once, finishing with the shortcut as soon as the installation succeeds, and
// on failure only reporting and closing. Nothing is ever shown to the user, so nobody can
// ask it to leave.
#include "ui/main_wnd.h"

class CSlientWnd : public CMainWnd {
 public:
  using CMainWnd::CMainWnd;

  // Hides the window, runs the main window's preparation, then starts the installation
  // unless that found everything installed (and has finished already).
  void OnPrepare() override;
  // Window thread: FinishInstall, with the hidden "create_icon_opt" still selected.
  void OnInstallComplete() override;
  // Window thread, after a failure: event 1001 with the result code, then the window closes.
  void ShowFailure() override;
};
