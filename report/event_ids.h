#pragma once
// The ids of event reports (DataReport::ReportEvent) and of button clicks
// (DataReport::ReportClick). Never renumber: the reporting server counts by them.
#include <cstdint>

namespace event_id {

enum : std::int32_t {
  kWindowShown = 1,              // the window's first layout
  kAlreadyInstalled = 2,         // every component was there before
  kManifestStart = 100,
  kManifestFailed = 101,         // value: the result code
  kManifestDone = 102,
  kDownloadsStart = 200,
  // Per package; the second value is the component id.
  kPackageDownloadStart = 201,
  kPackageDownloadFailed = 202,  // error type (or 20), id, system error code
  kPackageDownloaded = 203,
  kDownloadsDone = 204,
  kLeftWhileDownloading = 205,
  kInstallsStart = 300,
  kPackageInstallStart = 301,    // per package, like 201
  kInstallFailed = 302,          // result code, the last component tried
  kPackageInstalled = 303,       // per package, like 201
  kInstallsDone = 304,
  kLeftWhileInstalling = 305,
  kFailureShown = 1001,          // value: the result code
  kCrashed = 1002,               // sent by the crash filter
};

}  // namespace event_id

namespace click_id {

enum : std::int32_t {
  kInstall = 0,
  kCustomInstall = 1,
  kBrowse = 2,
  // 3 is sent by no button.
  kComplete = 4,
  kMinimize = 5,
  kClose = 6,
};

}  // namespace click_id
