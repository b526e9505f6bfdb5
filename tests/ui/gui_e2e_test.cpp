// The complete installer as a user meets it: the real OrvoDownloader, stamped with a channel
// configuration by orvo-stamp, shows its window on an Xvfb of the case's own and is clicked
// with the real pointer (xdotool); it downloads from orvo-distserver on loopback and runs the
// stand-in packages. What the window shows is read from screenshots, which are kept under
// <build>/test-output/ui_gui_e2e/<case>/ for a person to look at; what it did is read from
// the server's events, the registry, the stand-ins' records, the log and the desktop shortcut.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/known_folders.h"
#include "platform/registry_key.h"
#include "platform/text.h"
#include "tests/net/loopback_relay.h"
#include "tests/support/build_paths.h"
#include "tests/support/log_reader.h"
#include "tests/support/test_prefix.h"
#include "tests/tools/child.h"
#include "tests/tools/dist_server.h"
#include "tests/tools/shortcut_fields.h"
#include "tests/ui/gui_e2e_support.h"

namespace orvo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvo::guitest;
using nlohmann::json;
using testing::Contains;
using testing::ElementsAre;
using testing::UnorderedElementsAreArray;
using uiengine::x11test::Child;
using uiengine::x11test::DisplayVariable;
using uiengine::x11test::GetWindowGeometry;
using uiengine::x11test::Xdo;
using uiengine::x11test::Xvfb;

const std::vector<std::string> kPages = {"start", "custom_install", "installing", "error", "complete"};

// The buttons of orvodownloader.xml in their normal, hot and pushed looks; the path box; the
// error text.
const std::vector<Rgb> kBlueButton = {{0x2F, 0x7B, 0xF5}, {0x4A, 0x8D, 0xFF}, {0x25, 0x66, 0xD6}};
const std::vector<Rgb> kGreenButton = {{0x00, 0xC2, 0x49}, {0x16, 0xD6, 0x5C}, {0x00, 0xA4, 0x3D}};
const Rgb kEditBackground{0xF4, 0xF6, 0xFA};
const Rgb kErrorText{0xFF, 0x8A, 0x7A};

const std::wstring kFrontEndKey = L"Software\\Vormak\\Plexmoor\\Marvetta";

// Every step waits at most this long for what it expects.
constexpr auto kStepLimit = 30s;

fs::path SkinFile(const char* name) { return fs::path(ORVO_SOURCE_DIR) / "ui/skin" / name; }

// The folder picker as the desktop would run it: each start records its arguments and
// answers with the next line of zenity.answers (no line left: cancelled). A line
// "wait:<folder>" answers <folder> once zenity.release exists (30 s at most).
constexpr char kZenityStandIn[] = R"(#!/bin/sh
here=$(dirname "$0")
printf '%s\n' "$*" >> "$here/zenity.calls"
n=$(wc -l < "$here/zenity.calls")
answer=$(sed -n "${n}p" "$here/zenity.answers")
case "$answer" in
  wait:*)
    i=0
    while [ ! -e "$here/zenity.release" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done
    answer=${answer#wait:} ;;
esac
if [ -z "$answer" ]; then exit 1; fi
printf '%s\n' "$answer"
)";

class GuiTest : public PrefixTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(xvfb_.name().empty()) << "Xvfb did not start (package xvfb)";
    display_.emplace(xvfb_.name());
    // A logon session of this case alone, so that parallel cases never meet each other's
    // single-instance mutex.
    setenv("ORVO_LOGON_SESSION", std::to_string(getpid()).c_str(), 1);
    bin_ = prefix_.root() / "bin";
    WriteHostFile(bin_ / "zenity", kZenityStandIn);
    fs::permissions(bin_ / "zenity", fs::perms::owner_all);
    WriteHostFile(bin_ / "zenity.answers", "");
    if (const char* path = std::getenv("PATH")) oldPath_ = path;
    setenv("PATH", (bin_.string() + ":" + oldPath_).c_str(), 1);

    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    output_ = fs::path(ORVO_BINARY_DIR) / "test-output/ui_gui_e2e" /
              (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(output_);
    fs::create_directories(output_);
    for (const auto& page : kPages) geometry_[page] = LayoutGeometry(SkinFile("orvodownloader.xml"), kPages, page);
  }

  void TearDown() override {
    installer_.reset();  // a case that stopped half way leaves its window open
    relay_.reset();
    server_.reset();
    setenv("PATH", oldPath_.c_str(), 1);
  }

  // ---- the distribution server

  // With `gate`, packages come through a relay whose gate the case opens and closes.
  void StartServer(std::vector<std::string> options, bool gate = false) {
    server_ = std::make_unique<DistServer>(ORVO_DISTSERVER_EXE, prefix_.root() / "distserver", prefix_.root(),
                                           std::move(options));
    ASSERT_TRUE(server_->ready()) << server_->errors();
    const std::uint16_t port = server_->port();
    if (!gate) return;
    relay_ = std::make_unique<LoopbackRelay>(port);
    ASSERT_NE(relay_->port(), 0);
    std::string table = ReadHostFile(prefix_.root() / "connect-to.txt");
    const std::string direct = "content.orvo.example:443:127.0.0.1:" + std::to_string(port);
    const auto at = table.find(direct);
    ASSERT_NE(at, std::string::npos) << table;
    table.replace(at, direct.size(), "content.orvo.example:443:127.0.0.1:" + std::to_string(relay_->port()));
    WriteHostFile(prefix_.root() / "connect-to.txt", table);
  }

  // The events received since the last call, each "id", "id:v5,v6,v7" when a value is not
  // 0, or "click:n"; every one must carry a valid signature.
  std::vector<std::string> Events() {
    std::vector<std::string> events = ReadEvents();
    eventsSeen_ += static_cast<int>(events.size());
    return events;
  }

  // Waits until `event` is among those received since the last Events(), which it leaves to
  // that call. The installer drops the reports still queued when it ends, so a case waits for
  // the reports of a step before it takes the step that ends the installer.
  void AwaitEvent(const std::string& event) {
    for (int i = 0; i < 1500; ++i) {
      const auto events = ReadEvents();
      if (std::find(events.begin(), events.end(), event) != events.end()) return;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the server never received " << event;
  }

  std::vector<std::string> ReadEvents() {
    int seen = eventsSeen_;
    return server_->Events(prefix_.root(), &seen);
  }

  // ---- the installer process

  // A copy of the installer with `settings` stamped onto it: by default an international
  // channel (English texts) that shows the window.
  fs::path Installer(const json& settings = json::object()) {
    json config = {{"international", 1}, {"silentMode", 0}};
    config.update(settings);
    const fs::path copy = prefix_.root() / "drive_c" / ("OrvoDownloader-" + std::to_string(++copies_));
    fs::create_directories(copy.parent_path());
    fs::copy_file(ORVO_INSTALLER, copy, fs::copy_options::overwrite_existing);
    const fs::path channel = prefix_.root() / ("channel-" + std::to_string(copies_) + ".json");
    WriteHostFile(channel, config.dump());
    const ChildRun run = RunChild({ORVO_STAMP_EXE, "add", copy.string(), channel.string()}, prefix_.root());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return copy;
  }

  void Start(const fs::path& installer) {
    exitCode_.reset();
    installer_ = std::make_unique<Child>(std::vector<std::string>{installer.string()});
    ASSERT_TRUE(installer_->started());
  }

  // The installer's exit code once it ended within `limit`, else nullopt.
  std::optional<int> WaitExit(std::chrono::milliseconds limit) {
    if (!exitCode_ && installer_) {
      const int code = installer_->Wait(limit);
      if (code != Child::kTimedOut) exitCode_ = code;
    }
    return exitCode_;
  }

  // Starts `installer` and waits for its window.
  void Launch(const fs::path& installer) {
    Start(installer);
    window_.reset();
    const auto deadline = std::chrono::steady_clock::now() + kStepLimit;
    while (!window_ && std::chrono::steady_clock::now() < deadline && !WaitExit(0ms)) {
      window_ = FindWindow("OrvoDownloader");
      if (!window_) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(window_) << "no window; the installer's exit code: " << WaitExit(0ms).value_or(-1);
    const uiengine::Size size = uiengine::ToDevice(uiengine::Size{462, 312}, scale_);
    EXPECT_EQ(window_->right - window_->left, size.width);
    EXPECT_EQ(window_->bottom - window_->top, size.height);
  }

  // The desktop's Xft.dpi for the windows made from now on (xrdb's place for it, the root
  // window's RESOURCE_MANAGER); the layout's positions are scaled to match.
  void SetDpi(int dpi) {
    ASSERT_TRUE(uiengine::x11test::Run({"xprop", "-root", "-format", "RESOURCE_MANAGER", "8s", "-set",
                                        "RESOURCE_MANAGER", "Xft.dpi:\t" + std::to_string(dpi) + "\n"}))
        << "xprop failed (package x11-utils)";
    scale_ = dpi / 96.0;
  }

  // Where the visible top-level window of that title is on the screen.
  static std::optional<Rect> FindWindow(const std::string& title) {
    const auto found = Xdo({"search", "--onlyvisible", "--name", "^" + title + "$"});
    if (!found || found->empty()) return std::nullopt;
    const auto at = GetWindowGeometry(found->substr(0, found->find('\n')));
    if (!at) return std::nullopt;
    return Rect{at->x, at->y, at->x + at->width, at->y + at->height};
  }

  // ---- what the window shows

  Rect At(const std::string& page, const std::string& control) {
    const auto& where = geometry_[page];
    const auto it = where.find(control);
    EXPECT_NE(it, where.end()) << control << " is not on the page " << page;
    return it == where.end() ? Rect{} : uiengine::ToDevice(it->second, scale_);
  }

  std::optional<Screenshot> Shot() { return window_ ? ShootScreen(*window_) : std::nullopt; }

  // Keeps `shot` as NN-name.png in the case's output folder.
  void Save(const Screenshot& shot, const std::string& name) {
    char number[16];
    std::snprintf(number, sizeof number, "%02d-", ++shots_);
    EXPECT_TRUE(shot.SavePng(output_ / (std::string(number) + name + ".png")));
  }

  // Keeps what the screen shows over the window and `also` (a dialog) together.
  void SaveWith(const Rect& also, const std::string& name) {
    const Rect both{std::min(window_->left, also.left), std::min(window_->top, also.top),
                    std::max(window_->right, also.right), std::max(window_->bottom, also.bottom)};
    const auto shot = ShootScreen(both);
    ASSERT_TRUE(shot);
    Save(*shot, name);
  }

  // The page the window shows, judged by the colours of its parts; "" for none of them.
  std::string PageOf(const Screenshot& shot) {
    if (CornersShow(shot, At("start", "install_btn"), kBlueButton)) return "start";
    if (CornersShow(shot, At("complete", "complete_btn"), kGreenButton)) return "complete";
    const Rect edit = At("custom_install", "install_path_edit");
    if (CornersShow(shot, {edit.right - 14, edit.top, edit.right, edit.bottom}, {kEditBackground})) {
      return "custom_install";
    }
    if (CountNear(shot, At("error", "error"), kErrorText, 24) >= 15) return "error";
    if (StatusWidth(shot) > 0 || ProgressFill(shot) > 0) return "installing";
    return "";
  }

  // How many pixels of the progress bar are filled.
  int ProgressFill(const Screenshot& shot) {
    const Rect bar = At("installing", "installing_progress");
    int filled = 0;
    for (int x = bar.left; x < bar.right; ++x) {
      const Rgb c = shot.At(x, bar.top + 1);
      filled += c.b >= 180 && c.b - c.r >= 80;
    }
    return filled;
  }

  // The width of the status line's text.
  int StatusWidth(const Screenshot& shot) {
    const auto [left, right] = LightTextColumns(shot, At("installing", "install_status_text"));
    return right - left;
  }

  // The path box's pixels, to tell one text in it from another.
  std::vector<int> PathBox(const Screenshot& shot) {
    const Rect r = At("custom_install", "install_path_edit");
    std::vector<int> pixels;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) pixels.push_back(shot.At(x, y).r);
    return pixels;
  }

  // Screenshots of the window until `seen` holds; the one that showed it. A wait that ends
  // without keeps its last screenshot as never-<what>.png and fails the case.
  std::optional<Screenshot> WaitUntil(const std::string& what, const std::function<bool(const Screenshot&)>& seen) {
    std::optional<Screenshot> last;
    const auto deadline = std::chrono::steady_clock::now() + kStepLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      last = Shot();
      if (last && seen(*last)) return last;
      if (WaitExit(0ms)) break;
      std::this_thread::sleep_for(50ms);
    }
    if (last) Save(*last, "never-" + what);
    ADD_FAILURE() << "never seen: " << what << "; the installer "
                  << (WaitExit(0ms) ? "ended with " + std::to_string(*exitCode_) : std::string("runs"));
    return std::nullopt;
  }
  std::optional<Screenshot> WaitForPage(const std::string& page) {
    return WaitUntil(page + "-page", [&](const Screenshot& s) { return PageOf(s) == page; });
  }

  // ---- the user's hand

  // The focus ring around `control` of `page`: a light line outside its top edge over most
  // of it, and a dark one just inside that.
  bool FocusRingAround(const Screenshot& s, const std::string& page, const std::string& control) {
    const Rect r = At(page, control);
    const int outer = uiengine::ToDevice(3, scale_);
    const int inner = uiengine::ToDevice(2, scale_);
    const int most = (r.right - r.left) * 3 / 4;
    return CountNear(s, {r.left, r.top - outer, r.right, r.top - outer + 1}, {0xFF, 0xFF, 0xFF}, 24) >= most &&
           CountNear(s, {r.left, r.top - inner, r.right, r.top - inner + 1}, {0x1A, 0x1A, 0x1A}, 24) >= most;
  }

  static void ClickScreen(Point p) {
    Xdo({"mousemove", std::to_string(p.x), std::to_string(p.y)});
    Xdo({"click", "1"});
  }
  void Click(const std::string& page, const std::string& control) {
    ASSERT_TRUE(window_);
    const Point c = Centre(At(page, control));
    ClickScreen({window_->left + c.x, window_->top + c.y});
  }

  // The message dialog once it is shown.
  std::optional<Rect> WaitForDialog() {
    const auto deadline = std::chrono::steady_clock::now() + kStepLimit;
    while (std::chrono::steady_clock::now() < deadline && !WaitExit(0ms)) {
      if (auto dialog = FindWindow("MessageBox")) return dialog;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "no message dialog";
    return std::nullopt;
  }
  // `button` of the dialog at `dialog`; a dialog with one button shows "yes_btn" alone.
  void ClickDialog(const Rect& dialog, const std::string& button, bool oneButton = false) {
    const auto where = LayoutGeometry(SkinFile("messagebox.xml"), {}, "",
                                      oneButton ? std::vector<std::string>{"no_btn"} : std::vector<std::string>{});
    ASSERT_TRUE(where.count(button)) << button;
    const Point c = Centre(uiengine::ToDevice(where.at(button), scale_));
    ClickScreen({dialog.left + c.x, dialog.top + c.y});
  }
  static bool WaitGone(const std::string& title) {
    for (int i = 0; i < 1500; ++i) {
      if (!FindWindow(title)) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // The close button, the question, "Yes"; the window goes.
  void Leave(const std::string& shotName = "") {
    Click("start", "close_btn");
    const auto dialog = WaitForDialog();
    ASSERT_TRUE(dialog);
    if (!shotName.empty()) SaveWith(*dialog, shotName);
    ClickDialog(*dialog, "yes_btn");
    EXPECT_TRUE(WaitGone("OrvoDownloader"));
  }

  // ---- what the installation left

  static std::optional<std::wstring> RegString(const std::wstring& key, const wchar_t* name) {
    RegistryKey reg;
    if (reg.Open(platform::HKEY_LOCAL_MACHINE, key.c_str(), platform::KEY_READ) != 0) return std::nullopt;
    try {
      return reg.ReadStringOrThrow(name);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  // The argument lists a stand-in recorded, once `count` starts have arrived (the front end
  // runs on its own after the installer has gone; the wait is bounded).
  std::vector<std::vector<std::string>> Calls(const std::wstring& program, std::size_t count) {
    const fs::path file = prefix_.Host(program).string() + ".calls";
    std::string text;
    for (int i = 0; i < 1500; ++i) {
      text = fs::exists(file) ? ReadHostFile(file) : std::string();
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= count) break;
      std::this_thread::sleep_for(20ms);
    }
    std::vector<std::vector<std::string>> calls;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      calls.push_back(json::parse(line).at("args").get<std::vector<std::string>>());
    }
    return calls;
  }

  LinkFields ReadLink(const std::string& fileName) {
    return ReadShortcut(ORVO_LNKINFO, prefix_.Host(platform::GetKnownFolder(platform::KnownFolder::Desktop)) / fileName,
                        prefix_.root());
  }

  // The log's messages of one module.
  std::vector<std::string> LogMessages(const std::string& module) {
    return Messages(ReadLogRecords(FindLogFile(prefix_.root())), module);
  }

  // The stand-in records anywhere in the prefix: every started package, installer and
  // front end leaves one.
  std::vector<std::string> StandInRecords() {
    std::vector<std::string> records;
    for (const auto& entry : fs::recursive_directory_iterator(prefix_.root() / "drive_c")) {
      if (entry.path().extension() == ".calls") records.push_back(entry.path().filename().string());
    }
    return records;
  }

  Xvfb xvfb_;
  std::optional<DisplayVariable> display_;
  std::unique_ptr<DistServer> server_;
  std::unique_ptr<LoopbackRelay> relay_;
  std::unique_ptr<Child> installer_;
  std::optional<int> exitCode_;
  std::optional<Rect> window_;
  std::map<std::string, std::map<std::string, Rect>> geometry_;
  fs::path bin_, output_;
  std::string oldPath_;
  int eventsSeen_ = 0;
  int copies_ = 0;
  int shots_ = 0;
  double scale_ = 1.0;  // device pixels to a layout unit, as SetDpi left it
};

// The events of a run that downloads and installs the components `ids`, in that order.
std::vector<std::string> InstallEvents(const std::vector<int>& ids) {
  std::vector<std::string> events = {"100", "102", "200"};
  for (int id : ids) {
    events.push_back("201:0," + std::to_string(id) + ",0");
    events.push_back("203:0," + std::to_string(id) + ",0");
  }
  events.insert(events.end(), {"204", "300"});
  for (int id : ids) {
    events.push_back("301:0," + std::to_string(id) + ",0");
    events.push_back("303:0," + std::to_string(id) + ",0");
  }
  events.push_back("304");
  return events;
}

// The report of "complete_btn" is made as the installer ends, and the end drops reports still
// queued: it may or may not arrive, so it is not compared.
std::vector<std::string> BeforeTheEnd(std::vector<std::string> events) {
  events.erase(std::remove(events.begin(), events.end(), "click:4"), events.end());
  return events;
}

std::vector<std::string> Clicks(const std::vector<std::string>& events) {
  std::vector<std::string> clicks;
  for (const auto& e : events)
    if (e.starts_with("click:")) clicks.push_back(e);
  return clicks;
}

TEST_F(GuiTest, InstallThenStartOpensTheGameAndLeavesItsShortcut) {
  StartServer({"--size", "4M"}, /*gate=*/true);
  // The first package stops a third of the way in, so the progress line stays to be seen.
  relay_->Allow(1'500'000);
  Launch(Installer({{"supplyid", 30},
                    {"pkgName", "com.orvo.demo"},
                    {"gameName", "Orvo Demo"},
                    {"marketExternParams", "-channel 7"},
                    {"title", "Orvo Demo Installer"},
                    {"bkgPngNumber", 3},
                    {"installMarket", true},
                    {"installUI", true},
                    {"installVDI", true}}));
  const auto start = WaitForPage("start");
  ASSERT_TRUE(start);
  Save(*start, "start");

  Click("start", "install_btn");
  const int barWidth = At("installing", "installing_progress").right - At("installing", "installing_progress").left;
  const auto downloading = WaitUntil("download-progress", [&](const Screenshot& s) {
    return PageOf(s) == "installing" && ProgressFill(s) > 0 && StatusWidth(s) > 0;
  });
  ASSERT_TRUE(downloading);
  Save(*downloading, "downloading");
  EXPECT_LT(ProgressFill(*downloading), barWidth);
  const int downloadLine = StatusWidth(*downloading);

  {
    // The first registry write of the installing step waits for this hold: the installing
    // text, which gains a dot a second, stays to be seen.
    RegistryWriterHold hold(prefix_.root());
    ASSERT_TRUE(hold.held());
    relay_->Open();
    int dots = 0;
    const auto installing = WaitUntil("installing-text", [&](const Screenshot& s) {
      dots = StatusWidth(s);
      return PageOf(s) == "installing" && dots > 0 && dots < downloadLine - 20;
    });
    ASSERT_TRUE(installing);
    Save(*installing, "installing");
    const int before = dots;
    const auto more = WaitUntil("installing-one-more-dot", [&](const Screenshot& s) { return StatusWidth(s) > before; });
    ASSERT_TRUE(more);
    Save(*more, "installing-more-dots");
  }

  const auto complete = WaitForPage("complete");
  ASSERT_TRUE(complete);
  Save(*complete, "complete");
  AwaitEvent("304");
  Click("complete", "complete_btn");
  EXPECT_EQ(WaitExit(kStepLimit), 0);

  const auto frontEndFolder = RegString(kFrontEndKey, L"InstallPath");
  ASSERT_TRUE(frontEndFolder);
  const std::wstring frontEnd = *frontEndFolder + L"\\Marvetta.exe";
  // Nothing in the command line is quoted: the display name arrives as two arguments.
  EXPECT_THAT(Calls(frontEnd, 1), ElementsAre(std::vector<std::string>{"-pkg", "com.orvo.demo", "-apksupplyid", "30",
                                                                       "-displayname", "Orvo", "Demo", "-channel",
                                                                       "7"}));
  EXPECT_THAT(LogMessages("Window"),
              Contains("start marvetta in command line:  -pkg com.orvo.demo -apksupplyid 30 -displayname Orvo Demo "
                       "-channel 7"));
  const std::string folder = platform::WideToUtf8(*frontEndFolder);
  EXPECT_EQ(ReadLink("Orvo Demo.lnk"),
            (LinkFields{folder + "\\Marvetta.exe", " -startpkg com.orvo.demo -channel 7 -from DesktopLink", "Orvo Demo",
                        folder + "\\Icons\\com.orvo.demo\\Game.Ico"}));

  std::vector<std::string> expected = {"1", "click:0"};
  for (const auto& e : InstallEvents({7, 1, 3})) expected.push_back(e);
  EXPECT_THAT(BeforeTheEnd(Events()), UnorderedElementsAreArray(expected));
}

TEST_F(GuiTest, BothManifestAddressesDownShowTheErrorPage) {
  StartServer({"--primary", "refuse", "--fallback", "refuse"});
  Launch(Installer());
  ASSERT_TRUE(WaitForPage("start"));
  Click("start", "install_btn");
  const auto error = WaitForPage("error");
  ASSERT_TRUE(error);
  Save(*error, "error");
  AwaitEvent("1001:2,0,0");
  Leave();
  EXPECT_EQ(WaitExit(kStepLimit), 0);
  EXPECT_THAT(Events(), UnorderedElementsAreArray({"1", "click:0", "100", "101:2,0,0", "1001:2,0,0", "click:6"}));
}

TEST_F(GuiTest, LeavingDuringTheDownloadAsksAndStopsThenARerunInstalls) {
  StartServer({"--size", "8M"}, /*gate=*/true);
  relay_->Allow(1'000'000);
  const fs::path installer = Installer();
  Launch(installer);
  ASSERT_TRUE(WaitForPage("start"));
  Click("start", "install_btn");
  int fill = 0;
  ASSERT_TRUE(WaitUntil("download-progress", [&](const Screenshot& s) {
    fill = ProgressFill(s);
    return PageOf(s) == "installing" && fill > 0;
  }));

  // "No": the question goes and the download goes on.
  Click("start", "close_btn");
  auto dialog = WaitForDialog();
  ASSERT_TRUE(dialog);
  SaveWith(*dialog, "exit-question");
  ClickDialog(*dialog, "no_btn");
  EXPECT_TRUE(WaitGone("MessageBox"));
  relay_->Allow(2'000'000);
  const int before = fill;
  const auto goesOn = WaitUntil("download-goes-on", [&](const Screenshot& s) { return ProgressFill(s) > before; });
  ASSERT_TRUE(goesOn);
  Save(*goesOn, "download-goes-on");
  EXPECT_EQ(PageOf(*goesOn), "installing");

  // "Yes" while the package is still coming: the window goes, the process ends at the next
  // bytes of the package (a few more than it could take), nothing was installed.
  AwaitEvent("click:6");
  Click("start", "close_btn");
  dialog = WaitForDialog();
  ASSERT_TRUE(dialog);
  ClickDialog(*dialog, "yes_btn");
  EXPECT_TRUE(WaitGone("OrvoDownloader"));
  relay_->Allow(1'000'000);
  EXPECT_EQ(WaitExit(10s), 0) << "the installer did not end after leaving";
  EXPECT_EQ(StandInRecords(), std::vector<std::string>{});
  EXPECT_FALSE(RegString(kFrontEndKey, L"InstallPath"));
  const auto left = Events();
  EXPECT_THAT(Clicks(left), ElementsAre("click:0", "click:6", "click:6"));
  EXPECT_THAT(left, UnorderedElementsAreArray({"1", "click:0", "100", "102", "200", "201:0,7,0", "click:6", "click:6",
                                               "205"}));

  // The next run installs.
  relay_->Open();
  Launch(installer);
  ASSERT_TRUE(WaitForPage("start"));
  Click("start", "install_btn");
  const auto complete = WaitForPage("complete");
  ASSERT_TRUE(complete);
  Save(*complete, "rerun-complete");
  AwaitEvent("304");
  Click("complete", "complete_btn");
  EXPECT_EQ(WaitExit(kStepLimit), 0);
  EXPECT_TRUE(RegString(kFrontEndKey, L"InstallPath"));
  std::vector<std::string> expected = {"1", "click:0"};
  for (const auto& e : InstallEvents({7})) expected.push_back(e);
  EXPECT_THAT(BeforeTheEnd(Events()), UnorderedElementsAreArray(expected));
}

TEST_F(GuiTest, ChosenLocationGetsTheProductFolderAndAMissingFolderIsRefused) {
  const fs::path games = fs::weakly_canonical(prefix_.Host(L"C:\\Games"));
  const fs::path tools = fs::weakly_canonical(prefix_.Host(L"C:\\Tools"));
  fs::create_directories(games);
  fs::create_directories(tools);
  const fs::path missing = fs::weakly_canonical(prefix_.Host(L"C:\\NoSuchFolder"));
  WriteHostFile(bin_ / "zenity.answers", games.string() + "\n" + missing.string() + "\n" + tools.string() + "\n");
  StartServer({});
  Launch(Installer());
  ASSERT_TRUE(WaitForPage("start"));

  Click("start", "custom_install_btn");
  const auto defaults = WaitForPage("custom_install");
  ASSERT_TRUE(defaults);
  Save(*defaults, "location-default");

  Click("custom_install", "browser_btn");
  const auto chosen = WaitUntil("location-games", [&](const Screenshot& s) {
    return PageOf(s) == "custom_install" && PathBox(s) != PathBox(*defaults);
  });
  ASSERT_TRUE(chosen);
  Save(*chosen, "location-games");

  // A folder that is not there: the message, then the picker again.
  Click("custom_install", "browser_btn");
  const auto dialog = WaitForDialog();
  ASSERT_TRUE(dialog);
  SaveWith(*dialog, "location-missing-folder");
  ClickDialog(*dialog, "yes_btn", /*oneButton=*/true);
  const auto again = WaitUntil("location-tools", [&](const Screenshot& s) {
    return PageOf(s) == "custom_install" && PathBox(s) != PathBox(*chosen) && PathBox(s) != PathBox(*defaults);
  });
  ASSERT_TRUE(again);
  Save(*again, "location-tools");
  EXPECT_FALSE(FindWindow("MessageBox"));
  const std::string title = "--file-selection --directory --title=Select installation directory";
  EXPECT_EQ(ReadHostFile(bin_ / "zenity.calls"), title + "\n" + title + "\n" + title + "\n");

  Click("custom_install", "install_btn");
  ASSERT_TRUE(WaitForPage("complete"));
  AwaitEvent("304");
  Click("complete", "complete_btn");
  EXPECT_EQ(WaitExit(kStepLimit), 0);
  EXPECT_THAT(LogMessages("Window"),
              testing::IsSupersetOf({"Install path chosen: C:\\Games\\Nimbara\\",
                          "Refused C:\\NoSuchFolder: not an existing directory.",
                          "Install path chosen: C:\\Tools\\Nimbara\\"}));
  EXPECT_EQ(RegString(kFrontEndKey, L"InstallPath"), L"C:\\Tools\\Nimbara\\Marvetta");
  EXPECT_TRUE(fs::is_regular_file(tools / "Nimbara" / "Marvetta" / "Marvetta.exe"));
  EXPECT_THAT(Clicks(BeforeTheEnd(Events())), ElementsAre("click:1", "click:2", "click:2", "click:0"));
}

TEST_F(GuiTest, EverythingInstalledAlreadyShowsTheCompletePageWithoutDownloading) {
  StartServer({});
  Start(Installer({{"silentMode", 1}}));
  ASSERT_EQ(WaitExit(60s), 0);
  ASSERT_TRUE(RegString(kFrontEndKey, L"InstallPath"));
  Events();

  Launch(Installer());
  const auto complete = WaitForPage("complete");
  ASSERT_TRUE(complete);
  Save(*complete, "complete-at-once");
  AwaitEvent("2");
  Leave();
  EXPECT_EQ(WaitExit(kStepLimit), 0);
  EXPECT_THAT(Events(), UnorderedElementsAreArray({"1", "2", "click:6"}));
}

TEST_F(GuiTest, EnterOnTheStartPagePressesInstall) {
  StartServer({});
  Launch(Installer());
  ASSERT_TRUE(WaitForPage("start"));
  Xdo({"key", "Return"});
  const auto complete = WaitForPage("complete");
  ASSERT_TRUE(complete);
  Save(*complete, "complete");
  AwaitEvent("304");
  Click("complete", "complete_btn");
  EXPECT_EQ(WaitExit(kStepLimit), 0);
  EXPECT_THAT(Clicks(BeforeTheEnd(Events())), ElementsAre("click:0"));
}

TEST_F(GuiTest, EscapeAnswersTheQuestionNo) {
  StartServer({});
  Launch(Installer());
  ASSERT_TRUE(WaitForPage("start"));
  Click("start", "close_btn");
  const auto dialog = WaitForDialog();
  ASSERT_TRUE(dialog);
  Xdo({"key", "Escape"});
  EXPECT_TRUE(WaitGone("MessageBox"));
  EXPECT_FALSE(WaitExit(0ms)) << "Escape left the installer";
  const auto still = WaitForPage("start");
  ASSERT_TRUE(still);
  Save(*still, "after-escape");
  AwaitEvent("click:6");
  Leave();
  EXPECT_EQ(WaitExit(kStepLimit), 0);
  EXPECT_THAT(Events(), UnorderedElementsAreArray({"1", "click:6", "click:6"}));
}

TEST_F(GuiTest, ShiftTabMovesTheVisibleFocusBackwardsAndEnterPressesTheFocusedButton) {
  StartServer({});
  Launch(Installer());
  const auto before = WaitForPage("start");
  ASSERT_TRUE(before);
  const auto marked = [&](const Screenshot& s, const std::string& control) {
    return FocusRingAround(s, "start", control);
  };
  ASSERT_FALSE(marked(*before, "install_btn"));
  ASSERT_FALSE(marked(*before, "custom_install_btn"));

  // Backwards from no focus: the last button of the page, then the one before it.
  Xdo({"key", "shift+Tab"});
  const auto last = WaitUntil("focus-on-custom-install", [&](const Screenshot& s) {
    return marked(s, "custom_install_btn") && !marked(s, "install_btn");
  });
  ASSERT_TRUE(last);
  Save(*last, "focus-custom-install");
  Xdo({"key", "shift+Tab"});
  const auto previous = WaitUntil("focus-on-install", [&](const Screenshot& s) {
    return marked(s, "install_btn") && !marked(s, "custom_install_btn");
  });
  ASSERT_TRUE(previous);
  Save(*previous, "focus-install");
  Xdo({"key", "Tab"});
  ASSERT_TRUE(WaitUntil("focus-on-custom-install-again", [&](const Screenshot& s) {
    return marked(s, "custom_install_btn") && !marked(s, "install_btn");
  }));

  Xdo({"key", "Return"});
  ASSERT_TRUE(WaitForPage("custom_install"));
  AwaitEvent("click:1");
  Leave();
  EXPECT_EQ(WaitExit(kStepLimit), 0);
  EXPECT_THAT(Clicks(Events()), ElementsAre("click:1", "click:6"));
}

TEST_F(GuiTest, AtMoreDotsPerInchTheWindowsAreScaledWithTheirTextsAndAnswerWhereTheyShow) {
  StartServer({});
  const fs::path installer = Installer();
  int installAtOne = 0;
  for (const int dpi : {96, 144, 192}) {
    SCOPED_TRACE(dpi);
    SetDpi(dpi);
    Launch(installer);
    const auto start = WaitForPage("start");
    ASSERT_TRUE(start);
    Save(*start, "start-" + std::to_string(dpi));
    // Install's text is drawn at the font's scaled size: that many times wider.
    const auto [left, right] = LightTextColumns(*start, At("start", "install_btn"));
    if (dpi == 96) installAtOne = right - left;
    EXPECT_GT(right - left, 0);
    EXPECT_NEAR(right - left, installAtOne * scale_, 2 * scale_);

    Click("start", "custom_install_btn");
    const auto custom = WaitForPage("custom_install");
    ASSERT_TRUE(custom);
    Save(*custom, "custom-install-" + std::to_string(dpi));
    Click("start", "close_btn");
    const auto dialog = WaitForDialog();
    ASSERT_TRUE(dialog);
    const uiengine::Size dialogSize = uiengine::ToDevice(uiengine::Size{280, 140}, scale_);
    EXPECT_EQ(dialog->right - dialog->left, dialogSize.width);
    EXPECT_EQ(dialog->bottom - dialog->top, dialogSize.height);
    SaveWith(*dialog, "exit-question-" + std::to_string(dpi));
    ClickDialog(*dialog, "yes_btn");
    EXPECT_TRUE(WaitGone("OrvoDownloader"));
    EXPECT_EQ(WaitExit(kStepLimit), 0);
  }
}

TEST_F(GuiTest, ThePathBoxShowsTheEndOfALongPathAfterAnEllipsisAndTypingInItChangesNothing) {
  const std::wstring folder = L"C:\\Games\\Brimvale Platforms For Android Emulation";
  fs::create_directories(prefix_.Host(folder));
  WriteHostFile(bin_ / "zenity.answers", fs::weakly_canonical(prefix_.Host(folder)).string() + "\n");
  StartServer({});
  Launch(Installer());
  ASSERT_TRUE(WaitForPage("start"));
  Click("start", "custom_install_btn");
  const auto defaults = WaitForPage("custom_install");
  ASSERT_TRUE(defaults);
  Click("custom_install", "browser_btn");
  const auto chosen = WaitUntil("location-chosen", [&](const Screenshot& s) {
    return PageOf(s) == "custom_install" && PathBox(s) != PathBox(*defaults);
  });
  ASSERT_TRUE(chosen);
  Save(*chosen, "long-path");

  // The text starts with "…", whose dots sit on the baseline, not with the drive's "C:".
  const Rect box = At("custom_install", "install_path_edit");
  int top = box.bottom, bottom = box.top;
  for (int y = box.top + 2; y < box.bottom - 2; ++y)
    for (int x = box.left + 5; x < box.left + 10; ++x) {
      const Rgb c = chosen->At(x, y);
      if (c.r < 100 && c.g < 100 && c.b < 100) top = std::min(top, y), bottom = std::max(bottom, y + 1);
    }
  EXPECT_GT(bottom, top) << "no text at the start of the box";
  EXPECT_LE(bottom - top, 3) << "the box starts with a letter, not an ellipsis";

  // Typed into, the box stays as it was; Tab then moves on from the Browse button, which
  // the box never took the focus from, to Install.
  ClickScreen({window_->left + Centre(box).x, window_->top + Centre(box).y});
  Xdo({"type", "--delay", "50", "XYZ"});
  Xdo({"key", "BackSpace"});
  Xdo({"key", "Tab"});
  const auto typed = WaitUntil("focus-on-install", [&](const Screenshot& s) {
    return FocusRingAround(s, "custom_install", "install_btn");
  });
  ASSERT_TRUE(typed);
  Save(*typed, "after-typing");
  EXPECT_TRUE(PathBox(*typed) == PathBox(*chosen)) << "the typing changed the path box";

  Xdo({"key", "Return"});
  ASSERT_TRUE(WaitForPage("complete"));
  AwaitEvent("304");
  Click("complete", "complete_btn");
  EXPECT_EQ(WaitExit(kStepLimit), 0);
  EXPECT_THAT(LogMessages("Window"),
              Contains("Install path chosen: C:\\Games\\Brimvale Platforms For Android Emulation\\Nimbara\\"));
  EXPECT_EQ(RegString(kFrontEndKey, L"InstallPath"),
            L"C:\\Games\\Brimvale Platforms For Android Emulation\\Nimbara\\Marvetta");
}

TEST_F(GuiTest, ClickingTheShortcutsLabelTogglesItsBox) {
  StartServer({});
  Launch(Installer());
  ASSERT_TRUE(WaitForPage("start"));
  Click("start", "install_btn");
  const auto complete = WaitForPage("complete");
  ASSERT_TRUE(complete);
  const Rect box = At("complete", "create_icon_opt");
  const auto look = [&](const Screenshot& s) {
    std::vector<int> pixels;
    for (int y = box.top; y < box.bottom; ++y)
      for (int x = box.left; x < box.right; ++x) pixels.push_back(s.At(x, y).r + 256 * s.At(x, y).b);
    return pixels;
  };
  const auto ticked = look(*complete);
  // The label's text begins beside the box, after the row's 6-pixel gap.
  const Point label{window_->left + box.right + uiengine::ToDevice(6 + 20, scale_), window_->top + Centre(box).y};

  ClickScreen(label);
  const auto cleared = WaitUntil("box-cleared", [&](const Screenshot& s) { return look(s) != ticked; });
  ASSERT_TRUE(cleared);
  Save(*cleared, "label-clicked");
  ClickScreen(label);
  ASSERT_TRUE(WaitUntil("box-ticked-again", [&](const Screenshot& s) { return look(s) == ticked; }));
  ClickScreen(label);
  ASSERT_TRUE(WaitUntil("box-cleared-again", [&](const Screenshot& s) { return look(s) != ticked; }));

  AwaitEvent("304");
  Click("complete", "complete_btn");
  EXPECT_EQ(WaitExit(kStepLimit), 0);
  EXPECT_EQ(Calls(RegString(kFrontEndKey, L"InstallPath").value_or(L"") + L"\\Marvetta.exe", 1).size(), 1u);
  std::vector<std::string> links;
  const fs::path desktop = prefix_.Host(platform::GetKnownFolder(platform::KnownFolder::Desktop));
  if (fs::exists(desktop)) {
    for (const auto& entry : fs::directory_iterator(desktop)) links.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(links, testing::IsEmpty()) << "a shortcut though the box was cleared";
}

// The same installer under a window manager (openbox).
class GuiWmTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    if (HasFatalFailure()) return;
    wm_ = std::make_unique<Child>(std::vector<std::string>{"openbox", "--sm-disable"}, -1, -1, true);
    ASSERT_TRUE(wm_->started()) << "openbox did not start (package openbox)";
    // The manager announces itself on the root window once it manages the screen.
    ASSERT_TRUE(uiengine::x11test::Eventually([] {
      const auto check = uiengine::x11test::Run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
      return check && check->find("window id") != std::string::npos;
    }));
  }
  void TearDown() override {
    GuiTest::TearDown();
    wm_.reset();
  }

  // The id of the top-level window of that title (mapped or not), or "".
  static std::string WindowId(const std::string& title) {
    const auto found = Xdo({"search", "--name", "^" + title + "$"});
    return found ? found->substr(0, found->find('\n')) : std::string();
  }
  // What xprop prints of `property` on the window `id`.
  static std::string Property(const std::string& id, const std::string& property) {
    return uiengine::x11test::Run({"xprop", "-id", id, property}).value_or("");
  }

  std::unique_ptr<Child> wm_;
};

// The numbers of an xprop line such as "_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 24, 1".
std::vector<long> Numbers(const std::string& line) {
  std::vector<long> numbers;
  const auto eq = line.find('=');
  if (eq == std::string::npos) return numbers;
  std::istringstream in(line.substr(eq + 1));
  for (std::string item; std::getline(in, item, ',');) numbers.push_back(std::strtol(item.c_str(), nullptr, 0));
  return numbers;
}

TEST_F(GuiWmTest, MinimiseIconifiesTheWindowAndRestoringShowsItAgain) {
  StartServer({});
  Launch(Installer());
  ASSERT_TRUE(WaitForPage("start"));
  const std::string id = WindowId("OrvoDownloader");
  ASSERT_FALSE(id.empty());
  EXPECT_THAT(Property(id, "WM_STATE"), testing::HasSubstr("Normal"));

  Click("start", "minimum_btn");
  EXPECT_TRUE(uiengine::x11test::Eventually([&] { return Property(id, "WM_STATE").find("Iconic") != std::string::npos; }))
      << Property(id, "WM_STATE");
  EXPECT_FALSE(FindWindow("OrvoDownloader"));
  AwaitEvent("click:5");

  Xdo({"windowactivate", id});
  EXPECT_TRUE(uiengine::x11test::Eventually([&] { return Property(id, "WM_STATE").find("Normal") != std::string::npos; }))
      << Property(id, "WM_STATE");
  ASSERT_TRUE(uiengine::x11test::Eventually([&] { return FindWindow("OrvoDownloader").has_value(); }));
  window_ = FindWindow("OrvoDownloader");
  const auto restored = WaitForPage("start");
  ASSERT_TRUE(restored);
  Save(*restored, "restored");
  Leave();
  EXPECT_EQ(WaitExit(kStepLimit), 0);
  EXPECT_THAT(Events(), UnorderedElementsAreArray({"1", "click:5", "click:6"}));
}

TEST_F(GuiWmTest, TheWindowsCarryNoWindowManagerFrameAndTheDialogIsTransientForItsOwner) {
  StartServer({});
  Launch(Installer());
  ASSERT_TRUE(WaitForPage("start"));
  const std::string id = WindowId("OrvoDownloader");
  ASSERT_FALSE(id.empty());
  // The manager writes the extents (left, right, top, bottom) when it frames the window.
  const auto noFrame = [&](const std::string& window) {
    const std::vector<long> extents = Numbers(Property(window, "_NET_FRAME_EXTENTS"));
    return extents == std::vector<long>{0, 0, 0, 0};
  };
  EXPECT_TRUE(uiengine::x11test::Eventually([&] { return noFrame(id); })) << Property(id, "_NET_FRAME_EXTENTS");
  EXPECT_THAT(Property(id, "_NET_WM_WINDOW_TYPE"), testing::HasSubstr("_NET_WM_WINDOW_TYPE_NORMAL"));
  const auto shot = Shot();
  ASSERT_TRUE(shot);
  Save(*shot, "main");

  Click("start", "close_btn");
  const auto dialog = WaitForDialog();
  ASSERT_TRUE(dialog);
  SaveWith(*dialog, "dialog");
  const std::string dialogId = WindowId("MessageBox");
  ASSERT_FALSE(dialogId.empty());
  EXPECT_TRUE(uiengine::x11test::Eventually([&] { return noFrame(dialogId); }))
      << Property(dialogId, "_NET_FRAME_EXTENTS");
  EXPECT_THAT(Property(dialogId, "_NET_WM_WINDOW_TYPE"), testing::HasSubstr("_NET_WM_WINDOW_TYPE_DIALOG"));
  // "WM_TRANSIENT_FOR(WINDOW): window id # 0x400003"
  const std::string transient = Property(dialogId, "WM_TRANSIENT_FOR");
  const auto hash = transient.find('#');
  ASSERT_NE(hash, std::string::npos) << transient;
  EXPECT_EQ(std::strtol(transient.c_str() + hash + 1, nullptr, 16), std::strtol(id.c_str(), nullptr, 10));
  ClickDialog(*dialog, "yes_btn");
  EXPECT_TRUE(WaitGone("OrvoDownloader"));
  EXPECT_EQ(WaitExit(kStepLimit), 0);
}

// The question is modal to the manager too, and keeps the keyboard when the window behind it
// is clicked: once (a user reaching past it) and twice on the close button in quick
// succession, whose second click lands on the window the question has disabled.
TEST_F(GuiWmTest, TheQuestionKeepsTheKeyboardWhenItsOwnerIsClicked) {
  StartServer({});
  Launch(Installer());
  ASSERT_TRUE(WaitForPage("start"));
  const std::string id = WindowId("OrvoDownloader");
  ASSERT_FALSE(id.empty());
  const auto focusIsOn = [](const std::string& window) {
    const auto focused = Xdo({"getwindowfocus"});
    return focused && focused->substr(0, focused->find('\n')) == window;
  };
  for (const bool doubleClick : {false, true}) {
    SCOPED_TRACE(doubleClick ? "double click on close" : "click beside the question");
    if (doubleClick) {
      const Point c = Centre(At("start", "close_btn"));
      Xdo({"mousemove", std::to_string(window_->left + c.x), std::to_string(window_->top + c.y)});
      Xdo({"click", "--repeat", "2", "--delay", "80", "1"});
    } else {
      Click("start", "close_btn");
    }
    const auto dialog = WaitForDialog();
    ASSERT_TRUE(dialog);
    const std::string dialogId = WindowId("MessageBox");
    ASSERT_FALSE(dialogId.empty());
    EXPECT_THAT(Property(dialogId, "_NET_WM_STATE"), testing::HasSubstr("_NET_WM_STATE_MODAL"));
    if (!doubleClick) ClickScreen({window_->left + 4, window_->top + 4});  // the corner, clear of the question
    EXPECT_TRUE(uiengine::x11test::Eventually([&] { return focusIsOn(dialogId); }))
        << "the keyboard is not with the question";
    Xdo({"key", "Escape"});
    EXPECT_TRUE(WaitGone("MessageBox")) << "Escape did not reach the question";
    ASSERT_FALSE(WaitExit(0ms)) << "Escape left the installer";
    ASSERT_TRUE(WaitForPage("start"));
  }
  Leave();
  EXPECT_EQ(WaitExit(kStepLimit), 0);
}

TEST_F(GuiWmTest, TheWindowManagersCloseDuringTheDownloadAsksFirstAndReportsTheStop) {
  StartServer({"--size", "8M"}, /*gate=*/true);
  relay_->Allow(1'000'000);
  Launch(Installer());
  ASSERT_TRUE(WaitForPage("start"));
  Click("start", "install_btn");
  ASSERT_TRUE(WaitUntil("download-progress", [&](const Screenshot& s) {
    return PageOf(s) == "installing" && ProgressFill(s) > 0;
  }));
  AwaitEvent("201:0,7,0");
  const std::string id = WindowId("OrvoDownloader");
  ASSERT_FALSE(id.empty());

  // openbox's own binding: Alt+F4 closes the active window (WM_DELETE_WINDOW).
  Xdo({"windowactivate", "--sync", id});
  Xdo({"key", "--clearmodifiers", "alt+F4"});
  const auto dialog = WaitForDialog();
  ASSERT_TRUE(dialog) << "the installer ended without asking";
  SaveWith(*dialog, "exit-question");
  EXPECT_TRUE(FindWindow("OrvoDownloader"));
  ClickDialog(*dialog, "yes_btn");
  EXPECT_TRUE(WaitGone("OrvoDownloader"));
  relay_->Allow(1'000'000);
  EXPECT_EQ(WaitExit(10s), 0) << "the installer did not end after leaving";
  EXPECT_EQ(StandInRecords(), std::vector<std::string>{});
  EXPECT_THAT(Events(), UnorderedElementsAreArray({"1", "click:0", "100", "102", "200", "201:0,7,0", "205"}));
}

// The refusal belongs to the window: Install under it does nothing, and when the end comes
// (the session asks the installer to end) the refusal goes with the window and the picker
// does not open again.
TEST_F(GuiWmTest, ARefusedFolderKeepsTheWindowFromStartingAndTheEndClosesTheRefusal) {
  const fs::path missing = fs::weakly_canonical(prefix_.Host(L"C:\\NoSuchFolder"));
  WriteHostFile(bin_ / "zenity.answers", missing.string() + "\n" + missing.string() + "\n");
  StartServer({});
  Launch(Installer());
  ASSERT_TRUE(WaitForPage("start"));
  Click("start", "custom_install_btn");
  ASSERT_TRUE(WaitForPage("custom_install"));
  Click("custom_install", "browser_btn");
  const auto dialog = WaitForDialog();
  ASSERT_TRUE(dialog);
  Click("custom_install", "install_btn");
  SaveWith(*dialog, "install-clicked-under-the-refusal");

  ASSERT_TRUE(installer_->Signal(SIGTERM));
  EXPECT_EQ(WaitExit(kStepLimit), 0) << "the installer outlived its window";
  EXPECT_FALSE(FindWindow("MessageBox"));
  EXPECT_EQ(ReadHostFile(bin_ / "zenity.calls"),
            "--file-selection --directory --title=Select installation directory\n");
  const auto events = Events();
  EXPECT_THAT(events, testing::Not(Contains("click:0")));
  EXPECT_THAT(events, testing::Not(Contains("100")));
}

// While the desktop's picker is up the window goes on (its background turns) but takes no
// input: an Install clicked meanwhile is not carried out when the picker closes.
TEST_F(GuiWmTest, ThePickerKeepsTheWindowPaintedAndItsInputIgnored) {
  const fs::path games = fs::weakly_canonical(prefix_.Host(L"C:\\Games"));
  fs::create_directories(games);
  WriteHostFile(bin_ / "zenity.answers", "wait:" + games.string() + "\n");
  StartServer({});
  Launch(Installer({{"bkgPngNumber", 3}}));
  ASSERT_TRUE(WaitForPage("start"));
  Click("start", "custom_install_btn");
  const auto before = WaitForPage("custom_install");
  ASSERT_TRUE(before);
  Click("custom_install", "browser_btn");
  ASSERT_TRUE(uiengine::x11test::Eventually([&] { return fs::exists(bin_ / "zenity.calls"); }));

  // The picture area above the page's controls.
  const Rect picture{0, 40, 462, 220};
  const auto pixels = [&](const Screenshot& shot) {
    std::vector<int> values;
    for (int y = picture.top; y < picture.bottom; y += 4)
      for (int x = picture.left; x < picture.right; x += 4) values.push_back(shot.At(x, y).g);
    return values;
  };
  const auto shown = Shot();
  ASSERT_TRUE(shown);
  ASSERT_TRUE(WaitUntil("background-turned-under-the-picker",
                        [&](const Screenshot& s) { return pixels(s) != pixels(*shown); }));
  Click("custom_install", "install_btn");
  WriteHostFile(bin_ / "zenity.release", "");
  const auto chosen = WaitUntil("location-games", [&](const Screenshot& s) {
    return PageOf(s) == "custom_install" && PathBox(s) != PathBox(*before);
  });
  ASSERT_TRUE(chosen);
  Save(*chosen, "after-the-picker");
  Leave();
  EXPECT_EQ(WaitExit(kStepLimit), 0);
  EXPECT_THAT(Events(), UnorderedElementsAreArray({"1", "click:1", "click:2", "click:6"}));
}

// Leaving while both manifest addresses hold their answer ends the request at once rather
// than after its attempts, so that the process, and the single-instance lock, go with the window.
TEST_F(GuiWmTest, LeavingWhileTheManifestHangsEndsTheInstallerPromptly) {
  StartServer({"--primary", "stall", "--fallback", "stall", "--stall-seconds", "200"});
  Launch(Installer());
  ASSERT_TRUE(WaitForPage("start"));
  Click("start", "install_btn");
  ASSERT_TRUE(WaitForPage("installing"));
  AwaitEvent("100");
  Leave();
  EXPECT_EQ(WaitExit(10s), 0) << "the installer outlived its window";
  EXPECT_THAT(Events(), UnorderedElementsAreArray({"1", "click:0", "100", "click:6", "205"}));
}

}  // namespace
}  // namespace orvo::test
