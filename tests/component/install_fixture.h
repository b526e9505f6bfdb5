#pragma once
// What the installation tests share: the window side, recorded; a fixture with a prefix,
// orvo-distserver and the job run as the worker runs it; the events of a successful run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "component/install_job.h"
#include "config/global_config.h"
#include "platform/ensure_folder.h"
#include "platform/registry_key.h"
#include "platform/worker_pool.h"
#include "report/data_report.h"
#include "tests/support/build_paths.h"
#include "tests/support/log_reader.h"
#include "tests/support/test_prefix.h"
#include "tests/tools/dist_server.h"

namespace orvo::test {

namespace fs = std::filesystem;

// The window side, recorded: tasks are queued as the window's would be and run by the
// test afterwards, on its own thread. Host and job in one, so the tests reach both.
class RecordingHost : public InstallHost, public InstallJob {
 public:
  using Task = InstallHost::Task;
  explicit RecordingHost(const GlobalConfig& config) : InstallJob(config, *this) {}
  void PostTask(Task task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  void OnDownloadProgress(std::uint32_t percent, std::uint32_t second) override {
    seen_.push_back("progress " + std::to_string(percent) + " " + std::to_string(second));
  }
  void SetInstallProgress(int value) override { seen_.push_back("bar " + std::to_string(value)); }
  void StartStatusTimer() override { seen_.push_back("timer start"); }
  void StopStatusTimer() override { seen_.push_back("timer stop"); }
  void OnInstallComplete() override { seen_.push_back("complete"); }
  void OnInstallFailed() override { failedCalls_++; }
  // Runs what was posted, in order, as the window's thread would.
  std::vector<std::string> RunWindowTasks() {
    std::vector<Task> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
    return seen_;
  }
  int failedCalls_ = 0;

 private:
  std::mutex mutex_;
  std::vector<Task> tasks_;
  std::vector<std::string> seen_;
};

class InstallTest : public PrefixTest {
 protected:
  InstallTest() {
    // One worker: reports are sent strictly in the order they were made.
    lumalib::WorkerPool::Instance().Stop();
    lumalib::WorkerPool::Instance().Start(1);
    lumalib::WorkerPool::Reports().Start(1);
    config_.driveRoot = L"C:\\";
    config_.tempPath = L"C:\\Temp\\NimbaraDownload\\Component\\";
    config_.installPath = L"C:\\Program Files\\Nimbara\\";
    EnsureFolder(config_.tempPath);
    for (bool GlobalConfig::*on : {&GlobalConfig::installMarket, &GlobalConfig::installUI, &GlobalConfig::installVDI,
                                   &GlobalConfig::installVDI71, &GlobalConfig::installRootfs, &GlobalConfig::installHarrow}) {
      config_.*on = true;
    }
  }
  ~InstallTest() override {
    // Workers end here, so the TLS library frees what it keeps per thread before the
    // leak checker looks.
    lumalib::WorkerPool::Instance().Stop();
    lumalib::WorkerPool::Reports().Stop();
    server_.reset();
  }

  void StartServer(std::vector<std::string> options) {
    options.insert(options.begin(), {"--stall-seconds", "1"});
    server_ = std::make_unique<DistServer>(ORVO_DISTSERVER_EXE, prefix_.root() / "distserver", prefix_.root(),
                                           std::move(options));
    ASSERT_TRUE(server_->ready()) << server_->errors();
  }

  // Runs the job as the worker would, then lets the reports leave.
  std::unique_ptr<RecordingHost> Install() {
    auto host = std::make_unique<RecordingHost>(config_);
    host->GetNeedInstallComponentLocalInfo();
    running_ = host.get();
    host->DoInstallComponent();
    running_ = nullptr;
    auto drained = std::make_shared<std::promise<void>>();
    auto marker = drained->get_future();
    lumalib::WorkerPool::Reports().Post(lumalib::Callback<void()>([drained] { drained->set_value(); }));
    EXPECT_EQ(marker.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    return host;
  }

  // The events the server received since the last call, each "id" or "id:v5,v6,v7" when a
  // value is not 0; every one must carry a valid signature.
  std::vector<std::string> Events() { return server_->Events(prefix_.root(), &eventsSeen_); }

  static std::optional<std::wstring> RegString(const std::wstring& key, const wchar_t* name) {
    RegistryKey reg;
    if (reg.Open(platform::HKEY_LOCAL_MACHINE, key.c_str(), platform::KEY_READ) != 0) return std::nullopt;
    try {
      return reg.ReadStringOrThrow(name);
    } catch (const winreg::RegException&) {
      return std::nullopt;
    }
  }
  static std::vector<std::string> Log(const std::string& level = "") {
    std::vector<std::string> lines;
    for (const auto& r : TakeLogRecords()) {
      if (level.empty() || r.level == level) lines.push_back(r.module + ": " + r.message);
    }
    return lines;
  }

  // Switches every component off but those named.
  void SwitchOnOnly(const std::vector<int>& ids) {
    for (const auto& component : KnownComponents()) config_.*component.enabled = false;
    for (int id : ids) config_.*FindKnownComponent(id)->enabled = true;
  }

  GlobalConfig config_ = GlobalConfig::MakeDefaultsForTesting();
  // The job while Install() runs it, so that a server can ask it to stop.
  std::atomic<InstallJob*> running_{nullptr};
  std::unique_ptr<DistServer> server_;
  int eventsSeen_ = 0;
};

inline const std::pair<int, const wchar_t*> kComponents[] = {
    {7, L"Software\\Vormak\\Plexmoor\\Marvetta"}, {1, L"Software\\Vormak\\Plexmoor\\UI"},
    {3, L"Software\\Vormak\\Plexmoor\\VDI_0"},    {8, L"Software\\Vormak\\Plexmoor\\VDI_100"},
    {10, L"Software\\Vormak\\Plexmoor\\Zeph_Rootfs"}, {2, L"Software\\AndroidHarrow"}};

// The events of a successful run that downloads the packages of `downloaded` (ids).
inline std::vector<std::string> SuccessEvents(const std::vector<int>& downloaded) {
  std::vector<std::string> events = {"100", "102", "200"};
  for (const auto& [id, key] : kComponents) {
    if (std::find(downloaded.begin(), downloaded.end(), id) == downloaded.end()) continue;
    events.push_back("201:0," + std::to_string(id) + ",0");
    events.push_back("203:0," + std::to_string(id) + ",0");
  }
  events.insert(events.end(), {"204", "300"});
  for (const auto& [id, key] : kComponents) {
    events.push_back("301:0," + std::to_string(id) + ",0");
    events.push_back("303:0," + std::to_string(id) + ",0");
  }
  events.push_back("304");
  return events;
}

}  // namespace orvo::test
