#pragma once
// The installation job: manifest download, package download and verification, package and
// installer runs, and the driver that strings them together. The main window owns one and is
// its host (InstallHost): the job tells the window side what happened through it; tests are
// hosts too.
//
// Threads: DoInstallComponent and the steps it calls run on one worker of the task runner.
// Everything that changes the window goes through the host's PostTask and runs on the
// window's thread in the order posted; PostTask and OnInstallFailed alone are called on the
// worker. RequestStop may be called from any thread.
//
// Stopping: once RequestStop is called the job ends at its next safe point: a download in
// progress is abandoned at its next bytes (its partial file stays for the next run's digest
// check), no further package or installer is started, and one already running is waited
// for. A stopped run reports nothing more, keeps its result code, sets install state 11,
// logs "stop install by user exit." and calls neither completion nor failure handler; the
// window side (which asked) takes care of the rest.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "component/pipeline.h"
#include "component/resilient_download.h"
#include "net/file_downloader.h"
#include "platform/file.h"
#include "platform/private_folder.h"

// The window side of the job. A host outlives the job's run: it stops the job and waits for
// it (InstallJob::RequestStop, then the end of DoInstallComponent) before any of it goes.
class InstallHost {
 public:
  using Task = std::function<void()>;

  // Any thread: queues `task` for the window's thread and wakes it (message 1124); never
  // runs it here.
  virtual void PostTask(Task task) = 0;
  // Window thread: the download percentage (the second value is always 0).
  virtual void OnDownloadProgress(std::uint32_t percent, std::uint32_t second) = 0;
  // Window thread: the install progress bar ("installing_progress") set to `value`.
  virtual void SetInstallProgress(int value) = 0;
  // Window thread: timer 1 on the install status text, 1000 ms, started and stopped.
  virtual void StartStatusTimer() = 0;
  virtual void StopStatusTimer() = 0;
  // Window thread, after success.
  virtual void OnInstallComplete() = 0;
  // Worker thread, after failure; the result code and install state 11 are set.
  virtual void OnInstallFailed() = 0;

 protected:
  ~InstallHost() = default;
};

class InstallJob : public ComponentPipeline {
 public:
  using Task = InstallHost::Task;

  InstallJob(const GlobalConfig& config, InstallHost& host) : ComponentPipeline(config), host_(host) {}

  // The whole installation; runs once per process, as the body of the posted job. Does
  // nothing when the stop was requested before it began.
  void DoInstallComponent();
  // Any thread: asks a running (or not yet started) job to stop; see the top of the file.
  void RequestStop() { stopRequested_.store(true, std::memory_order_release); }
  bool StopRequested() const { return stopRequested_.load(std::memory_order_acquire); }
  // The manifest's temporary file, fetched from the primary and then the fallback server;
  // "" with the result code set (18 no temporary file, 2 both servers failed).
  std::wstring DownloadComponentXml();
  // Every package of the need-install list present with its digest: reused or downloaded.
  // False also when stopped, with no event, log line or result code of a failure.
  bool DownloadComponent();
  // Each package run in its download folder, then its "Setup\Pakrun.exe". False also when
  // stopped before a package or installer, with no event 302 and no result code.
  bool InstallComponent();
  // Window thread, before the job is posted: detection found everything installed.
  void MarkAllInstalled() { installState_.store(install_state::kComplete, std::memory_order_release); }
  // Window thread, once the job has succeeded or found everything installed: the front end,
  // the icon and the shortcut (FinishInstallation over the job's local-info map).
  void Finish(bool createShortcut);

 private:
  // A package as DownloadComponent verified it: its download folder and the file, both held
  // from the check until the package has run, so what runs is what was checked.
  struct HeldPackage {
    platform::PrivateFolder folder;
    platform::File file;
  };
  // Per record of the need-install list: its download folder, opened (made and made
  // private) ahead, and the package already there when it can be trusted.
  struct PresentPackage {
    std::optional<platform::PrivateFolder> folder;
    std::optional<platform::File> file;
  };
  // Opens (makes and makes private) every record's download folder, locks them, and opens the
  // trusted packages already there. nullopt when a folder lock was not had: stopped, or the
  // other installer kept it past kFolderLockWait (result code 18 and an Error line).
  std::optional<std::vector<PresentPackage>> OpenDownloadFolders();
  bool LockDownloadFolders(std::vector<PresentPackage>& present);
  static constexpr std::chrono::minutes kFolderLockWait{30};
  // The package names of the need-install list whose download folder is `localAddPath`.
  std::vector<std::wstring> PackagesIn(const std::wstring& localAddPath) const;
  // The digests of the trusted packages already present, started on threads of their own,
  // by index of the need-install list; "" where a file could not be read. `present` must
  // outlive the futures.
  static std::map<std::size_t, std::future<std::wstring>> DigestPresentPackages(std::vector<PresentPackage>& present);
  // A package as the download left it: the result of its last attempt and, once done, the
  // digest and size of the whole file on disk, and the file as it was written, still open.
  struct Fetched {
    net::DownloadResult result;
    std::wstring digest;
    std::uint64_t bytes = 0;
    std::optional<platform::File> file;
  };
  // Channels with resilient downloads: continues `partial` (when given; `ifRange` is the
  // validator of the answer it came from) and tries again after transient failures, each
  // further attempt with its log line. A continued file that fails its digest is downloaded
  // once more from byte 0.
  Fetched DownloadResilient(const ComponentInfo& record, const platform::PrivateFolder& folder,
                            std::optional<platform::File> partial, std::uint64_t partialSize, std::wstring ifRange);
  // The package already in a record's folder (index of the need-install list): held and
  // returned when its digest is the item's; otherwise removed, or for resilient downloads kept
  // as `partial` when it can be continued.
  std::optional<platform::File> TakePresentPackage(std::size_t index, PresentPackage& present,
                                                   std::map<std::size_t, std::future<std::wstring>>& ahead,
                                                   std::optional<resilient::Partial>* partial);
  // One transfer of a record's package into a new file of `folder`, its digest taken as it
  // is written.
  Fetched DownloadOnce(const ComponentInfo& record, const platform::PrivateFolder& folder);
  // After the transfer: the log lines, events and result code of its outcome, and the
  // verified package, held (the written file itself, never looked up by name again), when
  // its digest is the item's.
  std::optional<platform::File> FinishDownload(const ComponentInfo& record, const platform::PrivateFolder& folder,
                                               const std::wstring& localPath, Fetched& fetched);
  // Waits `delay`, or less when the stop is requested; false then.
  bool PauseUnlessStopped(std::chrono::milliseconds delay) const;
  // InstallComponent's steps for one record of the need-install list. Failed: the result
  // code is set and the line logged.
  enum class Step { Done, Stopped, Failed };
  Step InstallRecord(std::size_t index);
  bool RecordInstallFolder(const ComponentInfo& record);
  Step RunPackage(const ComponentInfo& record, HeldPackage& package);
  Step RunInstaller(const ComponentInfo& record, HeldPackage& package);
  void Fail(const std::string& text);
  void FinishFailed();
  void FinishStopped();

  InstallHost& host_;
  std::atomic<bool> stopRequested_{false};
  std::vector<std::optional<HeldPackage>> held_;  // by index of the need-install list
};

// Removes HKEY_LOCAL_MACHINE\Software\Vormak\Plexmoor (or Software\Vormak) when it is a
// volatile key, so that stable component keys can be created below it again.
void RepairVolatileKeys();
