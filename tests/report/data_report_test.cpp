// Event reports: the data text, the signature, and real HTTPS reporting servers on loopback
// reached under the built-in name through the prefix's connect-to table.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <regex>

#include <nlohmann/json.hpp>

#include "platform/hex.h"
#include "platform/os_version.h"
#include "platform/worker_pool.h"
#include "report/data_report.h"
#include "servers.h"
#include "tests/net/net_fixture.h"
#include "tests/net/test_pki.h"
#include "tests/support/log_reader.h"

namespace {

using namespace std::chrono_literals;
using orvo::test::SeenRequest;
using orvo::test::Wire;

// Thirty-two zero hex digits, used as the machine id in the context and as the signed id in the
// worked example.
constexpr char kZeros[] = "00000000000000000000000000000000";

// The first hook is a constant clock and the second a constant nonce, so the data text and the
// signature are reproducible. By default the hooks give no pool.
DataReport::Hooks FixedHooks(lumalib::WorkerPool* pool = nullptr) {
  return {[] { return std::int64_t{1765400000}; }, [] { return 10000; }, pool};
}

// strcommon0 carries non-ASCII UTF-8 and language is a wide string, so both conversions into the
// data text are exercised.
void FillContext(DataReport& reporter) {
  reporter.client_version = 1234567890123;
  reporter.supplyid = 30;
  reporter.guid = kZeros;
  reporter.strcommon0 = "源-渠道 7";
  reporter.language = L"zh_CN";
  reporter.sys_major = 10;
  reporter.sys_minor = 0;
  reporter.sys_build = 19045;
}

TEST(DataTextTest, ClickAndEventReportsKeyByKey) {
  DataReport reporter(FixedHooks());
  FillContext(reporter);
  // Keys come out sorted. icommon0 repeats client_version, type is 2, and time_t is the second
  // argument passed in, not the clock hook.
  EXPECT_EQ(
      "{\"client_version\":1234567890123,\"guid\":\"00000000000000000000000000000000\",\"icommon0\":1234567890123,"
      "\"ireserve0\":6,\"language\":\"zh_CN\",\"strcommon0\":\"源-渠道 7\",\"supplyid\":30,\"sys_build\":19045,"
      "\"sys_major\":10,\"sys_minor\":0,\"time_t\":1765400000,\"type\":2}",
      reporter.SerializeData({{"ireserve0", 6}}, 1765400000));

  // A cleared string and a zero version still appear in the text, as "" and 0, rather than being
  // left out.
  reporter.strcommon0.clear();
  reporter.client_version = 0;
  // Negative values such as ireserve6 -1 and time_t -5 pass through unchanged.
  EXPECT_EQ(
      "{\"client_version\":0,\"guid\":\"00000000000000000000000000000000\",\"icommon0\":0,\"ireserve1\":202,"
      "\"ireserve5\":12,\"ireserve6\":-1,\"ireserve7\":12029,\"language\":\"zh_CN\",\"strcommon0\":\"\","
      "\"supplyid\":30,\"sys_build\":19045,\"sys_major\":10,\"sys_minor\":0,\"time_t\":-5,\"type\":2}",
      reporter.SerializeData({{"ireserve1", 202}, {"ireserve5", 12}, {"ireserve6", -1}, {"ireserve7", 12029}}, -5));
}

TEST(DataTextTest, ContextFieldsOverwriteKeysOfTheDocument) {
  DataReport reporter(FixedHooks());
  FillContext(reporter);
  // The document tries to set type and guid. The context values written afterwards replace them,
  // while its other keys pass through.
  const std::string data = reporter.SerializeData({{"type", 9}, {"guid", "forged"}, {"ireserve0", 1}}, 7);
  EXPECT_NE(std::string::npos, data.find("\"type\":2"));
  EXPECT_NE(std::string::npos, data.find("\"guid\":\"00000000000000000000000000000000\""));
  EXPECT_EQ(std::string::npos, data.find("forged"));
}

TEST(DataTextTest, InvalidUtf8InTheContextIsReplacedNotThrown) {
  DataReport reporter(FixedHooks());
  FillContext(reporter);
  // Two bytes that are not valid UTF-8, placed inside strcommon0.
  reporter.strcommon0 = "a\xff\xfe" "b";
  const std::string data = reporter.SerializeData({{"ireserve0", 0}}, 1);
  // The invalid bytes become U+FFFD (EF BF BD in UTF-8), and the whole text still parses as JSON.
  EXPECT_NE(std::string::npos, data.find("\"strcommon0\":\"a\xEF\xBF\xBD")) << data;
  EXPECT_TRUE(nlohmann::json::accept(data));
}

TEST(SignatureTest, WorkedExampleAndAnotherAgainstPythonHashlib) {
  // hashlib.md5(b"kqz#serverAudits_482%!&|10000|" + b"0" * 32).hexdigest()
  EXPECT_EQ("15617c109f358a41c7aa9affcff2dbee", DataReport::Sign(10000, kZeros));
  // hashlib.md5(b"kqz#serverAudits_482%!&|99999|0123456789abcdef0123456789abcdef").hexdigest()
  EXPECT_EQ("a76a0a60695bdf7a9f1a016700b5754e", DataReport::Sign(99999, "0123456789abcdef0123456789abcdef"));
  // hashlib.md5(b"kqz#serverAudits_482%!&|54321|d41d8cd98f00b204e9800998ecf8427e").hexdigest()
  EXPECT_EQ("2623d2372024d4ca7feed941d7ae8269", DataReport::Sign(54321, "d41d8cd98f00b204e9800998ecf8427e"));
}

TEST(RequestUrlTest, ParametersInOrderWithEveryReservedByteEncoded) {
  // Parameters come in the order retflag, sign, nonce, data. Every byte outside letters, digits
  // and ~._- is percent-encoded, including each UTF-8 byte of a non-ASCII character.
  EXPECT_EQ(std::string(orvo::kReportServer) +
                "/bin/in/clientreport.php?retflag=json&sign=15617c109f358a41c7aa9affcff2dbee&nonce=10000"
                "&data=%7B%22a%22%3A%22%20%26%3D%2B%25%23%3F%2F%E6%BA%90~._-%22%7D",
            DataReport::BuildUrl("15617c109f358a41c7aa9affcff2dbee", 10000, "{\"a\":\" &=+%#?/源~._-\"}"));
}

TEST(OsVersionTest, KernelReleaseNumbers) {
  // A missing part is 0, anything after a dash or a fourth number is ignored, and text without a
  // leading number gives all zeros. The build keeps only its low 16 bits, and an oversized major
  // saturates at the largest 32-bit value.
  const std::pair<const char*, std::array<std::uint32_t, 3>> releases[] = {
      {"6.1.0-18-amd64", {6, 1, 0}},        {"5.15.153.1-microsoft-standard-WSL2", {5, 15, 153}},
      {"4.19", {4, 19, 0}},                 {"6.8.0-rc1", {6, 8, 0}},
      {"", {0, 0, 0}},                      {"linux", {0, 0, 0}},
      {"3.2.100000", {3, 2, 100000 & 0xFFFF}}, {"99999999999.1.2", {0xFFFFFFFFu, 1, 2}},
  };
  for (const auto& [release, expected] : releases) {
    // Names the release string in any failure message.
    SCOPED_TRACE(release);
    const platform::OsVersion version = platform::ParseKernelRelease(release);
    EXPECT_EQ(expected, (std::array<std::uint32_t, 3>{version.major, version.minor, version.build}));
  }
}

// The instance is made once per process: the case runs in a child of its own, so it holds
// however often the binary repeats it.
TEST(DataReportInstanceTest, MadeOnFirstUseWithVersionAndMachineId) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    orvo::test::TestPrefix prefix;
    bool ok = true;
    // check records each failed condition on stderr and carries on, so one run reports them all.
    auto check = [&ok](bool holds, const char* what) {
      if (!holds) std::fprintf(stderr, "does not hold: %s\n", what);
      ok = ok && holds;
    };
    // Existing is null until Instance is first called, which holds only because the child process
    // is fresh.
    check(DataReport::Existing() == nullptr, "no instance before the first use");
    DataReport& reporter = DataReport::Instance();
    check(&reporter == DataReport::Existing(), "the first use makes the instance");
    check(std::regex_match(reporter.guid, std::regex("[0-9a-f]{32}")), "the machine id is 32 hex digits");
    const platform::OsVersion version = platform::GetOsVersion();
    check(version.major == reporter.sys_major && version.minor == reporter.sys_minor &&
              version.build == reporter.sys_build,
          "the system's version");
    check(reporter.sys_major > 0u, "a major version");
    // Instance fills in the guid and the system version itself, but the channel fields stay empty
    // until they are set.
    check(reporter.client_version == 0u && reporter.strcommon0.empty(), "no channel context yet");
    std::_Exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// ---- The reporting server ----

std::string OpenSslMd5(const std::string& text) {
  // EVP_MAX_MD_SIZE fits any digest, and length receives MD5's 16 bytes.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  // Hex encoding gives the 32-digit form in which sign travels.
  return platform::HexEncode(digest, length);
}

// What one request to the report path carried, as taken apart by Parse.
struct Received {
  std::vector<std::string> names;  // query parameter names in order
  std::string sign, nonce, data;
  // True when sign equals an MD5 recomputed here from the nonce and the guid inside data.
  bool signatureValid = false;
  std::string contentLength, contentType;
  std::string body;
};

Received Parse(const SeenRequest& request) {
  Received received;
  const std::string& target = request.target;
  // Without a '?', find returns npos and npos + 1 wraps to 0, so the whole target is treated as
  // the query.
  const std::string query = target.substr(target.find('?') + 1);
  std::size_t at = 0;
  // Using <= visits an empty final piece. For example, "a=1&" records a trailing empty name, and
  // an empty query records one empty name.
  while (at <= query.size()) {
    std::size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(at, end - at);
    const std::size_t equals = pair.find('=');
    const std::string name = pair.substr(0, equals);
    // A piece without '=' keeps its name with an empty value. Only values are percent-decoded, and
    // names are compared as sent.
    const std::string value = equals == std::string::npos ? "" : platform::PercentDecode(pair.substr(equals + 1));
    received.names.push_back(name);
    if (name == "sign") received.sign = value;
    if (name == "nonce") received.nonce = value;
    if (name == "data") received.data = value;
    at = end + 1;
  }
  // Parsing without exceptions gives a discarded value on bad text, so malformed data ends as an
  // empty guid and an invalid signature instead of a throw.
  auto document = nlohmann::json::parse(received.data, nullptr, false);
  const std::string guid = document.is_object() && document["guid"].is_string() ? document["guid"].get<std::string>() : "";
  // The signature is recomputed independently with OpenSSL, joining the salt text, the nonce and
  // the guid with '|', so Sign is checked end to end.
  received.signatureValid = received.sign == OpenSslMd5("kqz#serverAudits_482%!&|" + received.nonce + "|" + guid);
  received.contentLength = request.Header("content-length");
  received.contentType = request.Header("content-type");
  received.body = request.body;
  return received;
}

class ReportServerTest : public orvo::test::NetTest {
 protected:
  ReportServerTest() {
    WritePrefixFile("ca.pem", pki_.caPem());
    // Every request is parsed and recorded under mutex_ before answer_ decides the reply, so
    // failed answers are still counted by Seen.
    routes_.Add("/bin/in/clientreport.php", [this](const SeenRequest& request, Wire& wire) {
      {
        std::lock_guard lock(mutex_);
        received_.push_back(Parse(request));
      }
      // answer_ is read as each request arrives, so a test may replace it before StartServer or
      // between reports.
      return answer_(request, wire);
    });
  }

  void StartServer() {
    // A leaf issued from the same PKI whose CA the constructor wrote into the prefix.
    identity_ = pki_.Leaf({"report.orvo.example"});
    server_ = std::make_unique<orvo::test::LoopbackServer>(routes_.handler(), &identity_);
    // kReportServer begins with the scheme, and skipping that many characters leaves the host.
    const std::string host(orvo::kReportServer + std::string("https://").size());
    // The connect-to entry sends host:443 to the server's loopback port, so the client keeps the
    // built-in name but reaches this server.
    WriteConnectTo({host + ":443:127.0.0.1:" + std::to_string(server_->port())});
  }

  // Waits until every report posted so far has been sent (one worker: in order).
  void Drain() {
    // The promise is held by shared_ptr so the task can capture it by value and it stays alive
    // even if the wait below gives up first.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // With the fixture's single worker, this marker runs only after every report posted earlier
    // has been handled.
    pool_.Post([done] { done->set_value(); });
    // The long bound leaves room for the slowest failure case, never_answers.
    ASSERT_EQ(std::future_status::ready, finished.wait_for(200s));
  }

  // Returns a copy taken under the mutex, since server threads may still append to it.
  std::vector<Received> Seen() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  // This stops the logger, so each test calls it last.
  static std::vector<orvo::test::LogRecord> ReportErrors() {
    std::vector<orvo::test::LogRecord> errors;
    for (auto& record : orvo::test::StopLoggerAndReadRecords()) {
      // Only records with exactly this message count, and every other log line is ignored.
      if (record.message == "report data error") errors.push_back(record);
    }
    return errors;
  }

  orvo::test::TestPki pki_;
  orvo::test::TlsIdentity identity_;
  // The default reply is status 200 with ret 0, and the tests that use it expect no error logged.
  std::function<bool(const SeenRequest&, Wire&)> answer_ = [](const SeenRequest&, Wire& wire) {
    return wire.Send(orvo::test::Response(200, "{\"ret\":0}"));
  };
  // One worker, so reports leave in posting order and Drain's marker runs after them.
  lumalib::WorkerPool pool_{1};
  std::mutex mutex_;
  std::vector<Received> received_;
};

TEST_F(ReportServerTest, ServerReceivesSignedReportsAndDecodesTheDataExactly) {
  StartServer();
  // With no nonce hook the reporter chooses its own nonce. The checks accept any five-digit nonce
  // not starting with 0 and verify the signature against it.
  DataReport reporter({[] { return std::int64_t{1765400000}; }, nullptr, &pool_});
  FillContext(reporter);
  reporter.guid = "0123456789abcdef0123456789abcdef";
  reporter.ReportClick(6);
  reporter.ReportEvent(205, 0, 0, 0);
  reporter.ReportEvent(205, 0, 0, 0);
  Drain();

  const auto seen = Seen();
  ASSERT_EQ(3u, seen.size());
  for (const auto& report : seen) {
    // Every request carries exactly these four parameters, in this order.
    EXPECT_EQ((std::vector<std::string>{"retflag", "sign", "nonce", "data"}), report.names);
    EXPECT_TRUE(report.signatureValid) << report.sign << " nonce " << report.nonce;
    EXPECT_TRUE(std::regex_match(report.nonce, std::regex("[1-9][0-9]{4}"))) << report.nonce;
    // Everything travels in the query: the body is empty and there is no content type.
    EXPECT_EQ("0", report.contentLength);
    EXPECT_EQ("", report.contentType);
    EXPECT_EQ("", report.body);
  }
  EXPECT_EQ(
      "{\"client_version\":1234567890123,\"guid\":\"0123456789abcdef0123456789abcdef\",\"icommon0\":1234567890123,"
      "\"ireserve0\":6,\"language\":\"zh_CN\",\"strcommon0\":\"源-渠道 7\",\"supplyid\":30,\"sys_build\":19045,"
      "\"sys_major\":10,\"sys_minor\":0,\"time_t\":1765400000,\"type\":2}",
      seen[0].data);
  EXPECT_EQ(
      "{\"client_version\":1234567890123,\"guid\":\"0123456789abcdef0123456789abcdef\",\"icommon0\":1234567890123,"
      "\"ireserve1\":205,\"ireserve5\":0,\"ireserve6\":0,\"ireserve7\":0,\"language\":\"zh_CN\",\"strcommon0\":"
      "\"源-渠道 7\",\"supplyid\":30,\"sys_build\":19045,\"sys_major\":10,\"sys_minor\":0,\"time_t\":1765400000,"
      "\"type\":2}",
      seen[1].data);
  // The same event within one second: only nonce and signature may differ.
  EXPECT_EQ(seen[1].data, seen[2].data);
  // Successful answers log no report data error.
  EXPECT_TRUE(ReportErrors().empty());
}

TEST_F(ReportServerTest, WorkedExampleNonceReachesTheServer) {
  StartServer();
  // The fixed nonce and the all-zero guid make this request carry the same nonce and signature as
  // the SignatureTest worked example.
  DataReport reporter(FixedHooks(&pool_));
  FillContext(reporter);
  reporter.ReportEvent(1, 0, 0, 0);
  Drain();
  const auto seen = Seen();
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("10000", seen[0].nonce);
  EXPECT_EQ("15617c109f358a41c7aa9affcff2dbee", seen[0].sign);
}

TEST_F(ReportServerTest, ReportEventReturnsBeforeTheServerAnswers) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> answered{false};
  // The answer holds the connection in 50 ms pauses, up to 600 of them (30 s), until release is
  // set. A failed Pause means the connection ended.
  answer_ = [released, &answered](const SeenRequest&, Wire& wire) {
    for (int i = 0; i < 600 && released.wait_for(0s) != std::future_status::ready; ++i) {
      if (!wire.Pause(50ms)) return false;
    }
    answered = true;
    return wire.Send(orvo::test::Response(200, "{\"ret\":0}"));
  };
  StartServer();
  DataReport reporter(FixedHooks(&pool_));
  FillContext(reporter);
  // Both calls must return while the server is still holding its answer, so the sending cannot
  // happen on the caller's thread.
  reporter.ReportEvent(100, 0, 0, 0);
  reporter.ReportClick(0);
  EXPECT_FALSE(answered.load()) << "the caller waited for the server";
  // Releasing the answer before Drain lets the held request finish, so both reports are sent.
  release.set_value();
  Drain();
  EXPECT_TRUE(answered.load());
  EXPECT_EQ(2u, Seen().size());
  EXPECT_TRUE(ReportErrors().empty());
}

// An answer whose status arrived is an answer: a report the server took is sent once, and
// judged by that status, also when the answer's body is longer than is kept or breaks off.
TEST_F(ReportServerTest, ReportWithAnAnswerThatDidNotComeWholeIsSentOnce) {
  StartServer();
  DataReport reporter(FixedHooks(&pool_));
  FillContext(reporter);
  // The first answer is a 200 with a 5000-byte body. The second is a 200 header whose body breaks
  // off before the connection closes.
  const std::function<bool(const SeenRequest&, Wire&)> answers[] = {
      [](const SeenRequest&, Wire& wire) { return wire.Send(orvo::test::Response(200, std::string(5000, 'x'))); },
      [](const SeenRequest&, Wire& wire) {
        wire.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"ret\":");
        return false;
      },
  };
  std::size_t sent = 0;
  for (const auto& answer : answers) {
    answer_ = answer;
    reporter.ReportEvent(100, 0, 0, 0);
    Drain();
    // Seen grows by exactly one per report, so neither answer led to a second attempt.
    EXPECT_EQ(++sent, Seen().size());
  }
  // Both answers are judged by their status of 200, so nothing is logged.
  EXPECT_TRUE(ReportErrors().empty());
}

struct FailureCase {
  const char* name;
  std::function<bool(const SeenRequest&, Wire&)> answer;
};

// gtest prints a case by its name in failure messages.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class ReportFailureTest : public ReportServerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ReportFailureTest, LogsExactlyOneReportDataErrorLine) {
  // answer_ is set before the server starts, and every request to this fixture reads it.
  answer_ = GetParam().answer;
  StartServer();
  DataReport reporter(FixedHooks(&pool_));
  FillContext(reporter);
  reporter.ReportEvent(1001, 7, 0, 0);
  Drain();
  // At least one request reached the server, and further attempts may add more.
  EXPECT_FALSE(Seen().empty());
  const auto errors = ReportErrors();
  // However many attempts are made, a failed report leaves exactly one error record.
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ("Error", errors[0].level);
  EXPECT_EQ("Report", errors[0].module);
  EXPECT_EQ("DataReport", errors[0].file);
  EXPECT_EQ("DataReport::ReportData", errors[0].function);
  EXPECT_EQ(117, errors[0].line);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ReportFailureTest,
    ::testing::Values(
        FailureCase{"status_500",
                    [](const SeenRequest&, Wire& wire) { return wire.Send(orvo::test::Response(500, "{\"ret\":1}")); }},
        FailureCase{"empty_200", [](const SeenRequest&, Wire& wire) { return wire.Send(orvo::test::Response(200, "")); }},
        FailureCase{"closed_connection", [](const SeenRequest&, Wire&) { return false; }},
        FailureCase{"status_500_cut_off",
                    [](const SeenRequest&, Wire& wire) {
                      // A 500 status line with a body cut short, then the connection closes.
                      wire.Send("HTTP/1.1 500 Oops\r\nContent-Length: 100\r\n\r\n{");
                      return false;
                    }},
        // Silent until the client gives up (three attempts of 30 s each); the server's
        // stop ends the wait.
        FailureCase{"never_answers", [](const SeenRequest&, Wire& wire) {
                      // The connection is held, then false is returned so the server drops it.
                      wire.Pause(200s);
                      return false;
                    }}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace

// At the end of the process, event 1001 and the last click leave within the bound even
// when every answer takes longer than a second and reports are queued before it. The report
// queue and its end are once per process: the case runs in a child of its own.
class SlowReportServerTest : public ReportServerTest {
 protected:
  // Matches a report whose data has ireserve1 equal to id. Data that does not parse, or that lacks
  // the key (default -1), never matches.
  bool SawEvent(std::int64_t id) {
    for (const auto& report : Seen()) {
      auto document = nlohmann::json::parse(report.data, nullptr, false);
      if (document.is_object() && document.value("ireserve1", std::int64_t{-1}) == id) return true;
    }
    return false;
  }
  // The same search, on ireserve0 for the clicked button.
  bool SawClick(std::int64_t button) {
    for (const auto& report : Seen()) {
      auto document = nlohmann::json::parse(report.data, nullptr, false);
      if (document.is_object() && document.value("ireserve0", std::int64_t{-1}) == button) return true;
    }
    return false;
  }
  void Run() {
    // Each answer waits 1.5 s. One after another, request four (1001) would reach the server at
    // about 4.5 s and request five at 6 s, both past the 3 s bound.
    answer_ = [](const SeenRequest&, Wire& wire) {
      if (!wire.Pause(1500ms)) return false;
      return wire.Send(orvo::test::Response(200, "{\"ret\":0}"));
    };
    StartServer();
    // The reports go through the process-wide reports pool, the queue that LetQueuedReportsLeave
    // ends.
    DataReport reporter(FixedHooks(&lumalib::WorkerPool::Reports()));
    FillContext(reporter);
    reporter.ReportEvent(1, 0, 0, 0);
    reporter.ReportEvent(100, 0, 0, 0);
    reporter.ReportEvent(101, 2, 0, 0);
    reporter.ReportEvent(1001, 2, 0, 0);
    reporter.ReportClick(6);
    // Within 3 s, event 1001 and click 6 must have reached the server, which by the timing above
    // cannot happen if they wait behind the earlier three.
    DataReport::LetQueuedReportsLeave(3s);
    // The result depends only on whether those two reports were recorded. _Exit skips destructors
    // so nothing else runs.
    std::_Exit(SawEvent(1001) && SawClick(6) ? 0 : 1);
  }
};

TEST_F(SlowReportServerTest, FailureEventLeavesBeforeTheExit) {
  // A fresh child process, because the reports pool and its end exist once per process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(Run(), ::testing::ExitedWithCode(0), "");
}

// A report server that never takes a connection (a dead host behind a firewall that keeps
// the port, a full backlog) holds the end no longer than a server that is slow to answer:
// the end does not wait out its bound for it. The bound here is long enough that waiting it
// out cannot pass for giving up.
TEST_F(SlowReportServerTest, SilentServerDoesNotHoldTheEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [this] {
    orvo::test::SilentPort silent;
    const std::string host(orvo::kReportServer + std::string("https://").size());
    // The report host now points at a port that never answers, and the fixture's server is not
    // started here.
    WriteConnectTo({host + ":443:127.0.0.1:" + std::to_string(silent.port())});
    DataReport reporter(FixedHooks(&lumalib::WorkerPool::Reports()));
    FillContext(reporter);
    reporter.ReportEvent(1, 0, 0, 0);
    reporter.ReportEvent(1001, 2, 0, 0);
    reporter.ReportClick(6);
    const auto start = std::chrono::steady_clock::now();
    // The bound is 60 s but the child must finish in under 20 s, so a pass shows the end gave up
    // on the silent server rather than waiting out its bound.
    DataReport::LetQueuedReportsLeave(60s);
    std::_Exit(std::chrono::steady_clock::now() - start < 20s ? 0 : 1);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}
