/*
 * Maps each result code to the locale text id shown with it. Compile-time checks hold the table to
 * the enum. The download codes must equal net::download_error's numbers, and each entry must sit
 * at the index of its own code, so the lookup can index directly.
 */
#include "component/result_codes.h"

#include <array>

#include "net/file_downloader.h"

namespace {

namespace error = net::download_error;
// Keeps codes 4 to 13 and 18 numerically equal to the download error numbers; renumbering either
// side fails the build.
static_assert(result_code::kDownloadBadUrl == error::kBadUrl && result_code::kDownloadOpen == error::kOpen &&
              result_code::kDownloadConnect == error::kConnect &&
              result_code::kDownloadOpenRequest == error::kOpenRequest && result_code::kDownloadSend == error::kSend &&
              result_code::kDownloadReceive == error::kReceive &&
              result_code::kDownloadQueryData == error::kQueryData && result_code::kDownloadRead == error::kRead &&
              result_code::kDownloadHttpStatus == error::kHttpStatus && result_code::kFile == error::kFile);

struct TextId {
  std::int32_t code;
  const wchar_t* id;
};

// By code, every code once.
constexpr std::array<TextId, result_code::kLast + 1> kTextIds = {{
    {result_code::kSuccess, L"success"},
    {result_code::kCommon, L"error_common"},
    {result_code::kManifestDownload, L"error_http_download"},
    {result_code::kManifestInvalid, L"error_xml_parse"},
    {result_code::kDownloadBadUrl, L"error_http_download"},
    {result_code::kDownloadOpen, L"error_http_download"},
    {result_code::kDownloadConnect, L"error_http_download"},
    {result_code::kDownloadOpenRequest, L"error_http_download"},
    {result_code::kDownloadSend, L"error_http_download"},
    {result_code::kDownloadReceive, L"error_http_download"},
    {result_code::kDownloadReserved, L"error_http_download"},
    {result_code::kDownloadQueryData, L"error_http_download"},
    {result_code::kDownloadRead, L"error_http_download"},
    {result_code::kDownloadHttpStatus, L"error_http_download"},
    {result_code::kPackageRun, L"error_file_readwrite"},
    {result_code::kInstallerMissing, L"error_invalid_package"},
    {result_code::kInstallerRun, L"error_install_failed"},
    {result_code::kRegistry, L"error_reg_access"},
    {result_code::kFile, L"error_file_readwrite"},
    {result_code::kSetupCleanup, L"error_file_readwrite"},
    {result_code::kDigestMismatch, L"error_http_download"},
}};

// True when entry i has code i. An entry left out of the initializer is zero-filled with code 0,
// so any gap past index 0 fails this check.
constexpr bool InCodeOrder() {
  for (std::size_t i = 0; i < kTextIds.size(); ++i) {
    if (kTextIds[i].code != static_cast<std::int32_t>(i)) return false;
  }
  return true;
}
static_assert(InCodeOrder());

}  // namespace

const wchar_t* ResultCodeTextId(int resultCode) {
  // Out-of-range codes such as -1 or 21 fall back to the generic text, while 13 indexes straight
  // to "error_http_download".
  if (resultCode < 0 || resultCode > result_code::kLast) return L"error_common";
  return kTextIds[static_cast<std::size_t>(resultCode)].id;
}
