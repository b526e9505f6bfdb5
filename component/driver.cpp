/*
 * Runs one installation job end to end: manifest download, parse, choice and check of records,
 * package downloads, then installation, with an event reported at each stage. A stop is checked
 * after each long step and ends through FinishStopped, which neither changes the result code nor
 * tells the host. Other failures go through Fail or FinishFailed, which mark the job failed and
 * notify the host.
 */
#include <exception>
#include <stdexcept>

#include "component/component_log.h"
#include "component/finish.h"
#include "component/install_job.h"
#include "component/result_codes.h"
#include "report/data_report.h"
#include "report/event_ids.h"

namespace {

constexpr const char* kFile = "component";
constexpr const char* kFunction = "CMainWnd::DoInstallComponent";

void Report(int id, int value = 0) { DataReport::Instance().ReportEvent(id, value, 0, 0); }

}  // namespace

void InstallJob::Fail(const std::string& text) {
  COMPONENT_LOG(kLogError, "Component", kFile, kFunction) << text;
  FinishFailed();
}

void InstallJob::FinishFailed() {
  // A failure that set no specific code still reports kCommon, not success.
  if (resultCode_ == result_code::kSuccess) resultCode_ = result_code::kCommon;
  installState_ = install_state::kFailed;
  host_.OnInstallFailed();
}

// Passes the localInfo_ gathered by detection to FinishInstallation.
void InstallJob::Finish(bool createShortcut) { FinishInstallation(config_, localInfo_, createShortcut); }

void InstallJob::FinishStopped() {
  COMPONENT_LOG(kLogInfo, "Component", kFile, kFunction) << "stop install by user exit.";
  installState_ = install_state::kFailed;
}

void InstallJob::DoInstallComponent() {
  if (StopRequested()) return;
  // The packages, their folders and the folders' locks are let go when the job ends, however
  // it ends: another installer may be waiting for them.
  struct ReleaseHeld {
    std::vector<std::optional<HeldPackage>>& held;
    // Clearing drops every HeldPackage and with it the folder locks; as a destructor this runs on
    // returns and exceptions alike.
    ~ReleaseHeld() { held.clear(); }
  } releaseHeld{held_};
  try {
    installState_ = install_state::kDownloading;
    Report(event_id::kManifestStart);
    const std::wstring path = DownloadComponentXml();
    if (StopRequested()) return FinishStopped();
    if (path.empty()) {
      Report(event_id::kManifestFailed, resultCode_);
      return Fail("stop install by download component xml error.");
    }
    Report(event_id::kManifestDone);
    if (!ParseComponentXml(path)) {
      Report(event_id::kManifestFailed, resultCode_);
      return Fail("stop install by parse component xml error.");
    }
    GetNeedInstallComponentItems();
    if (!CheckNeedInstallRecords()) {
      Report(event_id::kManifestFailed, resultCode_);
      return Fail("stop install by parse component xml error.");
    }
    Report(event_id::kDownloadsStart);
    const bool downloaded = DownloadComponent();
    // Checked first: a download abandoned for the stop is no failure.
    if (StopRequested()) return FinishStopped();
    if (!downloaded) return Fail("stop install by download error.");
    Report(event_id::kDownloadsDone);
    host_.PostTask([this] { host_.StartStatusTimer(); });
    installState_ = install_state::kInstalling;
    Report(event_id::kInstallsStart);
    const bool installed = InstallComponent();
    host_.PostTask([this] { host_.StopStatusTimer(); });
    // A false result after a stop counts as stopped, not failed.
    if (!installed) return StopRequested() ? FinishStopped() : Fail("stop install by install error.");
    Report(event_id::kInstallsDone);
    installState_ = install_state::kComplete;
    host_.PostTask([this] { host_.OnInstallComplete(); });
  } catch (const std::logic_error& e) {
    Fail(e.what());
  } catch (...) {
    resultCode_ = result_code::kCommon;
    COMPONENT_LOG(kLogError, "component", kFile, kFunction) << "unknown exception occurred at installing progress.";
    FinishFailed();
  }
}
