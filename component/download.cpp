#include <string>

#include "component/component_log.h"
#include "component/install_job.h"
#include "config/global_config.h"
#include "net/file_downloader.h"
#include "net/http_client.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/prefix.h"
#include "platform/text.h"
#include "platform/utils.h"
#include "report/data_report.h"
#include "servers.h"

namespace {

constexpr const char* kFile = "component";
constexpr const char* kXmlFunction = "CMainWnd::DownloadComponentXml";
constexpr const char* kFunction = "CMainWnd::DownloadComponent";
constexpr const char* kPrimaryPath = "/downloads/xml/compoment.xml";
constexpr const char* kFallbackPath = "/open/qelt/xml/compoment.xml";
constexpr const wchar_t* kUserAgent = L"OrvoDownloader/1.0";

#define XML_LOG(level) COMPONENT_LOG(level, "ComponentXml", kFile, kXmlFunction)
#define DOWNLOAD_LOG(level) COMPONENT_LOG(level, "Component", kFile, kFunction)

// The body as a text-mode stream writes it: every LF becomes CR LF.
std::string TextMode(const std::string& body) {
  std::string text;
  text.reserve(body.size() + body.size() / 32);
  for (char c : body) {
    if (c == '\n') text.push_back('\r');
    text.push_back(c);
  }
  return text;
}

}  // namespace

std::wstring InstallJob::DownloadComponentXml() {
  const std::wstring folder = platform::GetKnownFolder(platform::KnownFolder::Temp) + L"OrvoDownload\\";
  EnsureFolder(folder);
  auto path = platform::CreateUniqueTempFile(folder, L"");
  if (!path) {
    XML_LOG(kLogError) << "get temp file failed. Error code: " << platform::GetLastError();
    resultCode_ = 18;
    return {};
  }
  std::optional<net::HttpResult> fetched;
  for (const char* server : {orvo::kManifestServer, orvo::kContentServer}) {
    const std::string url = std::string(server) + (server == orvo::kManifestServer ? kPrimaryPath : kFallbackPath);
    net::HttpResult result = net::HttpGet(url, L"utf-8");
    if (net::IsHttpSuccess(result)) {
      fetched = std::move(result);
      break;
    }
    XML_LOG(kLogError) << "download component file use " << url << " failed. http code: " << result.status
                       << " error code: " << platform::GetLastError();
  }
  if (!fetched) {
    resultCode_ = 2;
    return {};
  }
  if (auto file = platform::File::Open(*path, platform::File::Access::Write,
                                       platform::File::Disposition::CreateAlways)) {
    const std::string text = TextMode(fetched->body);
    file->Write(text.data(), static_cast<std::uint32_t>(text.size()), nullptr);  // errors ignored
  }
  XML_LOG(kLogInfo) << "download component xml success. file path: " << *path;
  return *path;
}

bool InstallJob::DownloadComponent() {
  for (ComponentInfo& record : needInstall_) {
    record.downloadFolder = config_.tempPath + record.localAddPath + L"\\";
    EnsureFolder(record.downloadFolder);
    const std::wstring localPath = record.downloadFolder + record.name;
    if (lumalib::FileExists(localPath)) {
      if (platform::EqualsNoCase(GetFileHexMd5(localPath), record.hash)) {
        DOWNLOAD_LOG(kLogInfo) << record.name << " is existed. path: " << localPath;
        record.localFile = localPath;
        continue;
      }
      lumalib::DeleteFile(localPath);
    }
    PostTask([this] { OnDownloadProgress(0, 0); });
    DataReport::Instance().ReportEvent(201, 0, record.id, 0);
    DOWNLOAD_LOG(kLogInfo) << "start download component name: " << record.name << " url:[" << record.url
                           << "] localPath:[" << localPath << "]";
    const net::DownloadResult result = net::DownloadFile(
        record.url, localPath,
        [this](std::uint32_t percent, std::uint32_t second) {
          PostTask([this, percent, second] { OnDownloadProgress(percent, second); });
        },
        kUserAgent);
    if (!result.ok) {
      DOWNLOAD_LOG(kLogError) << "download component: " << record.name << " failed. error type: " << result.errorType
                              << " error code: " << static_cast<std::int32_t>(result.errorCode);
      resultCode_ = result.errorType;
      DataReport::Instance().ReportEvent(202, result.errorType, record.id, static_cast<std::int32_t>(result.errorCode));
      return false;
    }
    DataReport::Instance().ReportEvent(203, 0, record.id, 0);
    DOWNLOAD_LOG(kLogInfo) << "download component name:" << record.name << " success localPath:[" << localPath << "]";
    const std::wstring digest = GetFileHexMd5(localPath);
    DOWNLOAD_LOG(kLogInfo) << "local component file " << record.name << " md5: " << digest;
    if (!platform::EqualsNoCase(digest, record.hash)) {
      DOWNLOAD_LOG(kLogError) << "local component file md5 check failed. local md5: " << digest
                              << " server md5: " << record.hash;
      resultCode_ = 20;
      DataReport::Instance().ReportEvent(202, 20, record.id, static_cast<std::int32_t>(result.errorCode));
      return false;
    }
    record.localFile = localPath;
  }
  PostTask([this] { SetInstallProgress(100); });
  return true;
}
