#pragma once
// The installation's result codes: the number the error page shows after its text, and the
// value of events 101, 202, 302 and 1001. Never renumber: reports and support read them.
#include <cstdint>

namespace result_code {

enum : std::int32_t {
  kSuccess = 0,
  kCommon = 1,             // no manifest path, an exception, any other failure
  kManifestDownload = 2,   // neither server gave the manifest
  kManifestInvalid = 3,    // unreadable, not XML, or a record names an unsafe path
  // 4 to 13 and 18: the download step that failed, as net::download_error numbers them.
  kDownloadBadUrl = 4,
  kDownloadOpen = 5,
  kDownloadConnect = 6,
  kDownloadOpenRequest = 7,
  kDownloadSend = 8,
  kDownloadReceive = 9,
  kDownloadReserved = 10,  // in the table, produced by no step
  kDownloadQueryData = 11,
  kDownloadRead = 12,
  kDownloadHttpStatus = 13,
  kPackageRun = 14,        // a package unverified, not started or failed
  kInstallerMissing = 15,  // the package left no usable Setup\Pakrun.exe
  kInstallerRun = 16,      // that installer not started or failed
  kRegistry = 17,          // a component's key cannot be created
  kFile = 18,              // the manifest's temporary file or a package file
  kSetupCleanup = 19,      // a package's old Setup folder cannot be removed
  kDigestMismatch = 20,    // the downloaded package is not the manifest's

  kLast = kDigestMismatch,
};

}  // namespace result_code

// The locale text id of a result code: "success", "error_http_download", ...; codes outside
// 0..20 are "error_common".
const wchar_t* ResultCodeTextId(int resultCode);
