// The main window over the build's skin on the headless backend, driven as a user would:
// pointer input injected into its native window and its dialog while it runs modally, the
// installation job against orvo-distserver on loopback, and the events as the reporting
// endpoint received them.
#include "ui/main_wnd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>

#include "config/global_config.h"
#include "platform/registry_key.h"
#include "platform/worker_pool.h"
#include "tests/net/loopback_relay.h"
#include "tests/net/loopback_server.h"
#include "tests/support/build_paths.h"
#include "tests/support/log_reader.h"
#include "tests/tools/dist_server.h"
#include "tests/ui/ui_test_support.h"
#include "ui/skin_package.h"
#include "uiengine/layout_loader.h"

namespace orvo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::ElementsAreArray;
using uiengine::HeadlessBackend;
using uiengine::NativeWindow;
using uiengine::Point;
using uiengine::Rect;
using uiengine::WindowEvents;

const std::wstring kDownloading = L"Downloading Brimvale...completed.";
const std::wstring kInstalling = L"Installing Brimvale...";

Point Centre(const Rect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

void ClickAt(NativeWindow* window, Point at) {
  HeadlessBackend::Inject(window, [at](WindowEvents& e) {
    e.OnMouseMove(at);
    e.OnMouseDown(at, uiengine::MouseButton::Left);
    e.OnMouseUp(at, uiengine::MouseButton::Left);
  });
}

// Where the dialog's buttons sit, by the engine's layout rules applied to messagebox.xml.
std::map<std::string, Rect> DialogGeometry() {
  std::map<std::string, Rect> where;
  auto xml = uiengine::Resources::Read("messagebox.xml");
  if (!xml) return where;
  auto doc = uiengine::LoadLayout(std::string_view(reinterpret_cast<const char*>(xml->data()), xml->size()));
  if (!doc) return where;
  doc->root->SetPos({0, 0, doc->size.width, doc->size.height});
  uiengine::VisitControls(*doc->root, [&](uiengine::Control& c) {
    if (!c.GetName().empty()) where[c.GetName()] = c.GetPos();
    return true;
  });
  return where;
}

// Packages through a relay at a few kilobytes per turn: a download through it takes long
// enough to be left in the middle, and its bytes keep coming.
const LoopbackRelay::Options kSlowRelay{.step = 4096, .pause = 20ms};

class MainWindowTest : public ServedUiTest {
 protected:
  void SetUp() override {
    ServedUiTest::SetUp();
    std::string error;
    ASSERT_TRUE(LoadSkinPackage(BuiltSkin(), L"en", &error)) << error;
    // One worker: reports leave strictly in the order they were made, those made while the
    // job runs after it.
    lumalib::WorkerPool::Instance().Stop();
    lumalib::WorkerPool::Instance().Start(1);
    lumalib::WorkerPool::Reports().Start(1);
    config_.language = L"en";
    config_.driveRoot = L"C:\\";
    config_.tempPath = L"C:\\Temp\\NimbaraDownload\\Component\\";
    config_.installPath = L"C:\\Program Files\\Nimbara\\";
    config_.bkgPngNumber = 3;
    SwitchOn({7});
  }
  void SwitchOn(const std::vector<int>& ids) {
    for (bool GlobalConfig::*on : {&GlobalConfig::installMarket, &GlobalConfig::installUI, &GlobalConfig::installVDI,
                                   &GlobalConfig::installVDI71, &GlobalConfig::installRootfs, &GlobalConfig::installHarrow}) {
      config_.*on = false;
    }
    for (int id : ids) config_.*FindKnownComponent(id)->enabled = true;
  }

  void StartServer(std::vector<std::string> options) {
    server_ = std::make_unique<DistServer>(ORVO_DISTSERVER_EXE, prefix_.root() / "distserver", prefix_.root(),
                                           std::move(options));
    ASSERT_TRUE(server_->ready()) << server_->errors();
    serverPort_ = server_->port();
    connectTo_ = ReadHostFile(prefix_.root() / "connect-to.txt");
  }

  // Packages come through `relay` (nullptr: straight from the server again).
  void RoutePackages(const LoopbackRelay* relay) {
    std::string table = connectTo_;
    if (relay) {
      const std::string direct = "content.orvo.example:443:127.0.0.1:" + std::to_string(serverPort_);
      const auto at = table.find(direct);
      ASSERT_NE(at, std::string::npos) << table;
      table.replace(at, direct.size(), "content.orvo.example:443:127.0.0.1:" + std::to_string(relay->port()));
    }
    WriteHostFile(prefix_.root() / "connect-to.txt", table);
  }

  // The events received since the last call, each "id", "id:v5,v6,v7" when a value is not
  // 0, or "click:n"; the reports still queued are let out first.
  std::vector<std::string> Events() {
    AwaitQueuedReports();
    return server_->Events(prefix_.root(), &eventsSeen_);
  }

  // The picture shown last and the dots of the installing text are the process's, as the
  // installer has one window: a window of the fixture's own turns them back to where a new
  // process has them (picture 1, and the dots one step before a single dot). Its reports
  // are dropped.
  void RewindWindowCounters() {
    {
      CMainWnd window(config_);
      ASSERT_TRUE(window.Create(nullptr, L"OrvoDownloader")) << window.LastError();
      Pump();  // its start: a picture chosen, the status text found
      uiengine::Control* pictures = window.FindControl("bkg_layout");
      uiengine::Control* status = window.FindControl("install_status_text");
      for (int i = 0; i < config_.bkgPngNumber && !window.Background().ends_with("/bkg1.png"); ++i) {
        window.Notify({"timer", pictures, "bkg_layout", 0});
      }
      for (int i = 0; i < 4 && status->GetText() != kInstalling + L"...."; ++i) {
        window.Notify({"timer", status, "install_status_text", 1});
      }
      ASSERT_TRUE(window.Background().ends_with("/bkg1.png")) << window.Background();
      ASSERT_EQ(status->GetText(), kInstalling + L"....");
    }
    DiscardQueuedReports(prefix_);
  }

  std::unique_ptr<CMainWnd> MakeWindow() {
    auto window = std::make_unique<CMainWnd>(config_);
    EXPECT_TRUE(window->Create(nullptr, L"OrvoDownloader")) << window->LastError();
    window->CenterWindow();
    return window;
  }

  // One step of a user: taken once `ready` holds, checked on the window thread every 20 ms.
  struct Step {
    std::string what;
    std::function<bool()> ready;
    std::function<void()> act;
  };

  // Runs `window` modally while the steps are taken in order; returns the modal result. A
  // step not reached within a minute fails the case and closes what is open.
  int RunSteps(CMainWnd& window, std::vector<Step> steps) {
    std::size_t next = 0;
    auto lastStep = std::chrono::steady_clock::now();
    auto& loop = uiengine::MessageLoop::Current();
    const auto timer = loop.SetTimer(20ms, [&] {
      if (next < steps.size() && steps[next].ready()) {
        steps[next++].act();
        lastStep = std::chrono::steady_clock::now();
      } else if (next < steps.size() && std::chrono::steady_clock::now() - lastStep > 60s) {
        ADD_FAILURE() << "never reached: " << steps[next].what << " (install state " << window.Job().InstallState()
                      << ", result code " << window.Job().ResultCode() << ")";
        next = steps.size();
        if (NativeWindow* dialog = FindDialog()) HeadlessBackend::Inject(dialog, [](WindowEvents& e) { e.OnCloseRequest(); });
        window.Close();
      }
    });
    const int result = window.ShowModal();
    loop.KillTimer(timer);
    EXPECT_EQ(next, steps.size()) << "the window closed before: " << steps[next < steps.size() ? next : 0].what;
    return result;
  }

  NativeWindow* FindDialog() {
    for (NativeWindow* window : Backend().Windows()) {
      if (HeadlessBackend::Title(window) == L"MessageBox" && HeadlessBackend::Presents(window) > 0) return window;
    }
    return nullptr;
  }

  static std::string VisiblePages(const CMainWnd& window) {
    std::string pages;
    for (const char* page : {"start", "custom_install", "installing", "error", "complete"}) {
      if (window.FindControl(page)->IsVisible()) pages += pages.empty() ? page : std::string(" ") + page;
    }
    return pages;
  }

  // Clicks the control of that name inside the page `page` ("" for the title bar).
  static Step Click(CMainWnd& window, const std::string& page, const std::string& name) {
    return {"click " + name, [] { return true; }, [&window, page, name] {
              uiengine::Control* target = nullptr;
              uiengine::VisitControls(*(page.empty() ? window.Root() : window.FindControl(page)),
                                      [&](uiengine::Control& c) {
                                        if (c.GetName() != name) return true;
                                        target = &c;
                                        return false;
                                      });
              ASSERT_NE(target, nullptr) << name;
              ClickAt(window.Native(), Centre(target->GetPos()));
            }};
  }

  Step Answer(const std::string& button) {
    return {"the question, answered " + button, [this] { return FindDialog() != nullptr; }, [this, button] {
              const auto where = DialogGeometry();
              ASSERT_TRUE(where.count(button));
              ClickAt(FindDialog(), Centre(where.at(button)));
            }};
  }

  static Step WaitFor(const std::string& what, std::function<bool()> ready) {
    return {what, std::move(ready), [] {}};
  }
  // The start page shown: a click before it would meet no button.
  static Step StartPage(const CMainWnd& window) {
    return WaitFor("the start page", [&window] { return VisiblePages(window) == "start" && window.IsShown(); });
  }

  static bool ProductKeyExists() {
    RegistryKey key;
    return key.Open(platform::HKEY_LOCAL_MACHINE, kProductKey, platform::KEY_READ) == 0;
  }
  static void WriteProductKey() {
    RegistryKey key;
    ASSERT_EQ(key.Create(platform::HKEY_LOCAL_MACHINE, kProductKey), 0);
    ASSERT_EQ(key.WriteDword(L"SupplyId", 150), 0);
  }

  std::wstring PackageFile() const { return config_.tempPath + L"Marvetta\\Marvetta_setup.exe"; }

  GlobalConfig config_ = GlobalConfig::MakeDefaultsForTesting();
  std::uint16_t serverPort_ = 0;
  std::string connectTo_;
  int eventsSeen_ = 0;
};

TEST_F(MainWindowTest, InstallsFromTheStartPageAndFinishesFromTheCompletePage) {
  StartServer({"--component", "7", "--size", "2M"});
  auto window = MakeWindow();
  auto* status = window->FindControl("install_status_text");
  auto* bar = dynamic_cast<uiengine::Progress*>(window->FindControl("installing_progress"));
  ASSERT_NE(bar, nullptr);
  std::vector<std::wstring> badProgressLines;
  RunSteps(*window, {
      WaitFor("the start page", [&] { return VisiblePages(*window) == "start" && window->IsShown(); }),
      Click(*window, "start", "install_btn"),
      WaitFor("the installing page", [&] { return VisiblePages(*window) == "installing"; }),
      WaitFor("the complete page", [&] {
        // Every progress line seen on the way: the text and the bar's percentage, nothing between.
        const std::wstring line = status->GetText();
        if (line.starts_with(kDownloading) && line != kDownloading + std::to_wstring(bar->GetValue()) + L"%") {
          badProgressLines.push_back(line);
        }
        return VisiblePages(*window) == "complete";
      }),
      Click(*window, "complete", "complete_btn"),
  });
  EXPECT_TRUE(window->IsClosed());
  EXPECT_EQ(window->Result(), 1);
  EXPECT_THAT(badProgressLines, testing::IsEmpty());
  EXPECT_EQ(bar->GetValue(), 100);
  EXPECT_EQ(window->Job().InstallState(), 10);
  window.reset();
  EXPECT_THAT(Events(), ElementsAre("1", "click:0", "100", "102", "200", "201:0,7,0", "203:0,7,0", "204", "300",
                                    "301:0,7,0", "303:0,7,0", "304", "click:4"));
  EXPECT_TRUE(ProductKeyExists());  // state 10 keeps it
}

// While the manifest is on its way (here a primary server that holds its answer), the
// installing page shows the localized status from its first frame, never the label's text id.
TEST_F(MainWindowTest, TheInstallingPageShowsItsStatusFromTheFirstFrame) {
  StartServer({"--primary", "stall", "--stall-seconds", "2", "--component", "7", "--size", "64K"});
  auto window = MakeWindow();
  auto* status = window->FindControl("install_status_text");
  ASSERT_NE(status, nullptr);
  std::wstring first;
  RunSteps(*window, {
      StartPage(*window),
      Click(*window, "start", "install_btn"),
      WaitFor("the installing page", [&] {
        if (VisiblePages(*window) != "installing") return false;
        first = status->GetText();
        return true;
      }),
      WaitFor("the complete page", [&] { return VisiblePages(*window) == "complete"; }),
      Click(*window, "complete", "complete_btn"),
  });
  EXPECT_EQ(first, kDownloading + L"0%");
}

// A reporting server that accepts and never answers must not hold up the installation: the
// reports of the start and of the click once took the only worker for minutes, and the job
// waited behind them.
TEST_F(MainWindowTest, ASilentReportingServerDoesNotHoldUpTheInstallation) {
  StartServer({"--component", "7", "--size", "2M"});
  SilentPort silent;
  std::string table = connectTo_;
  const std::string reports = "report.orvo.example:443:127.0.0.1:" + std::to_string(serverPort_);
  const auto at = table.find(reports);
  ASSERT_NE(at, std::string::npos) << table;
  table.replace(at, reports.size(), "report.orvo.example:443:127.0.0.1:" + std::to_string(silent.port()));
  WriteHostFile(prefix_.root() / "connect-to.txt", table);
  auto window = MakeWindow();
  RunSteps(*window, {
      StartPage(*window),
      Click(*window, "start", "install_btn"),
      WaitFor("the complete page", [&] { return VisiblePages(*window) == "complete"; }),
      Click(*window, "complete", "complete_btn"),
  });
  EXPECT_EQ(window->Job().InstallState(), 10);
}

TEST_F(MainWindowTest, FailedRunShowsItsErrorAndLeavingRemovesTheEmptyProductKey) {
  StartServer({"--component", "7", "--primary", "refuse", "--fallback", "500"});
  WriteProductKey();
  auto window = MakeWindow();
  RunSteps(*window, {
      StartPage(*window),
      Click(*window, "start", "install_btn"),
      WaitFor("the error page", [&] { return VisiblePages(*window) == "error"; }),
      Click(*window, "", "close_btn"),
      Answer("yes_btn"),
  });
  EXPECT_EQ(window->FindControl("error_text")->GetText(),
            L"HTTP download error. Please check your network connection. Error code: 2");
  EXPECT_EQ(window->Result(), 1);
  EXPECT_EQ(window->Job().InstallState(), 11);
  EXPECT_TRUE(ProductKeyExists());
  window.reset();
  EXPECT_FALSE(ProductKeyExists());
  // Leaving a failed run reports the click alone.
  EXPECT_THAT(Events(), ElementsAre("1", "click:0", "100", "101:2,0,0", "1001:2,0,0", "click:6"));
}

TEST_F(MainWindowTest, LeavingAnsweredNoKeepsTheWindowAndReportsTheClickOnly) {
  StartServer({"--component", "7"});
  auto window = MakeWindow();
  RunSteps(*window, {
      Click(*window, "", "close_btn"),
      Answer("no_btn"),
      WaitFor("the dialog gone", [&] { return FindDialog() == nullptr && window->IsEnabled(); }),
      // The window manager's close asks the same question, and reports no click.
      {"closed by the window manager", [] { return true; },
       [&] { HeadlessBackend::Inject(window->Native(), [](WindowEvents& e) { e.OnCloseRequest(); }); }},
      Answer("yes_btn"),
  });
  EXPECT_EQ(VisiblePages(*window), "start");
  EXPECT_EQ(window->Result(), 1);
  window.reset();
  EXPECT_THAT(Events(), ElementsAre("1", "click:6"));
}

TEST_F(MainWindowTest, TheMinimiseButtonMinimisesAndReportsItsClick) {
  StartServer({"--component", "7"});
  auto window = MakeWindow();
  RunSteps(*window, {
      Click(*window, "", "minimum_btn"),
      WaitFor("the window minimised", [&] { return HeadlessBackend::Minimizes(window->Native()) == 1; }),
      {"the end", [] { return true; }, [&] { window->Close(); }},
  });
  EXPECT_EQ(VisiblePages(*window), "start");
  window.reset();
  EXPECT_THAT(Events(), ElementsAre("1", "click:5"));
}

TEST_F(MainWindowTest, LeavingDuringADownloadStopsTheJobAndTheNextRunCompletes) {
  StartServer({"--component", "7", "--size", "32M"});
  // The package as served: at least 32M, more when the stand-in program itself is bigger.
  std::uintmax_t packageSize = 0;
  for (const auto& entry : fs::recursive_directory_iterator(prefix_.root() / "distserver" / "data")) {
    if (entry.path().filename() == "Marvetta_setup.exe") packageSize = entry.file_size();
  }
  ASSERT_GE(packageSize, 32u * 1024 * 1024);
  WriteProductKey();
  LoopbackRelay relay(serverPort_, kSlowRelay);
  ASSERT_NE(relay.port(), 0);
  RoutePackages(&relay);
  const fs::path package = prefix_.Host(PackageFile());
  auto window = MakeWindow();
  auto* bar = dynamic_cast<uiengine::Progress*>(window->FindControl("installing_progress"));
  RunSteps(*window, {
      StartPage(*window),
      Click(*window, "start", "install_btn"),
      WaitFor("a download under way", [&] { return bar->GetValue() >= 1; }),
      Click(*window, "", "close_btn"),
      Answer("yes_btn"),
  });
  EXPECT_EQ(window->Result(), 1);
  window.reset();  // returns once the job has
  ASSERT_TRUE(fs::exists(package));
  EXPECT_LT(fs::file_size(package), packageSize);  // abandoned part-way, kept for the next run
  EXPECT_FALSE(fs::exists(prefix_.Host(config_.tempPath + L"Marvetta\\Setup")));  // nothing was run
  EXPECT_THAT(Events(), ElementsAre("1", "click:0", "100", "102", "200", "201:0,7,0", "click:6", "205"));
  EXPECT_FALSE(ProductKeyExists());  // nothing below it was installed
  const auto records = TakeLogRecords();
  EXPECT_THAT(Messages(records, "Component"), testing::Contains("stop install by user exit."));
  EXPECT_THAT(Messages(records, "Component"), testing::Not(testing::Contains("stop install by download error.")));

  // The next start digests the partial file, fetches the package again and installs it.
  RoutePackages(nullptr);
  auto again = MakeWindow();
  RunSteps(*again, {
      StartPage(*again),
      Click(*again, "start", "install_btn"),
      WaitFor("the complete page", [&] { return VisiblePages(*again) == "complete"; }),
      Click(*again, "", "close_btn"),
      Answer("yes_btn"),
  });
  again.reset();
  EXPECT_EQ(fs::file_size(package), packageSize);
  EXPECT_THAT(Events(), ElementsAre("1", "click:0", "100", "102", "200", "201:0,7,0", "203:0,7,0", "204", "300",
                                    "301:0,7,0", "303:0,7,0", "304", "click:6"));
}

TEST_F(MainWindowTest, EverythingInstalledShowsTheCompletePageWithoutADownload) {
  StartServer({"--component", "7"});
  SwitchOn({});  // nothing switched on counts as everything installed
  WriteProductKey();
  auto window = MakeWindow();
  RunSteps(*window, {
      WaitFor("the complete page", [&] { return VisiblePages(*window) == "complete"; }),
      Click(*window, "", "close_btn"),
      Answer("yes_btn"),
  });
  EXPECT_EQ(window->Job().InstallState(), 10);
  window.reset();
  EXPECT_TRUE(ProductKeyExists());
  EXPECT_THAT(Events(), ElementsAre("1", "2", "click:6"));
  const auto records = TakeLogRecords();
  auto line = std::find_if(records.begin(), records.end(),
                           [](const LogRecord& r) { return r.message == "all needed component installed."; });
  ASSERT_NE(line, records.end());
  EXPECT_EQ(line->level, "Info");
  EXPECT_EQ(line->module, "MainWnd");
  EXPECT_EQ(line->file, "MainWnd");
  EXPECT_EQ(line->function, "CMainWnd::OnPrepare");
}

TEST_F(MainWindowTest, TimersRotateTheBackgroundsAndAnimateTheInstallingText) {
  RewindWindowCounters();
  StartServer({"--component", "7"});
  auto window = MakeWindow();
  auto* status = window->FindControl("install_status_text");
  std::vector<std::string> backgrounds;
  std::vector<std::wstring> lines;
  auto seen = [](auto& list, const auto& now) {
    if (list.empty() || list.back() != now) list.push_back(now);
  };
  RunSteps(*window, {
      WaitFor("the start page", [&] { return VisiblePages(*window) == "start"; }),
      {"the installing text started as the job starts it", [] { return true; },
       [&] { window->PostTask([&] { window->StartStatusTimer(); }); }},
      // Timer 0 every 5 s, timer 1 every second; five ticks of the second.
      WaitFor("four backgrounds and five installing texts", [&] {
        seen(backgrounds, window->Background());
        if (status->GetText().starts_with(kInstalling)) seen(lines, status->GetText());
        return backgrounds.size() >= 2 && lines.size() >= 5;
      }),
      {"the timers' next ticks", [] { return true; },
       [&] {
         window->StopStatusTimer();
         for (int i = 0; i < 2; ++i) {
           window->Notify({"timer", window->FindControl("bkg_layout"), "bkg_layout", 0});
           seen(backgrounds, window->Background());
         }
         window->Close();
       }},
  });
  EXPECT_THAT(backgrounds, ElementsAre("img/bkg/default/bkg2.png", "img/bkg/default/bkg3.png",
                                       "img/bkg/default/bkg1.png", "img/bkg/default/bkg2.png"));
  lines.resize(5);
  EXPECT_THAT(lines, ElementsAre(kInstalling + L".", kInstalling + L"..", kInstalling + L"...",
                                 kInstalling + L"....", kInstalling + L"."));
}

}  // namespace
}  // namespace orvo::test
