/*
 * Builds the process-wide configuration once, on first use. The constructor's order matters. The
 * install drive is chosen first because the temp and install paths are built on it, and the values
 * go to the reporter last, after the other steps have set them. The temp path comes from the
 * per-user product key when it names an existing folder. Otherwise it comes from a fallback under
 * the drive root, which is then written back.
 */
#include "config/global_config.h"

#include <filesystem>
#include <optional>
#include <random>
#include <cwchar>
#include <iterator>

#include "log/logger.h"
#include "platform/drives.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/private_folder.h"
#include "platform/registry_key.h"
#include "report/data_report.h"

namespace {

constexpr const char* kModule = "GConfig";

bool IsFolder(const std::wstring& path) {
  auto attributes = platform::GetFileAttributes(path);
  return attributes && attributes->directory;
}

}  // namespace

GlobalConfig& GlobalConfig::Instance() {
  // Created on the main thread before any other thread reads it; never destroyed.
  static GlobalConfig* const instance = new GlobalConfig();
  return *instance;
}

GlobalConfig::GlobalConfig() {
  driveRoot = ChooseInstallDrive();
  InitParamsFromSelf();
  InitTempPath();
  InitInstallPath();
  InitSupplyid();
  InitLanguageSetting();
  HandToReporter();
  LOG_INFO(kModule) << "client id: 190912";
}

std::wstring ChooseInstallDrive() {
  const platform::DWORD drives = platform::GetLogicalDrives();
  wchar_t best = L'A';
  // Scans C to Z and keeps the last letter that is a fixed, non-USB, writable drive whose free
  // space can be read. With C and D both qualifying the result is D:\; with none it stays A:\.
  for (wchar_t letter = L'C'; letter <= L'Z'; ++letter) {
    if ((drives & (1u << (letter - L'A'))) == 0) continue;
    const std::wstring root{letter, L':', L'\\'};
    std::uint64_t freeBytes = 0;
    if (platform::GetDriveType(root) == platform::kDriveFixed && !IsUsbDrive(letter) &&
        IsDriveWritable(letter) && platform::GetDiskFreeSpace(root, &freeBytes)) {
      best = letter;
    }
  }
  return {best, L':', L'\\'};
}

bool IsUsbDrive(wchar_t letter) {
  auto bus = platform::GetStorageBusType(letter);
  return bus && *bus == platform::kBusTypeUsb;
}

bool IsDriveWritable(wchar_t letter) {
  // A drive root is writable by other users: the probe's name is one nobody can have
  // planted (a link there would be followed otherwise), and it is created new.
  std::random_device random;
  wchar_t name[40];
  // Two random 32-bit values make a 16-hex-digit name.
  std::swprintf(name, std::size(name), L"orvo-probe-%08x%08x.tmp", random(), random());
  const std::wstring path = std::wstring{letter, L':', L'\\'} + name;
  bool writable = false;
  {
    auto file = platform::File::Open(path, platform::File::Access::ReadWrite,
                                     platform::File::Disposition::CreateNew, platform::File::Links::Refuse);
    // Created new with links refused: an existing file or link of that name makes the probe fail
    // instead of being opened.
    if (!file) return false;
    const std::uint32_t written = platform::GetTickCount();
    // Starts as the complement of the written value, so a read that leaves it unchanged cannot
    // pass the comparison.
    std::uint32_t back = ~written;
    std::uint32_t count = 0;
    writable = file->Write(&written, sizeof written, &count) && count == sizeof written &&
               file->Seek(0) && file->Read(&back, sizeof back, &count) &&
               count == sizeof back && back == written;
  }
  // Windows deletes it on close; no test file is ever left behind.
  platform::DeleteFile(path);
  return writable;
}

void GlobalConfig::InitTempPath() {
  const std::wstring fallback = driveRoot + L"Temp\\NimbaraDownload\\Component\\";
  auto useFallback = [&] {
    tempPath = fallback;
    // Made level by level, following no link another user planted (a drive root lets every
    // user make folders), private from the start.
    if (!platform::PrivateFolder::Open(tempPath, L"", platform::PrivateFolder::kDownloads)) {
      // Nothing is written there: every later step that needs the folder fails on it.
      LOG_ERROR(kModule) << "create temp path " << tempPath << " failed. error code: " << platform::GetLastError();
    }
  };
  RegistryKey key;
  // When the per-user key cannot be created, the fallback is used and nothing is stored.
  try {
    key.CreateOrThrow(platform::HKEY_CURRENT_USER, kProductKey);
  } catch (const winreg::RegException& e) {
    LOG_ERROR(kModule) << "open " << kProductKey << " failed. " << e.what();
    useFallback();
    LOG_INFO(kModule) << "current temp path: [" << tempPath << "]";
    return;
  }
  bool needWrite = false;
  std::optional<std::wstring> stored;
  try {
    stored = key.ReadStringOrThrow(L"TempPath");
  } catch (const winreg::RegException& e) {
    LOG_WARN(kModule) << "TempPath" << " reg value read failed. " << e.what();
  }
  // The stored path is used only when it currently names a folder. A missing, unreadable or stale
  // value falls back to the default path, which is then written.
  if (stored && IsFolder(*stored)) {
    tempPath = *stored;  // used exactly as stored
  } else {
    useFallback();
    needWrite = true;
  }
  if (needWrite) {
    try {
      key.WriteStringOrThrow(L"TempPath", tempPath);
    } catch (const winreg::RegException& e) {
      LOG_ERROR(kModule) << "write " << "TempPath" << " reg value failed. " << e.what();
    }
  }
  LOG_INFO(kModule) << "current temp path: [" << tempPath << "]";
}

void GlobalConfig::InitInstallPath() {
  installPath = driveRoot + L"Program Files\\Nimbara\\";
  LOG_INFO(kModule) << "current install path: " << installPath;
}

void GlobalConfig::InitSupplyid() {
  RegistryKey key;
  platform::DWORD stored = 0;
  // When the value can be read it is logged; otherwise the key is created and the in-memory
  // supplyid is written there.
  if (key.Open(platform::HKEY_LOCAL_MACHINE, kProductKey, platform::KEY_READ | platform::KEY_WRITE) == 0 &&
      key.ReadDword(L"SupplyId", &stored) == 0) {
    LOG_INFO(kModule) << "read supplyid [" << stored << "] from register";
  } else if (key.Create(platform::HKEY_LOCAL_MACHINE, kProductKey) == 0 &&
             key.WriteDword(L"SupplyId", supplyid) == 0) {
    LOG_INFO(kModule) << "write supplyid " << supplyid << " to register";
  }
  LOG_INFO(kModule) << "runtime supplyid [" << supplyid << "]";
}

void GlobalConfig::HandToReporter() const {
  // Copies the source id, build id, supply id and language into the reporter singleton.
  DataReport& reporter = DataReport::Instance();
  reporter.strcommon0 = sourceid;
  reporter.client_version = buildid;
  reporter.supplyid = supplyid;
  reporter.language = language;
}
