#pragma once
// The installation served by Debian's nginx: the manifest and the packages as static files
// under the real host names with the test CA, orvo-distserver only building the packages
// and taking the reports, and optionally a relay in front of the package host that cuts
// every connection after some bytes.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "platform/md5.h"
#include "platform/text.h"
#include "tests/component/install_fixture.h"
#include "tests/net/loopback_relay.h"
#include "tests/net/nginx_server.h"
#include "tests/net/test_pki.h"

namespace orvo::test {

class NginxInstallTest : public InstallTest {
 protected:
  // What nginx may write into the socket buffers of a connection before it is cut.
  static constexpr std::uint64_t kSocketSlack = 8u << 20;

  void SetUp() override {
    if (!NginxServer::Available()) GTEST_SKIP() << NginxServer::kProgram << " is missing (Debian package nginx)";
  }
  ~NginxInstallTest() override {
    relay_.reset();
    nginx_.reset();
  }

  // orvo-distserver with `distserver` options builds the packages; nginx serves them and the
  // manifest; `cutAfter` (0: no relay) puts the cutting relay in front of the package host.
  // `rateLimit` (bytes a second, 0: none) is nginx's limit_rate.
  void StartAll(std::vector<std::string> distserver, std::uint64_t cutAfter, std::uint64_t rateLimit = 0) {
    SwitchOnOnly({});
    for (std::size_t i = 0; i + 1 < distserver.size(); ++i) {
      if (distserver[i] == "--component") SwitchOnOnly(Append(std::stoi(distserver[i + 1])));
    }
    StartServer(distserver);
    const net::HttpResult manifest = net::HttpGet("https://manifest.orvo.example/downloads/xml/compoment.xml", L"utf-8");
    ASSERT_TRUE(net::IsHttpSuccess(manifest));
    const fs::path www = prefix_.root() / "www";
    WriteHostFile(www / "downloads" / "xml" / "compoment.xml", manifest.body);
    const fs::path built = prefix_.root() / "distserver" / "data" / "packages";
    for (std::size_t at = manifest.body.find("/packages/"); at != std::string::npos;
         at = manifest.body.find("/packages/", at + 1)) {
      const std::string path = manifest.body.substr(at + 1, manifest.body.find('"', at) - at - 1);
      const fs::path served = www / path;
      fs::create_directories(served.parent_path());
      fs::create_symlink(built / served.filename(), served);
      packages_.push_back(built / served.filename());
    }
    nginx_ = std::make_unique<NginxServer>(prefix_.root() / "nginx", www,
                                           pki_.Leaf({"manifest.orvo.example", "content.orvo.example"}), rateLimit);
    ASSERT_TRUE(nginx_->running()) << nginx_->ErrorLog();
    std::uint16_t contentPort = nginx_->port();
    if (cutAfter != 0) {
      relay_ = std::make_unique<LoopbackRelay>(nginx_->port(), LoopbackRelay::Options{.cutAfter = cutAfter});
      ASSERT_NE(relay_->port(), 0);
      contentPort = relay_->port();
    }
    WriteHostFile(prefix_.root() / "ca.pem", ReadHostFile(prefix_.root() / "ca.pem") + "\n" + pki_.caPem());
    WriteHostFile(prefix_.root() / "connect-to.txt",
                  "manifest.orvo.example:443:127.0.0.1:" + std::to_string(nginx_->port()) + "\n" +
                      "content.orvo.example:443:127.0.0.1:" + std::to_string(contentPort) + "\n" +
                      "report.orvo.example:443:127.0.0.1:" + server_->value("port") + "\n");
  }

  // The requests nginx logged since the last call.
  std::vector<NginxRequest> TakeRequests() {
    auto all = nginx_->Requests();
    std::vector<NginxRequest> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(requestsSeen_, all.size())),
                                    all.end());
    requestsSeen_ = all.size();
    return fresh;
  }
  static std::uint64_t PackageBytesSent(const std::vector<NginxRequest>& requests) {
    std::uint64_t sent = 0;
    for (const auto& r : requests) {
      if (r.uri.starts_with("/packages/")) sent += r.bodyBytes;
    }
    return sent;
  }
  std::uint64_t PackageBytes() const {
    std::uint64_t total = 0;
    for (const auto& package : packages_) total += fs::file_size(package);
    return total;
  }
  // Every package in the download folder is the server's, byte for byte.
  void ExpectPackagesAsServed() {
    for (const auto& package : packages_) {
      const std::string name = package.filename().string();
      const std::string folder = name.substr(0, name.find("_setup.exe"));
      const fs::path local = prefix_.Host(config_.tempPath + platform::Utf8ToWide(folder + "\\" + name));
      EXPECT_TRUE(fs::exists(local) && fs::file_size(local) == fs::file_size(package) &&
                  HostMd5(local) == HostMd5(package))
          << name;
    }
  }
  static std::string HostMd5(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    platform::Md5 md5;
    std::string block(1 << 20, '\0');
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
      md5.Update(block.data(), static_cast<std::size_t>(in.gcount()));
    }
    return platform::HexDigest(md5.Final());
  }
  // The events of a successful run that downloads `downloaded` and installs `installed`.
  static std::vector<std::string> InstalledEvents(const std::vector<int>& downloaded, const std::vector<int>& installed) {
    std::vector<std::string> events = {"100", "102", "200"};
    auto in = [](const std::vector<int>& ids, int id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
    for (const auto& [id, key] : kComponents) {
      if (!in(downloaded, id)) continue;
      events.push_back("201:0," + std::to_string(id) + ",0");
      events.push_back("203:0," + std::to_string(id) + ",0");
    }
    events.insert(events.end(), {"204", "300"});
    for (const auto& [id, key] : kComponents) {
      if (!in(installed, id)) continue;
      events.push_back("301:0," + std::to_string(id) + ",0");
      events.push_back("303:0," + std::to_string(id) + ",0");
    }
    events.push_back("304");
    return events;
  }

  TestPki pki_;
  std::unique_ptr<NginxServer> nginx_;
  std::unique_ptr<LoopbackRelay> relay_;
  std::vector<fs::path> packages_;  // as orvo-distserver built them

 private:
  std::vector<int> Append(int id) {
    switchedOn_.push_back(id);
    return switchedOn_;
  }
  std::vector<int> switchedOn_;
  std::size_t requestsSeen_ = 0;
};

}  // namespace orvo::test
