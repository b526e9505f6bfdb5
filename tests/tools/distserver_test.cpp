// orvo-distserver as the installer, the demo and the benchmark use it: a child process on
// loopback, reached through the project's own HTTPS client with the test CA and connect-to
// lines it writes into the prefix.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "component/utils.h"
#include "net/file_downloader.h"
#include "net/http_client.h"
#include "platform/md5.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_prefix.h"
#include "tests/tools/child.h"
#include "tests/tools/dist_server.h"

using namespace orvo::test;
namespace fs = std::filesystem;

namespace {

const std::string kPrimary = "https://manifest.orvo.example/downloads/xml/compoment.xml";
const std::string kFallback = "https://content.orvo.example/open/qelt/xml/compoment.xml";
const std::string kReport = "https://report.orvo.example/bin/in/clientreport.php?retflag=json";

// One running server in the case's prefix, in a folder of its own.
class Server : public DistServer {
 public:
  Server(const TestPrefix& prefix, std::vector<std::string> options, int timeLimit = 120)
      : DistServer(ORVO_DISTSERVER_EXE, prefix.root() / ("distserver-" + std::to_string(++count_)), prefix.root(),
                   std::move(options), timeLimit) {
    EXPECT_TRUE(ready()) << errors();
  }

 private:
  static inline int count_ = 0;
};

// The Item elements of a manifest as attribute maps.
std::vector<std::map<std::string, std::string>> Items(const std::string& xml) {
  std::vector<std::map<std::string, std::string>> items;
  const std::regex item(R"(<Item([^>]*)/>)");
  const std::regex attribute(R"re(([A-Za-z_0-9]+)="([^"]*)")re");
  for (std::sregex_iterator it(xml.begin(), xml.end(), item), end; it != end; ++it) {
    const std::string attributes = (*it)[1];
    std::map<std::string, std::string> map;
    for (std::sregex_iterator a(attributes.begin(), attributes.end(), attribute); a != end; ++a) {
      map[(*a)[1]] = (*a)[2];
    }
    items.push_back(map);
  }
  return items;
}

// A package is at least the stand-in program it is made of; sizes above that are exact.
std::uint64_t SizeAboveTheMinimum() { return fs::file_size(ORVO_STANDIN_EXE) + (1 << 20); }

// A raw TLS connection to the server on 127.0.0.1, for requests the project's client would
// never send: trickled byte by byte, or with a huge body. The certificate is not checked.
// Every socket operation gives up after 10 s, so no step waits longer than that.
class TlsConnection {
 public:
  explicit TlsConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    ctx_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    connected_ = SSL_connect(ssl_) == 1;
  }
  ~TlsConnection() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ::close(fd_);
  }
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  bool connected() const { return connected_; }
  bool Send(std::string_view bytes) {
    return connected_ && SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
  }
  // The server answered or closed the connection. TLS 1.3 session tickets, which arrive
  // unasked, do not count.
  bool HeardFromServer(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (SSL_pending(ssl_) == 0 && ::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    const int flags = ::fcntl(fd_, F_GETFL);
    ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    char byte = 0;
    const int peeked = SSL_peek(ssl_, &byte, 1);
    const bool heard = peeked > 0 || SSL_get_error(ssl_, peeked) != SSL_ERROR_WANT_READ;
    ::fcntl(fd_, F_SETFL, flags);
    return heard;
  }
  // What the server sends until it closes the connection, at most 64 KiB.
  std::string Receive() {
    std::string answer;
    char buffer[4096];
    for (int n; answer.size() < (64 << 10) && (n = SSL_read(ssl_, buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
    return answer;
  }

 private:
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool connected_ = false;
};

// The first line of the server's answer to a complete request.
std::string StatusLine(int port, const std::string& request) {
  TlsConnection connection(port);
  if (!connection.Send(request)) return "(not sent)";
  const std::string answer = connection.Receive();
  return answer.substr(0, answer.find("\r\n"));
}

const std::string kManifestRequest =
    "GET /downloads/xml/compoment.xml HTTP/1.1\r\nHost: manifest.orvo.example\r\nConnection: close\r\n\r\n";

// The largest resident size the process has had, in KiB.
long PeakMemoryKiB(const std::string& pid) {
  std::istringstream status(ReadHostFile("/proc/" + pid + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

using DistServerTest = PrefixTest;

// Both manifest addresses serve the same manifest; every package it lists downloads with the
// digest and size it names, sizes as asked on the command line.
TEST_F(DistServerTest, ManifestListsThePackagesWithTheirDigests) {
  const std::uint64_t size = SizeAboveTheMinimum();
  Server server(prefix_, {"--size", "64K", "--component", "7", "--component", "1:size=" + std::to_string(size),
                          "--component", "2"});
  ASSERT_TRUE(server.ready());
  const auto primary = net::HttpGet(kPrimary, L"utf-8");
  const auto fallback = net::HttpGet(kFallback, L"utf-8");
  ASSERT_TRUE(net::IsHttpSuccess(primary));
  ASSERT_TRUE(net::IsHttpSuccess(fallback));
  EXPECT_EQ(primary.body, fallback.body);
  const auto items = Items(primary.body);
  ASSERT_EQ(items.size(), 3u);
  const std::vector<std::string> ids = {"7", "1", "2"};
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto item = items[i];
    SCOPED_TRACE(item["id"]);
    EXPECT_EQ(item["id"], ids[i]);
    for (const char* name : {"name", "localaddpath", "writePathToRegKey", "DL_ID", "version"}) {
      EXPECT_FALSE(item[name].empty()) << name;
    }
    const std::wstring local = prefix_.C(L"dl\\" + std::wstring(item["name"].begin(), item["name"].end()));
    fs::create_directories(prefix_.Host(L"C:\\dl"));
    const auto result = net::DownloadFile(std::wstring(item["url"].begin(), item["url"].end()), local, {}, L"");
    ASSERT_TRUE(result.ok) << result.errorType << " " << result.errorCode;
    const std::wstring md5 = GetFileHexMd5(local);
    EXPECT_EQ(std::string(md5.begin(), md5.end()), item["hash"]);
    EXPECT_EQ(std::to_string(fs::file_size(prefix_.Host(local))), item["filesize"]);
  }
  // The package size asked for component 1; the others are as small as they can be.
  EXPECT_EQ(items[1].at("filesize"), std::to_string(size));
  EXPECT_LT(std::stoull(items[0].at("filesize")), size);
  EXPECT_EQ(items[0].at("writePathToRegKey"), "Software\\Vormak\\Plexmoor\\Marvetta");
  EXPECT_TRUE(server.child().Stop());
}

// Each way a manifest address can be told to fail, on the primary and the fallback alike.
TEST_F(DistServerTest, ManifestFaults) {
  struct Case {
    const char* fault;
    bool answered;  // a response arrived at all
    int status;
    bool wellFormed;
  };
  const Case cases[] = {
      {"refuse", false, 0, false}, {"404", true, 404, false},   {"500", true, 500, false},
      {"empty", true, 200, false}, {"bad-xml", true, 200, false}, {"stall", false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    for (const bool primary : {true, false}) {
      Server server(prefix_, {primary ? "--primary" : "--fallback", c.fault, "--stall-seconds", "1", "--component",
                              "10"});
      ASSERT_TRUE(server.ready());
      const auto broken = net::HttpGet(primary ? kPrimary : kFallback, L"utf-8");
      const auto other = net::HttpGet(primary ? kFallback : kPrimary, L"utf-8");
      EXPECT_EQ(broken.ok, c.answered);
      EXPECT_EQ(broken.status, c.status);
      EXPECT_FALSE(net::IsHttpSuccess(broken) && Items(broken.body).size() == 1 &&
                   broken.body.ends_with("</ComponentList>\n"));
      if (std::string(c.fault) == "bad-xml") {
        EXPECT_FALSE(broken.body.empty());
        EXPECT_EQ(broken.body.find("</ComponentList>"), std::string::npos);
      }
      // The other address is unaffected.
      EXPECT_TRUE(net::IsHttpSuccess(other));
      EXPECT_EQ(Items(other.body).size(), 1u);
      EXPECT_TRUE(server.child().Stop());
    }
  }
}

// Each way a package can be told to fail, as the downloader and its digest check see it.
TEST_F(DistServerTest, PackageFaults) {
  struct Case {
    int id;
    const char* fault;
    bool downloads;
    std::int32_t errorType;
    bool digestMatches;
    bool runnable;
  };
  const Case cases[] = {
      {7, "ok", true, 0, true, true},
      {1, "cut", false, net::download_error::kRead, false, false},
      {3, "corrupt", true, 0, false, false},
      {8, "missing", true, 0, false, false},  // a 404 page, which the digest check catches
      {10, "unrunnable", true, 0, true, false},
  };
  std::vector<std::string> options = {"--size", "256K"};
  for (const auto& c : cases) {
    options.push_back("--component");
    options.push_back(std::to_string(c.id) + ":download=" + c.fault);
  }
  Server server(prefix_, options);
  ASSERT_TRUE(server.ready());
  const auto manifest = net::HttpGet(kPrimary, L"utf-8");
  const auto items = Items(manifest.body);
  ASSERT_EQ(items.size(), std::size(cases));
  fs::create_directories(prefix_.Host(L"C:\\dl"));
  ASSERT_EQ(::chdir(prefix_.Host(L"C:\\dl").c_str()), 0);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& c = cases[i];
    auto item = items[i];
    SCOPED_TRACE(c.fault);
    ASSERT_EQ(item["id"], std::to_string(c.id));
    const std::wstring local = L"C:\\dl\\" + std::wstring(item["name"].begin(), item["name"].end());
    const auto result = net::DownloadFile(std::wstring(item["url"].begin(), item["url"].end()), local, {}, L"");
    EXPECT_EQ(result.ok, c.downloads);
    EXPECT_EQ(result.errorType, c.errorType);
    const std::wstring md5 = GetFileHexMd5(local);
    EXPECT_EQ(std::string(md5.begin(), md5.end()) == item["hash"], c.digestMatches);
    if (c.digestMatches) {
      std::uint32_t code = 99;
      EXPECT_EQ(RunProgram(local, L"", true, &code), c.runnable);
      if (c.runnable) {
        EXPECT_EQ(code, 0u);
      }
    }
  }
  const auto missing = net::HttpGet(items[3].at("url"), L"utf-8");
  EXPECT_EQ(missing.status, 404);
  ASSERT_EQ(::chdir(prefix_.root().c_str()), 0);
}

// A package's behaviour set on the command line is what it does once downloaded: its exit
// code, and the installer it leaves.
TEST_F(DistServerTest, PackageBehaviourComesFromTheCommandLine) {
  Server server(prefix_, {"--component", "7:packageExit=1000,installerExit=5,version=9.9"});
  ASSERT_TRUE(server.ready());
  const auto items = Items(net::HttpGet(kPrimary, L"utf-8").body);
  ASSERT_EQ(items.size(), 1u);
  auto item = items[0];
  const std::wstring folder = L"C:\\dl\\Marvetta\\";
  fs::create_directories(prefix_.Host(folder));
  const std::wstring local = folder + std::wstring(item["name"].begin(), item["name"].end());
  ASSERT_TRUE(net::DownloadFile(std::wstring(item["url"].begin(), item["url"].end()), local, {}, L"").ok);
  ASSERT_EQ(::chdir(prefix_.Host(folder).c_str()), 0);
  std::uint32_t code = 0;
  ASSERT_TRUE(RunProgram(local, L"", true, &code));
  EXPECT_EQ(code, 1000u);
  const auto block = RunChild({ORVO_STANDIN_EXE, "show", prefix_.Host(folder + L"Setup\\Pakrun.exe").string()},
                              prefix_.root() / "scratch");
  ASSERT_EQ(block.exitCode, 0) << block.err;
  const auto json = nlohmann::json::parse(block.out);
  EXPECT_EQ(json.at("role"), "installer");
  EXPECT_EQ(json.at("exitCode"), 5);
  EXPECT_EQ(json.at("version"), "9.9");
  EXPECT_EQ(json.at("key"), "Software\\Vormak\\Plexmoor\\Marvetta");
  ASSERT_EQ(::chdir(prefix_.root().c_str()), 0);
}

// A manifest attribute can be left out of one component's Item.
TEST_F(DistServerTest, ItemWithoutAnAttribute) {
  Server server(prefix_, {"--component", "7:omit=filesize+DL_ID", "--component", "1"});
  ASSERT_TRUE(server.ready());
  const auto items = Items(net::HttpGet(kPrimary, L"utf-8").body);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].count("filesize"), 0u);
  EXPECT_EQ(items[0].count("DL_ID"), 0u);
  EXPECT_EQ(items[0].count("hash"), 1u);
  EXPECT_EQ(items[1].count("filesize"), 1u);
}

// Reports: a valid signature is stored and answered 200, a bad one 403, undecodable data
// 400; `events` lists them all in order with the verdict and the values.
TEST_F(DistServerTest, ReportsAreVerifiedStoredAndListed) {
  Server server(prefix_, {"--component", "10"});
  ASSERT_TRUE(server.ready());
  const std::string guid(32, '0');
  struct Case {
    std::string nonce;
    std::string sign;
    std::string data;
    int status;
  };
  const std::string event = R"({"guid":")" + guid + R"(","ireserve1":201,"ireserve5":0,"ireserve6":7,"ireserve7":0,"language":"en US","type":2})";
  const std::string click = R"({"guid":")" + guid + R"(","ireserve0":3,"strcommon0":"a+b&c"})";
  const Case cases[] = {
      {"10000", ReportSign("10000", guid), event, 200},
      {"10001", ReportSign("10000", guid), event, 403},  // signed for another nonce
      {"54321", ReportSign("54321", guid), click, 200},
      {"10002", ReportSign("10002", guid), "{not json", 400},
  };
  for (const auto& c : cases) {
    const auto result = net::HttpPost(kReport + "&sign=" + c.sign + "&nonce=" + c.nonce +
                                          "&data=" + PercentEncode(c.data),
                                      "", "");
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.status, c.status) << c.data;
    EXPECT_FALSE(result.body.empty());
  }
  // As the installer sends it: the query assembled with no encoding of its own.
  EXPECT_TRUE(net::IsHttpSuccess(net::HttpPost(kReport + "&sign=" + ReportSign("1", guid) + "&nonce=1&data=" + event, "", "")));
  // Reports reach only the reporting host.
  EXPECT_EQ(net::HttpPost("https://content.orvo.example/bin/in/clientreport.php?retflag=json", "", "").status, 404);

  const auto all = RunChild({ORVO_DISTSERVER_EXE, "events", "--db", server.value("db")}, prefix_.root() / "scratch");
  EXPECT_EQ(all.exitCode, 0) << all.err;
  EXPECT_EQ(all.out,
            "1 sign=ok event=201 ireserve5=0 ireserve6=7 ireserve7=0\n"
            "2 sign=BAD event=201 ireserve5=0 ireserve6=7 ireserve7=0 (bad signature)\n"
            "3 sign=ok click=3\n"
            "4 sign=BAD undecodable data (data is not a JSON object)\n"
            "5 sign=ok event=201 ireserve5=0 ireserve6=7 ireserve7=0\n");
  const auto valid = RunChild({ORVO_DISTSERVER_EXE, "events", "--db", server.value("db"), "--valid-only"},
                              prefix_.root() / "scratch");
  EXPECT_EQ(valid.out,
            "1 sign=ok event=201 ireserve5=0 ireserve6=7 ireserve7=0\n"
            "3 sign=ok click=3\n"
            "5 sign=ok event=201 ireserve5=0 ireserve6=7 ireserve7=0\n");
  const auto none = RunChild({ORVO_DISTSERVER_EXE, "events", "--db", (prefix_.root() / "nothing.db").string()},
                             prefix_.root() / "scratch");
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.err.find("no event database"), std::string::npos);
}

// Clients that send their request a byte at a time are cut off once a request has taken its
// allowed time, and while they trickle, every other client is answered: twelve of them at
// once, more than a small pool of workers.
TEST_F(DistServerTest, SlowRequestsAreCutOffAndHoldUpNoOne) {
  ::signal(SIGPIPE, SIG_IGN);  // a byte written after the server closed must not end the case
  Server server(prefix_, {"--component", "10"});
  ASSERT_TRUE(server.ready());
  const int port = std::stoi(server.value("port"));
  constexpr int kSlowClients = 12;
  struct Slow {
    bool connected = false;
    bool cutOff = false;  // the server ended the connection
  };
  std::atomic<int> started = 0;
  std::vector<std::future<Slow>> slow;
  for (int i = 0; i < kSlowClients; ++i) {
    slow.push_back(std::async(std::launch::async, [&] {
      Slow result;
      TlsConnection connection(port);
      ++started;
      result.connected = connection.Send("GET /downloads/xml/compoment.xml HTTP/1.1\r\nHost: manifest.orvo.example\r\n");
      // Then a header line, a byte every half second, for at most 30 s.
      const std::string line = "X-Slow: " + std::string(50, 'a') + "\r\n";
      for (std::size_t at = 0; result.connected && !result.cutOff && at < line.size(); ++at) {
        result.cutOff = connection.HeardFromServer(std::chrono::milliseconds(500)) || !connection.Send(line.substr(at, 1));
      }
      return result;
    }));
  }
  for (int i = 0; i < 400 && started < kSlowClients; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(StatusLine(port, kManifestRequest), "HTTP/1.1 200 OK");
  for (auto& s : slow) {
    const Slow result = s.get();
    EXPECT_TRUE(result.connected);
    EXPECT_TRUE(result.cutOff);
  }
  EXPECT_EQ(StatusLine(port, kManifestRequest), "HTTP/1.1 200 OK");
  EXPECT_TRUE(server.child().Stop());
}

// A report body over 1 MiB is answered 413 without being taken into memory, whether its
// length is declared or it comes in chunks; the server goes on serving.
TEST_F(DistServerTest, OversizedRequestBodiesAreRefused) {
  ::signal(SIGPIPE, SIG_IGN);
  Server server(prefix_, {"--component", "10"});
  ASSERT_TRUE(server.ready());
  const int port = std::stoi(server.value("port"));
  const std::string pid = server.value("pid");
  const std::string head = "POST /bin/in/clientreport.php?retflag=json&sign=&nonce=1&data=%7B%7D HTTP/1.1\r\n"
                           "Host: report.orvo.example\r\n";
  const std::string piece(64 << 10, '0');
  struct Case {
    const char* name;
    std::string head;
    std::string piece;  // sent repeatedly, 1 GiB in all
  };
  const std::vector<Case> cases = {
      {"declared length", head + "Content-Length: 1073741824\r\n\r\n", piece},
      {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n", "10000\r\n" + piece + "\r\n"},
  };
  const long before = PeakMemoryKiB(pid);
  ASSERT_GT(before, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsConnection big(port);
    ASSERT_TRUE(big.Send(c.head));
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (int i = 0; i < (1 << 14) && std::chrono::steady_clock::now() < giveUp &&
                    !big.HeardFromServer(std::chrono::milliseconds(0)) && big.Send(c.piece);
         ++i) {
    }
    const std::string answer = big.Receive();
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 413 Payload Too Large");
  }
  EXPECT_LT(PeakMemoryKiB(pid) - before, 100 << 10);
  EXPECT_EQ(StatusLine(port, kManifestRequest), "HTTP/1.1 200 OK");
  EXPECT_TRUE(server.child().Stop());
}

// The server ends by itself once its time limit has passed, removing its packages.
TEST_F(DistServerTest, StopsByItselfAtTheTimeLimit) {
  Server server(prefix_, {"--component", "10"}, 1);
  ASSERT_TRUE(server.ready());
  EXPECT_EQ(server.child().WaitExit(std::chrono::seconds(60)), 0);
  EXPECT_NE(server.errors().find("time limit reached"), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::path(server.value("data")) / "packages"));
  EXPECT_TRUE(fs::exists(server.value("db")));
}

// Bad command lines end with a message and exit code 1, before anything is served.
TEST_F(DistServerTest, BadCommandLines) {
  const std::vector<std::vector<std::string>> cases = {
      {"--primary", "sometimes"},   {"--component", "4"},         {"--component", "7:download=late"},
      {"--component", "7:colour=red"}, {"--size", "12X"},         {"--size", "17G"},
      {"--time-limit", "0"},        {"--stall-seconds", "-1"},    {"--port", "70000"},
      {"--config", "/no/such/file"}, {"--bogus", "1"},           {"--prefix"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> argv = {ORVO_DISTSERVER_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto run = RunChild(argv, prefix_.root() / "scratch");
    EXPECT_EQ(run.exitCode, 1) << args[0];
    EXPECT_NE(run.err.find("orvo-distserver: "), std::string::npos) << args[0];
  }
  const auto help = RunChild({ORVO_DISTSERVER_EXE, "--help"}, prefix_.root() / "scratch");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--time-limit SECONDS"), std::string::npos);
}

// The configuration file gives the same settings; options on the command line win.
TEST_F(DistServerTest, ConfigurationFile) {
  const fs::path config = prefix_.root() / "server.json";
  const std::uint64_t size = SizeAboveTheMinimum();
  WriteHostFile(config, R"({"primary": "404", "fallback": "500", "size": )" + std::to_string(size) + R"(,
    "components": [{"id": 3, "download": "missing"}, {"id": 8, "packageExit": 5}]})");
  Server server(prefix_, {"--config", config.string(), "--fallback", "ok"});
  ASSERT_TRUE(server.ready());
  EXPECT_EQ(net::HttpGet(kPrimary, L"utf-8").status, 404);
  const auto fallback = net::HttpGet(kFallback, L"utf-8");
  ASSERT_EQ(fallback.status, 200);
  const auto items = Items(fallback.body);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].at("id"), "3");
  EXPECT_EQ(net::HttpGet(items[0].at("url"), L"utf-8").status, 404);
  EXPECT_EQ(items[1].at("filesize"), std::to_string(size));

  WriteHostFile(config, R"({"components": [{"id": 5}]})");
  const auto bad = RunChild({ORVO_DISTSERVER_EXE, "--config", config.string()}, prefix_.root() / "scratch");
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.err.find("\"id\""), std::string::npos);
}

}  // namespace
