#pragma once
// The installation with no window at all, for "silentMode" 1: the job runs on the task
// runner, and what it hands to the window runs here, on the main thread, from a task loop
// of its own. Run() returns when the installation has ended.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "component/install_job.h"

class SilentInstallHost : public InstallJob {
 public:
  explicit SilentInstallHost(const GlobalConfig& config) : InstallJob(config) {}

  // Main thread: event 1, detection, then the job unless every switched-on component is
  // installed already (install state 10, event 2). Runs posted tasks until the end.
  void Run();

  void PostTask(Task task) override;
  void OnDownloadProgress(std::uint32_t, std::uint32_t) override {}
  void SetInstallProgress(int) override {}
  void StartStatusTimer() override {}
  void StopStatusTimer() override {}
  void OnInstallComplete() override;
  void OnInstallFailed() override;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;  // guarded by mutex_
  bool done_ = false;       // main thread only
};
