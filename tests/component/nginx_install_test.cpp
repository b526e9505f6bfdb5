// The installation from an ordinary web server: Debian's nginx on loopback serves the
// manifest and the packages as static files (HTTPS with the test CA, the real host names),
// orvo-distserver builds the packages and takes the reports. A relay in front of nginx can
// cut every connection after a number of bytes. nginx's access log tells what was sent.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "tests/component/nginx_install_fixture.h"
#include "tests/support/build_paths.h"

extern char** environ;

namespace orvo::test {
namespace {

using testing::Contains;
using testing::ElementsAreArray;

// Components 7 and 1 at 8 MiB: a first run fetches both (HEAD and GET each), a second run
// only the manifest.
TEST_F(NginxInstallTest, PlainInstallationThenASecondRunReusesThePackages) {
  StartAll({"--component", "7:size=8M", "--component", "1:size=8M"}, 0);
  auto first = Install();
  EXPECT_EQ(first->ResultCode(), 0) << nginx_->ErrorLog();
  EXPECT_THAT(Events(), ElementsAreArray(InstalledEvents({7, 1}, {7, 1})));
  const auto requests = TakeRequests();
  std::vector<std::string> seen;
  for (const auto& r : requests) seen.push_back(r.method + " " + r.uri + " " + std::to_string(r.status) + " " + r.range);
  EXPECT_THAT(seen, ElementsAreArray({"GET /downloads/xml/compoment.xml 200 ",
                                      "HEAD /packages/Marvetta/Marvetta_setup.exe 200 ",
                                      "GET /packages/Marvetta/Marvetta_setup.exe 200 ",
                                      "HEAD /packages/UI/UI_setup.exe 200 ", "GET /packages/UI/UI_setup.exe 200 "}));
  EXPECT_EQ(PackageBytesSent(requests), PackageBytes());
  ExpectPackagesAsServed();

  auto second = Install();
  EXPECT_EQ(second->ResultCode(), 0);
  EXPECT_THAT(Events(), ElementsAreArray(InstalledEvents({}, {7, 1})));
  const auto again = TakeRequests();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].uri, "/downloads/xml/compoment.xml");
}

// A relay cuts every connection to the package host after 5 MiB. Without resilient downloads
// the installation fails as the single try does; with them each cut transfer is continued by
// a Range request that nginx answers with 206, and the package arrives whole, each byte sent
// about once.
TEST_F(NginxInstallTest, ACutTransferIsContinuedWithA206FromNginx) {
  constexpr std::uint64_t kCut = 5u << 20;
  StartAll({"--component", "7:size=12M"}, kCut);
  auto single = Install();
  EXPECT_EQ(single->ResultCode(), 12);
  EXPECT_THAT(Events(), ElementsAreArray({"100", "102", "200", "201:0,7,0", "202:12,7,12030"}));
  TakeRequests();

  config_.resilientDownloads = true;
  const std::uint64_t relayedBefore = relay_->BytesToClients();
  auto resilient = Install();
  EXPECT_EQ(resilient->ResultCode(), 0) << testing::PrintToString(Log());
  EXPECT_THAT(Events(), ElementsAreArray(InstalledEvents({7}, {7})));
  const auto requests = TakeRequests();
  std::vector<std::string> gets;
  for (const auto& r : requests) {
    if (r.uri.starts_with("/packages/")) gets.push_back(r.method + " " + std::to_string(r.status) + " " + r.range);
  }
  // The single try left a partial file, but no record: the first attempt starts over.
  ASSERT_EQ(gets.size(), 3u) << testing::PrintToString(gets);
  EXPECT_EQ(gets[0], "GET 200 ");
  for (std::size_t i = 1; i < gets.size(); ++i) EXPECT_TRUE(gets[i].starts_with("GET 206 bytes=")) << gets[i];
  ExpectPackagesAsServed();
  // nginx may have written ahead into the socket buffers of a connection that was cut.
  EXPECT_LE(PackageBytesSent(requests), PackageBytes() + 2 * kSocketSlack);
  EXPECT_LE(relay_->BytesToClients() - relayedBefore, PackageBytes() + PackageBytes() / 100);
}

// The installer itself, stamped with a silent channel that has resilient downloads, is
// killed (SIGKILL) half-way through a package that nginx sends at 4 MiB/s; its next run
// continues the package with a Range request that nginx answers with 206.
TEST_F(NginxInstallTest, AKilledInstallerContinuesItsPackageOnTheNextRun) {
  const fs::path work = prefix_.root() / "installer";
  fs::create_directories(work);
  const fs::path installer = work / "OrvoDownloader";
  fs::copy_file(ORVO_INSTALLER, installer);
  WriteHostFile(work / "channel.json",
                R"({"supplyid":30,"silentMode":1,"installMarket":true,"installUI":false,"resilientDownloads":true})");
  const ChildRun stamp = RunChild({ORVO_STAMP_EXE, "add", installer.string(), (work / "channel.json").string()}, work);
  ASSERT_EQ(stamp.exitCode, 0) << stamp.err;
  SetEnvironment("ORVO_UI_BACKEND", "headless");
  SetEnvironment("ORVO_LOGON_SESSION", std::to_string(::getpid()));
  StartAll({"--component", "7:size=16M"}, 0, 4u << 20);
  const fs::path package = prefix_.Host(config_.tempPath + L"Marvetta\\Marvetta_setup.exe");

  pid_t pid = -1;
  std::string path = installer.string();
  char* argv[] = {path.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = (work / "killed.out").string();
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  std::error_code ec;
  for (int i = 0; i < 3000 && !(fs::file_size(package, ec) >= (5u << 20) && !ec); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  const std::uint64_t partial = fs::file_size(package);
  ASSERT_GE(partial, 5u << 20) << ReadHostFile(work / "killed.out");
  ASSERT_LT(partial, PackageBytes());
  // nginx logs the cut request once it notices its connection has ended, which under its
  // rate limit may take a moment: wait for that line, so it is not taken for the next run's.
  bool cutLogged = false;
  for (int i = 0; i < 500 && !cutLogged; ++i) {
    for (const auto& r : TakeRequests()) cutLogged = cutLogged || r.uri.starts_with("/packages/");
    if (!cutLogged) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(cutLogged) << "nginx never logged the cut request";

  const ChildRun next = RunChild({installer.string()}, work, std::chrono::seconds(120));
  EXPECT_EQ(next.exitCode, 0) << next.err;
  std::vector<std::string> gets;
  for (const auto& r : TakeRequests()) {
    if (r.uri.starts_with("/packages/")) gets.push_back(r.method + " " + std::to_string(r.status) + " " + r.range);
  }
  EXPECT_THAT(gets, ElementsAreArray({"GET 206 bytes=" + std::to_string(partial) + "-"}));
  ExpectPackagesAsServed();
  EXPECT_EQ(RegString(L"Software\\Vormak\\Plexmoor\\Marvetta", L"Version"), L"1.0.7");
  const auto events = Events();
  EXPECT_THAT(events, Contains("304"));
  EXPECT_THAT(events, testing::Not(Contains(testing::StartsWith("202"))));
}

}  // namespace
}  // namespace orvo::test
