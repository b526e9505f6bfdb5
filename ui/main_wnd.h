#pragma once
// The installer's one window and the owner of its installation run: the five pages of
// "orvodownloader.xml" (start, custom_install, installing, error, complete), the buttons,
// the job on the task runner with its progress and outcome, the rotating backgrounds, the
// question before leaving, and the product key tidied away when nothing was installed.
//
// Threads: everything runs on the window thread, except PostTask (any thread) and
// OnInstallFailed (the job's worker).
//
// Lifetime: the window owns the job and is its host. Leaving asks the job to stop at its
// next safe point; the destructor asks again and waits until a running job has returned (a
// job still queued is abandoned and never touches the window). The two host calls made on
// the worker are this class's own (final), and touch nothing a derived class adds, so a
// derived window's parts may go before the job has been waited for.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "component/install_job.h"
#include "uiengine/window.h"

class GlobalConfig;

class CMainWnd : public uiengine::Window, private InstallHost {
 public:
  // Window message: run one task of the task queue (WM_USER + 100).
  static constexpr unsigned kRunTaskMessage = 1124;

  // Over the process configuration.
  CMainWnd();
  // Over `config`, which must outlive the window; the install location choice writes to it.
  explicit CMainWnd(GlobalConfig& config);
  ~CMainWnd() override;

  // The skin package and the configured locale, before the window is created.
  virtual bool LoadSkinPackage();

  std::string LayoutName() const override { return "orvodownloader.xml"; }
  // The path box is read-only: it shows where the installation goes, which only the folder
  // picker changes, so typing there would change nothing but the box.
  void InitWindow() override;
  // "windowinit" → OnPrepare; "click" and "timer" as the buttons and timers say.
  void Notify(const uiengine::Notification& notification) override;
  // The window manager's close asks as the close button does (ConfirmExit).
  void OnWindowManagerClose() override;
  // Message 1124 runs the first queued task; other messages are not handled here.
  bool HandleMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override;

  // Once, at the first layout: event 1, title, backgrounds and their timer, then the start
  // page, or the completion handler when everything is installed already.
  virtual void OnPrepare();

  // Any thread: the system asks the process to end (logoff, shutdown). The job stops at its
  // next safe point and the window closes, as after a confirmed leave, with no question.
  void RequestEnd();

  // The installation run and its state (result code, install state, what is installed).
  const InstallJob& Job() const { return job_; }

  // The job's host. Any thread: queues `task` for the window's thread.
  void PostTask(Task task) final;
  // Window thread.
  void OnDownloadProgress(std::uint32_t percent, std::uint32_t second) override;
  void SetInstallProgress(int value) override;
  void StartStatusTimer() override;
  void StopStatusTimer() override;
  void OnInstallComplete() override;
  // The job's worker: hands the failure to the window's thread (ShowFailure).
  void OnInstallFailed() final;
  // Window thread, after a failure: the error page.
  virtual void ShowFailure();

  // Window thread.
  void ShowError();
  void BeginInstall();
  void ConfirmExit();
  void NextBackground();
  void AnimateInstalling();
  void ShowCustomInstall();
  void HideAllStates();
  void BrowseInstallPath();
  // The front end, the shortcut when "create_icon_opt" is ticked, then the window closes.
  void FinishInstall();

  // Asks the job to stop and waits until it is no longer running; a job not yet started
  // never starts. Returns at once when there is no job. Window thread.
  void StopInstallation();

  // The background picture shown now (an archive path), "" before the first.
  const std::string& Background() const { return background_; }

 protected:
  // Every entry of the local-info map installed (an empty map counts as all installed).
  bool AllInstalled() const;
  void ShowPage(const char* name);

 private:
  // The posted job's progress, shared with the task on the runner, which may outlive the
  // window when it is abandoned before it starts.
  struct JobRun {
    enum class State { Idle, Queued, Running, Done };
    std::mutex mutex;
    std::condition_variable finished;
    State state = State::Idle;  // guarded by mutex
    bool abandoned = false;     // guarded by mutex
  };

  GlobalConfig& settings_;
  InstallJob job_;
  uiengine::Control* bkgLayout_ = nullptr;
  uiengine::Control* progress_ = nullptr;
  uiengine::Control* status_ = nullptr;
  bool useDefaultBackgrounds_ = false;
  std::string background_;
  std::mutex tasksMutex_;
  std::deque<Task> tasks_;  // guarded by tasksMutex_
  std::shared_ptr<JobRun> run_ = std::make_shared<JobRun>();
};
