// The file downloader against real servers on loopback.
#include "net/file_downloader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cwchar>
#include <memory>
#include <optional>
#include <vector>

#include "platform/file.h"
#include "platform/win_error.h"
#include "tests/net/net_fixture.h"
#include "tests/net/test_pki.h"

namespace orvo::test {
namespace {

using net::DownloadFile;
using net::DownloadResult;
namespace error = net::download_error;

// The values these tests expect in `errorCode` for the failures the names describe.
constexpr platform::DWORD kCannotConnect = 12029;
constexpr platform::DWORD kNameNotResolved = 12007;
constexpr platform::DWORD kConnectionError = 12030;
constexpr platform::DWORD kSecureFailure = 12175;
constexpr platform::DWORD kInvalidServerResponse = 12152;

// `Target` is the download path in the Windows form the downloader receives, inside the prefix's
// `dl` folder. `prefix_.Host` maps it to the same file on the machine running the test, so the
// tests create, read and check it directly.
class FileDownloaderTest : public NetTest {
 protected:
  std::wstring Target(const std::wstring& name = L"pkg.bin") { return prefix_.C(L"dl\\" + name); }
  std::string TargetBytes(const std::wstring& name = L"pkg.bin") { return ReadHostFile(prefix_.Host(Target(name))); }
  bool TargetExists(const std::wstring& name = L"pkg.bin") { return std::filesystem::exists(prefix_.Host(Target(name))); }
  void MakeTargetFolder() { std::filesystem::create_directories(prefix_.Host(prefix_.C(L"dl"))); }
  // Widens each byte to one `wchar_t`. This keeps the text intact only for ASCII, which every URL
  // built here is.
  static std::wstring W(const std::string& text) { return std::wstring(text.begin(), text.end()); }
};

// The body goes out as four 2500-byte pieces 40 ms apart, so the callback runs more than once
// before the end. The HEAD request is answered with the head alone.
TEST_F(FileDownloaderTest, ProgressRisesToHundredAndTheFileHoldsTheBytes) {
  const std::string bytes = PatternBytes(10000);
  routes_.Add("/pkg.bin", [&bytes](const SeenRequest& request, Wire& wire) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n";
    if (request.method == "HEAD") return wire.Send(head);
    wire.Send(head);
    for (std::size_t at = 0; at < bytes.size(); at += 2500) {
      // If the pause is cut short or a send fails, the answer ends early.
      if (!wire.Pause(std::chrono::milliseconds(40)) || !wire.Send(bytes.substr(at, 2500))) return false;
    }
    return true;
  });
  MakeTargetFolder();
  std::vector<std::uint32_t> percents;
  std::vector<std::uint32_t> seconds;
  DownloadResult result = DownloadFile(W(Url("/pkg.bin")), Target(), [&](std::uint32_t percent, std::uint32_t second) {
    percents.push_back(percent);
    seconds.push_back(second);
  }, L"");
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.errorType, 0);
  EXPECT_EQ(result.errorCode, 0u);
  ASSERT_GE(percents.size(), 2u);
  // Percentages never fall, start below 100 and end at exactly 100.
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_LT(percents.front(), 100u);
  EXPECT_EQ(percents.back(), 100u);
  // The second argument stayed 0 on every call of this transfer.
  EXPECT_EQ(seconds, std::vector<std::uint32_t>(seconds.size(), 0u));
  EXPECT_TRUE(TargetBytes() == bytes);

  // Exactly one HEAD and then one GET, each carrying the same three headers.
  auto seen = Server().Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "HEAD");
  EXPECT_EQ(seen[1].method, "GET");
  for (const auto& request : seen) {
    EXPECT_EQ(request.Header("user-agent"), "OrvoDownloader/1.0");
    EXPECT_EQ(request.Header("pragma"), "no-cache");
    EXPECT_EQ(request.Header("cache-control"), "no-cache");
  }
}

// A missing path, capital letters in the scheme, file URLs, a missing scheme or host, and the
// empty string are each refused with `kBadUrl`.
TEST_F(FileDownloaderTest, UrlsNotOfTheFormSchemeHostPathFailWithType4) {
  const std::wstring urls[] = {
      L"http://cdn.orvo.test",         // no path
      L"HTTP://cdn.orvo.test/pkg.bin",  // scheme in capitals
      L"Https://cdn.orvo.test/pkg.bin",
      L"file:///C:/pkg.bin",
      L"file://cdn.orvo.test/pkg.bin",
      L"cdn.orvo.test/pkg.bin",
      L"http:///pkg.bin",
      L"",
  };
  for (const auto& url : urls) {
    SCOPED_TRACE(std::string(url.begin(), url.end()));
    platform::SetLastError(1234);  // the code is whatever the thread held at that moment
    DownloadResult result = DownloadFile(url, Target(), nullptr, L"");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.errorType, error::kBadUrl);
    EXPECT_EQ(result.errorCode, 1234u);
  }
}

// Three ways the target cannot be created. The last case has an empty body and still fails, so the
// file is created even when no bytes arrive.
TEST_F(FileDownloaderTest, TargetThatCannotBeCreatedFailsWithType18) {
  routes_.AddBody("/pkg.bin", 200, "payload");
  DownloadResult missing = DownloadFile(W(Url("/pkg.bin")), prefix_.C(L"no\\such\\folder\\pkg.bin"), nullptr, L"");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.errorType, error::kFile);
  EXPECT_EQ(missing.errorCode, platform::win::kErrorPathNotFound);

  // A folder stands where the file should go, so creating it fails with access denied rather than
  // path not found.
  std::filesystem::create_directories(prefix_.Host(prefix_.C(L"dl\\folder.bin")));
  DownloadResult folder = DownloadFile(W(Url("/pkg.bin")), Target(L"folder.bin"), nullptr, L"");
  EXPECT_EQ(folder.errorType, error::kFile);
  EXPECT_EQ(folder.errorCode, platform::win::kErrorAccessDenied);

  routes_.AddBody("/empty.bin", 200, "");
  DownloadResult empty = DownloadFile(W(Url("/empty.bin")), prefix_.C(L"no\\folder\\empty.bin"), nullptr, L"");
  EXPECT_EQ(empty.errorType, error::kFile);
  EXPECT_EQ(empty.errorCode, platform::win::kErrorPathNotFound);
}

// A 50000-byte file answered by 11 bytes ends as exactly those 11, so the file is replaced, not
// overwritten from its start with the old tail left behind.
TEST_F(FileDownloaderTest, ExistingFileIsReplacedAndErrorPagesAreWritten) {
  MakeTargetFolder();
  WriteHostFile(prefix_.Host(Target()), std::string(50000, 'x'));
  routes_.AddBody("/pkg.bin", 200, "new content");
  EXPECT_TRUE(DownloadFile(W(Url("/pkg.bin")), Target(), nullptr, L"").ok);
  EXPECT_EQ(TargetBytes(), "new content");

  // The status is not examined: the page is the file, and the digest check rejects it.
  routes_.AddBody("/gone.bin", 404, "<html>not found</html>");
  DownloadResult gone = DownloadFile(W(Url("/gone.bin")), Target(), nullptr, L"");
  EXPECT_TRUE(gone.ok);
  EXPECT_EQ(TargetBytes(), "<html>not found</html>");
}

TEST_F(FileDownloaderTest, UnknownSizeIsReadToTheEndWithoutPercentages) {
  MakeTargetFolder();
  const std::string bytes = PatternBytes(70000);
  routes_.Add("/stream.bin", [&bytes](const SeenRequest& request, Wire& wire) {
    // `&& false` makes the handler return false after the head is sent, as the GET branch does
    // after its body. With `Connection: close` and no length, the end of the connection is the
    // only end of the body.
    if (request.method == "HEAD") return wire.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n") && false;
    wire.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    for (std::size_t at = 0; at < bytes.size(); at += 10000) {
      if (!wire.Pause(std::chrono::milliseconds(10)) || !wire.Send(bytes.substr(at, 10000))) return false;
    }
    return false;
  });
  routes_.Add("/chunked.bin", [&bytes](const SeenRequest& request, Wire& wire) {
    std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    if (request.method == "HEAD") return wire.Send(head);
    char size[16];
    // The chunk size is written in hex: 70000 becomes "11170". One chunk is followed by the
    // zero-length last chunk.
    snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return wire.Send(head + size + bytes + "\r\n0\r\n\r\n");
  });
  for (const char* path : {"/stream.bin", "/chunked.bin"}) {
    SCOPED_TRACE(path);
    int calls = 0;
    // Neither answer gives a size and there is no cap, so the callback is never called, yet the
    // whole body is saved.
    DownloadResult result = DownloadFile(W(Url(path)), Target(), [&calls](std::uint32_t, std::uint32_t) { ++calls; }, L"");
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(TargetBytes() == bytes);
  }
}

// Both downloaders report progress by one rule: the share of the whole file on disk, of the
// size the answer gives, else of the cap (the manifest's size), never above 100; nothing
// while neither is known.
TEST_F(FileDownloaderTest, ProgressIsTheShareOfTheWholeFileInBothDownloaders) {
  MakeTargetFolder();
  const std::string bytes = PatternBytes(10000);
  const std::string announced = "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n";
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // 2710 is 10000 in hex, so the whole body is one chunk.
  const std::string chunkedBody = "2710\r\n" + bytes + "\r\n0\r\n\r\n";
  // A `maxBytes` of 0 means no cap. In CutAtTheCap, 10000 bytes are announced with a cap of 4000,
  // so 4000 bytes are kept and the last share is 4000 / 10000 = 40.
  const struct {
    const char* name;
    std::string head, body;
    std::uint64_t maxBytes;
    std::optional<std::uint32_t> last;  // the last percentage, nullopt: none at all
  } cases[] = {
      {"SizeAnnounced", announced, bytes, 0, 100u},
      {"SizeAnnouncedAndCapped", announced, bytes, 10000, 100u},
      {"OnlyTheCapKnown", chunked, chunkedBody, 10000, 100u},
      {"NeitherKnown", chunked, chunkedBody, 0, std::nullopt},
      {"CutAtTheCap", announced, bytes, 4000, 40u},
  };
  for (const auto& c : cases) {
    // Each case runs through `DownloadResumable` and `DownloadToFile` alike.
    for (const bool resumable : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (resumable ? " resumable" : " single"));
      // Registered again on each run so the handler captures this case's head and body.
      routes_.Add("/pkg.bin", [&c](const SeenRequest& request, Wire& wire) {
        if (request.method == "HEAD") return wire.Send(c.head);
        return wire.Send(c.head + c.body);
      });
      std::vector<std::uint32_t> percents;
      auto onProgress = [&](std::uint32_t p, std::uint32_t) { percents.push_back(p); };
      DownloadResult result;
      if (resumable) {
        std::optional<platform::File> file;
        net::ResumableTarget target;
        // Each open creates or truncates the target. The `File` is held in the optional, which
        // outlives the download, so the pointer returned stays valid while the downloader writes.
        // nullptr reports a failed open.
        target.open = [&](bool) -> platform::File* {
          file = platform::File::Open(Target(), platform::File::Access::ReadWrite,
                                      platform::File::Disposition::CreateAlways);
          return file ? &*file : nullptr;
        };
        result = net::DownloadResumable(W(Url("/pkg.bin")), target, c.maxBytes, onProgress, L"");
      } else {
        std::optional<platform::File> file;
        auto target = [&]() -> platform::File* {
          file = platform::File::Open(Target(), platform::File::Access::ReadWrite,
                                      platform::File::Disposition::CreateAlways);
          return file ? &*file : nullptr;
        };
        result = net::DownloadToFile(W(Url("/pkg.bin")), target, c.maxBytes, onProgress, L"");
      }
      EXPECT_TRUE(result.ok) << result.errorType << " " << result.errorCode;
      EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
      if (c.last) {
        ASSERT_FALSE(percents.empty());
        EXPECT_EQ(percents.back(), *c.last);
      } else {
        EXPECT_TRUE(percents.empty());
      }
      // With a cap, the file holds only the first cap bytes, and the result is still a success.
      EXPECT_TRUE(TargetBytes() == bytes.substr(0, c.maxBytes != 0 ? c.maxBytes : bytes.size()));
    }
  }
}

// /cut.bin announces 5000 bytes in the GET answer itself, while /short.bin announces 5000 only in
// its HEAD answer. Both stop after 2000 bytes, and both must fail, so the size from HEAD also
// binds the GET.
TEST_F(FileDownloaderTest, TransferEndingBeforeTheAnnouncedSizeFailsWithType12) {
  MakeTargetFolder();
  const std::string bytes = PatternBytes(5000);
  routes_.Add("/cut.bin", [&bytes](const SeenRequest& request, Wire& wire) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n";
    if (request.method == "HEAD") return wire.Send(head);
    wire.Send(head + bytes.substr(0, 2000));
    return false;
  });
  routes_.Add("/short.bin", [&bytes](const SeenRequest& request, Wire& wire) {
    if (request.method == "HEAD") return wire.Send("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n");
    wire.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + bytes.substr(0, 2000));
    return false;
  });
  for (const char* path : {"/cut.bin", "/short.bin"}) {
    SCOPED_TRACE(path);
    std::vector<std::uint32_t> percents;
    DownloadResult result =
        DownloadFile(W(Url(path)), Target(), [&](std::uint32_t p, std::uint32_t) { percents.push_back(p); }, L"");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.errorType, error::kRead);
    EXPECT_EQ(result.errorCode, kConnectionError);
    EXPECT_EQ(TargetBytes(), bytes.substr(0, 2000));  // the partial file is left for the caller
    ASSERT_FALSE(percents.empty());
    // 2000 of 5000 bytes is 40 percent.
    EXPECT_EQ(percents.back(), 40u);
  }
}

// A download abandoned by its caller ends within about a second even while the server
// sends nothing, and leaves what had arrived.
TEST_F(FileDownloaderTest, CancelEndsAStalledDownloadAndKeepsItsPartialFile) {
  MakeTargetFolder();
  const std::string bytes = PatternBytes(2000);
  std::atomic<bool> serverWentOn{false};
  routes_.Add("/stall.bin", [&](const SeenRequest& request, Wire& wire) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n";
    if (request.method == "HEAD") return wire.Send(head);
    wire.Send(head + bytes);
    // Silent for longer than any cancel may take, within the receive limit; cut short when
    // the test's server stops.
    if (wire.Pause(std::chrono::seconds(20))) serverWentOn = true;
    return false;
  });
  std::atomic<bool> cancel{false};
  // `cancel` is read by the downloader while it waits for more data. The nullptr before it is a
  // parameter this test leaves unset.
  DownloadResult result = DownloadFile(
      W(Url("/stall.bin")), Target(),
      [&](std::uint32_t percent, std::uint32_t) {
        if (percent == 40) cancel = true;  // every byte the server will send has arrived
      },
      L"", nullptr, &cancel);
  EXPECT_TRUE(result.cancelled);
  EXPECT_FALSE(result.ok);
  // `serverWentOn` becomes true only if the whole 20-second pause runs. A download that ends
  // within about a second reaches this check long before that.
  EXPECT_FALSE(serverWentOn) << "the download waited for the server instead of ending";
  EXPECT_EQ(TargetBytes(), bytes);
}

// Each URL fails at a different step. The target already holds "old", so each case also shows that
// nothing was written when no answer came.
TEST_F(FileDownloaderTest, FailuresAreTypedByTheStepThatFailed) {
  MakeTargetFolder();
  WriteHostFile(prefix_.Host(Target()), "old");
  RefusedPort refused;
  routes_.Add("/garbage.bin", [](const SeenRequest&, Wire& wire) {
    wire.Send("garbage\r\n\r\n");
    return false;
  });
  // Closes the connection without sending anything.
  routes_.Add("/silent.bin", [](const SeenRequest&, Wire&) { return false; });
  const std::string port = std::to_string(Server().port());
  struct Case {
    std::string url;
    std::int32_t type;
    platform::DWORD code;
  };
  // The user part before @ and port 99999, which lies beyond the 16-bit range, are both reported
  // as a name that cannot be resolved. A status line that is not HTTP is an invalid response, and
  // a connection closed before any answer is a connection error.
  const Case cases[] = {
      // Resolution and connection happen while the request is sent, as with WinHTTP.
      {"http://127.0.0.1:" + std::to_string(refused.port()) + "/pkg.bin", error::kSend, kCannotConnect},
      {"http://user@127.0.0.1:" + port + "/pkg.bin", error::kSend, kNameNotResolved},
      {"http://127.0.0.1:99999/pkg.bin", error::kSend, kNameNotResolved},
      {"http://127.0.0.1:" + port + "/garbage.bin", error::kReceive, kInvalidServerResponse},
      {"http://127.0.0.1:" + port + "/silent.bin", error::kReceive, kConnectionError},
      {"https://127.0.0.1:" + port + "/pkg.bin", error::kSend, kSecureFailure},  // TLS to a plain server
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    DownloadResult result = DownloadFile(W(c.url), Target(), nullptr, L"Custom/2.0");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.errorType, c.type);
    EXPECT_EQ(result.errorCode, c.code);
    EXPECT_EQ(TargetBytes(), "old");  // no answer, so the old file is untouched
  }
}

// The explicit port is connected to, the query string reaches the server inside the request
// target, and the non-empty agent string replaces the default one.
TEST_F(FileDownloaderTest, HostPortIsConnectedToThatPort) {
  MakeTargetFolder();
  routes_.AddBody("/pkg.bin", 200, "via port");
  const std::wstring url = L"http://localhost:" + std::to_wstring(Server().port()) + L"/pkg.bin?v=2";
  DownloadResult result = DownloadFile(url, Target(), nullptr, L"Custom/2.0");
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(TargetBytes(), "via port");
  ASSERT_FALSE(Server().Requests().empty());
  EXPECT_EQ(Server().Requests().back().target, "/pkg.bin?v=2");
  EXPECT_EQ(Server().Requests().back().Header("user-agent"), "Custom/2.0");
}

// Port 443 of the name is mapped to the TLS server and port 80 to the plain one, so each URL
// succeeds only if its scheme picks that default port. The test CA is written into the prefix so
// that the leaf issued for the name is accepted.
TEST_F(FileDownloaderTest, SchemesUseTheirDefaultPortsOnRealHostNames) {
  MakeTargetFolder();
  TestPki pki;
  WritePrefixFile("ca.pem", pki.caPem());
  const TlsIdentity identity = pki.Leaf({"cdn.orvo.test"});
  const std::string bytes = PatternBytes(300000);
  routes_.AddBody("/pkg.bin", 200, bytes);
  LoopbackServer tls(routes_.handler(), &identity);
  WriteConnectTo({"cdn.orvo.test:443:127.0.0.1:" + std::to_string(tls.port()),
                  "cdn.orvo.test:80:127.0.0.1:" + std::to_string(Server().port())});
  for (const wchar_t* url : {L"https://cdn.orvo.test/pkg.bin", L"http://cdn.orvo.test/pkg.bin",
                             L"ftp://cdn.orvo.test/pkg.bin"}) {
    SCOPED_TRACE(std::string(url, url + wcslen(url)));
    // Removed first so that a success cannot come from the previous iteration's file.
    std::filesystem::remove(prefix_.Host(Target()));
    DownloadResult result = DownloadFile(url, Target(), nullptr, L"");
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(TargetBytes() == bytes);
  }
  // The https URL made one GET on the TLS server, and the http and ftp URLs made the two GETs on
  // the plain server. So ftp goes over plain HTTP to port 80, and the host name is kept in the
  // Host header.
  EXPECT_EQ(tls.CountRequests("GET", "/pkg.bin"), 1u);
  ASSERT_EQ(Server().CountRequests("GET", "/pkg.bin"), 2u);
  EXPECT_EQ(Server().Requests().back().Header("host"), "cdn.orvo.test");
}

TEST_F(FileDownloaderTest, UntrustedCertificatesFailWithType8) {
  MakeTargetFolder();
  TestPki pki;
  WritePrefixFile("ca.pem", pki.caPem());
  routes_.AddBody("/pkg.bin", 200, "payload");
  // The first leaf names the right host but is built with other arguments, the second names
  // another host, and the third is self-signed. Each must be refused.
  const TlsIdentity identities[] = {pki.Leaf({"cdn.orvo.test"}, -30, -1), pki.Leaf({"evil.orvo.test"}),
                                    TestPki::SelfSigned("cdn.orvo.test")};
  for (const auto& identity : identities) {
    LoopbackServer tls(routes_.handler(), &identity);
    WriteConnectTo({"cdn.orvo.test:443:127.0.0.1:" + std::to_string(tls.port())});
    DownloadResult result = DownloadFile(L"https://cdn.orvo.test/pkg.bin", Target(), nullptr, L"");
    EXPECT_EQ(result.errorType, error::kSend);
    EXPECT_EQ(result.errorCode, kSecureFailure);
    // The failure comes before any request reaches the server and before the target is created.
    EXPECT_FALSE(TargetExists());
    EXPECT_EQ(tls.Requests().size(), 0u);
  }
}

// ---- resumable attempts (channels with resilient downloads) ----

TEST(ResumableHeaders, ContentRangeIsReadStrictly) {
  struct Case {
    const wchar_t* head;
    std::optional<net::ContentRange> range;
  };
  auto range = [](std::uint64_t first, std::uint64_t last, std::optional<std::uint64_t> size) {
    return std::optional<net::ContentRange>(net::ContentRange{first, last, size});
  };
  const Case cases[] = {
      {L"HTTP/1.1 206 Partial\r\nContent-Range: bytes 100-199/1000\r\n\r\n", range(100, 199, 1000)},
      {L"HTTP/1.1 206 Partial\r\ncontent-range:  Bytes 0-0/*\r\n\r\n", range(0, 0, std::nullopt)},
      {L"HTTP/1.1 206 Partial\r\nContent-Length: 5\r\n\r\n", std::nullopt},
      {L"HTTP/1.1 206 Partial\r\nContent-Range: bytes 100-199/1000\r\nContent-Range: bytes 0-9/1000\r\n\r\n",
       std::nullopt},
      {L"HTTP/1.1 206 Partial\r\nContent-Range: bytes 200-100/1000\r\n\r\n", std::nullopt},
      {L"HTTP/1.1 206 Partial\r\nContent-Range: bytes 100-1000/1000\r\n\r\n", std::nullopt},
      {L"HTTP/1.1 206 Partial\r\nContent-Range: bytes */1000\r\n\r\n", std::nullopt},
      {L"HTTP/1.1 206 Partial\r\nContent-Range: items 1-2/3\r\n\r\n", std::nullopt},
      {L"HTTP/1.1 206 Partial\r\nContent-Range: bytes -5-9/10\r\n\r\n", std::nullopt},
      {L"HTTP/1.1 206 Partial\r\nContent-Range: bytes 1-99999999999999999999/*\r\n\r\n", std::nullopt},
      {L"HTTP/1.1 206 Content-Range: bytes 1-2/3\r\n\r\n", std::nullopt},  // the status line is no header
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.head, c.head + wcslen(c.head)));
    const auto parsed = net::ParseContentRange(c.head);
    // Presence must match before the fields are compared; `continue` skips the comparisons for
    // refused heads.
    ASSERT_EQ(parsed.has_value(), c.range.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->first, c.range->first);
    EXPECT_EQ(parsed->last, c.range->last);
    EXPECT_EQ(parsed->size, c.range->size);
  }
}

TEST(ResumableHeaders, RetryAfterIsSecondsOrADate) {
  // Sun, 06 Nov 1994 08:49:37 GMT
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(784111777));
  struct Case {
    const wchar_t* value;
    std::optional<std::chrono::seconds> wait;
  };
  // 08:50:07 is 30 seconds after `now`. A past date gives 0 rather than a negative wait. 1994 was
  // no leap year, so 29 Feb is refused. A negative value, an exponent and the 11-digit value are
  // refused too.
  const Case cases[] = {
      {L"120", std::chrono::seconds(120)},
      {L"0", std::chrono::seconds(0)},
      {L"Sun, 06 Nov 1994 08:50:07 GMT", std::chrono::seconds(30)},
      {L"Sun, 06 Nov 1994 08:00:00 GMT", std::chrono::seconds(0)},  // already past
      {L"Mon, 29 Feb 1994 08:00:00 GMT", std::nullopt},             // no such day
      {L"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},            // obsolete forms are not read
      {L"-5", std::nullopt},
      {L"1e3", std::nullopt},
      {L"99999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value, c.value + wcslen(c.value)));
    const std::wstring head = std::wstring(L"HTTP/1.1 503 Busy\r\nRetry-After: ") + c.value + L"\r\n\r\n";
    EXPECT_EQ(net::ParseRetryAfter(head, now), c.wait);
  }
  // A head without Retry-After also gives nullopt.
  EXPECT_EQ(net::ParseRetryAfter(L"HTTP/1.1 503 Busy\r\n\r\n", now), std::nullopt);
}

// What a later range request may send as If-Range: only a strong ETag, else Last-Modified,
// and nothing that could not be sent back as a header line as it is.
TEST(ResumableHeaders, RangeValidatorIsAStrongETagElseLastModified) {
  struct Case {
    const wchar_t* headers;
    const wchar_t* validator;
  };
  // W/ marks a weak ETag, so Last-Modified is used instead, or nothing when it is absent. Two
  // ETags, a non-ASCII character, a tab inside the tag or no headers at all give an empty
  // validator.
  const Case cases[] = {
      {L"ETag: \"v1\"\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n", L"\"v1\""},
      {L"ETag: W/\"v1\"\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n", L"Sun, 06 Nov 1994 08:49:37 GMT"},
      {L"ETag: W/\"v1\"\r\n", L""},
      {L"Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n", L"Sun, 06 Nov 1994 08:49:37 GMT"},
      {L"ETag: \"a\"\r\nETag: \"b\"\r\n", L""},  // given twice: neither
      {L"ETag: \"caf\u00e9\"\r\n", L""},
      {L"ETag: \"tab\there\"\r\n", L""},
      {L"", L""},
  };
  for (const Case& c : cases) {
    // Wrapped as a full head, with a status line and a closing blank line.
    const std::wstring head = std::wstring(L"HTTP/1.1 200 OK\r\n") + c.headers + L"\r\n";
    EXPECT_EQ(net::RangeValidator(head), c.validator) << std::string(head.begin(), head.end());
  }
}

// What a resumable attempt does with each kind of answer, starting from a partial file of
// the first 4000 bytes (or none).
TEST_F(FileDownloaderTest, ResumableAttemptJudgesTheAnswerBeforeWriting) {
  const std::string bytes = PatternBytes(10000);
  const std::string whole = "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + bytes;
  auto partial = [&](std::size_t from, std::size_t to, const std::string& range) {
    return "HTTP/1.1 206 Partial Content\r\nContent-Range: " + range + "\r\nContent-Length: " +
           std::to_string(to - from) + "\r\n\r\n" + bytes.substr(from, to - from);
  };
  // `have` is how many leading bytes the partial file holds, and the downloader is told this
  // count. An empty `opens` means the file was never opened and keeps what it had.
  struct Case {
    const char* name;
    std::size_t have;
    std::vector<std::string> answers;  // one per GET, in order
    std::int32_t errorType;
    platform::DWORD errorCode;
    std::string file;                       // afterwards
    std::vector<std::string> ranges;        // the Range header of each GET
    std::vector<bool> opens;                // each open: append?
    std::optional<std::chrono::seconds> retryAfter;
  };
  // Continued asks for bytes=4000- and appends the 6000 bytes that arrive. RangeStartsElsewhere
  // gets a range starting at 3000, which is not appended: a second GET without Range brings the
  // whole file, and neither open appends. Busy never opens the file, so its 4000 bytes stay and
  // the Retry-After of 7 is passed on. CutAfterTheRange appends 2000 of the promised 6000 bytes,
  // leaving a 6000-byte file.
  const Case cases[] = {
      {"NoPartial", 0, {whole}, 0, 0, bytes, {""}, {false}},
      {"Continued", 4000, {partial(4000, 10000, "bytes 4000-9999/10000")}, 0, 0, bytes, {"bytes=4000-"}, {true}},
      {"WholeFileInstead", 4000, {whole}, 0, 0, bytes, {"bytes=4000-"}, {false}},
      {"RangeStartsElsewhere", 4000, {partial(3000, 10000, "bytes 3000-9999/10000"), whole}, 0, 0, bytes,
       {"bytes=4000-", ""}, {false, false}},
      {"RangeNotSatisfiable", 4000, {"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n", whole}, 0, 0,
       bytes, {"bytes=4000-", ""}, {false, false}},
      {"PartialWithoutContentRange", 4000,
       {"HTTP/1.1 206 Partial Content\r\nContent-Length: 6000\r\n\r\n" + bytes.substr(4000), whole}, 0, 0, bytes,
       {"bytes=4000-", ""}, {false, false}},
      {"Busy", 4000, {"HTTP/1.1 503 Busy\r\nRetry-After: 7\r\nContent-Length: 4\r\n\r\nbusy"},
       error::kHttpStatus, 503, bytes.substr(0, 4000), {"bytes=4000-"}, {}, std::chrono::seconds(7)},
      {"NotFound", 0, {Response(404, "<html>gone</html>")}, error::kHttpStatus, 404, "", {""}, {}},
      {"CutAfterTheRange", 4000,
       {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4000-9999/10000\r\nContent-Length: 6000\r\n\r\n" +
        bytes.substr(4000, 2000)},
       error::kRead, kConnectionError, bytes.substr(0, 6000), {"bytes=4000-"}, {true}},
      {"EndsEarlyWithoutALength", 0, {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + bytes.substr(0, 2500)},
       error::kRead, kConnectionError, bytes.substr(0, 2500), {""}, {false}},
  };
  MakeTargetFolder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Shared so that the handler held by the server removes each answer as it sends it. Every call
    // returns false, and once the answers run out, connections are closed with no answer.
    auto answers = std::make_shared<std::vector<std::string>>(c.answers);
    routes_.Add("/pkg.bin", [answers](const SeenRequest&, Wire& wire) {
      if (answers->empty()) return false;
      const std::string answer = answers->front();
      answers->erase(answers->begin());
      wire.Send(answer);
      return false;
    });
    // Reset before each case so that the requests examined below are this case's alone.
    server_.reset();
    // The partial file, which is empty when `have` is 0.
    WriteHostFile(prefix_.Host(Target()), bytes.substr(0, c.have));
    std::optional<platform::File> file;
    std::vector<bool> opens;
    std::string written;
    net::ResumableTarget target;
    target.have = c.have;
    // An append opens the existing file and seeks past the `have` bytes; otherwise the file is
    // created anew and empty.
    target.open = [&](bool append) -> platform::File* {
      opens.push_back(append);
      file = platform::File::Open(Target(), platform::File::Access::ReadWrite,
                                  append ? platform::File::Disposition::OpenExisting
                                         : platform::File::Disposition::CreateAlways);
      if (file && append) file->Seek(static_cast<std::int64_t>(c.have));
      return file ? &*file : nullptr;
    };
    std::vector<std::uint32_t> percents;
    const DownloadResult result = net::DownloadResumable(
        W(Url("/pkg.bin")), target, 10000, [&](std::uint32_t p, std::uint32_t) { percents.push_back(p); }, L"",
        [&](std::string_view chunk) { written += chunk; });
    // Closed before the file is read back.
    file.reset();
    EXPECT_EQ(result.ok, c.errorType == 0);
    EXPECT_EQ(result.errorType, c.errorType);
    EXPECT_EQ(result.errorCode, c.errorCode);
    EXPECT_EQ(result.retryAfter, c.retryAfter);
    EXPECT_TRUE(TargetBytes() == c.file);
    EXPECT_EQ(opens, c.opens);
    // What the caller is told was written is what this attempt put in the file.
    EXPECT_TRUE(written == (c.opens.empty() ? "" : c.file.substr(c.opens.back() ? c.have : 0)));
    std::vector<std::string> ranges;
    // Every request must be a GET, since a resumable attempt sends no HEAD.
    for (const auto& request : Server().Requests()) {
      EXPECT_EQ(request.method, "GET");
      ranges.push_back(request.Header("range"));
    }
    EXPECT_EQ(ranges, c.ranges);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    if (c.errorType == 0) {
      ASSERT_FALSE(percents.empty());
      EXPECT_EQ(percents.back(), 100u);
      // A continued file's progress starts where it left off.
      if (c.opens == std::vector<bool>{true}) {
        // 4000 of 10000 bytes already present is 40 percent.
        EXPECT_GE(percents.front(), 40u);
      }
    }
  }
}

}  // namespace
}  // namespace orvo::test
