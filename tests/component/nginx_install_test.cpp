// The installation from an ordinary web server: Debian's nginx on loopback serves the
// manifest and the packages as static files (HTTPS with the test CA, the real host names),
// orvo-distserver builds the packages and takes the reports. A relay in front of nginx can
// cut every connection after a number of bytes. nginx's access log tells what was sent.
#include "tests/component/nginx_install_fixture.h"

namespace orvo::test {
namespace {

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

}  // namespace
}  // namespace orvo::test
