#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "component/component_log.h"
#include "component/install_job.h"
#include "component/result_codes.h"
#include "component/resilient_download.h"
#include "component/utils.h"
#include "config/global_config.h"
#include "net/file_downloader.h"
#include "net/http_client.h"
#include "platform/ensure_folder.h"
#include "platform/file.h"
#include "platform/known_folders.h"
#include "platform/md5.h"
#include "platform/fs.h"
#include "platform/private_folder.h"
#include "platform/text.h"
#include "report/data_report.h"
#include "report/event_ids.h"
#include "servers.h"

namespace {

constexpr const char* kFile = "component";
constexpr const char* kXmlFunction = "CMainWnd::DownloadComponentXml";
constexpr const char* kFunction = "CMainWnd::DownloadComponent";
constexpr const char* kPrimaryPath = "/downloads/xml/compoment.xml";
constexpr const char* kFallbackPath = "/open/qelt/xml/compoment.xml";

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

// Reads the first `size` bytes of `file` into `digest`; false when they cannot all be read.
bool FeedDigest(const platform::File& file, std::uint64_t size, platform::BackgroundMd5& digest) {
  std::string block(platform::BackgroundMd5::kBlock, '\0');
  for (std::uint64_t at = 0; at < size;) {
    const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(block.size(), size - at));
    std::uint32_t read = 0;
    if (!file.ReadAt(at, block.data(), want, &read) || read != want) return false;
    digest.Update(std::string_view(block.data(), read));
    at += read;
  }
  return true;
}

}  // namespace

std::optional<std::vector<InstallJob::PresentPackage>> InstallJob::OpenDownloadFolders() {
  // A path that two records share is left to the loop: the first one's download may
  // replace the file.
  auto key = [this](const ComponentInfo& record) {
    return platform::AsciiLower(config_.tempPath + record.localAddPath + L"\\" + record.name);
  };
  std::map<std::wstring, int> uses;
  for (const ComponentInfo& record : needInstall_) uses[key(record)]++;
  std::vector<PresentPackage> present(needInstall_.size());
  for (std::size_t i = 0; i < needInstall_.size(); ++i) {
    present[i].folder =
        platform::PrivateFolder::Open(config_.tempPath, needInstall_[i].localAddPath, platform::PrivateFolder::kDownloads);
  }
  if (!LockDownloadFolders(present)) return std::nullopt;
  for (std::size_t i = 0; i < needInstall_.size(); ++i) {
    const ComponentInfo& record = needInstall_[i];
    if (!present[i].folder || uses[key(record)] != 1) continue;
    present[i].file = present[i].folder->OpenTrusted(record.name);
  }
  return present;
}

bool InstallJob::LockDownloadFolders(std::vector<PresentPackage>& present) {
  // Installers of other logon sessions use the same folders. Each folder is locked once, all
  // in one order (by path), so two installers never wait for each other in a circle; the
  // locks go with the folders when the job ends.
  std::map<std::wstring, std::size_t> folders;
  for (std::size_t i = 0; i < present.size(); ++i) {
    if (present[i].folder) folders.emplace(platform::AsciiLower(present[i].folder->Path()), i);
  }
  for (const auto& [path, i] : folders) {
    platform::PrivateFolder& folder = *present[i].folder;
    const auto until = std::chrono::steady_clock::now() + kFolderLockWait;
    bool told = false;
    while (!folder.TryLock()) {
      if (platform::GetLastError() != platform::win::kErrorLockViolation) {
        DOWNLOAD_LOG(kLogError) << "lock " << folder.Path() << " failed. error code: " << platform::GetLastError();
        resultCode_ = result_code::kFile;
        return false;
      }
      if (!told) {
        DOWNLOAD_LOG(kLogInfo) << "waiting for another installer that uses " << folder.Path();
        told = true;
      }
      if (std::chrono::steady_clock::now() >= until) {
        DOWNLOAD_LOG(kLogError) << folder.Path() << " still in use by another installer after "
                                << std::chrono::duration_cast<std::chrono::seconds>(kFolderLockWait).count() << " s";
        resultCode_ = result_code::kFile;
        return false;
      }
      if (!PauseUnlessStopped(std::chrono::milliseconds(100))) return false;
    }
  }
  return true;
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
    resultCode_ = result_code::kFile;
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
                       << " error code: " << result.error;
  }
  if (!fetched) {
    resultCode_ = result_code::kManifestDownload;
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
  auto opened = OpenDownloadFolders();
  if (!opened) return false;
  std::vector<PresentPackage>& present = *opened;
  auto ahead = DigestPresentPackages(present);
  for (std::size_t i = 0; i < needInstall_.size(); ++i) {
    if (StopRequested()) return false;
    ComponentInfo& record = needInstall_[i];
    record.downloadFolder = config_.tempPath + record.localAddPath + L"\\";
    if (!present[i].folder) {
      present[i].folder =
          platform::PrivateFolder::Open(config_.tempPath, record.localAddPath, platform::PrivateFolder::kDownloads);
    }
    if (!present[i].folder) {
      throw std::filesystem::filesystem_error("EnsureFolder: cannot create folder",
                                              platform::WideToUtf8(record.downloadFolder),
                                              std::error_code(static_cast<int>(platform::GetLastError()), std::system_category()));
    }
    const platform::PrivateFolder& folder = *present[i].folder;
    const std::wstring localPath = record.downloadFolder + record.name;
    std::optional<resilient::Partial> partial;  // resilient downloads: the file to continue
    if (folder.Contains(record.name)) {
      std::optional<platform::File> reused = TakePresentPackage(i, present[i], ahead, &partial);
      if (reused) {
        held_[i] = HeldPackage{std::move(*present[i].folder), std::move(*reused)};
        continue;
      }
    }
    const std::uint64_t partialSize = partial ? partial->size : 0;
    const auto percent = record.fileSize == 0 ? 0 : static_cast<std::uint32_t>(partialSize * 100 / record.fileSize);
    host_.PostTask([this, percent] { host_.OnDownloadProgress(percent, 0); });
    DataReport::Instance().ReportEvent(event_id::kPackageDownloadStart, 0, record.id, 0);
    DOWNLOAD_LOG(kLogInfo) << "start download component name: " << record.name << " url:[" << record.url
                           << "] localPath:[" << localPath << "]";
    Fetched fetched;
    if (config_.resilientDownloads) {
      std::optional<platform::File> file;
      std::wstring ifRange;
      if (partial) {
        file = std::move(partial->file);
        ifRange = std::move(partial->ifRange);
      }
      fetched = DownloadResilient(record, folder, std::move(file), partialSize, std::move(ifRange));
    } else {
      fetched = DownloadOnce(record, folder);
    }
    std::optional<platform::File> verified = FinishDownload(record, folder, localPath, fetched);
    if (!verified) return false;
    if (config_.resilientDownloads) resilient::RemoveRecord(folder, record);
    record.localFile = localPath;
    held_[i] = HeldPackage{std::move(*present[i].folder), std::move(*verified)};
  }
  host_.PostTask([this] { host_.SetInstallProgress(100); });
  return true;
}

std::optional<platform::File> InstallJob::TakePresentPackage(std::size_t index, PresentPackage& present,
                                                             std::map<std::size_t, std::future<std::wstring>>& ahead,
                                                             std::optional<resilient::Partial>* partial) {
  ComponentInfo& record = needInstall_[index];
  const platform::PrivateFolder& folder = *present.folder;
  const std::wstring localPath = record.downloadFolder + record.name;
  std::optional<platform::File> existing = std::move(present.file);
  if (!existing) existing = folder.OpenTrusted(record.name);
  std::wstring digest;
  if (auto early = ahead.find(index); early != ahead.end()) {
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
    if (config_.resilientDownloads) resilient::RemoveRecord(folder, record);
    return existing;
  }
  existing.reset();
  if (config_.resilientDownloads) {
    std::string whyNot;
    *partial = resilient::OpenPartial(folder, record, &whyNot);
    if (!*partial) DOWNLOAD_LOG(kLogInfo) << "partial file of " << record.name << " not continued: " << whyNot;
  }
  if (!*partial) folder.Remove(record.name);
  return std::nullopt;
}

InstallJob::Fetched InstallJob::DownloadOnce(const ComponentInfo& record, const platform::PrivateFolder& folder) {
  // The digest is taken from the bytes as they are written, on another core, so the check
  // after the transfer costs no second pass over the file. The file is new, in a folder only
  // administrators may write, and nobody else can open it for writing: what is written is
  // what is on disk.
  platform::BackgroundMd5 writtenDigest;
  std::uint64_t writtenBytes = 0;
  std::optional<platform::File> target;
  // The window hears of each new percentage once, not of every run of bytes.
  std::optional<std::uint32_t> shown;
  const net::DownloadResult result = net::DownloadToFile(
      record.url,
      [&]() -> platform::File* {
        target = folder.CreateNewFile(record.name);
        return target ? &*target : nullptr;
      },
      record.fileSize,
      [this, &shown](std::uint32_t percent, std::uint32_t second) {
        if (shown == percent) return;
        shown = percent;
        host_.PostTask([this, percent, second] { host_.OnDownloadProgress(percent, second); });
      },
      net::kDownloadUserAgent,
      [&](std::string_view bytes) {
        writtenDigest.Update(bytes);
        writtenBytes += bytes.size();
      },
      &stopRequested_);
  Fetched fetched{result, {}, writtenBytes, std::move(target)};
  if (result.ok) fetched.digest = platform::Utf8ToWide(writtenDigest.HexFinal());
  return fetched;
}

std::optional<platform::File> InstallJob::FinishDownload(const ComponentInfo& record,
                                                         const platform::PrivateFolder& folder,
                                                         const std::wstring& localPath, Fetched& fetched) {
  const net::DownloadResult& result = fetched.result;
  if (result.cancelled) {
    DOWNLOAD_LOG(kLogInfo) << "download component: " << record.name << " stopped. partial file kept: " << localPath;
    return std::nullopt;
  }
  if (!result.ok) {
    DOWNLOAD_LOG(kLogError) << "download component: " << record.name << " failed. error type: " << result.errorType
                            << " error code: " << static_cast<std::int32_t>(result.errorCode);
    resultCode_ = result.errorType;
    DataReport::Instance().ReportEvent(event_id::kPackageDownloadFailed, result.errorType, record.id,
                                       static_cast<std::int32_t>(result.errorCode));
    return std::nullopt;
  }
  DataReport::Instance().ReportEvent(event_id::kPackageDownloaded, 0, record.id, 0);
  DOWNLOAD_LOG(kLogInfo) << "download component name:" << record.name << " success localPath:[" << localPath << "]";
  std::wstring digest = fetched.digest;
  // Held from here until it has run: the file written, given up for writing. A file that is
  // not as it was written is no digest.
  std::optional<platform::File> verified = std::move(fetched.file);
  if (verified && !verified->ReopenForReading()) verified.reset();
  std::uint64_t size = 0;
  if (!verified || !verified->Size(&size) || size != fetched.bytes) digest.clear();
  DOWNLOAD_LOG(kLogInfo) << "local component file " << record.name << " md5: " << digest;
  if (!platform::EqualsNoCase(digest, record.hash)) {
    DOWNLOAD_LOG(kLogError) << "local component file md5 check failed. local md5: " << digest
                            << " server md5: " << record.hash;
    resultCode_ = result_code::kDigestMismatch;
    DataReport::Instance().ReportEvent(event_id::kPackageDownloadFailed, result_code::kDigestMismatch, record.id,
                                       static_cast<std::int32_t>(result.errorCode));
    // A whole file is never continued: its record goes, the file stays for the next run's check.
    if (config_.resilientDownloads) resilient::RemoveRecord(folder, record);
    return std::nullopt;
  }
  return verified;
}

bool InstallJob::PauseUnlessStopped(std::chrono::milliseconds delay) const {
  constexpr auto kSlice = std::chrono::milliseconds(20);
  const auto until = std::chrono::steady_clock::now() + delay;
  while (!StopRequested()) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kSlice));
  }
  return false;
}

InstallJob::Fetched InstallJob::DownloadResilient(const ComponentInfo& record, const platform::PrivateFolder& folder,
                                                  std::optional<platform::File> partial, std::uint64_t partialSize,
                                                  std::wstring ifRange) {
  // The file, its digest and its size always describe the same bytes: what is on disk.
  // Bytes an earlier run left are read back into the digest; later ones are digested as
  // they are written, as for a new package.
  std::optional<platform::File> file;
  auto digest = std::make_unique<platform::BackgroundMd5>();
  std::uint64_t bytes = 0;
  if (partial) {
    file = std::move(partial);
    if (FeedDigest(*file, partialSize, *digest)) {
      bytes = partialSize;
    } else {
      file.reset();
      digest = std::make_unique<platform::BackgroundMd5>();
    }
  }
  // The file holds bytes of an earlier answer that this one continued: a wrong digest may
  // then come from a server whose file changed or that answered another range than it said.
  bool continued = false;
  bool startedAgain = false;  // the one download from byte 0 after such a digest
  std::wstring validator;     // of the answer being written from byte 0
  auto startOver = [&]() -> platform::File* {
    file.reset();
    digest = std::make_unique<platform::BackgroundMd5>();
    bytes = 0;
    continued = false;
    ifRange = validator;
    file = folder.CreateNewFile(record.name);
    if (!file) return nullptr;
    if (!resilient::WriteRecord(folder, record, validator)) {
      DOWNLOAD_LOG(kLogWarn) << "no resume record for " << record.name << ": it cannot be continued. error code: "
                             << platform::GetLastError();
    }
    return &*file;
  };
  // The percentage shown never goes back: it starts where the partial file left off.
  auto shown = record.fileSize == 0 ? 0 : static_cast<std::uint32_t>(partialSize * 100 / record.fileSize);
  std::random_device random;
  Fetched fetched;
  for (int attempt = 1;; ++attempt) {
    // What an earlier attempt wrote is continued, unless the file is not what was written.
    std::uint64_t onDisk = 0;
    if (file && (!file->Size(&onDisk) || onDisk != bytes || !file->Seek(static_cast<std::int64_t>(bytes)))) {
      file.reset();
      bytes = 0;
    }
    if (file && bytes > 0) {
      DOWNLOAD_LOG(kLogInfo) << "download component: " << record.name << " continues at byte " << bytes << " of "
                             << record.fileSize;
    }
    net::ResumableTarget target;
    target.have = file ? bytes : 0;
    target.ifRange = ifRange;
    target.validator = &validator;
    target.open = [&](bool append) -> platform::File* {
      if (append && file) {
        continued = continued || bytes > 0;
        return &*file;
      }
      return startOver();
    };
    fetched.result = net::DownloadResumable(
        record.url, target, record.fileSize,
        [this, &shown](std::uint32_t percent, std::uint32_t second) {
          if (percent <= shown) return;  // posted once per new value
          shown = percent;
          host_.PostTask([this, percent, second] { host_.OnDownloadProgress(percent, second); });
        },
        net::kDownloadUserAgent,
        [&](std::string_view written) {
          digest->Update(written);
          bytes += written.size();
        },
        &stopRequested_);
    if (fetched.result.ok) {
      fetched.digest = platform::Utf8ToWide(digest->HexFinal());
      if (continued && !startedAgain && !platform::EqualsNoCase(fetched.digest, record.hash)) {
        DOWNLOAD_LOG(kLogWarn) << "download component: " << record.name << " continued file md5: " << fetched.digest
                               << " is not the server's " << record.hash << ", downloading it again from byte 0";
        startedAgain = true;
        resilient::RemoveRecord(folder, record);  // these bytes are never continued
        file.reset();
        bytes = 0;
        ifRange.clear();
        attempt = 0;  // the new download has its own attempts
        continue;
      }
      fetched.file = std::move(file);
      fetched.bytes = bytes;
      return fetched;
    }
    if (fetched.result.cancelled || attempt == resilient::kAttempts || !resilient::IsTransient(fetched.result)) {
      return fetched;
    }
    const auto delay = resilient::RetryDelay(attempt, fetched.result.retryAfter,
                                             static_cast<double>(random() % 1000) / 1000.0);
    DOWNLOAD_LOG(kLogInfo) << "Download attempt " << attempt + 1 << " of " << resilient::kAttempts << " for "
                           << record.name << " after " << resilient::DescribeFailure(fetched.result) << ", in "
                           << delay.count() << " ms";
    if (!PauseUnlessStopped(delay)) {
      fetched.result = net::DownloadResult{};
      fetched.result.cancelled = true;
      return fetched;
    }
  }
}
