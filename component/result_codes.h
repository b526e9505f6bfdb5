#pragma once
// The installation's result codes: the number the error page shows after its text, and the
// value of events 101, 202, 302 and 1001. Never renumber: reports and support read them.
#include <cstdint>

namespace result_code {

inline constexpr std::int32_t kSuccess = 0;
inline constexpr std::int32_t kCommon = 1;            // no manifest path, an exception, any other failure
inline constexpr std::int32_t kManifestDownload = 2;  // neither server gave the manifest
inline constexpr std::int32_t kManifestInvalid = 3;   // unreadable, not XML, or a record names an unsafe path
// 4 to 13 and 18: the download step that failed, as net::download_error numbers them.
inline constexpr std::int32_t kDownloadBadUrl = 4;
inline constexpr std::int32_t kDownloadOpen = 5;
inline constexpr std::int32_t kDownloadConnect = 6;
inline constexpr std::int32_t kDownloadOpenRequest = 7;
inline constexpr std::int32_t kDownloadSend = 8;
inline constexpr std::int32_t kDownloadReceive = 9;
inline constexpr std::int32_t kDownloadReserved = 10;  // in the table, produced by no step
inline constexpr std::int32_t kDownloadQueryData = 11;
inline constexpr std::int32_t kDownloadRead = 12;
inline constexpr std::int32_t kDownloadHttpStatus = 13;
inline constexpr std::int32_t kPackageRun = 14;        // a package unverified, not started or failed
inline constexpr std::int32_t kInstallerMissing = 15;  // the package left no usable Setup\Pakrun.exe
inline constexpr std::int32_t kInstallerRun = 16;      // that installer not started or failed
inline constexpr std::int32_t kRegistry = 17;          // a component's key cannot be created
inline constexpr std::int32_t kFile = 18;              // the manifest's temporary file or a package file
inline constexpr std::int32_t kSetupCleanup = 19;      // a package's old Setup folder cannot be removed
inline constexpr std::int32_t kDigestMismatch = 20;    // the downloaded package is not the manifest's

inline constexpr std::int32_t kLast = kDigestMismatch;

}  // namespace result_code

// The locale text id of a result code: "success", "error_http_download", ...; codes outside
// 0..20 are "error_common".
const wchar_t* ResultCodeTextId(int resultCode);
