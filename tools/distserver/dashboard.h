#pragma once
// What the received reports say about the installations of one channel, or of all: the
// funnel of steps, the failures, the leaves and crashes, the download times, and the refused
// reports. Read from the event database (report_fields, see events.cpp); shown as JSON, as an
// HTML page with inline SVG and no script, and as plain text.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace distserver {

// Which reports count: those of one supply id, one build id, both, or all.
struct DashboardFilter {
  std::optional<std::uint64_t> supplyId;
  std::optional<std::uint64_t> buildId;
};

// "supplyid" and "buildid" of a query string (an empty value is no filter); nullopt with
// *error for a value that is no unsigned 64-bit decimal, or for another parameter.
std::optional<DashboardFilter> ParseDashboardFilter(const std::multimap<std::string, std::string>& params,
                                                    std::string* error);

// Reports, and the distinct machine ids among them.
struct Tally {
  std::int64_t reports = 0;
  std::int64_t machines = 0;
};

struct FunnelStep {
  const char* key;    // "started", "manifestRequested", ...
  const char* label;  // "Started", ...
  const char* source; // "event" or "click"
  int id;             // of the event or click
  std::int64_t machines = 0;
  double share = 0;   // of the first step's machines, rounded to 0.001; 0 when it has none
};

struct Channel {
  std::optional<std::uint64_t> supplyId;  // absent: the reports carried none
  std::optional<std::uint64_t> buildId;
  Tally tally;
};

struct CodeFailures {  // event 1001
  std::optional<std::int64_t> code;
  std::string text;    // the code's English text, as the error page shows it
  Tally tally;
};

struct ComponentFailures {  // events 202 and 302
  std::optional<std::int64_t> component;  // 302: -1 when no component had started
  std::optional<std::int64_t> code;
  Tally tally;
};

struct DownloadTimes {  // from a machine's 201 to its next 203, per component
  std::int64_t component = 0;
  std::int64_t samples = 0;
  std::int64_t medianSeconds = 0;  // nearest rank
  std::int64_t p90Seconds = 0;
};

struct Dashboard {
  DashboardFilter filter;
  std::vector<Channel> channels;  // every channel, whatever the filter
  std::vector<FunnelStep> funnel;
  std::vector<CodeFailures> failures;
  std::vector<ComponentFailures> downloadFailures;
  std::vector<ComponentFailures> installFailures;
  Tally leftDownloading;  // 205
  Tally leftInstalling;   // 305
  Tally crashes;          // 1002
  std::vector<DownloadTimes> downloadTimes;
  std::int64_t badSignatures = 0;  // every channel: their fields are never read
  std::int64_t unreadable = 0;     // no JSON object with a guid, or retflag not json
};

// Reads the database at `path` (read-only); nullopt with *error when it cannot.
std::optional<Dashboard> LoadDashboard(const std::string& path, const DashboardFilter& filter, std::string* error);

nlohmann::ordered_json DashboardJson(const Dashboard& dashboard);
// The English text of a result code, as the installer's error page shows it.
std::string ResultCodeEnglish(std::int64_t code);
// The page, with links to "/dashboard?supplyid=&buildid=" for each channel.
std::string DashboardHtml(const Dashboard& dashboard);
// The funnel and the failures as lines of text, for a terminal.
std::string DashboardText(const Dashboard& dashboard);

}  // namespace distserver
