#pragma once
// The reporting endpoint's side: checks each report's signature, decodes its data and
// appends it to a SQLite database, one row per report, valid or not.
#include <mutex>
#include <ostream>
#include <string>

struct sqlite3;

namespace distserver {

inline constexpr char kReportPath[] = "/bin/in/clientreport.php";
inline constexpr char kSigningKey[] = "kqz#serverAudits_482%!&";

struct ReportAnswer {
  int status = 200;
  std::string body;
};

class EventStore {
 public:
  EventStore() = default;
  ~EventStore();
  EventStore(const EventStore&) = delete;
  EventStore& operator=(const EventStore&) = delete;

  bool Open(const std::string& path, std::string* error);
  // One report: the raw query (percent-encoded, without '?'). Any thread.
  ReportAnswer Handle(const std::string& rawQuery);

 private:
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

// The expected "sign" of a report: lowercase hex MD5 of key|nonce|guid.
std::string ExpectedSign(const std::string& nonce, const std::string& guid);

// Prints the stored reports in order, one line each; the exit code of the "events" command.
int PrintEvents(const std::string& path, bool validOnly, std::ostream& out, std::ostream& err);

}  // namespace distserver
