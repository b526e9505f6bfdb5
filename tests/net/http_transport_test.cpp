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

// A server that trickles its answer is given up: once the first byte has come, each window
// must bring its share of bytes, or the exchange ends as a timeout at the step it reached. A
// slow but steady answer is not.
class StallTest : public HttpTransportTest {
 protected:
  StallTest() {
    routes_.Add("/body-drip", [](const SeenRequest&, Wire& wire) {
      if (!wire.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return false;
      return Drip(wire);
    });
    routes_.Add("/head-drip", [](const SeenRequest&, Wire& wire) {
      if (!wire.Send("HTTP/1.1 200 OK\r\nX-Slow: ")) return false;
      return Drip(wire);
    });
    routes_.Add("/steady", [](const SeenRequest&, Wire& wire) {
      // 1 KiB every 100 ms: about 80 kbit/s, for three seconds.
      if (!wire.Send("HTTP/1.1 200 OK\r\nContent-Length: 30720\r\n\r\n")) return false;
      for (int i = 0; i < 30; ++i) {
        if (!wire.Send(std::string(1024, 'x')) || !wire.Pause(std::chrono::milliseconds(100))) return false;
      }
      return false;
    });
  }
  // Two bytes a second, for at most five minutes.
  static bool Drip(Wire& wire) {
    for (int i = 0; i < 600; ++i) {
      if (!wire.Send("ab") || !wire.Pause(std::chrono::seconds(1))) return false;
    }
    return false;
  }
  platform::HttpResponse Get(const platform::HttpTimeouts& timeouts, const std::string& path, std::size_t* bytes) {
    const std::uint16_t port = Server().port();
    auto exchange = std::async(std::launch::async, [&] {
      auto session = platform::HttpSession::Open(L"OrvoDownloader", timeouts);
      platform::HttpExchange request;
      request.method = L"GET";
      request.host = L"127.0.0.1";
      request.port = port;
      request.path = platform::Utf8ToWide(path);
      return session->Exchange(request, [bytes](std::string_view chunk) {
        *bytes += chunk.size();
        return true;
      });
    });
    // The trickle used to go on for as long as the server kept it up.
    EXPECT_EQ(exchange.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return exchange.get();
  }
};

TEST_F(StallTest, TrickleEndsAsATimeoutAndASteadyAnswerCompletes) {
  platform::HttpTimeouts quick;
  quick.stallWindowMs = 1000;
  struct Case {
    const char* path;
    platform::HttpStep step;
    platform::DWORD error;
  };
  const Case cases[] = {
      {"/body-drip", platform::HttpStep::Read, platform::winhttp::kErrorTimeout},
      {"/head-drip", platform::HttpStep::Receive, platform::winhttp::kErrorTimeout},
      {"/steady", platform::HttpStep::Done, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::size_t bytes = 0;
    const platform::HttpResponse response = Get(quick, c.path, &bytes);
    EXPECT_EQ(response.step, c.step);
    EXPECT_EQ(response.error, c.error);
    if (c.step == platform::HttpStep::Done) {
      EXPECT_EQ(bytes, 30720u);
    }
  }
}

TEST_F(StallTest, TrickleEndsUnderTheDefaultLimits) {
  std::size_t bytes = 0;
  const platform::HttpResponse response = Get(platform::HttpTimeouts{}, "/body-drip", &bytes);
  EXPECT_EQ(response.step, platform::HttpStep::Read);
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
