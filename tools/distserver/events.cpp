/*
 * Receives installer reports, checks their signatures, keeps them in an SQLite database, and
 * prints them back for a terminal. Handle parses the query string and decides a report's problem
 * in a fixed order: retflag, then JSON object, then guid, then signature. In one transaction it
 * stores every report in reports and, for a valid signature only, its counted fields in
 * report_fields through StoreFields. Open must run before Handle: it creates both tables and,
 * through FillMissingFields, gives older valid reports their report_fields rows. Handle writes
 * through the one connection behind mutex_, while PrintEvents opens its own read-only connection.
 */
#include "tools/distserver/events.h"

#include <sqlite3.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/hex.h"
#include "platform/md5.h"

namespace distserver {

using nlohmann::json;

namespace {

// reports keeps every report received, refused ones included, with its problem text; report_fields
// holds rows only for sign_ok = 1. The two tables share seq, so a field row always names its raw
// report.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS reports ("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    " received INTEGER NOT NULL,"
    " sign_ok INTEGER NOT NULL,"
    " sign TEXT NOT NULL, nonce TEXT NOT NULL, data TEXT NOT NULL,"
    " problem TEXT NOT NULL);"
    // What the dashboard counts by, taken once from each report with a valid signature; a
    // value of another type than the installer sends is NULL. supplyid and buildid are
    // unsigned 64-bit values kept as the same 64 bits in SQLite's signed integer.
    "CREATE TABLE IF NOT EXISTS report_fields ("
    " seq INTEGER PRIMARY KEY REFERENCES reports(seq),"
    " guid TEXT NOT NULL, supplyid INTEGER, buildid INTEGER,"
    " event INTEGER, click INTEGER, value5 INTEGER, value6 INTEGER, value7 INTEGER,"
    " sent INTEGER)";

// Splits on '&' and then on the first '='; the name and value are percent-decoded. A name seen
// twice keeps its first value, and an empty name is dropped. "a=1&a=2&b" gives a="1" and b="". An
// empty query gives one empty pair, which is skipped.
std::map<std::string, std::string> ParseQuery(const std::string& raw) {
  std::map<std::string, std::string> params;
  std::size_t start = 0;
  while (start <= raw.size()) {
    const auto amp = raw.find('&', start);
    const std::string pair = raw.substr(start, amp - start);
    const auto eq = pair.find('=');
    const std::string name = platform::PercentDecode(pair.substr(0, eq));
    if (!name.empty() && !params.count(name)) {
      params[name] = eq == std::string::npos ? std::string() : platform::PercentDecode(pair.substr(eq + 1));
    }
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return params;
}

// Builds one line for PrintEvents. Values are shown as JSON text, so a string value keeps its
// quotes and an absent key shows "-". A report with ireserve1 is shown as an event, otherwise one
// with ireserve0 as a click.
std::string Describe(const json& data) {
  std::string line;
  auto number = [&](const char* key) -> std::string {
    auto it = data.find(key);
    return it == data.end() ? "-" : it->dump();
  };
  if (data.contains("ireserve1")) {
    line = "event=" + number("ireserve1") + " ireserve5=" + number("ireserve5") + " ireserve6=" + number("ireserve6") +
           " ireserve7=" + number("ireserve7");
  } else if (data.contains("ireserve0")) {
    line = "click=" + number("ireserve0");
  } else {
    line = "no event id";
  }
  return line;
}

// Accepts any JSON integer that fits int64, negatives included. A float, a string, or an unsigned
// value above INT64_MAX gives nullopt, which is stored as NULL.
std::optional<std::int64_t> SignedField(const json& data, const char* key) {
  const auto it = data.find(key);
  if (it == data.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t{INT64_MAX}) return std::nullopt;
  return it->get<std::int64_t>();
}

// Only non-negative JSON integers count; the cast keeps the same 64 bits, so 18446744073709551615
// is stored as -1, as the schema comment describes.
std::optional<std::int64_t> UnsignedField(const json& data, const char* key) {
  const auto it = data.find(key);
  if (it == data.end() || !it->is_number_unsigned()) return std::nullopt;
  return static_cast<std::int64_t>(it->get<std::uint64_t>());
}

// The report_fields row of report `seq`, whose data is a JSON object with a string "guid".
bool StoreFields(sqlite3* db, sqlite3_int64 seq, const json& data) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO report_fields (seq, guid, supplyid, buildid, event, click,"
                             " value5, value6, value7, sent) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         -1, &stmt, nullptr) != SQLITE_OK) {
    return false;
  }
  auto bind = [&](int column, std::optional<std::int64_t> value) {
    if (value) {
      sqlite3_bind_int64(stmt, column, *value);
    } else {
      sqlite3_bind_null(stmt, column);
    }
  };
  sqlite3_bind_int64(stmt, 1, seq);
  // The caller has checked that guid is a string; get_ref would throw for another type.
  sqlite3_bind_text(stmt, 2, data["guid"].get_ref<const std::string&>().c_str(), -1, SQLITE_TRANSIENT);
  bind(3, UnsignedField(data, "supplyid"));
  bind(4, UnsignedField(data, "client_version"));
  bind(5, SignedField(data, "ireserve1"));
  bind(6, SignedField(data, "ireserve0"));
  bind(7, SignedField(data, "ireserve5"));
  bind(8, SignedField(data, "ireserve6"));
  bind(9, SignedField(data, "ireserve7"));
  bind(10, SignedField(data, "time_t"));
  const bool stored = sqlite3_step(stmt) == SQLITE_DONE;
  sqlite3_finalize(stmt);
  return stored;
}

// A database written before report_fields existed gets the rows it lacks.
bool FillMissingFields(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  // IMMEDIATE takes the write lock before the read, so no writer can add reports between the
  // select and the inserts, and all rows are added or none.
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  bool ok = sqlite3_prepare_v2(db, "SELECT seq, data FROM reports WHERE sign_ok = 1 AND"
                                   " seq NOT IN (SELECT seq FROM report_fields) ORDER BY seq",
                               -1, &stmt, nullptr) == SQLITE_OK;
  int step = SQLITE_DONE;
  while (ok && (step = sqlite3_step(stmt)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    const json data = json::parse(text ? text : "", nullptr, false);
    // A report whose stored data does not parse, or has no string guid, is skipped without
    // failing. It still has no row, so each Open tries it again.
    if (data.is_object() && data.contains("guid") && data["guid"].is_string()) {
      ok = StoreFields(db, sqlite3_column_int64(stmt, 0), data);
    }
  }
  ok = ok && step == SQLITE_DONE;
  sqlite3_finalize(stmt);
  return sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
}

}  // namespace

// Hex MD5 of the key, the nonce and the guid joined by '|'. Nothing else in the data is covered.
std::string ExpectedSign(const std::string& nonce, const std::string& guid) {
  const std::string text = std::string(kSigningKey) + "|" + nonce + "|" + guid;
  return platform::HexMd5(text.data(), text.size());
}

EventStore::~EventStore() {
  if (db_) sqlite3_close(db_);
}

bool EventStore::Open(const std::string& path, std::string* error) {
  // FULLMUTEX lets the connection be used from several threads. The five-second busy timeout makes
  // a locked database wait instead of failing at once. On any failure db_ stays set, and the
  // destructor closes it.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK ||
      sqlite3_busy_timeout(db_, 5000) != SQLITE_OK ||
      sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK || !FillMissingFields(db_)) {
    *error = "cannot open the event database " + path + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
    return false;
  }
  return true;
}

ReportAnswer EventStore::Handle(const std::string& rawQuery) {
  auto params = ParseQuery(rawQuery);
  const std::string& sign = params["sign"];
  const std::string& nonce = params["nonce"];
  const std::string& data = params["data"];
  std::string problem;
  bool signOk = false;
  const json document = json::parse(data, nullptr, false);
  // The checks run in this order, so a report fails on its first problem only; the signature is
  // compared only once the data has a string guid.
  if (params["retflag"] != "json") {
    problem = "retflag is not json";
  } else if (document.is_discarded() || !document.is_object()) {
    problem = "data is not a JSON object";
  } else if (!document.contains("guid") || !document["guid"].is_string()) {
    problem = "data has no guid";
  } else {
    signOk = sign == ExpectedSign(nonce, document["guid"].get<std::string>());
    if (!signOk) problem = "bad signature";
  }

  {
    // The report and its fields are stored together or not at all.
    std::lock_guard lock(mutex_);
    sqlite3_stmt* stmt = nullptr;
    bool stored = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (stored && sqlite3_prepare_v2(db_, "INSERT INTO reports (received, sign_ok, sign, nonce, data, problem)"
                                          " VALUES (?, ?, ?, ?, ?, ?)", -1, &stmt, nullptr) == SQLITE_OK) {
      // received is the server's clock, unlike sent in report_fields, which comes from the report.
      sqlite3_bind_int64(stmt, 1, static_cast<sqlite3_int64>(std::time(nullptr)));
      sqlite3_bind_int(stmt, 2, signOk ? 1 : 0);
      sqlite3_bind_text(stmt, 3, sign.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 4, nonce.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 5, data.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 6, problem.c_str(), -1, SQLITE_TRANSIENT);
      stored = sqlite3_step(stmt) == SQLITE_DONE;
      if (stored && signOk) stored = StoreFields(db_, sqlite3_last_insert_rowid(db_), document);
    } else {
      stored = false;
    }
    sqlite3_finalize(stmt);
    stored = sqlite3_exec(db_, stored ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && stored;
    // A database failure answers 500 even for a report that would have been refused.
    if (!stored) return {500, "{\"ret\":-1,\"msg\":\"database\"}"};
  }
  // Valid reports get 200 with ret 0, a bad signature 403 with ret 1, and every other problem 400
  // with ret 2 and the problem text.
  if (signOk) return {200, "{\"ret\":0,\"msg\":\"ok\"}"};
  if (problem == "bad signature") return {403, "{\"ret\":1,\"msg\":\"bad signature\"}"};
  return {400, json{{"ret", 2}, {"msg", problem}}.dump()};
}

int PrintEvents(const std::string& path, bool validOnly, std::ostream& out, std::ostream& err) {
  std::error_code ec;
  // Checked first because a read-only open never creates the file, and this gives a missing
  // database its own message.
  if (!std::filesystem::is_regular_file(path, ec)) {
    err << "orvo-distserver: no event database at " << path << "\n";
    return 1;
  }
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_busy_timeout(db, 5000) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "SELECT seq, sign_ok, data, problem FROM reports ORDER BY seq", -1, &stmt, nullptr) !=
          SQLITE_OK) {
    err << "orvo-distserver: cannot read " << path << ": " << (db ? sqlite3_errmsg(db) : "out of memory") << "\n";
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return 1;
  }
  int rc = 0;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
    const bool signOk = sqlite3_column_int(stmt, 1) != 0;
    // With validOnly, refused reports are skipped here rather than in SQL.
    if (validOnly && !signOk) continue;
    auto text = [&](int column) {
      const auto* p = sqlite3_column_text(stmt, column);
      return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
    };
    const json data = json::parse(text(2), nullptr, false);
    out << sqlite3_column_int64(stmt, 0) << (signOk ? " sign=ok " : " sign=BAD ")
        << (data.is_object() ? Describe(data) : "undecodable data");
    if (!signOk) out << " (" << text(3) << ")";
    out << "\n";
  }
  // A loop that stops on anything other than SQLITE_DONE ended on an error, so the exit code
  // becomes 1 after the rows already printed.
  if (step != SQLITE_DONE) {
    err << "orvo-distserver: reading " << path << " failed: " << sqlite3_errmsg(db) << "\n";
    rc = 1;
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rc;
}

}  // namespace distserver
