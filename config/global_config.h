#pragma once
// The process-wide settings, built once on the main thread by the first Instance() call
// before any worker exists; read-only afterwards (installPath aside, which the window thread
// may change until FixInstallPath), so no locking.
#include <cstdint>
#include <string>

// "Software\Vormak\Plexmoor", under HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER.
inline constexpr wchar_t kProductKey[] = L"Software\\Vormak\\Plexmoor";

class GlobalConfig {
 public:
  // The first call builds the configuration: install drive, extern data, temporary and
  // install folders, supply id, language; then hands source id, build id, supply id and
  // language to the reporter. Never fails: what cannot be read or written is logged and
  // defaulted.
  static GlobalConfig& Instance();

  // Reads the extern data blocks appended to the running executable.
  void InitParamsFromSelf();
  // tempPath: the stored "TempPath" when it names an existing folder, else
  // driveRoot + "Temp\NimbaraDownload\Component\", created and stored.
  void InitTempPath();
  // installPath = driveRoot + "Program Files\Nimbara\".
  void InitInstallPath();
  // Records the supply id in HKEY_LOCAL_MACHINE unless a DWORD is stored already; the
  // stored one is only logged.
  void InitSupplyid();
  // language: the stored "UserLanguage", else derived and stored (config/language.h).
  void InitLanguageSetting();

  // The install location choice replaces the install folder until the installation starts:
  // false, and nothing changes, once FixInstallPath was called. Both on the window thread.
  bool SetInstallPath(std::wstring path) {
    if (installPathFixed_) return false;
    installPath = std::move(path);
    return true;
  }
  // Called before the installation is handed to a worker: from here on the folder is final,
  // so the worker reads it with no lock.
  void FixInstallPath() { installPathFixed_ = true; }

  int international = 0;
  std::uint32_t supplyid = 0;
  std::uint64_t buildid = 0;
  std::string area;
  std::string sourceid;
  std::string pkgName;
  std::string marketExternParams;
  int silentMode = 0;
  int bkgPngNumber = 0;
  std::wstring title;
  std::wstring gameName;
  std::wstring language = L"zh_CN";
  std::wstring tempPath;
  std::wstring driveRoot;
  std::wstring installPath;
  bool createMarketIcon = false;
  bool installMarket = true;
  bool installUI = false;
  bool installRootfs = false;
  bool installVDI = false;
  bool installVDI71 = false;
  bool installHarrow = false;
  // Package downloads are tried again after transient failures and continue partial files.
  bool resilientDownloads = false;

  GlobalConfig(const GlobalConfig&) = delete;
  GlobalConfig& operator=(const GlobalConfig&) = delete;

  // A configuration with the defaults only, for tests of the individual steps.
  static GlobalConfig MakeDefaultsForTesting() { return GlobalConfig(Defaults{}); }
  GlobalConfig(GlobalConfig&&) = default;
  // The whole construction over the current machine, as Instance() runs it, for tests.
  static GlobalConfig BuildForTesting() { return GlobalConfig(); }

 private:
  struct Defaults {};
  GlobalConfig();
  // Source id, build id, supply id and language into every report's context.
  void HandToReporter() const;
  explicit GlobalConfig(Defaults) {}

  bool installPathFixed_ = false;
};

// The root ("D:\") of the last drive from C: to Z: that is fixed, not on a USB bus,
// writable and answers a free-space query; "A:\" when none qualifies.
std::wstring ChooseInstallDrive();
// The disk behind the drive letter hangs on a USB bus. A volume that cannot be opened is not.
bool IsUsbDrive(wchar_t letter);
// A file "X:\test.tmp" can be created, written, read back and is removed again.
bool IsDriveWritable(wchar_t letter);
