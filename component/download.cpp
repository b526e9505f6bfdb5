#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <system_error>

#include "component/component_log.h"
#include "component/install_job.h"
#include "config/global_config.h"
#include "net/file_downloader.h"
#include "net/http_client.h"
#include "platform/file.h"
#include "platform/md5.h"
#include "platform/fs.h"
#include "platform/prefix.h"
#include "platform/private_folder.h"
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

// Writes the body as a text-mode stream does (every LF becomes CR LF), a piece at a time so
// that no second copy of the whole body is made. Write errors are ignored, as the stream's are.
void WriteTextMode(platform::File& file, std::string_view body) {
  constexpr std::size_t kPiece = 64 * 1024;
  std::string piece;
  piece.reserve(kPiece * 2);
  for (std::size_t at = 0; at < body.size(); at += kPiece) {
    piece.clear();
    for (char c : body.substr(at, kPiece)) {
      if (c == '\n') piece.push_back('\r');
      piece.push_back(c);
    }
    file.Write(piece.data(), static_cast<std::uint32_t>(piece.size()), nullptr);
  }
}

}  // namespace

std::vector<InstallJob::PresentPackage> InstallJob::OpenDownloadFolders() const {
  // A path that two records share is left to the loop: the first one's download may
  // replace the file.
  auto key = [this](const ComponentInfo& record) {
    return platform::AsciiLower(config_.tempPath + record.localAddPath + L"\\" + record.name);
  };
  std::map<std::wstring, int> uses;
  for (const ComponentInfo& record : needInstall_) uses[key(record)]++;
  std::vector<PresentPackage> present(needInstall_.size());
  for (std::size_t i = 0; i < needInstall_.size(); ++i) {
    const ComponentInfo& record = needInstall_[i];
    present[i].folder = platform::PrivateFolder::Open(config_.tempPath, record.localAddPath);
    if (!present[i].folder || uses[key(record)] != 1) continue;
    present[i].file = present[i].folder->OpenTrusted(record.name);
  }
  return present;
}

std::map<std::size_t, std::future<std::wstring>> InstallJob::DigestPresentPackages(
    std::vector<PresentPackage>& present) {
  // Packages already in their folders are digested side by side on the other cores; the loop
  // still checks, logs and reuses them one by one in list order.
  std::map<std::size_t, std::future<std::wstring>> ahead;
  for (std::size_t i = 0; i < present.size(); ++i) {
    if (!present[i].file) continue;
    const platform::File& file = *present[i].file;
    try {
      ahead.emplace(i, std::async(std::launch::async, [&file] { return GetFileHexMd5(file, {}, false); }));
    } catch (const std::system_error&) {
      break;  // no thread to be had: the loop digests the rest itself
    }
  }
  return ahead;
}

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
    net::RequestLimits limits;
    limits.abandon = &stopRequested_;  // leaving ends the request within a second
    net::HttpResult result = net::HttpGet(url, L"utf-8", limits);
    if (StopRequested()) return {};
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
                                       platform::File::Disposition::CreateAlways, platform::File::Links::Refuse)) {
    WriteTextMode(*file, fetched->body);
  }
  fetched.reset();  // the parser reads the file
  XML_LOG(kLogInfo) << "download component xml success. file path: " << *path;
  return *path;
}

bool InstallJob::DownloadComponent() {
  held_.clear();
  held_.resize(needInstall_.size());
  // Declared before the futures, which read its files: destroyed after them.
  std::vector<PresentPackage> present = OpenDownloadFolders();
  auto ahead = DigestPresentPackages(present);
  for (std::size_t i = 0; i < needInstall_.size(); ++i) {
    if (StopRequested()) return false;
    ComponentInfo& record = needInstall_[i];
    record.downloadFolder = config_.tempPath + record.localAddPath + L"\\";
    if (!present[i].folder) present[i].folder = platform::PrivateFolder::Open(config_.tempPath, record.localAddPath);
    if (!present[i].folder) {
      throw std::filesystem::filesystem_error("EnsureFolder: cannot create folder",
                                              platform::WideToUtf8(record.downloadFolder),
                                              std::error_code(static_cast<int>(platform::GetLastError()), std::system_category()));
    }
    const platform::PrivateFolder& folder = *present[i].folder;
    const std::wstring localPath = record.downloadFolder + record.name;
    if (folder.Contains(record.name)) {
      std::optional<platform::File> existing = std::move(present[i].file);
      if (!existing) existing = folder.OpenTrusted(record.name);
      std::wstring digest;
      if (auto early = ahead.find(i); early != ahead.end()) {
        digest = early->second.get();
        ahead.erase(early);
      }
      if (!existing) {
        DOWNLOAD_LOG(kLogWarn) << localPath << " is a link, or another user's or others may write it: not used. error code: "
                               << platform::GetLastError();
      } else if (digest.empty()) {
        digest = GetFileHexMd5(*existing, localPath);  // again, to log why it failed
      }
      if (existing && platform::EqualsNoCase(digest, record.hash)) {
        DOWNLOAD_LOG(kLogInfo) << record.name << " is existed. path: " << localPath;
        record.localFile = localPath;
        held_[i] = HeldPackage{std::move(*present[i].folder), std::move(*existing)};
        continue;
      }
      existing.reset();
      folder.Remove(record.name);
    }
    PostTask([this] { OnDownloadProgress(0, 0); });
    DataReport::Instance().ReportEvent(201, 0, record.id, 0);
    DOWNLOAD_LOG(kLogInfo) << "start download component name: " << record.name << " url:[" << record.url
                           << "] localPath:[" << localPath << "]";
    // The digest is taken from the bytes as they are written, on another core, so the
    // check below costs no second pass over the file. The file is new, in a folder only
    // administrators may write, and nobody else can open it for writing: what is written
    // is what is on disk.
    platform::BackgroundMd5 writtenDigest;
    std::uint64_t writtenBytes = 0;
    std::optional<platform::File> target;
    const net::DownloadResult result = net::DownloadToFile(
        record.url,
        [&]() -> platform::File* {
          target = folder.CreateNewFile(record.name);
          return target ? &*target : nullptr;
        },
        record.fileSize,
        [this](std::uint32_t percent, std::uint32_t second) {
          PostTask([this, percent, second] { OnDownloadProgress(percent, second); });
        },
        kUserAgent,
        [&](std::string_view bytes) {
          writtenDigest.Update(bytes);
          writtenBytes += bytes.size();
        },
        &stopRequested_);
    target.reset();
    if (result.cancelled) {
      DOWNLOAD_LOG(kLogInfo) << "download component: " << record.name << " stopped. partial file kept: " << localPath;
      return false;
    }
    if (!result.ok) {
      DOWNLOAD_LOG(kLogError) << "download component: " << record.name << " failed. error type: " << result.errorType
                              << " error code: " << static_cast<std::int32_t>(result.errorCode);
      resultCode_ = result.errorType;
      DataReport::Instance().ReportEvent(202, result.errorType, record.id, static_cast<std::int32_t>(result.errorCode));
      return false;
    }
    DataReport::Instance().ReportEvent(203, 0, record.id, 0);
    DOWNLOAD_LOG(kLogInfo) << "download component name:" << record.name << " success localPath:[" << localPath << "]";
    std::wstring digest = platform::Utf8ToWide(writtenDigest.HexFinal());
    // Held from here until it has run. A file that is not the one written is no digest.
    std::optional<platform::File> verified = folder.OpenTrusted(record.name);
    std::uint64_t size = 0;
    if (!verified || !verified->Size(&size) || size != writtenBytes) digest.clear();
    DOWNLOAD_LOG(kLogInfo) << "local component file " << record.name << " md5: " << digest;
    if (!platform::EqualsNoCase(digest, record.hash)) {
      DOWNLOAD_LOG(kLogError) << "local component file md5 check failed. local md5: " << digest
                              << " server md5: " << record.hash;
      resultCode_ = 20;
      DataReport::Instance().ReportEvent(202, 20, record.id, static_cast<std::int32_t>(result.errorCode));
      return false;
    }
    record.localFile = localPath;
    held_[i] = HeldPackage{std::move(*present[i].folder), std::move(*verified)};
  }
  PostTask([this] { SetInstallProgress(100); });
  return true;
}
