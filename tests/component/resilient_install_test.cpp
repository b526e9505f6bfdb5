// Channels with resilient downloads: the whole installation job with its manifest and reports
// from orvo-distserver, and the package from a scriptable HTTPS server on loopback (the test
// CA, the real host name), so each answer, range and cut is exactly what a case needs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "component/resilient_download.h"
#include "platform/http_transport.h"
#include "tests/component/install_fixture.h"
#include "tests/net/loopback_server.h"
#include "tests/net/test_pki.h"

namespace orvo::test {
namespace {

using testing::Contains;
using testing::ElementsAreArray;
using testing::HasSubstr;

// One GET of the package as the server saw it.
struct PackageGet {
  std::string range;    // the Range header, "" without one
  std::string ifRange;  // the If-Range header, "" without one
  std::uint64_t sent;   // body bytes written
};

// Answers one GET of the package: the request's Range header, and the package's bytes.
// Returns the bytes written on the wire (head and body) and how many of them were body.
using Answer = std::function<std::string(const std::string& range, const std::string& package)>;

std::string Whole(const std::string& package) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(package.size()) + "\r\n\r\n" + package;
}
// The rest from `from` on, labelled as starting at `label`.
std::string Rest(const std::string& package, std::uint64_t from, std::uint64_t label) {
  return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(label) + "-" +
         std::to_string(label + package.size() - from - 1) + "/" + std::to_string(package.size()) +
         "\r\nContent-Length: " + std::to_string(package.size() - from) + "\r\n\r\n" + package.substr(from);
}
// The whole file announced, with its ETag, cut after `bytes` of it.
constexpr char kETag[] = "\"v1\"";
std::string Cut(const std::string& package, std::uint64_t bytes) {
  return "HTTP/1.1 200 OK\r\nETag: " + std::string(kETag) + "\r\nContent-Length: " + std::to_string(package.size()) +
         "\r\n\r\n" + package.substr(0, bytes);
}
// A 206 with a well-formed Content-Range "bytes <first>-<first + body - 1>/<total>" and `body`.
std::string Partial(std::uint64_t first, std::uint64_t total, const std::string& body) {
  return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
         std::to_string(first + body.size() - 1) + "/" + std::to_string(total) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
std::string Status(int status, const std::string& extraHeader = "") {
  return "HTTP/1.1 " + std::to_string(status) + " No\r\n" + extraHeader + "Content-Length: 3\r\n\r\nno\n";
}
std::uint64_t RangeStart(const std::string& range) { return std::stoull(range.substr(range.find('=') + 1)); }
// What a plain web server does: a range from its start, else the whole file.
std::string Honour(const std::string& range, const std::string& package) {
  return range.empty() ? Whole(package) : Rest(package, RangeStart(range), RangeStart(range));
}

const std::vector<std::string> kSevenInstalled = {"100", "102", "200", "201:0,7,0", "203:0,7,0",
                                                  "204", "300", "301:0,7,0", "303:0,7,0", "304"};

class ResilientInstallTest : public InstallTest {
 public:  // the resume cases prepare through these
  ResilientInstallTest() {
    config_.resilientDownloads = true;
    SwitchOnOnly({7});
  }

  // orvo-distserver for the manifest and the reports, and the package server in front of
  // content.orvo.example.
  void StartServers(std::vector<std::string> distserver) {
    server_.reset();
    StartServer(distserver);
    if (!packages_) {
      const TlsIdentity identity = pki_.Leaf({"content.orvo.example"});
      packages_ = std::make_unique<LoopbackServer>(
          [this](const SeenRequest& request, Wire& wire) { return Serve(request, wire); }, &identity);
    }
    // The test CA joins the server's; the package host goes to the package server.
    WriteHostFile(prefix_.root() / "ca.pem", ReadHostFile(prefix_.root() / "ca.pem") + "\n" + pki_.caPem());
    std::string routes;
    for (const char* host : {"manifest.orvo.example", "report.orvo.example"}) {
      routes += std::string(host) + ":443:127.0.0.1:" + server_->value("port") + "\n";
    }
    routes += "content.orvo.example:443:127.0.0.1:" + std::to_string(packages_->port()) + "\n";
    WriteHostFile(prefix_.root() / "connect-to.txt", routes);
  }
  // The package as orvo-distserver built it: what the manifest's hash is of.
  std::string ServerPackage() {
    return ReadHostFile(prefix_.root() / "distserver" / "data" / "packages" / "Marvetta_setup.exe");
  }
  fs::path Local() { return prefix_.Host(config_.tempPath + L"Marvetta\\Marvetta_setup.exe"); }
  fs::path Record() { return prefix_.Host(config_.tempPath + L"Marvetta\\Marvetta_setup.exe.resume"); }

  // The answers to the next GETs, in order; a GET past them is refused with 404.
  void Script(std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    answers_ = std::move(answers);
    gets_.clear();
  }
  std::vector<PackageGet> Gets() {
    std::lock_guard lock(mutex_);
    return gets_;
  }
  std::vector<std::string> Ranges() {
    std::vector<std::string> ranges;
    for (const auto& get : Gets()) ranges.push_back(get.range);
    return ranges;
  }
  std::uint64_t BodyBytesSent() {
    std::uint64_t sent = 0;
    for (const auto& get : Gets()) sent += get.sent;
    return sent;
  }
  static std::vector<std::string> Lines(const std::string& needle) {
    std::vector<std::string> found;
    for (const auto& line : Log()) {
      if (line.find(needle) != std::string::npos) found.push_back(line);
    }
    return found;
  }

  TestPki pki_;
  std::function<void()> afterAnswer_;  // called once an answer is on the wire
  // The answer to a HEAD of the package, given the package; empty: refused with 405.
  std::function<std::string(const std::string& package)> headAnswer_;
  std::atomic<int> heads_{0};

 private:
  bool Serve(const SeenRequest& request, Wire& wire) {
    if (request.method == "HEAD" && headAnswer_) {
      heads_++;
      wire.Send(headAnswer_(ServerPackage()));
      return false;
    }
    if (request.method != "GET") return wire.Send(Status(405));
    Answer answer;
    {
      std::lock_guard lock(mutex_);
      if (!answers_.empty()) {
        answer = std::move(answers_.front());
        answers_.erase(answers_.begin());
      }
    }
    const std::string range = request.Header("range");
    const std::string ifRange = request.Header("if-range");
    const std::string bytes = answer ? answer(range, ServerPackage()) : Status(404);
    const auto head = bytes.find("\r\n\r\n") + 4;
    {
      std::lock_guard lock(mutex_);
      gets_.push_back({range, ifRange, bytes.size() - head});
    }
    wire.Send(bytes);
    if (afterAnswer_) afterAnswer_();
    return false;  // one answer per connection; a cut one ends here
  }

  std::unique_ptr<LoopbackServer> packages_;
  std::mutex mutex_;
  std::vector<Answer> answers_;
  std::vector<PackageGet> gets_;
};

// A partial package left by an earlier run, and what the next run does with it. The first
// run is cut half-way and then refused (404: not worth another attempt), which leaves the
// first half and its record; `prepare` changes what the next run meets.
struct ResumeCase {
  const char* name;
  std::function<void(ResilientInstallTest&)> prepare;
  std::vector<Answer> answers;           // of the second run
  bool rangeAsked;                       // the second run asked for the rest
  std::vector<const char*> laterRanges;  // the Range headers after the first GET: "" or "rest"
  bool onlyTheRestSent;
  bool ifRangeSent = true;  // a range asked for carries the first answer's ETag
};
void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.name; }

class ResumeTest : public ResilientInstallTest, public testing::WithParamInterface<ResumeCase> {};

const ResumeCase kResumeCases[] = {
    {"Continued", nullptr, {Honour}, true, {}, true},
    {"WholeFileInsteadOfTheRest", nullptr, {[](const std::string&, const std::string& p) { return Whole(p); }},
     true, {}, false},
    {"RangeStartsElsewhere", nullptr,
     {[](const std::string& r, const std::string& p) { return Rest(p, RangeStart(r) - 1000, RangeStart(r) - 1000); },
      Honour},
     true, {""}, false},
    {"RangeMislabelled", nullptr,
     {[](const std::string& r, const std::string& p) { return Rest(p, RangeStart(r) - 1000, RangeStart(r)); },
      Honour},
     true, {""}, false},
    {"RangeNotSatisfiable", nullptr, {[](const std::string&, const std::string&) { return Status(416); }, Honour},
     true, {""}, false},
    {"ItemHashChangedSinceThePartial",
     [](ResilientInstallTest& t) { t.StartServers({"--component", "7:size=8M,version=2.0"}); }, {Honour}, false, {},
     false},
    {"PartialLongerThanFilesize",
     [](ResilientInstallTest& t) {
       const std::string package = t.ServerPackage();
       WriteHostFile(t.Local(), package + "tail");
     },
     {Honour}, false, {}, false},
    {"RecordMissing", [](ResilientInstallTest& t) { fs::remove(t.Record()); }, {Honour}, false, {}, false},
    {"RecordBroken", [](ResilientInstallTest& t) { WriteHostFile(t.Record(), "{\"url\":"); }, {Honour}, false, {},
     false},
    {"RecordOversized",
     [](ResilientInstallTest& t) {
       const std::string record = ReadHostFile(t.Record());
       WriteHostFile(t.Record(), record.substr(0, record.size() - 1) + ",\"pad\":\"" + std::string(9000, 'x') + "\"}");
     },
     {Honour}, false, {}, false},
    {"RecordIsALink",
     [](ResilientInstallTest& t) {
       const fs::path copy = t.Record().parent_path().parent_path() / "record-copy";
       fs::copy_file(t.Record(), copy);
       fs::remove(t.Record());
       fs::create_symlink(copy, t.Record());
     },
     {Honour}, false, {}, false},
    {"RecordOfAnotherUrl",
     [](ResilientInstallTest& t) {
       std::string record = ReadHostFile(t.Record());
       record.replace(record.find("/packages/"), 10, "/elsewhere/");
       WriteHostFile(t.Record(), record);
     },
     {Honour}, false, {}, false},
    // A record written before validators were kept is continued, without If-Range.
    {"RecordWithoutValidator",
     [](ResilientInstallTest& t) {
       std::string record = ReadHostFile(t.Record());
       const std::string etag = "\"etag\":\"\\\"v1\\\"\",";
       const auto at = record.find(etag);
       ASSERT_NE(at, std::string::npos) << record;
       WriteHostFile(t.Record(), record.erase(at, etag.size()));
     },
     {Honour}, true, {}, true, false},
    // The continued file fails its digest, and is downloaded once more from byte 0 (a server
    // that ignores If-Range answers each of these with the rest of a file that does not fit).
    {"PackageChangedBetweenAttempts",
     [](ResilientInstallTest& t) {
       std::string partial = ReadHostFile(t.Local());
       partial[partial.size() / 2] = static_cast<char>(~partial[partial.size() / 2]);
       WriteHostFile(t.Local(), partial);
     },
     {Honour, Honour}, true, {""}, false},
    {"PartialAnswerStartsAtByteZero", nullptr,
     {[](const std::string& r, const std::string& p) {
        return Partial(RangeStart(r), p.size(), p.substr(0, p.size() - RangeStart(r)));
      },
      Honour},
     true, {""}, false},
    {"ContentRangeTotalBelowFilesize", nullptr,
     {[](const std::string& r, const std::string& p) {
        return Partial(RangeStart(r), p.size() - 1000, p.substr(RangeStart(r), p.size() - 1000 - RangeStart(r)));
      },
      Honour},
     true, {""}, false},
};

TEST_P(ResumeTest, APartialPackageIsContinuedOnlyWhenItIsTheItemsFirstBytes) {
  const ResumeCase& c = GetParam();
  StartServers({"--component", "7:size=8M"});
  const std::uint64_t half = ServerPackage().size() / 2;
  Script({[half](const std::string&, const std::string& p) { return Cut(p, half); }});
  auto first = Install();
  EXPECT_EQ(first->ResultCode(), 13);
  EXPECT_THAT(Events(), ElementsAreArray({"100", "102", "200", "201:0,7,0", "202:13,7,404"}));
  EXPECT_THAT(Ranges(), ElementsAreArray(std::vector<std::string>{"", "bytes=" + std::to_string(half) + "-"}));
  ASSERT_EQ(fs::file_size(Local()), half);
  ASSERT_TRUE(fs::exists(Record()));
  Log();

  if (c.prepare) c.prepare(*this);
  const std::string package = ServerPackage();
  Script(c.answers);
  auto second = Install();
  EXPECT_EQ(second->ResultCode(), 0);
  EXPECT_THAT(Events(), ElementsAreArray(kSevenInstalled));
  std::vector<std::string> expected = {c.rangeAsked ? "bytes=" + std::to_string(half) + "-" : ""};
  for (const char* later : c.laterRanges) expected.push_back(later);
  EXPECT_THAT(Ranges(), ElementsAreArray(expected));
  // Only a range carries If-Range, with the ETag of the answer the partial file came from.
  const auto gets = Gets();
  for (std::size_t i = 0; i < gets.size(); ++i) {
    EXPECT_EQ(gets[i].ifRange, i == 0 && c.rangeAsked && c.ifRangeSent ? kETag : "") << gets[i].range;
  }
  EXPECT_EQ(BodyBytesSent() - (c.laterRanges.empty() ? 0 : Gets().front().sent),
            c.onlyTheRestSent ? package.size() - half : package.size());
  EXPECT_TRUE(ReadHostFile(Local()) == package);
  EXPECT_FALSE(fs::exists(Record()));
  EXPECT_EQ(Lines("continues at byte").size(), c.rangeAsked ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResumeTest, testing::ValuesIn(kResumeCases),
                         [](const testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.name); });

// Which failures are tried again, how often, and what is reported: event 202 and the result
// code only after the last attempt, one log line per further attempt.
TEST_F(ResilientInstallTest, TransientFailuresAreTriedAgainDefiniteOnesAreNot) {
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    std::vector<std::string> events;  // after 200
    std::vector<std::string> attempts;  // the reason of each further attempt
    std::size_t gets;
  };
  auto answer = [](std::string bytes) { return [bytes](const std::string&, const std::string&) { return bytes; }; };
  auto cutHalf = [](const std::string&, const std::string& p) { return Cut(p, p.size() / 2); };
  auto corrupt = [](const std::string&, const std::string& p) {
    std::string bytes = Whole(p);
    bytes.back() = static_cast<char>(~bytes.back());
    return bytes;
  };
  const std::string retryNow = "Retry-After: 0\r\n";
  const std::vector<Case> cases = {
      {"BusyThenServed", {answer(Status(503, retryNow)), Honour}, {"201:0,7,0", "203:0,7,0", "204"},
       {"HTTP status 503 (error type: 13 error code: 503), in 0 ms"}, 2},
      {"CutThenContinued", {cutHalf, Honour}, {"201:0,7,0", "203:0,7,0", "204"},
       {"connection reset (error type: 12 error code: 12030)"}, 2},
      {"TooManyRequestsAndTimeoutThenServed",
       {answer(Status(429, retryNow)), answer(Status(408, retryNow)), Honour}, {"201:0,7,0", "203:0,7,0", "204"},
       {"HTTP status 429", "HTTP status 408"}, 3},
      {"ServerErrorEveryTime", {answer(Status(500, retryNow)), answer(Status(502, retryNow)), answer(Status(500, retryNow))},
       {"201:0,7,0", "202:13,7,500"}, {"HTTP status 500", "HTTP status 502"}, 3},
      {"NotFound", {answer(Status(404))}, {"201:0,7,0", "202:13,7,404"}, {}, 1},
      {"Forbidden", {answer(Status(403, retryNow))}, {"201:0,7,0", "202:13,7,403"}, {}, 1},
      {"CompleteFileWithTheWrongDigest", {corrupt}, {"201:0,7,0", "203:0,7,0", "202:20,7,0"}, {}, 1},
  };
  StartServers({"--component", "7:size=8M"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Local());
    fs::remove(Record());
    Script(c.answers);
    auto host = Install();
    std::vector<std::string> events = {"100", "102", "200"};
    events.insert(events.end(), c.events.begin(), c.events.end());
    std::vector<std::string> seen = Events();
    seen.resize(std::min(seen.size(), events.size()));
    EXPECT_THAT(seen, ElementsAreArray(events));
    EXPECT_EQ(Gets().size(), c.gets);
    const auto attempts = Lines("Download attempt ");
    ASSERT_EQ(attempts.size(), c.attempts.size());
    for (std::size_t i = 0; i < attempts.size(); ++i) {
      EXPECT_THAT(attempts[i], HasSubstr("Download attempt " + std::to_string(i + 2) +
                                         " of 3 for Marvetta_setup.exe after " + c.attempts[i]));
    }
    if (c.events.back() == "204") {
      EXPECT_EQ(host->ResultCode(), 0);
      EXPECT_TRUE(ReadHostFile(Local()) == ServerPackage());
    }
  }
}

// Leaving during the wait before another attempt ends the run at once: no further request,
// no failure reported, the partial file and its record kept.
TEST_F(ResilientInstallTest, LeavingDuringTheWaitStopsAtOnce) {
  StartServers({"--component", "7:size=8M"});
  Script({[](const std::string&, const std::string& p) { return Cut(p, p.size() / 3); }});
  afterAnswer_ = [this] {
    // Once some of the answer is in the file (bounded wait), the user leaves.
    for (int i = 0; i < 1000; ++i) {
      std::error_code ec;
      if (fs::file_size(Local(), ec) > 0 && !ec) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (InstallJob* job = running_.load()) job->RequestStop();
  };
  auto host = Install();
  EXPECT_EQ(host->InstallState(), 11);
  EXPECT_EQ(host->ResultCode(), 0);
  EXPECT_THAT(Events(), ElementsAreArray({"100", "102", "200", "201:0,7,0"}));
  EXPECT_EQ(Gets().size(), 1u);
  EXPECT_THAT(Log(), Contains("Component: stop install by user exit."));
  EXPECT_TRUE(fs::exists(Record()));
  EXPECT_GT(fs::file_size(Local()), 0u);
}

// The window's progress goes on from where a continued package left off and never back,
// also when the server starts the file over.
TEST_F(ResilientInstallTest, ProgressStartsAtThePartialAndNeverGoesBack) {
  StartServers({"--component", "7:size=8M"});
  Script({[](const std::string&, const std::string& p) { return Cut(p, p.size() / 2); }});
  Install();
  Events();
  Script({[](const std::string&, const std::string& p) { return Whole(p); }});
  const std::uint64_t partial = fs::file_size(Local());
  auto host = Install();
  EXPECT_EQ(host->ResultCode(), 0);
  std::vector<int> percents;
  for (const auto& seen : host->RunWindowTasks()) {
    if (seen.starts_with("progress ")) percents.push_back(std::stoi(seen.substr(9)));
  }
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.front(), static_cast<int>(partial * 100 / ServerPackage().size()));
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(percents.back(), 100);
}

// Without resilient downloads: a HEAD answer that announces more than the GET then declares
// and delivers does not fail the whole package; the GET's own size is the one it is held to.
TEST_F(ResilientInstallTest, TheGetsOwnSizeWinsOverALargerHead) {
  config_.resilientDownloads = false;
  StartServers({"--component", "7:size=8M"});
  headAnswer_ = [](const std::string& p) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(p.size() + 1000) + "\r\n\r\n";
  };
  Script({[](const std::string&, const std::string& p) { return Whole(p); }});
  auto host = Install();
  EXPECT_EQ(host->ResultCode(), 0);
  EXPECT_THAT(Events(), ElementsAreArray(kSevenInstalled));
  EXPECT_EQ(heads_.load(), 1);
  EXPECT_EQ(Gets().size(), 1u);
  EXPECT_TRUE(ReadHostFile(Local()) == ServerPackage());
}

TEST(ResilientPolicy, WhatIsTriedAgain) {
  namespace error = net::download_error;
  struct Case {
    std::int32_t type;
    std::uint32_t code;
    bool transient;
  };
  const Case cases[] = {
      {error::kHttpStatus, 500, true},  {error::kHttpStatus, 503, true},  {error::kHttpStatus, 599, true},
      {error::kHttpStatus, 429, true},  {error::kHttpStatus, 408, true},  {error::kHttpStatus, 404, false},
      {error::kHttpStatus, 403, false}, {error::kHttpStatus, 400, false}, {error::kHttpStatus, 301, false},
      {error::kSend, 12029, true},      {error::kSend, 12007, true},      {error::kSend, 12175, false},
      {error::kReceive, 12030, true},   {error::kReceive, 12002, true},   {error::kReceive, 12152, false},
      {error::kRead, 12030, true},      {error::kRead, 12002, true},      {error::kFile, 112, false},
      {error::kBadUrl, 0, false},       {error::kOpen, 12004, false},
  };
  for (const Case& c : cases) {
    net::DownloadResult result;
    result.errorType = c.type;
    result.errorCode = c.code;
    EXPECT_EQ(resilient::IsTransient(result), c.transient) << c.type << " " << c.code;
  }
}

TEST(ResilientPolicy, DelaysGrowWithJitterAndRetryAfterIsBounded) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  EXPECT_EQ(resilient::RetryDelay(1, std::nullopt, 0.0), milliseconds(1000));
  EXPECT_EQ(resilient::RetryDelay(1, std::nullopt, 0.999), milliseconds(1499));
  EXPECT_EQ(resilient::RetryDelay(2, std::nullopt, 0.0), milliseconds(2000));
  EXPECT_EQ(resilient::RetryDelay(2, std::nullopt, 0.5), milliseconds(2500));
  EXPECT_EQ(resilient::RetryDelay(1, seconds(7), 0.9), milliseconds(7000));
  EXPECT_EQ(resilient::RetryDelay(2, seconds(0), 0.9), milliseconds(0));
  EXPECT_EQ(resilient::RetryDelay(1, seconds(3600), 0.0), resilient::kLongestRetryAfter);
}

}  // namespace
}  // namespace orvo::test
