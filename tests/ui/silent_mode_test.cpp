// Silent mode: the stamped installer run as a process of its own on the headless backend
// against orvo-distserver, seen through the events the reporting endpoint received, the
// stand-in programs' records, the desktop and the registry; and the silent window in this
// process, to see that it never shows a frame.
#include "ui/slient_wnd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "config/extern_data.h"
#include "config/global_config.h"
#include "platform/known_folders.h"
#include "platform/registry_key.h"
#include "platform/worker_pool.h"
#include "tests/net/loopback_server.h"
#include "tests/support/build_paths.h"
#include "tests/support/log_reader.h"
#include "tests/net/test_pki.h"
#include "tests/tools/child.h"
#include "tests/tools/dist_server.h"
#include "tests/ui/ui_test_support.h"
#include "ui/skin_package.h"

namespace orvo::test {
namespace {

namespace fs = std::filesystem;
using testing::UnorderedElementsAre;

class SilentModeTest : public ServedUiTest {
 protected:
  void SetUp() override {
    ServedUiTest::SetUp();
    setenv("ORVO_UI_BACKEND", "headless", 1);
    setenv("ORVO_LOGON_SESSION", std::to_string(getpid()).c_str(), 1);
    lumalib::WorkerPool::Reports().Start(1);
  }
  void StartServer(std::vector<std::string> options) {
    server_ = std::make_unique<DistServer>(ORVO_DISTSERVER_EXE, prefix_.root() / "distserver", prefix_.root(),
                                           std::move(options));
    ASSERT_TRUE(server_->ready()) << server_->errors();
  }

  // Runs a copy of the installer with `json` appended as its configuration block; it ends
  // by itself with exit code 0.
  // `wrapper` (a program and its arguments) runs it, when given.
  void RunInstaller(const std::string& json, std::vector<std::string> wrapper = {}) {
    const fs::path copy = prefix_.root() / "drive_c" / "OrvoDownloader";
    fs::copy_file(ORVO_INSTALLER, copy, fs::copy_options::overwrite_existing);
    WriteHostFile(copy, ReadHostFile(copy) + config::BuildExternBlock(json));
    fs::permissions(copy, fs::perms::owner_all);
    wrapper.push_back(copy.string());
    const ChildRun run = RunChild(wrapper, prefix_.root(), std::chrono::seconds(180));
    EXPECT_EQ(run.exitCode, 0) << run.err;
  }

  // The events received since the last call: "id", or "id:v5,v6,v7" when a value is not 0.
  std::vector<std::string> Events() { return server_->Events(prefix_.root(), &eventsSeen_); }

  static std::optional<std::wstring> RegString(const wchar_t* key, const wchar_t* name) {
    RegistryKey reg;
    if (reg.Open(platform::HKEY_LOCAL_MACHINE, key, platform::KEY_READ) != 0) return std::nullopt;
    try {
      return reg.ReadStringOrThrow(name);
    } catch (const winreg::RegException&) {
      return std::nullopt;
    }
  }
  static bool ProductKeyExists() {
    RegistryKey key;
    return key.Open(platform::HKEY_LOCAL_MACHINE, kProductKey, platform::KEY_READ) == 0;
  }

  // The front end's starts, one JSON line each, as the stand-in recorded them.
  std::vector<std::string> FrontEndStarts() {
    std::vector<std::string> starts;
    const auto folder = RegString(L"Software\\Vormak\\Plexmoor\\Marvetta", L"InstallPath");
    if (!folder) return starts;
    std::istringstream lines(ReadHostFile(prefix_.Host(*folder + L"\\Marvetta.exe.calls")));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) starts.push_back(line);
    }
    return starts;
  }
  std::vector<std::string> DesktopLinks() {
    std::vector<std::string> links;
    const fs::path desktop = prefix_.Host(platform::GetKnownFolder(platform::KnownFolder::Desktop));
    if (!fs::is_directory(desktop)) return links;
    for (const auto& entry : fs::directory_iterator(desktop)) {
      if (entry.path().extension() == ".lnk") links.push_back(entry.path().filename().string());
    }
    return links;
  }

  // Reports go to a server of the test's own on `port`, whose certificate the installer
  // trusts too.
  void SendReportsTo(std::uint16_t port, const TestPki& pki) {
    WriteHostFile(prefix_.root() / "ca.pem", ReadHostFile(prefix_.root() / "ca.pem") + pki.caPem());
    std::istringstream lines(ReadHostFile(prefix_.root() / "connect-to.txt"));
    std::string table;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("report.orvo.example:")) line = "report.orvo.example:443:127.0.0.1:" + std::to_string(port);
      table += line + "\n";
    }
    WriteHostFile(prefix_.root() / "connect-to.txt", table);
  }

  int eventsSeen_ = 0;
};

TEST_F(SilentModeTest, InstallsAndStartsTheFrontEndThenASecondRunFindsEverythingInstalled) {
  StartServer({"--component", "7"});
  RunInstaller(R"({"supplyid":30,"silentMode":1,"installMarket":true})");
  // Reports leave side by side with the job: their order is not fixed.
  EXPECT_THAT(Events(), UnorderedElementsAre("1", "100", "102", "200", "201:0,7,0", "203:0,7,0", "204", "300",
                                             "301:0,7,0", "303:0,7,0", "304"));
  EXPECT_EQ(FrontEndStarts().size(), 1u);
  EXPECT_EQ(DesktopLinks(), std::vector<std::string>{"Solvanta.lnk"});
  EXPECT_TRUE(ProductKeyExists());

  RunInstaller(R"({"supplyid":30,"silentMode":1,"installMarket":true})");
  EXPECT_THAT(Events(), UnorderedElementsAre("1", "2"));
  EXPECT_EQ(FrontEndStarts().size(), 2u);
  EXPECT_EQ(DesktopLinks(), std::vector<std::string>{"Solvanta.lnk"});
}

TEST_F(SilentModeTest, BothManifestServersDownReportsTheCodeAndRemovesTheEmptyProductKey) {
  StartServer({"--primary", "refuse", "--fallback", "500"});
  RunInstaller(R"({"supplyid":30,"silentMode":1,"installMarket":true})");
  EXPECT_THAT(Events(), UnorderedElementsAre("1", "100", "101:2,0,0", "1001:2,0,0"));
  EXPECT_FALSE(ProductKeyExists());  // its start-up value went with it
  EXPECT_TRUE(FrontEndStarts().empty());
  EXPECT_TRUE(DesktopLinks().empty());
}

// A long source id still fits: the address limit applies before percent-encoding, so 830
// letters (or 150 "é") reach the server with every report.
TEST_F(SilentModeTest, ReportsWithALongSourceIdStillLeave) {
  StartServer({"--component", "7"});
  std::string accented;
  for (int i = 0; i < 150; ++i) accented += "\xC3\xA9";
  for (const std::string& sourceid : {std::string(830, 's'), accented}) {
    RunInstaller(R"({"supplyid":30,"silentMode":1,"installMarket":false,"sourceid":")" + sourceid + R"("})");
    EXPECT_THAT(Events(), UnorderedElementsAre("1", "2"));
  }
}

// The reporting server accepts and then never answers, or sends its answer two bytes a
// second: the installation must not wait for it, and the process must end a few seconds
// after its end line however long the server would take (the reports used to hold both
// workers for three attempts of 30 seconds each, and the process for as long again).
class SlowReportsTest : public SilentModeTest, public testing::WithParamInterface<bool> {};

TEST_P(SlowReportsTest, NeitherDelayNorKeepTheInstaller) {
  const bool dripping = GetParam();
  StartServer({"--component", "7"});
  TestPki pki;
  const TlsIdentity identity = pki.Leaf({"report.orvo.example"});
  LoopbackServer drip(
      [](const SeenRequest&, Wire& wire) {
        if (!wire.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return false;
        for (int i = 0; i < 600; ++i) {
          if (!wire.Send("xx") || !wire.Pause(std::chrono::seconds(1))) return false;
        }
        return false;
      },
      &identity);
  SilentPort silent;
  SendReportsTo(dripping ? drip.port() : silent.port(), pki);

  const auto start = std::chrono::steady_clock::now();
  RunInstaller(R"({"supplyid":30,"silentMode":1,"installMarket":true})");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(FrontEndStarts().size(), 1u);
  EXPECT_TRUE(Events().empty());
  // A bound against a hang, not a measurement (bench/ measures): 5 s per report in flight
  // and 3 s at the end, against minutes before.
  EXPECT_LT(took, std::chrono::seconds(30));
}

INSTANTIATE_TEST_SUITE_P(Servers, SlowReportsTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Dripping" : "Stalled"; });

// Logoff or shutdown (SIGTERM) ends a run in order: the job stops, the window's teardown
// runs and the log gets its end line.
TEST_F(SilentModeTest, TerminationEndsTheRunInOrder) {
  StartServer({"--component", "7:download=stall", "--stall-seconds", "120"});
  const fs::path copy = prefix_.root() / "drive_c" / "OrvoDownloader";
  fs::copy_file(ORVO_INSTALLER, copy, fs::copy_options::overwrite_existing);
  WriteHostFile(copy, ReadHostFile(copy) + config::BuildExternBlock(R"({"supplyid":30,"silentMode":1,"installMarket":true})"));
  fs::permissions(copy, fs::perms::owner_all);
  const pid_t pid = fork();
  if (pid == 0) {
    execl(copy.c_str(), copy.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  auto logged = [&](const std::string& text) {
    const fs::path log = FindLogFile(prefix_.root());
    return !log.empty() && ReadHostFile(log).find(text) != std::string::npos;
  };
  for (int i = 0; i < 1000 && !logged("start download component name: "); ++i) usleep(20000);
  ASSERT_TRUE(logged("start download component name: "));
  ::kill(pid, SIGTERM);
  int status = -1;
  for (int i = 0; i < 1500 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(20000);
  if (!WIFEXITED(status)) ::kill(pid, SIGKILL);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(logged("stop install by user exit."));
  EXPECT_TRUE(logged("OrvoDownload End."));
  EXPECT_FALSE(ProductKeyExists());
}

// Answers to reports are never read past a few KiB: a 700 MB answer under the address space
// of a 32-bit process neither ends the installer nor holds it up.
TEST_F(SilentModeTest, AHugeAnswerToAReportEndsNothing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit a 2 GB address space";
#endif
  StartServer({"--component", "7"});
  TestPki pki;
  const TlsIdentity identity = pki.Leaf({"report.orvo.example"});
  LoopbackServer huge(
      [](const SeenRequest&, Wire& wire) {
        constexpr std::size_t kAnswer = 700u << 20;
        const std::string block(1u << 16, '0');
        if (!wire.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kAnswer) + "\r\n\r\n")) return false;
        for (std::size_t sent = 0; sent < kAnswer; sent += block.size()) {
          if (!wire.Send(block)) return false;
        }
        return true;
      },
      &identity);
  SendReportsTo(huge.port(), pki);
  RunInstaller(R"({"supplyid":30,"silentMode":1,"installMarket":true})", {"/usr/bin/prlimit", "--as=2147483648"});
  EXPECT_EQ(FrontEndStarts().size(), 1u);
}

// A 50 MB manifest is past what the client keeps of an answer: both servers fail cleanly,
// even in the address space of a 32-bit process.
TEST_F(SilentModeTest, AManifestPastItsCapFailsCleanly) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit a 2 GB address space";
#endif
  const fs::path manifest = prefix_.root() / "huge.xml";
  WriteHostFile(manifest, "<?xml version=\"1.0\"?>\n<ComponentList>\n<!--" + std::string(50u << 20, ' ') +
                              "-->\n</ComponentList>\n");
  StartServer({"--component", "7", "--manifest-file", manifest.string()});
  RunInstaller(R"({"supplyid":30,"silentMode":1,"installMarket":true})", {"/usr/bin/prlimit", "--as=2147483648"});
  EXPECT_THAT(Events(), UnorderedElementsAre("1", "100", "101:2,0,0", "1001:2,0,0"));
}

// In this process: the window hides before its first frame, installs nothing (nothing is
// switched on), finishes and closes by itself.
TEST_F(SilentModeTest, TheWindowNeverShowsAFrame) {
  std::string error;
  ASSERT_TRUE(LoadSkinPackage(BuiltSkin(), L"en", &error)) << error;
  GlobalConfig config = GlobalConfig::MakeDefaultsForTesting();
  config.installMarket = false;
  config.driveRoot = L"C:\\";
  config.installPath = L"C:\\Program Files\\Nimbara\\";
  CSlientWnd window(config);
  ASSERT_TRUE(window.Create(nullptr, L"OrvoDownloader")) << window.LastError();
  window.CenterWindow();
  EXPECT_EQ(window.ShowModal(), 1);
  EXPECT_EQ(window.Job().InstallState(), 10);
  EXPECT_FALSE(uiengine::HeadlessBackend::IsVisible(window.Native()));
  EXPECT_EQ(uiengine::HeadlessBackend::Presents(window.Native()), 0);
}

}  // namespace
}  // namespace orvo::test
