/*
 * Runs the install half of InstallJob. For each record of the need-install list, in list order, it
 * makes the install folder private and records it in the registry. It then runs the verified
 * package that DownloadComponent left in held_, followed by the Setup\Pakrun.exe that package
 * unpacked. Each step returns Done, Stopped or Failed, and the first that is not Done ends the
 * loop; a failure has already set resultCode_. During the runs the working folder is the package's
 * download folder, and it is given back afterwards. RepairVolatileKeys clears a volatile registry
 * branch so that component keys can be created below it.
 */
#include <string>
#include <vector>

#include "component/component_log.h"
#include "component/install_job.h"
#include "component/result_codes.h"
#include "component/utils.h"
#include "config/global_config.h"
#include "platform/fs.h"
#include "platform/private_folder.h"
#include "platform/registry_key.h"
#include "platform/text.h"
#include "report/data_report.h"
#include "report/event_ids.h"

namespace {

constexpr const char* kFile = "component";
constexpr const char* kFunction = "CMainWnd::InstallComponent";
constexpr wchar_t kVormakKey[] = L"Software\\Vormak";
constexpr std::uint32_t kPackageAlsoSucceeded = 1000;

#define INSTALL_LOG(level) COMPONENT_LOG(level, "Component", kFile, kFunction)

}  // namespace

// One RegistryKey is reused for each Create. When kProductKey already exists, the Plexmoor child
// of Software\Vormak is deleted. When creating it fails with the must-be-volatile error,
// Software\Vormak is deleted whole, but only if that key already existed. Delete and close results
// are ignored, so a failed repair shows only in later key creation.
void RepairVolatileKeys() {
  RegistryKey key;
  platform::DWORD disposition = 0;
  const platform::LONG status = key.Create(platform::HKEY_LOCAL_MACHINE, kProductKey, &disposition);
  if (status == 0 && disposition == platform::REG_OPENED_EXISTING_KEY) {
    if (key.Create(platform::HKEY_LOCAL_MACHINE, kVormakKey) == 0) static_cast<void>(key.DeleteChildTree(L"Plexmoor"));
  } else if (status == static_cast<platform::LONG>(platform::win::kErrorChildMustBeVolatile)) {
    if (key.Create(platform::HKEY_LOCAL_MACHINE, kVormakKey, &disposition) == 0 &&
        disposition == platform::REG_OPENED_EXISTING_KEY && key.Create(platform::HKEY_LOCAL_MACHINE, L"Software") == 0) {
      static_cast<void>(key.DeleteChildTree(L"Vormak"));
    }
  }
  static_cast<void>(key.Close());
}

std::vector<std::wstring> InstallJob::PackagesIn(const std::wstring& localAddPath) const {
  std::vector<std::wstring> names;
  for (const ComponentInfo& record : needInstall_) {
    // Case is ignored, so records with localAddPath "Comp\" and "COMP\" share a folder, and
    // RunPackage's clean-up keeps both names.
    if (platform::EqualsNoCase(record.localAddPath, localAddPath)) names.push_back(record.name);
  }
  return names;
}

// The working folder set for a package's run, and given back however the run ends.
class WorkingFolderRestore {
 public:
  // Captures the current folder at construction; the destructor sets it back on every return path
  // from InstallRecord, failures and stops included.
  WorkingFolderRestore() : previous_(platform::GetCurrentDirectory()) {}
  ~WorkingFolderRestore() { platform::SetCurrentDirectory(previous_); }
  WorkingFolderRestore(const WorkingFolderRestore&) = delete;
  WorkingFolderRestore& operator=(const WorkingFolderRestore&) = delete;

 private:
  std::wstring previous_;
};

bool InstallJob::InstallComponent() {
  {
    RegistryKey product;
    if (const platform::LONG status = product.Create(platform::HKEY_LOCAL_MACHINE, kProductKey); status != 0) {
      INSTALL_LOG(kLogError) << "create " << kProductKey << " reg path failed. error code: " << status;
      resultCode_ = result_code::kRegistry;
    }
  }
  // Stays -1 when the list is empty or the stop comes first; otherwise it holds the id of the last
  // record tried, which the failure event carries.
  std::int32_t currentId = -1;
  Step outcome = Step::Done;
  for (std::size_t i = 0; i < needInstall_.size() && outcome == Step::Done; ++i) {
    // Checked before each record, so a stop lets the current record finish and starts no new one.
    if (StopRequested()) {
      outcome = Step::Stopped;
      break;
    }
    currentId = needInstall_[i].id;
    outcome = InstallRecord(i);
  }
  // A stop returns false with no failure event, whatever result code is set.
  if (outcome == Step::Stopped) {
    INSTALL_LOG(kLogInfo) << "component install stopped.";
    return false;
  }
  // Every Failed step sets resultCode_, so a failure inside the loop always ends here.
  if (resultCode_ != result_code::kSuccess) {
    DataReport::Instance().ReportEvent(event_id::kInstallFailed, resultCode_, currentId, 0);
    INSTALL_LOG(kLogError) << "component install failed.";
    return false;
  }
  INSTALL_LOG(kLogInfo) << "component install success";
  return true;
}

InstallJob::Step InstallJob::InstallRecord(std::size_t index) {
  const ComponentInfo& record = needInstall_[index];
  // The start event is sent even when the folder or registry step then fails.
  DataReport::Instance().ReportEvent(event_id::kPackageInstallStart, 0, record.id, 0);
  if (!RecordInstallFolder(record)) return Step::Failed;
  // Only what the download step verified and still holds is run.
  if (index >= held_.size() || !held_[index]) {
    INSTALL_LOG(kLogError) << "install component " << record.name << " was not verified: " << record.localFile;
    resultCode_ = result_code::kPackageRun;
    return Step::Failed;
  }
  HeldPackage& package = *held_[index];
  // Declared before MakeCurrent so the previous folder is saved first and restored after both
  // runs.
  const WorkingFolderRestore restore;
  package.folder.MakeCurrent();
  // The package runs first because it unpacks the Setup folder that RunInstaller opens.
  if (const Step ran = RunPackage(record, package); ran != Step::Done) return ran;
  if (const Step ran = RunInstaller(record, package); ran != Step::Done) return ran;
  DataReport::Instance().ReportEvent(event_id::kPackageInstalled, 0, record.id, 0);
  return Step::Done;
}

// The install folder holds what the elevated front end and installers load: every level the
// installer makes is private from the start, one that others could change is made private,
// and a folder of another user's above it is refused. Then the component's key records it.
bool InstallJob::RecordInstallFolder(const ComponentInfo& record) {
  const std::wstring installFolder = config_.installPath + record.localAddPath;
  // With a trailing backslash, installPath is opened as the base and localAddPath as the levels
  // below it; without one, the joined path is opened as a whole with nothing below. For
  // installPath "C:\P\" and localAddPath "Comp", the base is "C:\P\" and "Comp" lies under it.
  const bool joined = !config_.installPath.empty() && config_.installPath.back() == L'\\';
  if (!platform::PrivateFolder::Open(joined ? config_.installPath : installFolder,
                                     joined ? record.localAddPath : std::wstring(), platform::PrivateFolder::kInstall)) {
    INSTALL_LOG(kLogError) << "install folder " << installFolder
                           << " cannot be made the installer's own: another user's folder lies on its path. error code: "
                           << platform::GetLastError();
    resultCode_ = result_code::kCommon;
    return false;
  }
  RegistryKey key;
  const platform::LONG status = key.Create(platform::HKEY_LOCAL_MACHINE, record.writePathToRegKey.c_str());
  // On the must-be-volatile error the key goes to RepairVolatileKeys. InstallPath is then not
  // written this run, but the step still succeeds and the folder is recorded.
  if (status == static_cast<platform::LONG>(platform::win::kErrorChildMustBeVolatile)) {
    RepairVolatileKeys();
  } else if (status != 0) {
    INSTALL_LOG(kLogError) << "create " << record.writePathToRegKey << " reg path failed. error code: " << status;
    resultCode_ = result_code::kRegistry;
    return false;
  } else {
    // The write's result is ignored.
    static_cast<void>(key.WriteString(L"InstallPath", installFolder.c_str()));
  }
  // This map is what Finish hands to FinishInstallation, which takes the front end's path from
  // entry 7.
  localInfo_[record.id].installPath = installFolder;
  return true;
}

// The package, alone in its folder but for the other verified packages of the list: the
// installer an earlier run unpacked is removed first, and so is anything else beside it (a
// DLL it would load) that this run did not verify.
InstallJob::Step InstallJob::RunPackage(const ComponentInfo& record, HeldPackage& package) {
  // A Setup tree left from an earlier run is removed before the package runs, so the installer
  // that runs afterwards is the one this run unpacked.
  if (package.folder.Contains(L"Setup")) {
    std::vector<std::wstring> undeletable;
    if (!package.folder.RemoveTree(L"Setup", undeletable)) {
      INSTALL_LOG(kLogWarn) << "delete " << record.downloadFolder + L"Setup\\"
                            << " failed. error code: " << platform::GetLastError();
      resultCode_ = result_code::kSetupCleanup;
      return Step::Failed;
    }
  }
  std::vector<std::wstring> leftovers;
  // Only the file names of list records sharing this localAddPath are kept; anything else in the
  // folder is removed before the package runs.
  if (!package.folder.RemoveAllBut(PackagesIn(record.localAddPath), leftovers)) {
    INSTALL_LOG(kLogError) << "clear " << record.downloadFolder << " failed. error code: " << platform::GetLastError();
    resultCode_ = result_code::kSetupCleanup;
    return Step::Failed;
  }
  std::uint32_t exitCode = 0;
  // A program that never ran has not installed anything: its step fails like a bad exit.
  if (!RunProgramFile(package.file, record.localFile, L"", true, &exitCode)) {
    INSTALL_LOG(kLogError) << "install component " << record.name << " could not be started: " << record.localFile
                           << ". error code: " << platform::GetLastError();
    resultCode_ = result_code::kPackageRun;
    return Step::Failed;
  }
  package.file.Close();
  // Exit code 1000 becomes 0 before logging, so the log shows Result[0] and the step succeeds.
  if (exitCode == kPackageAlsoSucceeded) exitCode = 0;
  INSTALL_LOG(kLogInfo) << "install component " << record.name << " Result[" << exitCode << "]";
  if (exitCode != 0) {
    resultCode_ = result_code::kPackageRun;
    return Step::Failed;
  }
  return Step::Done;
}

// The installer the package left, opened through the held folder and held in turn while it
// runs.
InstallJob::Step InstallJob::RunInstaller(const ComponentInfo& record, HeldPackage& package) {
  // This path is used only for log lines and as the name passed with the held handle; the file
  // itself is reached through package.folder.
  const std::wstring installer = record.downloadFolder + L"Setup\\Pakrun.exe";
  std::optional<platform::File> setupProgram;
  if (auto setup = package.folder.OpenChild(L"Setup")) setupProgram = setup->OpenTrusted(L"Pakrun.exe");
  if (!setupProgram) {
    // Only file-not-found is logged as a missing installer; any other error is logged as a refused
    // file. Both set the same result code.
    if (platform::GetLastError() == platform::win::kErrorFileNotFound) {
      COMPONENT_LOG(kLogError, "component", kFile, kFunction) << installer << " don't exist!";
    } else {
      COMPONENT_LOG(kLogError, "component", kFile, kFunction)
          << installer << " is a link, or another user's or others may write it: not run. error code: "
          << platform::GetLastError();
    }
    resultCode_ = result_code::kInstallerMissing;
    return Step::Failed;
  }
  // The package has unpacked its installer; the next run unpacks it afresh.
  if (StopRequested()) return Step::Stopped;
  // -nodesktopIcon is passed only for component 7 when there is no package name and no market icon
  // was asked for; otherwise the argument is empty.
  const bool noDesktopIcon = record.id == 7 && config_.pkgName.empty() && !config_.createMarketIcon;
  std::uint32_t exitCode = 0;
  if (!RunProgramFile(*setupProgram, installer, noDesktopIcon ? L"-nodesktopIcon" : L"", true, &exitCode)) {
    INSTALL_LOG(kLogError) << "install component " << record.name << " installer [Pakrun] could not be started: "
                           << installer << ". error code: " << platform::GetLastError();
    resultCode_ = result_code::kInstallerRun;
    return Step::Failed;
  }
  INSTALL_LOG(kLogInfo) << "install component " << record.name << " installer [Pakrun] Result[" << exitCode << "]";
  // Unlike the package, the installer gets no exception for code 1000: any non-zero exit fails.
  if (exitCode != 0) {
    resultCode_ = result_code::kInstallerRun;
    return Step::Failed;
  }
  return Step::Done;
}
