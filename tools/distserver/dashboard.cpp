/*
 * Reads the report database read-only and condenses it into a Dashboard, then into JSON.
 * LoadDashboard opens the file and runs LoadFunnel, LoadCounts and LoadDownloadTimes inside one
 * transaction; each appends its rows through Query, which binds the supplyid/buildid filter to ?1
 * and ?2. The collected rows are then sorted, and DashboardJson writes them out with its keys in a
 * fixed order. The filter comes from ParseDashboardFilter, and failure texts come from
 * ResultCodeEnglish, which reads the built-in English locale.
 */
#include "tools/distserver/dashboard.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <tuple>
#include <unordered_map>

#include <pugixml.hpp>

#include "component/result_codes.h"
#include "report/event_ids.h"

namespace distserver {

using nlohmann::ordered_json;

extern const char kEnglishTexts[];  // ui/skin/locale/en.xml, built in (english_texts.cpp.in)

namespace {

// When click is set, the step is counted from the click column and id is a click id, not an event
// id.
struct StepDefinition {
  const char* key;
  const char* label;
  bool click;
  int id;
};

// One installation's steps, in order; a machine id counts once per step.
constexpr StepDefinition kSteps[] = {
    {"started", "Started", false, event_id::kWindowShown},
    {"manifestRequested", "Manifest requested", false, event_id::kManifestStart},
    {"manifestReceived", "Manifest received", false, event_id::kManifestDone},
    {"downloadsStarted", "Downloads started", false, event_id::kDownloadsStart},
    {"downloadsFinished", "Downloads finished", false, event_id::kDownloadsDone},
    {"installing", "Installing", false, event_id::kInstallsStart},
    {"installed", "Installed", false, event_id::kInstallsDone},
    {"frontEndStarted", "Front end started", true, click_id::kComplete},
};

// The filter's two parameters are ?1 and ?2 in every query below.
constexpr char kWhereChannel[] = " (?1 IS NULL OR supplyid = ?1) AND (?2 IS NULL OR buildid = ?2) ";

// Owns the handle, so every return from LoadDashboard closes it, including the error paths after a
// failed open.
struct Database {
  sqlite3* db = nullptr;
  ~Database() { sqlite3_close(db); }
};

// One query over the filtered reports; `row` is called for each result row.
template <typename Row>
bool Query(sqlite3* db, const std::string& sql, const DashboardFilter& filter, Row row, std::string* error) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    *error = sqlite3_errmsg(db);
    return false;
  }
  // An absent filter value binds NULL, which makes its half of kWhereChannel true for every row.
  auto bind = [&](int column, const std::optional<std::uint64_t>& value) {
    if (value) {
      sqlite3_bind_int64(stmt, column, static_cast<sqlite3_int64>(*value));
    } else {
      sqlite3_bind_null(stmt, column);
    }
  };
  // Only statements that include kWhereChannel have parameters. The channel list and signature
  // queries have none and bind nothing.
  if (sqlite3_bind_parameter_count(stmt) >= 2) {
    bind(1, filter.supplyId);
    bind(2, filter.buildId);
  }
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(stmt)) == SQLITE_ROW) row(stmt);
  // Any step result other than a row or done stops the loop and keeps sqlite's message. The
  // statement is finalized either way.
  if (step != SQLITE_DONE) *error = sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  return step == SQLITE_DONE;
}

std::optional<std::int64_t> ColumnInt(sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(stmt, column);
}

std::optional<std::uint64_t> ColumnUnsigned(sqlite3_stmt* stmt, int column) {
  const auto value = ColumnInt(stmt, column);
  if (!value) return std::nullopt;
  return static_cast<std::uint64_t>(*value);
}

// Reads two adjacent columns into Tally in its member order. Every query here puts count(*) before
// count(DISTINCT guid).
Tally ColumnTally(sqlite3_stmt* stmt, int column) {
  return {sqlite3_column_int64(stmt, column), sqlite3_column_int64(stmt, column + 1)};
}

// The most machines first; rows of equal weight in the order of their key.
template <typename T, typename Key>
void SortByMachines(std::vector<T>* rows, Key key) {
  // The last comparison on the row's own key makes ties fully ordered. The stable sort keeps equal
  // keys in query order.
  std::stable_sort(rows->begin(), rows->end(), [&](const T& a, const T& b) {
    if (a.tally.machines != b.tally.machines) return a.tally.machines > b.tally.machines;
    if (a.tally.reports != b.tally.reports) return a.tally.reports > b.tally.reports;
    return key(a) < key(b);
  });
}

// The value at `fraction` of the sorted samples, by nearest rank.
std::int64_t NearestRank(const std::vector<std::int64_t>& sorted, double fraction) {
  // With 10 samples, 0.5 gives rank 5, which is sorted[4], and 0.9 gives rank 9, which is
  // sorted[8]. With one sample both give sorted[0]. The clamp keeps a rank of 0 at the first
  // sample, but the vector must not be empty.
  const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

bool LoadFunnel(sqlite3* db, Dashboard* out, std::string* error) {
  std::unordered_map<std::int64_t, std::int64_t> byEvent;
  std::int64_t frontEnd = 0;
  // Events with no reports never enter byEvent and read as 0 through operator[] below.
  const auto events = [&](sqlite3_stmt* stmt) { byEvent[sqlite3_column_int64(stmt, 0)] = sqlite3_column_int64(stmt, 1); };
  if (!Query(db, std::string("SELECT event, count(DISTINCT guid) FROM report_fields WHERE") + kWhereChannel +
                     "AND event IS NOT NULL GROUP BY event",
             out->filter, events, error) ||
      !Query(db, std::string("SELECT count(DISTINCT guid) FROM report_fields WHERE") + kWhereChannel +
                     "AND click = " + std::to_string(click_id::kComplete),
             out->filter, [&](sqlite3_stmt* stmt) { frontEnd = sqlite3_column_int64(stmt, 0); }, error)) {
    return false;
  }
  for (const auto& step : kSteps) {
    out->funnel.push_back({step.key, step.label, step.click ? "click" : "event", step.id,
                           step.click ? frontEnd : byEvent[step.id], 0});
  }
  const double first = static_cast<double>(out->funnel.front().machines);
  for (auto& step : out->funnel) {
    // Share is the step's machines over the first step's, rounded to three places: 2 of 3 gives
    // round(666.67)/1000 = 0.667. When the first step has no machines, every share stays 0.
    if (first > 0) step.share = std::round(static_cast<double>(step.machines) * 1000 / first) / 1000;
  }
  return true;
}

// The five queries run in turn, and the first failure skips the rest.
bool LoadCounts(sqlite3* db, Dashboard* out, std::string* error) {
  const std::string tally = "count(*), count(DISTINCT guid) FROM report_fields WHERE" + std::string(kWhereChannel);
  // The channel list is never filtered: it shows every supplyid/buildid pair present, so that a
  // filter can be chosen from it.
  return Query(db, "SELECT supplyid, buildid, count(*), count(DISTINCT guid) FROM report_fields"
                   " GROUP BY supplyid, buildid",
               {}, [&](sqlite3_stmt* s) { out->channels.push_back({ColumnUnsigned(s, 0), ColumnUnsigned(s, 1), ColumnTally(s, 2)}); },
               error) &&
         Query(db, "SELECT value5, " + tally + "AND event = " + std::to_string(event_id::kFailureShown) + " GROUP BY value5",
               out->filter,
               [&](sqlite3_stmt* s) {
                 // A NULL value5 gives a row with no code and empty text.
                 const auto code = ColumnInt(s, 0);
                 out->failures.push_back({code, code ? ResultCodeEnglish(*code) : "", ColumnTally(s, 1)});
               },
               error) &&
         Query(db, "SELECT event, value6, value5, " + tally + "AND event IN (" +
                       std::to_string(event_id::kPackageDownloadFailed) + ", " +
                       std::to_string(event_id::kInstallFailed) + ") GROUP BY event, value6, value5",
               out->filter,
               [&](sqlite3_stmt* s) {
                 // In both failure lists value6 is read as the component and value5 as the code.
                 auto& rows = sqlite3_column_int64(s, 0) == event_id::kPackageDownloadFailed ? out->downloadFailures
                                                                                               : out->installFailures;
                 rows.push_back({ColumnInt(s, 1), ColumnInt(s, 2), ColumnTally(s, 3)});
               },
               error) &&
         Query(db, "SELECT event, " + tally + "AND event IN (" + std::to_string(event_id::kLeftWhileDownloading) + ", " +
                       std::to_string(event_id::kLeftWhileInstalling) + ", " + std::to_string(event_id::kCrashed) +
                       ") GROUP BY event",
               out->filter,
               [&](sqlite3_stmt* s) {
                 // Event kinds with no reports are never assigned and keep their default tallies.
                 const auto event = sqlite3_column_int64(s, 0);
                 (event == event_id::kCrashed ? out->crashes
                  : event == event_id::kLeftWhileDownloading ? out->leftDownloading
                                                             : out->leftInstalling) = ColumnTally(s, 1);
               },
               error) &&
         Query(db, "SELECT problem = 'bad signature', count(*) FROM reports WHERE sign_ok = 0 GROUP BY 1", {},
               [&](sqlite3_stmt* s) {
                 (sqlite3_column_int(s, 0) ? out->badSignatures : out->unreadable) = sqlite3_column_int64(s, 1);
               },
               error);
}

// A 203 closes the latest open 201 of the same machine and component; a 203 with none open,
// or earlier than its 201 by the installer's clock, gives no sample.
bool LoadDownloadTimes(sqlite3* db, Dashboard* out, std::string* error) {
  // samples is keyed by component, so downloadTimes comes out in ascending component order.
  std::map<std::int64_t, std::vector<std::int64_t>> samples;
  // open holds the sent time of the latest unmatched start for each machine id and component.
  std::map<std::pair<std::string, std::int64_t>, std::int64_t> open;
  const bool ok = Query(
      db,
      "SELECT guid, value6, event, sent FROM report_fields WHERE" + std::string(kWhereChannel) + "AND event IN (" +
          std::to_string(event_id::kPackageDownloadStart) + ", " + std::to_string(event_id::kPackageDownloaded) +
          ") AND value6 IS NOT NULL AND sent IS NOT NULL ORDER BY seq",
      out->filter,
      [&](sqlite3_stmt* s) {
        const auto* guid = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        std::pair<std::string, std::int64_t> key{guid ? guid : "", sqlite3_column_int64(s, 1)};
        const std::int64_t sent = sqlite3_column_int64(s, 3);
        if (sqlite3_column_int64(s, 2) == event_id::kPackageDownloadStart) {
          // A second start before a finish replaces the first, whose time is then lost.
          open[std::move(key)] = sent;
          return;
        }
        const auto it = open.find(key);
        if (it == open.end()) return;
        // A start sent at 100 and a finish sent at 160 give 60 seconds. A finish earlier than its
        // start gives no sample but still closes the start.
        if (sent >= it->second) samples[key.second].push_back(sent - it->second);
        open.erase(it);
      },
      error);
  for (auto& [component, seconds] : samples) {
    // Every list here has at least one sample, since an entry only appears on push, as NearestRank
    // needs.
    std::sort(seconds.begin(), seconds.end());
    out->downloadTimes.push_back({component, static_cast<std::int64_t>(seconds.size()), NearestRank(seconds, 0.5),
                                  NearestRank(seconds, 0.9)});
  }
  return ok;
}

template <typename T>
ordered_json OrNull(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json TallyJson(const Tally& tally) { return {{"reports", tally.reports}, {"machines", tally.machines}}; }

}  // namespace

// Accepts only supplyid and buildid; any other parameter name rejects the whole filter.
std::optional<DashboardFilter> ParseDashboardFilter(const std::multimap<std::string, std::string>& params,
                                                    std::string* error) {
  DashboardFilter filter;
  for (const auto& [name, value] : params) {
    std::optional<std::uint64_t>* field = name == "supplyid" ? &filter.supplyId
                                          : name == "buildid" ? &filter.buildId
                                                              : nullptr;
    if (!field) {
      *error = "unknown parameter \"" + name + "\" (supplyid and buildid filter the reports)";
      return std::nullopt;
    }
    // A repeated name is refused rather than letting one value win.
    if (params.count(name) > 1) {
      *error = name + " is given more than once";
      return std::nullopt;
    }
    // An empty value, as in ?supplyid=, leaves that id unfiltered.
    if (value.empty()) continue;
    std::uint64_t number = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    // The whole value must be decimal digits: "12" gives 12, while "12a", "-1" and "+12" fail.
    if (ec != std::errc() || end != value.data() + value.size() || value[0] == '+') {
      *error = name + " wants an unsigned decimal number, not \"" + value + "\"";
      return std::nullopt;
    }
    *field = number;
  }
  return filter;
}

std::string ResultCodeEnglish(std::int64_t code) {
  // The built-in locale is parsed once, on first use, into a map from text id to English value.
  static const auto texts = [] {
    std::map<std::string, std::string> byId;
    pugi::xml_document document;
    document.load_string(kEnglishTexts);
    for (const auto& text : document.child("Locale").children("Text")) {
      byId[text.attribute("id").value()] = text.attribute("value").value();
    }
    return byId;
  }();
  // Codes outside 0..kLast reach ResultCodeTextId as -1.
  const int narrow = code < 0 || code > result_code::kLast ? -1 : static_cast<int>(code);
  std::string id;
  for (const wchar_t* c = ResultCodeTextId(narrow); *c; ++c) id += static_cast<char>(*c);  // ASCII ids
  const auto it = texts.find(id);
  // An id that the locale lacks comes back as the id itself.
  return it == texts.end() ? id : it->second;
}

std::optional<Dashboard> LoadDashboard(const std::string& path, const DashboardFilter& filter, std::string* error) {
  std::error_code ec;
  // Checked first so that a missing path gives this message instead of sqlite's.
  if (!std::filesystem::is_regular_file(path, ec)) {
    *error = "no event database at " + path;
    return std::nullopt;
  }
  Database database;
  // The busy timeout lets each read wait up to 5 seconds for another connection's lock instead of
  // failing at once.
  if (sqlite3_open_v2(path.c_str(), &database.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_busy_timeout(database.db, 5000) != SQLITE_OK) {
    *error = "cannot read " + path + ": " + (database.db ? sqlite3_errmsg(database.db) : "out of memory");
    return std::nullopt;
  }
  Dashboard dashboard;
  dashboard.filter = filter;
  // One snapshot for every query, so that the numbers agree with each other.
  sqlite3_exec(database.db, "BEGIN", nullptr, nullptr, nullptr);
  std::string why;
  // The loaders run in this order and stop at the first failure. The transaction is ended either
  // way before the error is reported with the path.
  const bool ok = LoadFunnel(database.db, &dashboard, &why) && LoadCounts(database.db, &dashboard, &why) &&
                  LoadDownloadTimes(database.db, &dashboard, &why);
  sqlite3_exec(database.db, "COMMIT", nullptr, nullptr, nullptr);
  if (!ok) {
    *error = "cannot read " + path + ": " + why;
    return std::nullopt;
  }
  // !supplyId is false for a present id, so present ids sort before absent ones and then by value;
  // buildId breaks ties the same way.
  std::sort(dashboard.channels.begin(), dashboard.channels.end(), [](const Channel& a, const Channel& b) {
    // Channels without an id last.
    return std::make_tuple(!a.supplyId, a.supplyId.value_or(0), !a.buildId, a.buildId.value_or(0)) <
           std::make_tuple(!b.supplyId, b.supplyId.value_or(0), !b.buildId, b.buildId.value_or(0));
  });
  // A missing code sorts after every real code among rows with equal tallies; the component lists
  // do the same for a missing component.
  SortByMachines(&dashboard.failures, [](const CodeFailures& f) { return f.code.value_or(INT64_MAX); });
  for (auto* rows : {&dashboard.downloadFailures, &dashboard.installFailures}) {
    SortByMachines(rows, [](const ComponentFailures& f) {
      return std::make_pair(f.component.value_or(INT64_MAX), f.code.value_or(INT64_MAX));
    });
  }
  return dashboard;
}

nlohmann::ordered_json DashboardJson(const Dashboard& d) {
  ordered_json out;
  out["filter"] = {{"supplyid", OrNull(d.filter.supplyId)}, {"buildid", OrNull(d.filter.buildId)}};
  out["channels"] = ordered_json::array();
  for (const auto& c : d.channels) {
    out["channels"].push_back({{"supplyid", OrNull(c.supplyId)}, {"buildid", OrNull(c.buildId)},
                               {"reports", c.tally.reports}, {"machines", c.tally.machines}});
  }
  out["funnel"] = ordered_json::array();
  for (const auto& s : d.funnel) {
    // Each step's id is keyed by its source, as in {"step":"started","event":id,...}, or under
    // "click" for the front-end step.
    out["funnel"].push_back({{"step", s.key}, {s.source, s.id}, {"machines", s.machines}, {"share", s.share}});
  }
  out["failures"] = ordered_json::array();
  for (const auto& f : d.failures) {
    out["failures"].push_back({{"code", OrNull(f.code)}, {"text", f.text}, {"reports", f.tally.reports},
                               {"machines", f.tally.machines}});
  }
  for (const auto& [key, rows] : {std::pair{"downloadFailures", &d.downloadFailures},
                                  std::pair{"installFailures", &d.installFailures}}) {
    out[key] = ordered_json::array();
    for (const auto& f : *rows) {
      out[key].push_back({{"component", OrNull(f.component)}, {"code", OrNull(f.code)},
                          {"reports", f.tally.reports}, {"machines", f.tally.machines}});
    }
  }
  out["left"] = {{"downloading", TallyJson(d.leftDownloading)}, {"installing", TallyJson(d.leftInstalling)}};
  out["crashes"] = TallyJson(d.crashes);
  out["downloadSeconds"] = ordered_json::array();
  for (const auto& t : d.downloadTimes) {
    out["downloadSeconds"].push_back(
        {{"component", t.component}, {"samples", t.samples}, {"median", t.medianSeconds}, {"p90", t.p90Seconds}});
  }
  out["refused"] = {{"badSignature", d.badSignatures}, {"unreadable", d.unreadable}};
  return out;
}

}  // namespace distserver
