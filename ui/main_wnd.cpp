/*
 * Implements the installer window. Notify routes the layout's clicks and timers to page switches,
 * the exit question, the folder choice and the install start, and the InstallHost callbacks update
 * the progress bar and the status text. BeginInstall moves the shared JobRun from Idle to Queued
 * and posts the job to the worker pool; the task then moves it to Running and Done.
 * StopInstallation either marks a queued run abandoned or waits on the condition variable until it
 * is no longer running. Other threads reach the window only through PostTask, a mutex-guarded
 * deque drained one entry per kRunTaskMessage.
 */
#include "ui/main_wnd.h"

#include <algorithm>

#include "component/component_log.h"
#include "config/global_config.h"
#include "platform/registry_key.h"
#include "platform/text.h"
#include "platform/worker_pool.h"
#include "report/data_report.h"
#include "report/event_ids.h"
#include "ui/install_location.h"
#include "ui/message_box.h"
#include "ui/skin_package.h"
#include "uiengine/resources.h"

namespace {

// The timer ids tell the timers apart in Notify: the background timer is set on bkg_layout and the
// status timer on the status text.
constexpr int kBackgroundTimer = 0;
constexpr int kBackgroundPeriodMs = 5000;
constexpr int kStatusTimer = 1;
constexpr int kStatusPeriodMs = 1000;
constexpr platform::REGSAM kCleanupAccess = platform::KEY_READ | platform::KEY_WRITE;

// These are all the pages HideAllStates hides; ShowPage shows one of them after hiding them all.
const char* const kPages[] = {"start", "custom_install", "installing", "error", "complete"};

// Process-wide, as the installer has one window: the picture number shown last and the dots
// of the installing text.
int g_backgroundNumber = 1;
// AnimateInstalling cycles this through 1 to 4.
int g_installingDots = 0;

std::wstring Text(std::wstring_view id) { return uiengine::Resources::Lookup(id); }

// Both trailing arguments are always zero here.
void Report(int id, int value = 0) { DataReport::Instance().ReportEvent(id, value, 0, 0); }

// The product key goes when nothing below it was installed; values written at start-up go
// with it. Failures leave it.
void RemoveEmptyProductKey() {
  RegistryKey product;
  // If the product key cannot be opened, nothing is removed.
  if (product.Open(platform::HKEY_LOCAL_MACHINE, kProductKey, kCleanupAccess) != 0) return;
  wchar_t name[256];
  platform::DWORD length = 256;
  // Cleanup goes on only when enumeration at index 0 reports no more items, that is, no subkeys; a
  // subkey or any other error keeps everything.
  if (product.EnumSubKey(0, name, &length) != static_cast<platform::LONG>(platform::win::kErrorNoMoreItems)) return;
  static_cast<void>(product.Close());
  RegistryKey vormak;
  if (vormak.Open(platform::HKEY_LOCAL_MACHINE, L"Software\\Vormak", kCleanupAccess) == 0) {
    static_cast<void>(vormak.DeleteChild(L"Plexmoor"));
  }
}

}  // namespace

CMainWnd::CMainWnd() : CMainWnd(GlobalConfig::Instance()) {}

// job_ gets the configuration and this window as its host. GetNeedInstallComponentLocalInfo fills
// the local info that AllInstalled reads in OnPrepare and BeginInstall.
CMainWnd::CMainWnd(GlobalConfig& config) : settings_(config), job_(config, *this) {
  uiengine::Resources::SetProcessDpiAware();
  job_.GetNeedInstallComponentLocalInfo();
}

CMainWnd::~CMainWnd() {
  // The job is stopped or abandoned first, so no worker is running against this window while the
  // timer and the registry are handled.
  StopInstallation();
  if (bkgLayout_) KillTimer(bkgLayout_, kBackgroundTimer);
  // After a complete install the key is kept.
  if (job_.InstallState() != install_state::kComplete) RemoveEmptyProductKey();
}

bool CMainWnd::LoadSkinPackage() { return ::LoadSkinPackage(); }

void CMainWnd::InitWindow() {
  if (auto* edit = FindControl<uiengine::Edit>("install_path_edit")) edit->SetReadOnly(true);
}

void CMainWnd::Notify(const uiengine::Notification& notification) {
  if (notification.type == "windowinit") {
    OnPrepare();
  } else if (notification.type == "click") {
    const std::string& name = notification.senderName;
    if (name == "close_btn") {
      DataReport::Instance().ReportClick(click_id::kClose);
      ConfirmExit();
    } else if (name == "minimum_btn") {
      DataReport::Instance().ReportClick(click_id::kMinimize);
      Minimize();
    } else if (name == "install_btn") {
      DataReport::Instance().ReportClick(click_id::kInstall);
      BeginInstall();
    } else if (name == "custom_install_btn") {
      DataReport::Instance().ReportClick(click_id::kCustomInstall);
      ShowCustomInstall();
    } else if (name == "browser_btn") {
      DataReport::Instance().ReportClick(click_id::kBrowse);
      BrowseInstallPath();
    } else if (name == "complete_btn") {
      DataReport::Instance().ReportClick(click_id::kComplete);
      FinishInstall();
    }
  } else if (notification.type == "timer") {
    if (notification.timerId == kBackgroundTimer) {
      NextBackground();
    } else if (notification.timerId == kStatusTimer) {
      AnimateInstalling();
    }
  }
  // The base class sees every notification, whether or not it was handled above.
  uiengine::Window::Notify(notification);
}

void CMainWnd::OnWindowManagerClose() { ConfirmExit(); }

bool CMainWnd::HandleMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
  if (message != kRunTaskMessage) return uiengine::Window::HandleMessage(message, wParam, lParam);
  Task task;
  {
    std::lock_guard lock(tasksMutex_);
    // Each message runs at most one task; if the queue is already empty, the message does nothing.
    if (!tasks_.empty()) {
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
  }
  // The task runs outside the lock, so it may post further tasks without deadlocking.
  if (task) task();
  return true;
}

void CMainWnd::OnPrepare() {
  Report(event_id::kWindowShown);
  if (auto* title = FindControl("title_label")) title->SetText(settings_.title);
  bkgLayout_ = FindControl("bkg_layout");
  // Language-specific backgrounds are used only if that language's first picture exists.
  useDefaultBackgrounds_ =
      !uiengine::Resources::Contains("img/bkg/" + platform::WideToUtf8(settings_.language) + "/bkg1.png");
  // NextBackground advances from g_backgroundNumber, which starts at 1, so with three pictures the
  // first one shown is bkg2.png.
  NextBackground();
  if (bkgLayout_) SetTimer(bkgLayout_, kBackgroundTimer, kBackgroundPeriodMs);

  // On this path progress_ and status_ stay null, so the progress and status calls later do
  // nothing.
  if (AllInstalled()) {
    job_.MarkAllInstalled();
    COMPONENT_LOG(kLogInfo, "MainWnd", "MainWnd", "CMainWnd::OnPrepare") << "all needed component installed.";
    Report(event_id::kAlreadyInstalled);
    OnInstallComplete();
    return;
  }
  progress_ = FindControl("installing_progress");
  status_ = FindControl("install_status_text");
  ShowPage("start");
  // The start page's Install, the first of that name; Enter on another page finds it hidden.
  SetDefaultButton(FindControl("install_btn"));
}

void CMainWnd::PostTask(Task task) {
  {
    std::lock_guard lock(tasksMutex_);
    tasks_.push_back(std::move(task));
  }
  // One message is posted per task, after the push, so the handler finds the task queued.
  PostMessage(kRunTaskMessage, 0, 0);
}

void CMainWnd::RequestEnd() {
  job_.RequestStop();
  // The close is posted rather than called, because RequestEnd may run on another thread.
  PostTask([this] { Close(1); });
}

void CMainWnd::OnDownloadProgress(std::uint32_t percent, std::uint32_t /*second*/) {
  // dynamic_cast leaves the control alone when it is not a progress bar.
  if (auto* bar = dynamic_cast<uiengine::Progress*>(progress_)) bar->SetValue(static_cast<int>(percent));
  if (status_) status_->SetText(Text(L"wnd_downloading_status") + std::to_wstring(percent) + L"%");
}

void CMainWnd::SetInstallProgress(int value) {
  if (auto* bar = dynamic_cast<uiengine::Progress*>(progress_)) bar->SetValue(value);
}

void CMainWnd::StartStatusTimer() {
  if (status_) SetTimer(status_, kStatusTimer, kStatusPeriodMs);
}

void CMainWnd::StopStatusTimer() {
  if (status_) KillTimer(status_, kStatusTimer);
}

void CMainWnd::OnInstallComplete() { ShowPage("complete"); }

void CMainWnd::OnInstallFailed() {
  // This is posted because it runs on the job's worker, which must not touch controls.
  PostTask([this] { ShowFailure(); });
}

void CMainWnd::ShowFailure() { ShowError(); }

void CMainWnd::ShowError() {
  HideAllStates();
  // The text looked up from the result code comes first, then the code itself in digits.
  const int code = job_.ResultCode();
  if (auto* text = FindControl("error_text")) {
    text->SetText(Text(ResultCodeTextId(code)) + L" " +
                  Text(L"error_code") + std::to_wstring(code));
  }
  if (auto* page = FindControl("error")) page->SetVisible(true);
  Report(event_id::kFailureShown, code);
}

void CMainWnd::BeginInstall() {
  if (AllInstalled()) {
    OnInstallComplete();
    return;
  }
  // The page's first frame already says what happens: the label's own text is its text id.
  OnDownloadProgress(0, 0);
  ShowPage("installing");
  {
    std::lock_guard lock(run_->mutex);
    // The buttons that lead here are hidden from now on; a second start would only repeat
    // a job that runs once per process.
    if (run_->state != JobRun::State::Idle) return;
    run_->state = JobRun::State::Queued;
  }
  // The path is fixed before the job is posted, so a folder chosen after this is refused.
  settings_.FixInstallPath();
  // The task holds its own copy of run_, so the shared state outlives the window if the task is
  // abandoned.
  lumalib::WorkerPool::Instance().Post(lumalib::Callback<void()>([this, run = run_] {
    {
      std::lock_guard lock(run->mutex);
      if (run->abandoned) return;  // the window may be gone
      run->state = JobRun::State::Running;
    }
    job_.DoInstallComponent();
    {
      std::lock_guard lock(run->mutex);
      run->state = JobRun::State::Done;
    }
    // Notification comes after the lock is released; StopInstallation's wait re-checks the state
    // under the mutex.
    run->finished.notify_all();
  }));
}

void CMainWnd::StopInstallation() {
  job_.RequestStop();
  std::unique_lock lock(run_->mutex);
  // A queued run is marked abandoned and this returns at once; its task then exits without
  // touching the window.
  if (run_->state == JobRun::State::Queued) {
    run_->abandoned = true;
    return;
  }
  // Idle and Done return immediately; only a Running job is waited for.
  run_->finished.wait(lock, [this] { return run_->state != JobRun::State::Running; });
}

void CMainWnd::ConfirmExit() {
  const int answer = CMessageBox::Show(this, Text(L"sure_to_exit_install"), Text(L"wnd_exit_title"),
                                       Text(L"text_yes"), Text(L"text_no"));
  // Only Yes (1) leaves. No, a close, or a dialog that failed to appear (0) keep the window open.
  if (answer != 1) return;
  const int state = job_.InstallState();
  if (state == install_state::kDownloading) Report(event_id::kLeftWhileDownloading);
  if (state == install_state::kInstalling) Report(event_id::kLeftWhileInstalling);
  // The job stops at its next safe point; the destructor waits for it.
  job_.RequestStop();
  Close(1);
}

void CMainWnd::NextBackground() {
  // The number wraps to 1 past bkgPngNumber; with three pictures the sequence runs 2, 3, 1, 2, and
  // so on.
  int next = g_backgroundNumber + 1;
  if (next > settings_.bkgPngNumber) next = 1;
  g_backgroundNumber = next;
  const std::string folder =
      useDefaultBackgrounds_ ? std::string("default") : platform::WideToUtf8(settings_.language);
  background_ = "img/bkg/" + folder + "/bkg" + std::to_string(next) + ".png";
  if (bkgLayout_) bkgLayout_->SetBkImage(background_);
}

void CMainWnd::AnimateInstalling() {
  // The dot count goes 1, 2, 3, 4, then 1 again, since 5 wraps to 1.
  g_installingDots = g_installingDots + 1 == 5 ? 1 : g_installingDots + 1;
  if (status_) status_->SetText(Text(L"wnd_installing_status") + std::wstring(g_installingDots, L'.'));
}

void CMainWnd::ShowCustomInstall() {
  if (auto* edit = FindControl("install_path_edit")) edit->SetText(settings_.installPath);
  ShowPage("custom_install");
}

void CMainWnd::HideAllStates() {
  for (const char* page : kPages) {
    if (auto* control = FindControl(page)) control->SetVisible(false);
  }
}

void CMainWnd::BrowseInstallPath() {
  ::BrowseInstallPath(this, settings_, [this](const std::wstring& path) {
    if (auto* edit = FindControl("install_path_edit")) edit->SetText(path);
  });
}

void CMainWnd::FinishInstall() {
  auto* option = FindControl<uiengine::Option>("create_icon_opt");
  // A missing option control counts as unticked.
  job_.Finish(option != nullptr && option->IsSelected());
  Close(1);
}

bool CMainWnd::AllInstalled() const {
  const auto& localInfo = job_.LocalInfo();
  // std::all_of over an empty map is true, so no local info means everything counts as installed.
  return std::all_of(localInfo.begin(), localInfo.end(), [](const auto& entry) { return entry.second.installed; });
}

void CMainWnd::ShowPage(const char* name) {
  HideAllStates();
  if (auto* page = FindControl(name)) page->SetVisible(true);
}
