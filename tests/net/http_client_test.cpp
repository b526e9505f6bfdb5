// The HTTP client against real servers on loopback: a scriptable plain server for the
// faults, a TLS server with a test CA, and tinyproxy for the proxy paths.
#include "net/http_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "platform/text.h"
#include "tests/net/net_fixture.h"
#include "tests/net/test_pki.h"
#include "tests/net/tiny_proxy.h"

namespace orvo::test {
namespace {

using net::HttpGet;
using net::HttpPost;
using net::HttpRequest;
using net::HttpResult;
using net::IsHttpSuccess;

class HttpClientTest : public NetTest {};

// Only the name of the TLS backend is checked. rfind starting at position 0 can match only at the
// very start, so the expectation holds when ssl_version begins with "OpenSSL/". On failure it
// prints the whole version string.
TEST_F(HttpClientTest, LinksTheOpenSslFlavourOfLibcurl) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  // This is an ASSERT and not an EXPECT: building a std::string from a null pointer on the next
  // line would be undefined, so the test must stop here.
  ASSERT_NE(info->ssl_version, nullptr);
  EXPECT_EQ(std::string(info->ssl_version).rfind("OpenSSL/", 0), 0u) << info->ssl_version;
}

// ok only says that a response arrived. IsHttpSuccess also needs a status below 400 and a
// non-empty body. So the 404 and the empty 200 are ok but not successes, and the refused port is
// neither.
TEST_F(HttpClientTest, SuccessNeedsOkStatusBelow400AndABody) {
  routes_.AddBody("/manifest", 200, "<xml/>");
  routes_.AddBody("/missing", 404, "<html>not here</html>");
  routes_.AddBody("/empty", 200, "");
  // Its port is one that nothing answers on. The request fails before any response arrives, which
  // is why status stays 0 and body stays empty.
  RefusedPort refused;

  HttpResult found = HttpGet(Url("/manifest"), L"utf-8");
  EXPECT_TRUE(found.ok);
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(found.body, "<xml/>");
  EXPECT_TRUE(IsHttpSuccess(found));

  HttpResult missing = HttpGet(Url("/missing"), L"utf-8");
  EXPECT_TRUE(missing.ok);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "<html>not here</html>");
  EXPECT_FALSE(IsHttpSuccess(missing));

  HttpResult empty = HttpGet(Url("/empty"), L"utf-8");
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.status, 200);
  EXPECT_FALSE(IsHttpSuccess(empty));

  // The URL is built by hand because Url always points at the fixture's own server.
  HttpResult unreachable = HttpGet("http://127.0.0.1:" + std::to_string(refused.port()) + "/x", L"utf-8");
  EXPECT_FALSE(unreachable.ok);
  EXPECT_EQ(unreachable.status, 0);
  EXPECT_EQ(unreachable.body, "");
  EXPECT_FALSE(IsHttpSuccess(unreachable));
}

// The ANSI code page is the locale's character set; Latin-1 makes a UTF-8 body read as
// ANSI visibly different ("café" becomes "cafÃ©").
TEST_F(HttpClientTest, BodyIsConvertedByTheDeclaredCharset) {
  // This is set before any request, so every conversion in this test reads the locale's character
  // set as ISO-8859-1.
  setenv("LC_ALL", "en_US.ISO-8859-1", 1);
  const std::string utf8 = ReadTestData("body_utf8.txt");
  const std::string asUtf8 = "caf\xc3\xa9";
  // Latin-1 maps each byte to one character, and UTF-8 re-encodes each of those as two bytes. So
  // 0xC3 becomes c3 83 and 0xA9 becomes c2 a9, and the two-byte é grows to four bytes.
  const std::string asAnsi = "caf\xc3\x83\xc2\xa9";
  // defaultCharset feeds both SetCharset and HttpGet. expected is responseText rendered back as
  // UTF-8.
  struct Case {
    const char* contentType;
    const wchar_t* defaultCharset;
    std::string expected;
    const wchar_t* declared;  // what the request reports afterwards
  };
  // Header and parameter names match in any case, and the value is reported as sent. Only a value
  // equal to utf-8 in some case selects UTF-8: utf8, latin1 and a quoted value fall to ANSI. With
  // nothing declared, the default applies, and an empty default means ANSI.
  const Case cases[] = {
      {"Content-Type: text/xml; charset=utf-8", L"", asUtf8, L"utf-8"},
      {"Content-Type: text/xml; charset=UTF-8", L"", asUtf8, L"UTF-8"},
      {"content-type: text/xml;CHARSET=Utf-8", L"", asUtf8, L"Utf-8"},
      {"Content-Type: text/xml; charset=utf8", L"utf-8", asAnsi, L"utf8"},
      {"Content-Type: text/xml; charset=\"utf-8\"", L"", asAnsi, L""},  // a quoted value is no token
      {"Content-Type: text/xml; charset=latin1", L"utf-8", asAnsi, L"latin1"},
      {"Content-Type: text/xml", L"utf-8", asUtf8, L"utf-8"},  // none declared: the default
      {"Content-Type: text/xml", L"", asAnsi, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentType);
    // Each iteration registers /doc with this case's Content-Type header before the two requests
    // below read it.
    routes_.AddBody("/doc", 200, utf8, {c.contentType});
    // HttpRequest takes a wide URL, so the UTF-8 URL from Url is widened first.
    HttpRequest request(platform::Utf8ToWide(Url("/doc")));
    request.SetCharset(c.defaultCharset);
    ASSERT_TRUE(request.Send(L"GET"));
    EXPECT_EQ(request.charset(), c.declared);
    // The raw bytes are kept untouched whatever the charset. Only responseText goes through the
    // conversion.
    EXPECT_EQ(request.responseBytes(), utf8);
    EXPECT_EQ(platform::WideToUtf8(request.responseText()), c.expected);

    // The convenience wrapper must apply the same rule as the request object for the same default
    // charset.
    HttpResult result = HttpGet(Url("/doc"), c.defaultCharset);
    EXPECT_EQ(result.body, c.expected);
  }
}

// gbk is declared and is not utf-8, so the body goes through the ANSI code page, which this locale
// makes GBK. The utf-8 default is not used because a charset was declared.
TEST_F(HttpClientTest, GbkBodyIsReadThroughTheAnsiCodePage) {
  setenv("LC_ALL", "zh_CN.GBK", 1);
  routes_.AddBody("/doc", 200, ReadTestData("body_gbk.txt"), {"Content-Type: text/plain; charset=gbk"});
  EXPECT_EQ(HttpGet(Url("/doc"), L"utf-8").body, "\xe4\xb8\xad\xe6\x96\x87");
}

// HttpPost takes no charset. A JSON answer without one is read as ANSI, giving the same Latin-1
// rendering as asAnsi above.
TEST_F(HttpClientTest, PostWithoutDeclaredCharsetUsesTheAnsiCodePage) {
  setenv("LC_ALL", "en_US.ISO-8859-1", 1);
  routes_.AddBody("/report", 200, ReadTestData("body_utf8.txt"), {"Content-Type: application/json"});
  EXPECT_EQ(HttpPost(Url("/report"), "", "").body, "caf\xc3\x83\xc2\xa9");
}

// The server answers 200 each time, yet the GET reports status 0 and an empty body. The next test
// shows the rule by its cases: a page that opens <HTML><body> but is cut short is refused, and the
// whole page is accepted.
TEST_F(HttpClientTest, TruncatedPageIsTriedThreeTimesThenFails) {
  routes_.AddBody("/page", 200, ReadTestData("page_truncated.html"));
  HttpResult result = HttpGet(Url("/page"), L"utf-8");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.body, "");
  // CountRequests counts what the server saw for a method and path. Three means every attempt was
  // spent on the cut page.
  EXPECT_EQ(Server().CountRequests("GET", "/page"), 3u);

  // The rule is for GET only.
  HttpResult posted = HttpPost(Url("/page"), "x", "text/plain");
  // The same cut page is accepted by POST on its first and only attempt.
  EXPECT_TRUE(posted.ok);
  EXPECT_EQ(Server().CountRequests("POST", "/page"), 1u);
}

// served is captured by reference and counts attempts. The first two get the cut page and the
// third the whole one, so success with served == 3 shows that the third attempt's body is the one
// kept.
TEST_F(HttpClientTest, TruncatedPageThatCompletesOnARetryIsAccepted) {
  int served = 0;
  routes_.Add("/page", [&served](const SeenRequest&, Wire& wire) {
    ++served;
    return wire.Send(Response(200, served < 3 ? "<HTML><body>cut" : "<HTML><body>whole</body></HTML>"));
  });
  HttpResult result = HttpGet(Url("/page"), L"utf-8");
  EXPECT_TRUE(IsHttpSuccess(result));
  EXPECT_EQ(result.body, "<HTML><body>whole</body></HTML>");
  EXPECT_EQ(served, 3);
}

TEST_F(HttpClientTest, BodiesOfEverySizeAndFramingArriveWhole) {
  // exact is 10240 bytes. several is 10240 * 7 + 13 = 71693 bytes, which is not a multiple of any
  // read size used here.
  const std::string exact = PatternBytes(10240);
  const std::string several = PatternBytes(10240 * 7 + 13);
  routes_.AddBody("/exact", 200, exact);
  routes_.AddBody("/several", 200, several);
  // The handler returns false, so the connection closes after the send. For this route, that close
  // is where the body ends.
  routes_.Add("/close-delimited", [&several](const SeenRequest&, Wire& wire) {
    wire.Send(Response(200, several, {}, false));
    return false;
  });
  routes_.Add("/chunked", [&several](const SeenRequest&, Wire& wire) {
    // 71693 bytes in 9000-byte pieces make seven full chunks and a last one of 8693. Each size is
    // written in hex by %zx (9000 becomes 2328), and the 0-size chunk ends the body.
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < several.size(); at += 9000) {
      std::string piece = several.substr(at, 9000);
      char size[16];
      snprintf(size, sizeof size, "%zx\r\n", piece.size());
      out += size + piece + "\r\n";
    }
    return wire.Send(out + "0\r\n\r\n");
  });
  // The head with Content-Length goes first. Then 10240 bytes go out as five 2048-byte pieces,
  // each after a 60 ms pause, about 300 ms in all. The handler stops if a Pause or Send fails.
  routes_.Add("/slow", [&exact](const SeenRequest&, Wire& wire) {
    wire.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(exact.size()) + "\r\n\r\n");
    for (std::size_t at = 0; at < exact.size(); at += 2048) {
      if (!wire.Pause(std::chrono::milliseconds(60)) || !wire.Send(exact.substr(at, 2048))) return false;
    }
    return true;
  });
  // body is a reference; the strings it names outlive the loop below.
  struct Case {
    const char* path;
    const std::string& body;
  };
  for (const Case& c : {Case{"/exact", exact}, Case{"/several", several}, Case{"/close-delimited", several},
                        Case{"/chunked", several}, Case{"/slow", exact}}) {
    SCOPED_TRACE(c.path);
    HttpResult result = HttpGet(Url(c.path), L"utf-8");
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.body.size(), c.body.size());
    // Using EXPECT_TRUE on == instead of EXPECT_EQ keeps a mismatch from printing both 70 KB
    // bodies. The size check above already shows how far they differ.
    EXPECT_TRUE(result.body == c.body);
  }
}

// What is kept of an answer has a cap: past it the attempt fails like a broken connection,
// and a deadline ends every attempt of a request however the server dribbles.
TEST_F(HttpClientTest, BodiesPastTheirCapAndRequestsPastTheirDeadlineFail) {
  // A body of exactly kMaxBodyBytes is kept and one byte more fails, so the cap is inclusive.
  const std::string justUnder(net::kMaxBodyBytes, 'x');
  const std::string over(net::kMaxBodyBytes + 1, 'x');
  routes_.AddBody("/under", 200, justUnder);
  routes_.AddBody("/over", 200, over);
  // The handler declares 1000 bytes but sends one byte every 500 ms, 120 times. That is 60 s an
  // attempt, never reaching the declared length, so without a deadline three attempts would take
  // about three minutes.
  routes_.Add("/drip", [](const SeenRequest&, Wire& wire) {
    if (!wire.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n")) return false;
    for (int i = 0; i < 120; ++i) {
      if (!wire.Send("x") || !wire.Pause(std::chrono::milliseconds(500))) return false;
    }
    return false;
  });
  EXPECT_EQ(HttpGet(Url("/under"), L"utf-8").body.size(), net::kMaxBodyBytes);
  const HttpResult past = HttpGet(Url("/over"), L"utf-8");
  EXPECT_FALSE(past.ok);
  // The code the manifest's failure line gives, not 0.
  EXPECT_EQ(past.error, platform::winhttp::kErrorConnectionError);
  // maxBody in RequestLimits overrides the cap for one request. /under's body is far over 4 bytes,
  // so even a POST fails.
  net::RequestLimits small;
  small.maxBody = 4;
  EXPECT_FALSE(HttpPost(Url("/under"), "", "", small).ok);

  net::RequestLimits soon;
  // The deadline is an absolute steady_clock time 2 s ahead. One value bounds all the attempts
  // together.
  soon.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  const HttpResult dripped = HttpGet(Url("/drip"), L"utf-8", soon);
  EXPECT_FALSE(dripped.ok);
  // Ended by the deadline, not after 120 bytes at two a second, three times over.
  EXPECT_LT(std::chrono::steady_clock::now(), *soon.deadline + std::chrono::seconds(10));
}

TEST_F(HttpClientTest, BodyWithAZeroByteIsCutThere) {
  routes_.AddBody("/zero", 200, ReadTestData("body_with_zero.bin"));
  HttpRequest request(platform::Utf8ToWide(Url("/zero")));
  // A lowercase method name is accepted.
  ASSERT_TRUE(request.Send(L"get"));
  // All seven bytes are kept raw, but the text stops at the first zero byte, which is the fourth.
  EXPECT_EQ(request.responseBytes().size(), 7u);
  EXPECT_EQ(request.responseText(), L"abc");
  EXPECT_EQ(HttpGet(Url("/zero"), L"utf-8").body, "abc");
}

// A response without a readable numeric status, or one that breaks off, is no response:
// every attempt is used and the result is ok = false, never an exception.
TEST_F(HttpClientTest, BrokenResponsesFailAfterThreeAttempts) {
  // There are four ways to fail: a status line that isn't HTTP, a non-numeric status, a close with
  // nothing sent, and a close after 300 of 1000 declared body bytes.
  routes_.Add("/garbage", [](const SeenRequest&, Wire& wire) {
    wire.Send("SPDY/9 banana\r\nContent-Length: 2\r\n\r\nhi");
    return false;
  });
  routes_.Add("/letters", [](const SeenRequest&, Wire& wire) {
    wire.Send("HTTP/1.1 abc OK\r\nContent-Length: 2\r\n\r\nhi");
    return false;
  });
  routes_.Add("/silent", [](const SeenRequest&, Wire&) { return false; });
  routes_.Add("/cut", [](const SeenRequest&, Wire& wire) {
    wire.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + PatternBytes(300));
    return false;  // the connection closes in the middle of the body
  });
  for (const char* path : {"/garbage", "/letters", "/silent", "/cut"}) {
    SCOPED_TRACE(path);
    HttpResult get;
    // The assignment sits inside EXPECT_NO_THROW so that an exception is caught and reported, not
    // fatal to the test.
    EXPECT_NO_THROW(get = HttpGet(Url(path), L"utf-8"));
    EXPECT_FALSE(get.ok);
    EXPECT_EQ(get.body, "");
    HttpResult post;
    EXPECT_NO_THROW(post = HttpPost(Url(path), "{}", "application/json"));
    EXPECT_FALSE(post.ok);
    // Each path is used only in its own iteration, so the counts are per case.
    EXPECT_EQ(Server().CountRequests("GET", path), 3u);
    // A POST whose answer's head arrived is not sent again (see below).
    const bool answered = std::string(path) == "/cut";
    EXPECT_EQ(Server().CountRequests("POST", path), answered ? 1u : 3u);
    // headStatus keeps the status of a head that did arrive, even though the result failed. It
    // stays nullopt when no head was readable.
    EXPECT_EQ(post.headStatus, answered ? std::optional<std::int32_t>(200) : std::nullopt);
  }
}

// The server has a POST it answered, whatever became of the answer's body: sending it again
// would repeat what the server did with it (a report counted three times).
TEST_F(HttpClientTest, AnsweredPostIsNotSentAgain) {
  // 5000 bytes is over the 4096 cap set below. That POST fails because of the cap after its head
  // arrived.
  routes_.AddBody("/long", 200, std::string(5000, 'x'));
  routes_.Add("/cut", [](const SeenRequest&, Wire& wire) {
    wire.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + PatternBytes(10));
    return false;
  });
  // A 500 head that promises a body and then closes; the status is still reported.
  routes_.Add("/cut500", [](const SeenRequest&, Wire& wire) {
    wire.Send("HTTP/1.1 500 Oops\r\nContent-Length: 1000\r\n\r\n");
    return false;
  });
  routes_.Add("/headonly", [](const SeenRequest&, Wire& wire) {
    wire.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
    return false;
  });
  struct Case {
    const char* path;
    std::int32_t status;
  };
  const Case cases[] = {{"/long", 200}, {"/cut", 200}, {"/cut500", 500}, {"/headonly", 200}};
  net::RequestLimits small;
  // One limits object serves every POST. Only /long's complete body reaches its cap.
  small.maxBody = 4096;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const HttpResult post = HttpPost(Url(c.path), "", "", small);
    EXPECT_FALSE(post.ok);
    EXPECT_EQ(post.headStatus, std::optional<std::int32_t>(c.status));
    // One request per path: none of these answered POSTs were retried, whether they failed by the
    // cap, a cut body or a missing body.
    EXPECT_EQ(Server().CountRequests("POST", c.path), 1u);
  }
  // A GET is still tried again when its body broke off.
  EXPECT_FALSE(HttpGet(Url("/cut"), L"utf-8").ok);
  // The same cut answer makes a GET use all three attempts.
  EXPECT_EQ(Server().CountRequests("GET", "/cut"), 3u);
}

TEST_F(HttpClientTest, PostSendsRawBodyWithItsLengthAndType) {
  routes_.AddBody("/in", 200, "{\"ret\":0}");
  // The explicit length keeps the embedded zero. "a=1&b=" is 6 bytes, plus the zero and "two",
  // making 10.
  const std::string body("a=1&b=\0two", 10);
  HttpResult result = HttpPost(Url("/in?retflag=json"), body, "application/x-www-form-urlencoded");
  EXPECT_TRUE(IsHttpSuccess(result));
  EXPECT_EQ(result.body, "{\"ret\":0}");
  // An empty body with an empty content type is still sent and answered.
  HttpResult empty = HttpPost(Url("/in"), "", "");
  EXPECT_TRUE(empty.ok);

  // Exactly two requests means neither POST was retried.
  auto seen = Server().Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/in?retflag=json");
  EXPECT_EQ(seen[0].body, body);
  // The length counts the zero byte, so the body is not treated as a C string.
  EXPECT_EQ(seen[0].Header("content-length"), "10");
  EXPECT_EQ(seen[0].Header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[0].Header("user-agent"), "OrvoDownloader");
  // The expect header must come back empty.
  EXPECT_EQ(seen[0].Header("expect"), "");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_EQ(seen[1].Header("content-length"), "0");
}

// Empty, ftp and scheme-less URLs fail, and so does a 260-character host. A path of 1299
// characters passes and 1300 fails. An uppercase scheme is accepted.
TEST_F(HttpClientTest, RequestsThatCannotBeFormedFailAtOnce) {
  routes_.AddBody("/ok", 200, "fine");
  // Origin has no trailing slash; each case appends its own path.
  const std::string origin = Server().Origin();
  struct Case {
    std::string url;
    bool ok;
  };
  const Case cases[] = {
      {"", false},
      {"ftp://127.0.0.1/ok", false},
      {"127.0.0.1/ok", false},
      {"http://" + std::string(260, 'h') + "/ok", false},
      {origin + "/" + std::string(1298, 'p'), true},  // path of 1299 characters fits
      {origin + "/" + std::string(1299, 'p'), false},
      {origin + "/ok", true},
      {"HTTP://127.0.0.1:" + std::to_string(Server().port()) + "/ok", true},
  };
  for (const auto& c : cases) {
    // The trace shows only the first 60 characters so the long cases don't flood the output.
    SCOPED_TRACE(c.url.substr(0, 60));
    EXPECT_EQ(HttpGet(c.url, L"utf-8").ok, c.ok);
  }
  HttpRequest put(platform::Utf8ToWide(origin + "/ok"));
  // PUT is refused before anything is sent: the server sees no PUT at all.
  EXPECT_FALSE(put.Send(L"PUT"));
  EXPECT_EQ(Server().CountRequests("PUT", "/ok"), 0u);
}

// A 302 with a relative Location is followed. The result carries the final status and body, not
// the 302's.
TEST_F(HttpClientTest, RedirectsAreFollowed) {
  routes_.Add("/old", [](const SeenRequest&, Wire& wire) {
    return wire.Send(Response(302, "moved", {"Location: /new"}));
  });
  routes_.AddBody("/new", 200, "here");
  HttpResult result = HttpGet(Url("/old"), L"utf-8");
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, "here");
}

// ---- TLS ----

class HttpsTest : public NetTest {
 protected:
  // A TLS server for identity, reached as https://api.orvo.test:<port>.
  std::string Start(const TlsIdentity& identity) {
    // This replaces any server an earlier Start made, so a loop can start one per case.
    server_ = std::make_unique<LoopbackServer>(routes_.handler(), &identity);
    WriteConnectTo({"api.orvo.test:" + std::to_string(server_->port()) + ":127.0.0.1:" +
                    std::to_string(server_->port())});
    return "https://api.orvo.test:" + std::to_string(server_->port());
  }
  // pki_ is the source of the CA, the leaves it signs, and the self-signed identity.
  TestPki pki_;
};

TEST_F(HttpsTest, CertificateOfTheTestCaForTheNameIsTrusted) {
  // ca.pem in the prefix is what makes the test CA trusted; the test after the next one shows that
  // without it the same leaf fails.
  WritePrefixFile("ca.pem", pki_.caPem());
  routes_.AddBody("/compoment.xml", 200, "<Items/>");
  // Start returns the https origin for this leaf.
  const std::string origin = Start(pki_.Leaf({"api.orvo.test"}));
  HttpResult result = HttpGet(origin + "/compoment.xml", L"utf-8");
  EXPECT_TRUE(IsHttpSuccess(result));
  EXPECT_EQ(result.body, "<Items/>");
  EXPECT_TRUE(HttpPost(origin + "/compoment.xml", "", "").ok);
}

// A forged certificate must never be accepted: the manifest decides what runs as
// administrator.
TEST_F(HttpsTest, UntrustedCertificatesAreRefused) {
  WritePrefixFile("ca.pem", pki_.caPem());
  routes_.AddBody("/compoment.xml", 200, "<Items/>");
  struct Case {
    const char* name;
    TlsIdentity identity;
  };
  const Case cases[] = {
      {"expired", pki_.Leaf({"api.orvo.test"}, -30, -1)},
      {"wrong name", pki_.Leaf({"cdn.other.test"})},
      {"self-signed", TestPki::SelfSigned("api.orvo.test")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string origin = Start(c.identity);
    EXPECT_FALSE(HttpGet(origin + "/compoment.xml", L"utf-8").ok);
    EXPECT_FALSE(HttpPost(origin + "/compoment.xml", "x", "text/plain").ok);
    // No request reached the routes: the handshake fails before any HTTP is sent, for GET and POST
    // alike.
    EXPECT_EQ(server_->Requests().size(), 0u);
  }
}

TEST_F(HttpsTest, TestCaIsNotTrustedWithoutThePrefixFile) {
  routes_.AddBody("/compoment.xml", 200, "<Items/>");
  // The same valid leaf as in the trusted test, but with no ca.pem written.
  const std::string origin = Start(pki_.Leaf({"api.orvo.test"}));
  EXPECT_FALSE(HttpGet(origin + "/compoment.xml", L"utf-8").ok);
}

// What the caller logs after a failed request: the code of the step that failed, also after
// the browser proxy fallback has looked for settings and found none it could use.
TEST_F(HttpsTest, FailedRequestLeavesTheCodeOfItsFailingStep) {
  routes_.AddBody("/compoment.xml", 200, "<Items/>");
  routes_.Add("/letters", [](const SeenRequest&, Wire& wire) {
    return wire.Send("HTTP/1.1 abc OK\r\nContent-Length: 2\r\n\r\nhi");
  });
  routes_.AddBody("/cut.html", 200, "<html><body>cut");
  const std::string untrusted = Start(pki_.Leaf({"api.orvo.test"}));  // no ca.pem: the test CA is unknown
  // A plain server on the same routes carries the two cases that need a real HTTP answer.
  LoopbackServer plain(routes_.handler());
  RefusedPort refused;
  Router scripts;  // every script is missing
  LoopbackServer scriptServer(scripts.handler());
  struct Case {
    const char* name;
    std::string url;
    platform::DWORD code;
    bool postFails;
  };
  // code must appear both in GetLastError and in result.error. Only the cut page lets its POST
  // succeed, because the truncated-page rule is for GET only.
  const Case cases[] = {
      {"refused", "http://127.0.0.1:" + std::to_string(refused.port()) + "/x", platform::winhttp::kErrorCannotConnect,
       true},
      // A label longer than DNS can carry: the resolver fails it without sending a query.
      {"unresolvable", "http://" + std::string(64, 'a') + ".orvo.test/x", platform::winhttp::kErrorNameNotResolved,
       true},
      {"untrusted", untrusted + "/compoment.xml", platform::winhttp::kErrorSecureFailure, true},
      {"status not a number", plain.Origin() + "/letters", platform::winhttp::kErrorInvalidServerResponse, true},
      {"page cut short", plain.Origin() + "/cut.html", platform::winhttp::kErrorConnectionError, false},
  };
  // There are three settings: no proxy.json, an empty object, and a script URL that every fetch
  // finds missing.
  const std::string browserSettings[] = {
      "", "{}", R"({"autoConfigUrl": ")" + scriptServer.Origin() + R"(/proxy.pac"})"};
  for (const auto& settings : browserSettings) {
    // The file is removed first, so the empty setting really means no file.
    std::filesystem::remove(prefix_.root() / "proxy.json");
    if (!settings.empty()) WritePrefixFile("proxy.json", settings);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " with proxy.json " + settings);
      HttpResult get = HttpGet(c.url, L"utf-8");
      // GetLastError is read right after the call, before any other call can change it.
      const platform::DWORD afterGet = platform::GetLastError();
      EXPECT_FALSE(get.ok);
      EXPECT_EQ(afterGet, c.code);
      EXPECT_EQ(get.error, c.code);
      HttpResult post = HttpPost(c.url, "e=1", "text/plain");
      const platform::DWORD afterPost = platform::GetLastError();
      EXPECT_EQ(post.ok, !c.postFails);
      // A successful POST must leave the code at 0.
      EXPECT_EQ(afterPost, c.postFails ? c.code : 0u);
      EXPECT_EQ(post.error, afterPost);
    }
  }
  // Fetched once for the process, however many attempts could not send.
  EXPECT_EQ(scriptServer.CountRequests("GET", "/proxy.pac"), 1u);
}

// ---- proxies ----

// The origin listens on 127.0.0.2; the connect-to table sends direct connections to a
// refused port, so only a path through the proxy (which connects by itself) reaches it.
class HttpProxyTest : public NetTest {
 protected:
  HttpProxyTest() : proxy_(prefix_.root() / "tinyproxy") {
    // A nullptr identity means plain HTTP. The third argument is the address to listen on.
    origin_ = std::make_unique<LoopbackServer>(routes_.handler(), nullptr, "127.0.0.2");
    routes_.AddBody("/in", 200, "{\"ret\":0}");
  }
  std::string OriginUrl(const std::string& path) const { return origin_->Origin() + path; }
  void RefuseDirect() {
    WriteConnectTo({"127.0.0.2:" + std::to_string(origin_->port()) + ":127.0.0.1:" + std::to_string(refused_.port())});
  }
  // Only requests that came through the proxy carry tinyproxy in via. Each comparison adds 0 or 1.
  std::size_t ProxiedRequests() const {
    std::size_t count = 0;
    for (const auto& r : origin_->Requests()) count += r.Header("via").find("tinyproxy") != std::string::npos;
    return count;
  }

  TinyProxy proxy_;
  RefusedPort refused_;
  std::unique_ptr<LoopbackServer> origin_;
};

TEST_F(HttpProxyTest, SystemProxyComesFromTheEnvironment) {
  // RefuseDirect is not called in this test, so a direct path would also work. The proxied count
  // is what shows http_proxy was used.
  setenv("http_proxy", ("http://" + proxy_.Address()).c_str(), 1);
  EXPECT_TRUE(IsHttpSuccess(HttpPost(OriginUrl("/in"), "e=1", "text/plain")));
  EXPECT_EQ(ProxiedRequests(), 1u);

  // With no_proxy naming the host, the second POST goes direct: two requests at the origin, still
  // one proxied.
  setenv("no_proxy", "127.0.0.2", 1);
  EXPECT_TRUE(IsHttpSuccess(HttpPost(OriginUrl("/in"), "e=2", "text/plain")));
  EXPECT_EQ(origin_->Requests().size(), 2u);
  EXPECT_EQ(ProxiedRequests(), 1u);
}

TEST_F(HttpProxyTest, FixedBrowserProxyCarriesTheNextAttempt) {
  RefuseDirect();
  // Without proxy.json the direct connection hits the refused port.
  EXPECT_FALSE(HttpGet(OriginUrl("/in"), L"utf-8").ok);  // no browser proxy yet

  WritePrefixFile("proxy.json", R"({"proxy": ")" + proxy_.Address() + R"(", "bypass": "<local>;*.intranet"})");
  HttpResult result = HttpPost(OriginUrl("/in"), "e=1", "text/plain");
  EXPECT_TRUE(IsHttpSuccess(result));
  EXPECT_EQ(result.body, "{\"ret\":0}");
  EXPECT_EQ(ProxiedRequests(), 1u);
  // The single request that reached the origin is the proxied one.
  EXPECT_EQ(origin_->Requests().size(), 1u);
}

TEST_F(HttpProxyTest, BypassedHostIsNotSentThroughTheBrowserProxy) {
  RefuseDirect();
  // 127.0.0.* covers the origin, so it is tried direct, refused, and never reached.
  WritePrefixFile("proxy.json", R"({"proxy": ")" + proxy_.Address() + R"(", "bypass": "127.0.0.*"})");
  EXPECT_FALSE(HttpPost(OriginUrl("/in"), "e=1", "text/plain").ok);
  EXPECT_EQ(origin_->Requests().size(), 0u);
}

TEST_F(HttpProxyTest, ProxyScriptAnswerIsUsedWithinTheAttempt) {
  RefuseDirect();
  std::string script = ReadTestData("proxy_script.pac");
  // The 7 characters of the @PROXY@ placeholder in the test script are replaced with the proxy's
  // address.
  script.replace(script.find("@PROXY@"), 7, proxy_.Address());
  Router scripts;
  scripts.AddBody("/proxy.pac", 200, script, {"Content-Type: application/x-ns-proxy-autoconfig"});
  LoopbackServer scriptServer(scripts.handler());
  WritePrefixFile("proxy.json", R"({"autoConfigUrl": ")" + scriptServer.Origin() + R"(/proxy.pac"})");

  HttpResult result = HttpPost(OriginUrl("/in"), "e=1", "text/plain");
  EXPECT_TRUE(IsHttpSuccess(result));
  EXPECT_EQ(ProxiedRequests(), 1u);
  // The script is fetched once for this request.
  EXPECT_EQ(scriptServer.CountRequests("GET", "/proxy.pac"), 1u);
}

TEST_F(HttpProxyTest, UnusableBrowserProxySettingsFailCleanly) {
  RefuseDirect();
  Router scripts;
  scripts.AddBody("/direct.pac", 200, "function FindProxyForURL(u, h) { return \"DIRECT\"; }");
  scripts.AddBody("/nonsense.pac", 200, "var x = 1;");
  LoopbackServer scriptServer(scripts.handler());
  // The first setting has a proxy list with a 300-character second entry; the next has a
  // 300-character bypass. Then come a script answering DIRECT (refused here), one with no
  // FindProxyForURL, a missing script, a proxy of the wrong type, and text that is not JSON.
  const std::string tooLong = proxy_.Address() + ";" + std::string(300, 'p') + ":8080";
  const std::string settings[] = {
      R"({"proxy": ")" + tooLong + R"("})",
      R"({"proxy": ")" + proxy_.Address() + R"(", "bypass": ")" + std::string(300, 'b') + R"("})",
      R"({"autoConfigUrl": ")" + scriptServer.Origin() + R"(/direct.pac"})",
      R"({"autoConfigUrl": ")" + scriptServer.Origin() + R"(/nonsense.pac"})",
      R"({"autoConfigUrl": ")" + scriptServer.Origin() + R"(/missing.pac"})",
      R"({"proxy": 42})",
      "not json",
  };
  for (const auto& json : settings) {
    SCOPED_TRACE(json.substr(0, 80));
    WritePrefixFile("proxy.json", json);
    HttpResult result;
    EXPECT_NO_THROW(result = HttpPost(OriginUrl("/in"), "e=1", "text/plain"));
    EXPECT_FALSE(result.ok);
  }
  // No setting led any request to the origin.
  EXPECT_EQ(origin_->Requests().size(), 0u);
}

// A proxy script is fetched under the bounds of the request that needs it (its deadline, its
// abandon flag), and once per process: a script server that trickles, says nothing or takes
// no connection costs one request its own time, and later requests nothing.
TEST_F(HttpProxyTest, ProxyScriptFetchKeepsTheRequestsBounds) {
  RefuseDirect();
  Router scripts;
  scripts.Add("/drip.pac", [](const SeenRequest&, Wire& wire) {
    if (!wire.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return false;
    for (int i = 0; i < 600; ++i) {  // two bytes a second for at most five minutes
      if (!wire.Send("re") || !wire.Pause(std::chrono::seconds(1))) return false;
    }
    return false;
  });
  scripts.Add("/silent.pac", [](const SeenRequest&, Wire& wire) {
    wire.Pause(std::chrono::seconds(300));
    return false;
  });
  LoopbackServer scriptServer(scripts.handler());
  struct Case {
    const char* script;  // the query only names the case: each is a script of its own
    bool byDeadline;     // else by the abandon flag
  };
  const Case cases[] = {
      {"/drip.pac?deadline", true},
      {"/drip.pac?abandoned", false},
      {"/silent.pac?deadline", true},
      {"/silent.pac?abandoned", false},
  };
  // The second pass shows that a failed fetch is not repeated by later requests for the same
  // script.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.script) + " pass " + std::to_string(pass));
      WritePrefixFile("proxy.json", R"({"autoConfigUrl": ")" + scriptServer.Origin() + c.script + R"("})");
      // limits and abandon are per case and captured by reference below.
      std::atomic<bool> abandon{false};
      net::RequestLimits limits;
      if (c.byDeadline) {
        limits.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      } else {
        limits.abandon = &abandon;
      }
      // The future from std::async blocks in its destructor, so the references captured here stay
      // valid even if the ASSERT below returns early.
      auto request = std::async(std::launch::async, [&] { return HttpPost(OriginUrl("/in"), "", "", limits); });
      if (!c.byDeadline) {
        // The one-second wait lets the script fetch start before the flag is raised.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        abandon = true;
      }
      // Unbounded before: the trickle never ended, the silence lasted 30 s an attempt.
      ASSERT_EQ(request.wait_for(std::chrono::seconds(20)), std::future_status::ready);
      EXPECT_FALSE(request.get().ok);
      // The query is part of the counted target, so each case counts its own fetches.
      EXPECT_EQ(scriptServer.CountRequests("GET", c.script), 1u);
    }
  }
  // Direct connections are refused and no proxy was ever found, so the origin saw nothing.
  EXPECT_EQ(origin_->Requests().size(), 0u);
}

}  // namespace
}  // namespace orvo::test
