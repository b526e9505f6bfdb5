// Half a gigabyte from nginx over a network that cuts every connection after 100 MiB: two
// packages of 256 MiB, so each needs three connections, the most one package may use.
#include <iostream>

#include "tests/component/nginx_install_fixture.h"

namespace orvo::test {
namespace {

using testing::ElementsAreArray;

// At a cut every 100 MiB, each 256 MiB package takes connections of 100, 100 and 56 MiB: a 200 and
// then two 206s. Two packages cut twice each give the four cuts checked below.
TEST_F(NginxInstallTest, HalfAGigabyteOverConnectionsCutEvery100MiB) {
  constexpr std::uint64_t kCut = 100u << 20;
  StartAll({"--component", "7:size=256M", "--component", "1:size=256M"}, kCut);
  ASSERT_EQ(PackageBytes(), 512u << 20);

  // The single try fails at the first cut.
  auto single = Install();
  EXPECT_EQ(single->ResultCode(), 12);
  // The single try stops at the first cut, on component 7, with code 12.
  EXPECT_THAT(Events(), ElementsAreArray({"100", "102", "200", "201:0,7,0", "202:12,7,12030"}));
  TakeRequests();

  config_.resilientDownloads = true;
  const std::uint64_t relayedBefore = relay_->BytesToClients();
  const int cutsBefore = relay_->Cuts();
  auto resilient = Install();
  EXPECT_EQ(resilient->ResultCode(), 0);
  EXPECT_THAT(Events(), ElementsAreArray(InstalledEvents({7, 1}, {7, 1})));
  const auto requests = TakeRequests();
  for (const char* uri : {"/packages/Marvetta/Marvetta_setup.exe", "/packages/UI/UI_setup.exe"}) {
    std::vector<int> statuses;
    for (const auto& r : requests) {
      if (r.uri == uri) statuses.push_back(r.status);
    }
    EXPECT_THAT(statuses, ElementsAreArray({200, 206, 206})) << uri;
  }
  ExpectPackagesAsServed();

  const std::uint64_t sent = PackageBytesSent(requests);
  const std::uint64_t relayed = relay_->BytesToClients() - relayedBefore;
  const int cuts = relay_->Cuts() - cutsBefore;
  std::cout << "512 MiB over connections cut every 100 MiB: " << cuts << " cuts; package bytes " << PackageBytes()
            << ", sent by nginx " << sent << " (" << static_cast<double>(sent) / static_cast<double>(PackageBytes())
            << "x), passed by the relay " << relayed << " ("
            << static_cast<double>(relayed) / static_cast<double>(PackageBytes()) << "x, with TLS)\n";
  RecordProperty("nginx_package_bytes_sent", std::to_string(sent));
  RecordProperty("relay_bytes_passed", std::to_string(relayed));
  EXPECT_EQ(cuts, 4);
  EXPECT_GE(sent, PackageBytes());
  // Each cut may leave up to kSocketSlack bytes that nginx wrote but the client never received.
  // The excess is therefore bounded by the number of cuts times the slack.
  EXPECT_LE(sent, PackageBytes() + static_cast<std::uint64_t>(cuts) * kSocketSlack);
  // Allows 1% over the package bytes for TLS and HTTP overhead.
  EXPECT_LE(relayed, PackageBytes() + PackageBytes() / 100);
}

}  // namespace
}  // namespace orvo::test
