#include <exception>
#include <stdexcept>

#include "component/component_log.h"
#include "component/install_job.h"
#include "report/data_report.h"

namespace {

constexpr const char* kFile = "component";
constexpr const char* kFunction = "CMainWnd::DoInstallComponent";

enum InstallState { kDownloading = 1, kInstalling = 2, kComplete = 10, kFailed = 11 };

void Report(int id, int value = 0) { DataReport::Instance().ReportEvent(id, value, 0, 0); }

}  // namespace

void InstallJob::Fail(const std::string& text) {
  COMPONENT_LOG(kLogError, "Component", kFile, kFunction) << text;
  FinishFailed();
}

void InstallJob::FinishFailed() {
  if (resultCode_ == 0) resultCode_ = 1;
  installState_ = kFailed;
  OnInstallFailed();
}

void InstallJob::FinishStopped() {
  COMPONENT_LOG(kLogInfo, "Component", kFile, kFunction) << "stop install by user exit.";
  installState_ = kFailed;
}

void InstallJob::DoInstallComponent() {
  if (StopRequested()) return;
  try {
    installState_ = kDownloading;
    Report(100);
    const std::wstring path = DownloadComponentXml();
    if (StopRequested()) return FinishStopped();
    if (path.empty()) {
      Report(101, resultCode_);
      return Fail("stop install by download component xml error.");
    }
    Report(102);
    if (!ParseComponentXml(path)) {
      Report(101, resultCode_);
      return Fail("stop install by parse component xml error.");
    }
    GetNeedInstallComponentItems();
    if (!CheckNeedInstallRecords()) {
      Report(101, resultCode_);
      return Fail("stop install by parse component xml error.");
    }
    Report(200);
    const bool downloaded = DownloadComponent();
    // Checked first: a download abandoned for the stop is no failure.
    if (StopRequested()) return FinishStopped();
    if (!downloaded) return Fail("stop install by download error.");
    Report(204);
    PostTask([this] { StartStatusTimer(); });
    installState_ = kInstalling;
    Report(300);
    const bool installed = InstallComponent();
    PostTask([this] { StopStatusTimer(); });
    if (!installed) return StopRequested() ? FinishStopped() : Fail("stop install by install error.");
    Report(304);
    installState_ = kComplete;
    PostTask([this] { OnInstallComplete(); });
  } catch (const std::logic_error& e) {
    Fail(e.what());
  } catch (...) {
    resultCode_ = 1;
    COMPONENT_LOG(kLogError, "component", kFile, kFunction) << "unknown exception occurred at installing progress.";
    FinishFailed();
  }
}
