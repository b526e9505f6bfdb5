// What the network can do to an exchange ends in a failed result with its step and code,
// never in an exception or a wait longer than the limits.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <vector>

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


// ---- URL splitting ------------------------------------------------------------------------

// Every string over a small alphabet of the characters that matter, up to `length`, after
// `prefix`.
void ForEachString(const std::wstring& prefix, const std::wstring& alphabet, std::size_t length,
                   const std::function<void(const std::wstring&)>& visit) {
  visit(prefix);
  if (length == 0) return;
  for (wchar_t c : alphabet) ForEachString(prefix + c, alphabet, length - 1, visit);
}

// The URL splitters find in one pass what their patterns capture; the patterns, run by the
// standard library on short strings, are the reference.
TEST(UrlSplitting, CrackUrlCapturesWhatItsPatternDoes) {
  const std::wregex pattern(
      LR"(^([A-Za-z][A-Za-z0-9+.-]*)://([^/?#@]*@)?(\[[^\]/]*\]|[^/?#:]*)(:([^/?#]*))?([^#]*)(#.*)?$)");
  int compared = 0;
  for (const std::wstring scheme : {L"http://", L"https://", L"Http://", L"ftp://", L"h1+://", L"http:/"}) {
    ForEachString(scheme, L"h:/?#@[]\n8", 5, [&](const std::wstring& url) {
      std::wsmatch parts;
      std::optional<platform::CrackedUrl> expected;
      if (std::regex_match(url, parts, pattern)) {
        const std::wstring lower = platform::AsciiLower(parts[1].str());
        const std::wstring port = parts[5].str();
        bool portOk = !parts[4].matched || (!port.empty() && port.size() <= 5 &&
                                           port.find_first_not_of(L"0123456789") == std::wstring::npos &&
                                           std::stoul(port) >= 1 && std::stoul(port) <= 65535);
        std::wstring path = parts[6].str();
        if ((lower == L"http" || lower == L"https") && portOk && parts[3].length() > 0 &&
            (path.empty() || path[0] == L'/' || path[0] == L'?')) {
          expected.emplace();
          expected->secure = lower == L"https";
          expected->host = parts[3].str();
          expected->port = parts[4].matched ? static_cast<std::uint16_t>(std::stoul(port)) : (expected->secure ? 443 : 80);
          expected->pathWithQuery = path.empty() || path[0] == L'/' ? path : L"/" + path;
        }
      }
      const auto actual = platform::CrackUrl(url);
      ASSERT_EQ(actual.has_value(), expected.has_value()) << platform::WideToUtf8(url);
      if (actual) {
        EXPECT_EQ(actual->secure, expected->secure);
        EXPECT_EQ(actual->host, expected->host) << platform::WideToUtf8(url);
        EXPECT_EQ(actual->port, expected->port) << platform::WideToUtf8(url);
        EXPECT_EQ(actual->pathWithQuery, expected->pathWithQuery) << platform::WideToUtf8(url);
      }
      compared++;
    });
  }
  EXPECT_GT(compared, 100000);
}

TEST(UrlSplitting, DownloadUrlCapturesWhatItsPatternDoes) {
  const std::wregex pattern(L"^((http|https|ftp)://)(.+?)(/.*)", std::regex::ECMAScript);
  for (const std::wstring scheme : {L"http://", L"https://", L"ftp://", L"HTTP://", L"htt://", L""}) {
    ForEachString(scheme, L"h:/\n\r?", 6, [&](const std::wstring& url) {
      std::wsmatch parts;
      const bool matches = std::regex_match(url, parts, pattern);
      const auto actual = net::SplitDownloadUrl(url);
      ASSERT_EQ(actual.has_value(), matches) << platform::WideToUtf8(url);
      if (actual) {
        EXPECT_EQ(actual->scheme, parts[2].str());
        EXPECT_EQ(actual->host, parts[3].str());
        EXPECT_EQ(actual->path, parts[4].str());
      }
    });
  }
}

// A report's data travels in its query: a URL of a megabyte is split like any other (a
// recursive matcher would overflow its stack).
TEST(UrlSplitting, LongUrlsAreSplitWithoutRecursion) {
  const std::wstring tail(1 << 20, L'a');
  const std::wstring path = L"/bin/in/clientreport.php?data=" + tail;
  auto cracked = platform::CrackUrl(L"https://report.orvo.example" + path);
  ASSERT_TRUE(cracked);
  EXPECT_EQ(cracked->host, L"report.orvo.example");
  EXPECT_EQ(cracked->pathWithQuery, path);
  EXPECT_FALSE(platform::CrackUrl(L"https://" + tail + L"#\n"));
  auto download = net::SplitDownloadUrl(L"https://" + tail + L"/" + tail);
  ASSERT_TRUE(download);
  EXPECT_EQ(download->host.size(), tail.size());
}

}  // namespace
}  // namespace orvo::test
