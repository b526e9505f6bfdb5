// The dashboard of orvo-distserver, fed through its reporting endpoint with the reports of a
// few dozen simulated installations, and read back as JSON over HTTPS and plain HTTP, as a
// page, and as text.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_prefix.h"
#include "tests/tools/child.h"
#include "tests/tools/dist_server.h"
#include "uiengine/png_size.h"

using namespace orvo::test;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string kReport = "https://report.orvo.example/bin/in/clientreport.php?retflag=json";

// One report of a simulated installation: an event with its values, or a click.
struct Step {
  int event = 0;  // 0: a click
  int value5 = 0;
  int value6 = 0;
  int value7 = 0;
  int click = 0;
  int at = 0;  // seconds into the installation
};

Step Event(int id, int at = 0) { return {id, 0, 0, 0, 0, at}; }
Step Component(int id, int component, int at) { return {id, 0, component, 0, 0, at}; }
Step Failure(int id, int code, int component = 0, int error = 0) { return {id, code, component, error, 0, 0}; }
Step Click(int id) { return {0, 0, 0, 0, id, 0}; }

// What one kind of installation reports; `i` numbers the machines of that kind.
using Script = std::vector<Step> (*)(int i);

std::vector<Step> Through(std::vector<Step> steps, std::initializer_list<Step> more) {
  steps.insert(steps.end(), more);
  return steps;
}
std::vector<Step> ManifestReceived() { return {Event(1), Event(100), Event(102), Event(200)}; }
// Component 7 takes d7 seconds, component 1 d1.
std::vector<Step> Downloaded(int d7, int d1) {
  return Through(ManifestReceived(), {Component(201, 7, 10), Component(203, 7, 10 + d7), Component(201, 1, 10 + d7),
                                      Component(203, 1, 10 + d7 + d1), Event(204)});
}

std::vector<Step> Complete(int i) {
  auto steps = Through(Downloaded(20 + i, 4), {Event(300), Event(304), Click(4)});
  // Some start the installer twice and press Start twice: each machine still counts once.
  if (i < 5) steps.insert(steps.end(), {Event(1), Click(4)});
  return steps;
}
std::vector<Step> NoFrontEnd(int) { return Through(Downloaded(60, 11), {Event(300), Event(304)}); }
std::vector<Step> ManifestFailed(int) { return {Event(1), Event(100), Failure(101, 2), Failure(1001, 2)}; }
std::vector<Step> DownloadFailed(int i) {
  auto steps = Through(ManifestReceived(), {Component(201, 7, 10), Failure(202, 6, 7, 12029), Failure(1001, 6)});
  if (i == 0) steps.push_back(Failure(1001, 6));  // the error page shown again
  return steps;
}
std::vector<Step> DigestMismatch(int) {
  return Through(ManifestReceived(), {Component(201, 7, 10), Component(203, 7, 40), Component(201, 1, 40),
                                      Component(203, 1, 49), Failure(202, 20, 1), Failure(1001, 20)});
}
std::vector<Step> LeftDownloading(int) { return Through(ManifestReceived(), {Component(201, 7, 10), Event(205)}); }
std::vector<Step> InstallFailed(int) { return Through(Downloaded(15, 12), {Event(300), Failure(302, 16, 7), Failure(1001, 16)}); }
std::vector<Step> LeftInstalling(int) { return Through(Downloaded(15, 4), {Event(300), Event(305)}); }
std::vector<Step> Crashed(int) { return {Event(1), Event(1002)}; }

struct Population {
  std::uint64_t supplyId;
  std::uint64_t buildId;
  Script script;
  int machines;
};

// 38 machines of channel 30/7 in all the ways an installation goes, 8 of 31/7 and 3 of 30/8.
const Population kPopulations[] = {
    {30, 7, Complete, 20},      {30, 7, NoFrontEnd, 2},      {30, 7, ManifestFailed, 3},
    {30, 7, DownloadFailed, 4}, {30, 7, DigestMismatch, 2},  {30, 7, LeftDownloading, 3},
    {30, 7, InstallFailed, 2},  {30, 7, LeftInstalling, 1},  {30, 7, Crashed, 1},
    {31, 7, Complete, 6},       {31, 7, ManifestFailed, 2},  {30, 8, Complete, 3},
};

std::string Post(const std::string& nonce, const std::string& sign, const std::string& data) {
  return kReport + "&sign=" + sign + "&nonce=" + nonce + "&data=" + PercentEncode(data);
}

// Sends every population's reports as the installer would; returns how many were accepted.
int SendReports() {
  int accepted = 0;
  int machine = 0;
  for (const auto& population : kPopulations) {
    for (int i = 0; i < population.machines; ++i, ++machine) {
      char guid[33];
      std::snprintf(guid, sizeof guid, "%032x", machine + 1);
      const long long start = 1765000000LL + machine * 1000LL;
      for (const Step& step : population.script(i)) {
        json data = {{"guid", guid}, {"supplyid", population.supplyId}, {"client_version", population.buildId},
                     {"time_t", start + step.at}, {"type", 2}};
        if (step.event) {
          data.update({{"ireserve1", step.event}, {"ireserve5", step.value5}, {"ireserve6", step.value6},
                       {"ireserve7", step.value7}});
        } else {
          data["ireserve0"] = step.click;
        }
        const std::string nonce = std::to_string(10000 + accepted % 90000);
        accepted += net::HttpPost(Post(nonce, ReportSign(nonce, guid), data.dump()), "", "").status == 200;
      }
    }
  }
  return accepted;
}

// Reports that must not count: badly signed ones claiming a finished installation of
// channel 30/7, and unreadable ones.
void SendRefusedReports() {
  for (int i = 0; i < 7; ++i) {
    const std::string guid(32, 'f');
    const json data = {{"guid", guid}, {"supplyid", 30}, {"client_version", 7}, {"ireserve1", 304},
                       {"ireserve5", 0}, {"ireserve6", 0}, {"ireserve7", 0}};
    EXPECT_EQ(net::HttpPost(Post("12345", ReportSign("54321", guid), data.dump()), "", "").status, 403);
  }
  EXPECT_EQ(net::HttpPost(Post("12345", "x", "{not json"), "", "").status, 400);
  EXPECT_EQ(net::HttpPost(Post("12345", "x", R"({"ireserve1":1})"), "", "").status, 400);
}

class DashboardTest : public PrefixTest {
 protected:
  void SetUp() override {
    server_ = std::make_unique<DistServer>(ORVO_DISTSERVER_EXE, prefix_.root() / "distserver", prefix_.root(),
                                           std::vector<std::string>{"--component", "10", "--dashboard-port", "0"});
    ASSERT_TRUE(server_->ready()) << server_->errors();
  }

  // GET on the plain dashboard port.
  httplib::Result Plain(const std::string& target, const httplib::Headers& headers = {}) {
    const std::string address = server_->value("dashboard");
    httplib::Client client(address.substr(0, address.rfind('/')));
    client.set_read_timeout(30);
    return client.Get(target, headers);
  }

  std::unique_ptr<DistServer> server_;
};

// The channel 30/7 as a release manager sees it: every machine once per step however often
// it reported it, failures by code, leaves, crashes, download times, and the refused reports
// counted and nothing more.
TEST_F(DashboardTest, ChannelJsonCountsEachMachineOncePerStep) {
  EXPECT_EQ(SendReports(), 520);
  SendRefusedReports();

  const auto result = net::HttpGet("https://report.orvo.example/dashboard.json?supplyid=30&buildid=7", L"utf-8");
  ASSERT_EQ(result.status, 200) << result.body;
  const json expected = json::parse(R"({
    "filter": {"supplyid": 30, "buildid": 7},
    "channels": [
      {"supplyid": 30, "buildid": 7, "reports": 388, "machines": 38},
      {"supplyid": 30, "buildid": 8, "reports": 42, "machines": 3},
      {"supplyid": 31, "buildid": 7, "reports": 90, "machines": 8}
    ],
    "funnel": [
      {"step": "started", "event": 1, "machines": 38, "share": 1.0},
      {"step": "manifestRequested", "event": 100, "machines": 37, "share": 0.974},
      {"step": "manifestReceived", "event": 102, "machines": 34, "share": 0.895},
      {"step": "downloadsStarted", "event": 200, "machines": 34, "share": 0.895},
      {"step": "downloadsFinished", "event": 204, "machines": 25, "share": 0.658},
      {"step": "installing", "event": 300, "machines": 25, "share": 0.658},
      {"step": "installed", "event": 304, "machines": 22, "share": 0.579},
      {"step": "frontEndStarted", "click": 4, "machines": 20, "share": 0.526}
    ],
    "failures": [
      {"code": 6, "text": "HTTP download error. Please check your network connection.", "reports": 5, "machines": 4},
      {"code": 2, "text": "HTTP download error. Please check your network connection.", "reports": 3, "machines": 3},
      {"code": 16, "text": "Installation failed.", "reports": 2, "machines": 2},
      {"code": 20, "text": "HTTP download error. Please check your network connection.", "reports": 2, "machines": 2}
    ],
    "downloadFailures": [
      {"component": 7, "code": 6, "reports": 4, "machines": 4},
      {"component": 1, "code": 20, "reports": 2, "machines": 2}
    ],
    "installFailures": [
      {"component": 7, "code": 16, "reports": 2, "machines": 2}
    ],
    "left": {"downloading": {"reports": 3, "machines": 3}, "installing": {"reports": 1, "machines": 1}},
    "crashes": {"reports": 1, "machines": 1},
    "downloadSeconds": [
      {"component": 1, "samples": 27, "median": 4, "p90": 11},
      {"component": 7, "samples": 27, "median": 30, "p90": 39}
    ],
    "refused": {"badSignature": 7, "unreadable": 2}
  })");
  EXPECT_EQ(json::parse(result.body), expected) << json::parse(result.body).dump(2);

  // The same over the plain port; all channels, and one supply id across its builds.
  const auto plain = Plain("/dashboard.json?supplyid=30&buildid=7");
  ASSERT_TRUE(plain);
  EXPECT_EQ(json::parse(plain->body), expected);
  const auto all = json::parse(Plain("/dashboard.json")->body);
  EXPECT_EQ(all["funnel"][0]["machines"], 49);
  EXPECT_EQ(all["funnel"][7]["machines"], 29);
  EXPECT_EQ(all["failures"][0], json::parse(R"({"code": 2, "text": "HTTP download error. Please check your network connection.", "reports": 5, "machines": 5})"));
  const auto supply30 = json::parse(Plain("/dashboard.json?supplyid=30")->body);
  EXPECT_EQ(supply30["filter"], json::parse(R"({"supplyid": 30, "buildid": null})"));
  EXPECT_EQ(supply30["funnel"][0]["machines"], 41);
  EXPECT_EQ(supply30["refused"], expected["refused"]);
}

// The page and the text give the same numbers; bad filters are refused with a reason.
TEST_F(DashboardTest, PageTextAndBadFilters) {
  ASSERT_EQ(SendReports(), 520);

  const auto page = Plain("/dashboard?supplyid=30&buildid=7");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
  const std::string& html = page->body;
  for (const char* part : {"<title>Install funnel, supply id 30, build id 7", "<svg", "share of the machines that started",
                           ">38 · 100.0%<", ">20 · 52.6%<", "Installation failed.", "7 Marvetta"}) {
    EXPECT_NE(html.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(html.find("<script"), std::string::npos);

  const auto text = RunChild({ORVO_DISTSERVER_EXE, "dashboard", "--db", server_->db().string(), "--supplyid", "30",
                              "--buildid", "7"},
                             prefix_.root() / "scratch");
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_TRUE(std::regex_search(text.out, std::regex(R"(Front end started \(click 4\) +20 +52\.6% +#{16}\n)"))) << text.out;

  // A signed report whose fields have other types than the installer sends: kept, counted as
  // a report of no channel, and no step.
  const std::string guid(32, 'e');
  const json odd = {{"guid", guid}, {"supplyid", "30"}, {"client_version", -7}, {"ireserve1", 1.5}, {"time_t", "noon"}};
  ASSERT_EQ(net::HttpPost(Post("10000", ReportSign("10000", guid), odd.dump()), "", "").status, 200);
  const auto all = json::parse(Plain("/dashboard.json")->body);
  EXPECT_EQ(all["channels"].back(), json::parse(R"({"supplyid": null, "buildid": null, "reports": 1, "machines": 1})"));
  EXPECT_EQ(all["funnel"][0]["machines"], 49);

  for (const char* query : {"?supplyid=abc", "?supplyid=-1", "?buildid=18446744073709551616", "?channel=3",
                            "?supplyid=30&supplyid=31", "?supplyid=%00%ff"}) {
    const auto refused = Plain(std::string("/dashboard.json") + query);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400) << query;
    EXPECT_TRUE(json::parse(refused->body).contains("error")) << refused->body;
  }
  // Only loopback, and only under a loopback name.
  EXPECT_EQ(server_->value("dashboard").rfind("http://127.0.0.1:", 0), 0u);
  const auto rebound = Plain("/dashboard.json", {{"Host", "attacker.example"}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);
}

// A database an older server wrote, without the table the dashboard reads: the dashboard
// command fills it in from the stored reports.
TEST_F(DashboardTest, ADatabaseFromBeforeTheDashboardIsCountedToo) {
  const fs::path db = prefix_.root() / "old.db";
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  const char* script =
      "CREATE TABLE reports (seq INTEGER PRIMARY KEY AUTOINCREMENT, received INTEGER NOT NULL,"
      " sign_ok INTEGER NOT NULL, sign TEXT NOT NULL, nonce TEXT NOT NULL, data TEXT NOT NULL,"
      " problem TEXT NOT NULL);"
      "INSERT INTO reports (received, sign_ok, sign, nonce, data, problem) VALUES"
      " (1, 1, '', '', '{\"guid\":\"a\",\"ireserve1\":1,\"supplyid\":30,\"client_version\":7}', ''),"
      " (1, 1, '', '', '{\"guid\":\"b\",\"ireserve1\":1,\"supplyid\":30,\"client_version\":7}', ''),"
      " (1, 1, '', '', '{\"guid\":\"b\",\"ireserve0\":4,\"supplyid\":30,\"client_version\":7}', ''),"
      " (1, 0, '', '', '{\"guid\":\"c\",\"ireserve1\":1}', 'bad signature');";
  ASSERT_EQ(sqlite3_exec(handle, script, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(handle);
  sqlite3_close(handle);

  const auto run = RunChild({ORVO_DISTSERVER_EXE, "dashboard", "--db", db.string(), "--json"}, prefix_.root() / "scratch");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto out = json::parse(run.out);
  EXPECT_EQ(out["channels"], json::parse(R"([{"supplyid": 30, "buildid": 7, "reports": 3, "machines": 2}])"));
  EXPECT_EQ(out["funnel"][0]["machines"], 2);
  EXPECT_EQ(out["funnel"][7], json::parse(R"({"step": "frontEndStarted", "click": 4, "machines": 1, "share": 0.5})"));
  EXPECT_EQ(out["refused"]["badSignature"], 1);
}

// The page in Debian's chromium, headless, at a desktop and at a phone width: the funnel's
// bars are drawn at both (the phone gets the drawing with the names above the bars). The
// shots stay in the build folder, to be looked at.
TEST_F(DashboardTest, ARealBrowserDrawsTheBarsAtDesktopAndPhoneWidth) {
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "no /usr/bin/chromium (./run test installs it)";
  ASSERT_EQ(SendReports(), 520);
  const fs::path scratch = prefix_.root() / "scratch";
  fs::create_directories(scratch);
  for (const auto& [width, height] : {std::pair{1280, 800}, std::pair{390, 844}}) {
    const fs::path shot = fs::path(ORVO_BINARY_DIR) / "tests" / "tools" /
                          ("dashboard-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
    fs::remove(shot);
    const auto run = RunChild({"/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                               "--no-first-run", "--user-data-dir=" + (scratch / "chromium").string(),
                               "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                               "--screenshot=" + shot.string(), server_->value("dashboard") + "?supplyid=30&buildid=7"},
                              scratch, std::chrono::seconds(90));
    ASSERT_TRUE(fs::exists(shot)) << run.err;
    const std::string png = ReadHostFile(shot);
    const auto size = uiengine::PngSize({reinterpret_cast<const std::uint8_t*>(png.data()), png.size()});
    ASSERT_TRUE(size) << shot;
    EXPECT_EQ(size->width, static_cast<std::uint32_t>(width));
    EXPECT_EQ(size->height, static_cast<std::uint32_t>(height));
    // Every colour of the picture with its number of pixels; the bars are #2F6FDF.
    const auto colours = RunChild({"/usr/bin/convert", shot.string(), "-format", "%c", "histogram:info:-"}, scratch);
    std::smatch bar;
    ASSERT_TRUE(std::regex_search(colours.out, bar, std::regex(R"(\s(\d+): \([^)]*\) #2F6FDF)"))) << "no bar at " << width;
    // Eight bars of 20 px by up to half the width: at the very least one full bar's worth.
    EXPECT_GT(std::stol(bar[1]), 20L * width / 8) << width;
  }
}

}  // namespace
