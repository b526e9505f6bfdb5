#pragma once
// The ids of event reports (DataReport::ReportEvent) and of button clicks
// (DataReport::ReportClick). Never renumber: the reporting server counts by them.
#include <cstdint>

namespace event_id {

inline constexpr std::int32_t kWindowShown = 1;        // the window's first layout
inline constexpr std::int32_t kAlreadyInstalled = 2;   // every component was there before
inline constexpr std::int32_t kManifestStart = 100;
inline constexpr std::int32_t kManifestFailed = 101;   // value: the result code
inline constexpr std::int32_t kManifestDone = 102;
inline constexpr std::int32_t kDownloadsStart = 200;
// Per package; the second value is the component id.
inline constexpr std::int32_t kPackageDownloadStart = 201;
inline constexpr std::int32_t kPackageDownloadFailed = 202;  // error type (or 20), id, system error code
inline constexpr std::int32_t kPackageDownloaded = 203;
inline constexpr std::int32_t kDownloadsDone = 204;
inline constexpr std::int32_t kLeftWhileDownloading = 205;
inline constexpr std::int32_t kInstallsStart = 300;
inline constexpr std::int32_t kPackageInstallStart = 301;    // per package, like 201
inline constexpr std::int32_t kInstallFailed = 302;          // result code, the last component tried
inline constexpr std::int32_t kPackageInstalled = 303;       // per package, like 201
inline constexpr std::int32_t kInstallsDone = 304;
inline constexpr std::int32_t kLeftWhileInstalling = 305;
inline constexpr std::int32_t kFailureShown = 1001;          // value: the result code
inline constexpr std::int32_t kCrashed = 1002;               // sent by the crash filter

}  // namespace event_id

namespace click_id {

inline constexpr std::int32_t kInstall = 0;
inline constexpr std::int32_t kCustomInstall = 1;
inline constexpr std::int32_t kBrowse = 2;
// 3 is sent by no button.
inline constexpr std::int32_t kComplete = 4;
inline constexpr std::int32_t kMinimize = 5;
inline constexpr std::int32_t kClose = 6;

}  // namespace click_id
