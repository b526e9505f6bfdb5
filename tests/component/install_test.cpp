// The whole installation job against orvo-distserver on loopback: real HTTPS with a test CA,
// real packages and installers as child processes, the real registry store, and the events
// as the reporting endpoint received and verified them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "component/install_job.h"
#include "component/utils.h"
#include "config/global_config.h"
#include "platform/fs.h"
#include "platform/registry_key.h"
#include "platform/text.h"
#include "platform/worker_pool.h"
#include "report/data_report.h"
#include "tests/support/log_reader.h"
#include "tests/support/test_prefix.h"
#include "tests/tools/child.h"
#include "tests/tools/server_events.h"
#include "tests/component/install_fixture.h"

namespace fs = std::filesystem;
using namespace orvo::test;
using testing::Contains;
using testing::ElementsAreArray;
using testing::HasSubstr;

namespace {

// The product key before the packages run: a tree left by an earlier run goes, and a
// volatile "Vormak" (which would refuse every stable key below it) goes whole.
TEST(RepairVolatileKeysTest, TakesAwayWhatWouldStandInTheWay) {
  struct Case {
    const char* name;
    std::function<void()> before;
    bool vormakAfter;
    bool productAfter;
    bool leftoverAfter;  // Software\Vormak\Plexmoor\Old
  };
  auto volatileVormak = [] {
    platform::HKEY key = nullptr;
    ASSERT_EQ(0, platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, L"Software\\Vormak",
                                          platform::REG_OPTION_VOLATILE, platform::KEY_ALL_ACCESS, &key, nullptr));
    static_cast<void>(platform::RegCloseKey(key));
  };
  auto leftover = [] {
    RegistryKey key;
    ASSERT_EQ(0, key.Create(platform::HKEY_LOCAL_MACHINE, L"Software\\Vormak\\Plexmoor\\Old"));
    ASSERT_EQ(0, key.WriteDword(L"Kept", 1));
  };
  const Case cases[] = {
      {"nothing_there", [] {}, true, true, false},
      {"a_product_key_with_an_old_tree", leftover, true, false, false},
      {"a_volatile_vendor_key", volatileVormak, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestPrefix prefix;
    c.before();
    RepairVolatileKeys();
    auto exists = [](const wchar_t* path) {
      RegistryKey key;
      return key.Open(platform::HKEY_LOCAL_MACHINE, path, platform::KEY_READ) == 0;
    };
    EXPECT_EQ(exists(L"Software\\Vormak"), c.vormakAfter);
    EXPECT_EQ(exists(L"Software\\Vormak\\Plexmoor"), c.productAfter);
    EXPECT_EQ(exists(L"Software\\Vormak\\Plexmoor\\Old"), c.leftoverAfter);
  }
}

TEST_F(InstallTest, SuccessfulRunThenASecondRunReusesThePackages) {
  StartServer({"--size", "3M"});
  auto host = Install();
  EXPECT_EQ(host->ResultCode(), 0);
  EXPECT_EQ(host->InstallState(), 10);
  EXPECT_EQ(host->failedCalls_, 0);
  EXPECT_THAT(Events(), ElementsAreArray(SuccessEvents({7, 1, 3, 8, 10, 2})));
  const auto window = host->RunWindowTasks();
  EXPECT_EQ(std::count(window.begin(), window.end(), "complete"), 1);
  EXPECT_EQ(window.back(), "complete");
  EXPECT_THAT(window, Contains("progress 100 0"));
  // The bar reaches 100 once every package is there; the timer runs while the installers do.
  auto at = [&](const std::string& what) { return std::find(window.begin(), window.end(), what) - window.begin(); };
  EXPECT_LT(at("bar 100"), at("timer start"));
  EXPECT_LT(at("timer start"), at("timer stop"));
  for (const auto& [id, key] : kComponents) {
    SCOPED_TRACE(id);
    auto installPath = RegString(key, L"InstallPath");
    ASSERT_TRUE(installPath);
    EXPECT_TRUE(installPath->starts_with(L"C:\\Program Files\\Nimbara\\"));
    EXPECT_EQ(RegString(key, L"Version"), L"1.0." + std::to_wstring(id));
    EXPECT_TRUE(host->LocalInfo().count(id));
  }
  // Component 7's installer is told not to make its desktop icon; the others get nothing.
  const std::string calls7 = ReadHostFile(prefix_.Host(config_.tempPath + L"Marvetta\\Setup\\Pakrun.exe.calls"));
  EXPECT_THAT(calls7, HasSubstr("\"-nodesktopIcon\""));
  EXPECT_THAT(ReadHostFile(prefix_.Host(config_.tempPath + L"UI\\Setup\\Pakrun.exe.calls")),
              testing::Not(HasSubstr("nodesktopIcon")));
  // Detection now finds every component.
  RecordingHost detect(config_);
  detect.GetNeedInstallComponentLocalInfo();
  for (const auto& [id, info] : detect.LocalInfo()) EXPECT_TRUE(info.installed) << id;
  Log();

  // The second run reuses every verified package; one whose content changed since is
  // fetched again.
  WriteHostFile(prefix_.Host(config_.tempPath + L"UI\\UI_setup.exe"), "not the package any more");
  auto again = Install();
  EXPECT_EQ(again->ResultCode(), 0);
  EXPECT_THAT(Events(), ElementsAreArray(SuccessEvents({1})));
  auto log = Log("Info");
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.find(" is existed. path: ") != std::string::npos; }),
            5);
}

// Every way a run can stop: its result code, its events, its log line and the state left.
struct FailureCase {
  const char* name;
  std::vector<std::string> server;
  std::vector<int> switchedOn;  // empty: all six
  std::function<void(const GlobalConfig&, const TestPrefix&)> prepare;
  int resultCode;
  std::vector<std::string> events;
  std::string line;  // an Error line of the run, "module: message"
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> kSeven = {"100", "102", "200", "201:0,7,0", "203:0,7,0", "204", "300", "301:0,7,0"};

std::vector<std::string> Seven(const std::string& last) {
  std::vector<std::string> events = kSeven;
  events.push_back(last);
  return events;
}

const FailureCase kFailures[] = {
    {"BothManifestServersDown", {"--primary", "refuse", "--fallback", "500"}, {}, nullptr, 2, {"100", "101:2,0,0"},
     "Component: stop install by download component xml error."},
    {"PrimaryNotFoundThenFallbackEmpty", {"--primary", "404", "--fallback", "empty"}, {}, nullptr, 2,
     {"100", "101:2,0,0"}, "Component: stop install by download component xml error."},
    {"BadXml", {"--primary", "bad-xml", "--fallback", "bad-xml"}, {}, nullptr, 3, {"100", "102", "101:3,0,0"},
     "Component: stop install by parse component xml error."},
    {"ItemWithoutFilesize", {"--component", "7:omit=filesize"}, {7}, nullptr, 1, {"100", "102"}, "Component: stoull"},
    {"PackageCutShort", {"--component", "7:download=cut"}, {7}, nullptr, 12,
     {"100", "102", "200", "201:0,7,0", "202:12,7,12030"},
     "Component: download component: Marvetta_setup.exe failed. error type: 12 error code: 12030"},
    {"PackageFailsItsDigest", {"--component", "7:download=corrupt"}, {7}, nullptr, 20,
     {"100", "102", "200", "201:0,7,0", "203:0,7,0", "202:20,7,0"}, "Component: stop install by download error."},
    {"PackageExits5", {"--component", "7:packageExit=5"}, {7}, nullptr, 14, Seven("302:14,7,0"),
     "Component: stop install by install error."},
    {"PackageLeavesNoInstaller", {"--component", "7", "--component", "1:leaveInstaller=false"}, {7, 1}, nullptr, 15,
     {"100", "102", "200", "201:0,7,0", "203:0,7,0", "201:0,1,0", "203:0,1,0", "204", "300", "301:0,7,0",
      "303:0,7,0", "301:0,1,0", "302:15,1,0"},
     "component: C:\\Temp\\NimbaraDownload\\Component\\UI\\Setup\\Pakrun.exe don't exist!"},
    {"InstallerExits5", {"--component", "7:installerExit=5"}, {7}, nullptr, 16, Seven("302:16,7,0"),
     "Component: component install failed."},
    // A key name part longer than the registry allows.
    {"ComponentKeyCannotBeCreated", {"--component", "7:regKey=Software\\" + std::string(300, 'k')}, {7}, nullptr, 17,
     Seven("302:17,7,0"), "Component: stop install by install error."},
    {"StaleSetupFolderCannotBeRemoved", {"--component", "7"}, {7},
     [](const GlobalConfig& config, const TestPrefix& prefix) {
       const std::wstring locked = config.tempPath + L"Marvetta\\Setup\\locked.txt";
       WriteHostFile(prefix.Host(locked), "x");
       platform::SetReadOnly(locked, true);
     },
     19, Seven("302:19,7,0"), "Component: stop install by install error."},
    {"PackageCannotBeStarted", {"--component", "7:download=unrunnable"}, {7}, nullptr, 14, Seven("302:14,7,0"),
     "Component: stop install by install error."},
    {"InstallerCannotBeStarted", {"--component", "7:installerUnrunnable=true"}, {7}, nullptr, 16, Seven("302:16,7,0"),
     "Component: stop install by install error."},
};

class InstallFailureTest : public InstallTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(InstallFailureTest, StopsWithItsCodeEventsAndLine) {
  const FailureCase& c = GetParam();
  if (!c.switchedOn.empty()) {
    for (const auto& [id, key] : kComponents) config_.*FindKnownComponent(id)->enabled = false;
    for (int id : c.switchedOn) config_.*FindKnownComponent(id)->enabled = true;
  }
  if (c.prepare) c.prepare(config_, prefix_);
  StartServer(c.server);
  const std::wstring workingFolder = platform::GetCurrentDirectory();
  auto host = Install();
  // However the run ends, the working folder is given back (not left in a package folder).
  EXPECT_EQ(platform::GetCurrentDirectory(), workingFolder);
  EXPECT_EQ(host->ResultCode(), c.resultCode);
  EXPECT_EQ(host->InstallState(), 11);
  EXPECT_EQ(host->failedCalls_, 1);
  EXPECT_THAT(Events(), ElementsAreArray(c.events));
  EXPECT_THAT(Log("Error"), Contains(c.line));
  const auto window = host->RunWindowTasks();
  EXPECT_THAT(window, testing::Not(Contains("complete")));
  // The timer never runs on after a failure.
  EXPECT_EQ(std::count(window.begin(), window.end(), "timer start"), std::count(window.begin(), window.end(), "timer stop"));
}

INSTANTIATE_TEST_SUITE_P(Cases, InstallFailureTest, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A manifest item whose path fields would reach outside the installer's folders is refused
// before anything is downloaded or deleted.
TEST_F(InstallTest, ManifestPathFieldsAreRefusedBeforeAnythingIsTouched) {
  struct Case {
    const char* component;
    std::string line;  // the Error line naming the item and the field
  };
  const Case cases[] = {
      {"7:localAddPath=..\\..\\..\\Windows",
       "ComponentXml: component 7 refused: localaddpath \"..\\..\\..\\Windows\" is made of dots only, which names a "
       "folder, not a file in it"},
      {"7:localAddPath=C:\\Windows", "ComponentXml: component 7 refused: localaddpath \"C:\\Windows\" holds a colon, "
                                      "which names a drive or a stream"},
      {"7:fileName=..\\..\\..\\..\\victim.txt",
       "ComponentXml: component 7 refused: name \"..\\..\\..\\..\\victim.txt\" holds a path separator"},
      {"7:fileName=NUL.exe", "ComponentXml: component 7 refused: name \"NUL.exe\" is the name of a device"},
      {"7:omit=writePathToRegKey", "ComponentXml: component 7 refused: writePathToRegKey \"\" is empty"},
      {"7:regKey=\\Software\\Bad",
       "ComponentXml: component 7 refused: writePathToRegKey \"\\Software\\Bad\" has an empty part (a leading, "
       "doubled or trailing backslash)"},
  };
  for (const auto& [id, key] : kComponents) config_.*FindKnownComponent(id)->enabled = false;
  config_.installMarket = true;
  const fs::path keep = prefix_.Host(L"C:\\Windows\\Setup\\keep.txt");
  WriteHostFile(keep, "system file");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.component);
    StartServer({"--component", c.component});
    auto host = Install();
    EXPECT_EQ(host->ResultCode(), 3);
    EXPECT_THAT(Events(), ElementsAreArray({"100", "102", "101:3,0,0"}));
    const auto errors = Log("Error");
    EXPECT_THAT(errors, Contains(c.line));
    EXPECT_THAT(errors, Contains("Component: stop install by parse component xml error."));
    EXPECT_EQ(ReadHostFile(keep), "system file");
    EXPECT_FALSE(fs::exists(prefix_.Host(L"C:\\victim.txt")));
    EXPECT_FALSE(RegString(L"", L"InstallPath"));
    server_.reset();
  }
}

// A body larger than the manifest's "filesize" is not written past it: the short file then
// fails its digest check.
TEST_F(InstallTest, APackageLargerThanItsDeclaredSizeIsCutThere) {
  for (const auto& [id, key] : kComponents) config_.*FindKnownComponent(id)->enabled = false;
  config_.installMarket = true;
  StartServer({"--component", "7:size=8M,declaredSize=200K"});
  auto host = Install();
  EXPECT_EQ(host->ResultCode(), 20);
  EXPECT_THAT(Events(), ElementsAreArray({"100", "102", "200", "201:0,7,0", "203:0,7,0", "202:20,7,0"}));
  EXPECT_EQ(fs::file_size(prefix_.Host(config_.tempPath + L"Marvetta\\Marvetta_setup.exe")), 200u * 1024u);
}

}  // namespace

namespace {

// Another program holds the machine store's write lock for the whole run: every key the
// installer creates fails busy (170), and its line says so.
TEST_F(InstallTest, ARegistryFailureIsLoggedWithItsOwnStatus) {
  for (const auto& [id, key] : kComponents) config_.*FindKnownComponent(id)->enabled = false;
  config_.installMarket = true;
  {
    RegistryKey other;  // the store exists before it is locked
    ASSERT_EQ(0, other.Create(platform::HKEY_LOCAL_MACHINE, L"Software\\Other"));
  }
  StartServer({"--component", "7"});
  sqlite3* holder = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open_v2((prefix_.root() / "registry" / "machine.db").c_str(), &holder,
                                       SQLITE_OPEN_READWRITE, nullptr));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
  auto host = Install();
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(host->ResultCode(), 17);
  const auto errors = Log("Error");
  EXPECT_THAT(errors, Contains("Component: create Software\\Vormak\\Plexmoor reg path failed. error code: 170"));
  EXPECT_THAT(errors,
              Contains("Component: create Software\\Vormak\\Plexmoor\\Marvetta reg path failed. error code: 170"));
}

}  // namespace
