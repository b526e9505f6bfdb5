// What the network can do to an exchange ends in a failed result with its step and code,
// never in an exception or a wait longer than the limits.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "net/file_downloader.h"
#include "net/http_client.h"
#include "platform/http_transport.h"
#include "platform/text.h"
#include "tests/net/net_fixture.h"
#include "tests/net/test_pki.h"

namespace orvo::test {
namespace {

class HttpTransportTest : public NetTest {};

// curl refuses a head line over 100 KiB; anyone on the path of an http:// request can send one.
TEST_F(HttpTransportTest, OverlongResponseHeaderFailsEveryOperation) {
  routes_.Add("/long", [](const SeenRequest& request, Wire& wire) {
    std::string head = "HTTP/1.1 200 OK\r\nX-Long: " + std::string(200 * 1024, 'a') +
                       "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n";
    wire.Send(request.method == "HEAD" ? head : head + "ok");
    return false;
  });
  const std::string url = Url("/long");
  EXPECT_FALSE(net::HttpGet(url, L"utf-8").ok);
  EXPECT_FALSE(net::HttpPost(url, "", "").ok);
  std::filesystem::create_directories(prefix_.Host(prefix_.C(L"dl")));
  net::DownloadResult download =
      net::DownloadFile(platform::Utf8ToWide(url), prefix_.C(L"dl\\pkg.bin"), nullptr, L"");
  EXPECT_FALSE(download.ok);
  EXPECT_EQ(download.errorType, net::download_error::kReceive);
  EXPECT_EQ(download.errorCode, platform::winhttp::kErrorHeaderSizeOverflow);
}

// A server that takes the connection and never answers the TLS handshake: the send limit
// ends the exchange at the send step, not the (here much longer) connect limit.
TEST_F(HttpTransportTest, StalledTlsHandshakeEndsUnderTheSendLimit) {
  SilentPort silent;
  platform::HttpTimeouts timeouts;
  timeouts.connectMs = 600000;
  timeouts.sendMs = 1000;
  timeouts.receiveMs = 1000;
  auto exchange = std::async(std::launch::async, [&] {
    auto session = platform::HttpSession::Open(L"OrvoDownloader", timeouts);
    platform::HttpExchange request;
    request.method = L"GET";
    request.secure = true;
    request.host = L"127.0.0.1";
    request.port = silent.port();
    request.path = L"/";
    return session->Exchange(request, [](std::string_view) { return true; });
  });
  // A guard against a hang, far above the limit: the connect limit would take ten minutes.
  ASSERT_EQ(exchange.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  platform::HttpResponse response = exchange.get();
  EXPECT_EQ(response.step, platform::HttpStep::Send);
  EXPECT_EQ(response.error, platform::winhttp::kErrorTimeout);
}

}  // namespace
}  // namespace orvo::test
