#pragma once
// Event reports: signed HTTPS requests to the reporting server that carry the event, the
// machine id and the run's context. Reports are built on the calling thread and sent, in
// order, by a worker of their own (never the installation's), never waited for; each may
// take 5 seconds at most, all attempts together, and keeps at most 4 KiB of the answer. A
// failed report is logged once and dropped.
//
// Threads: the context fields are written once by the configuration on the main thread
// before any report is posted, and only read afterwards. ReportEvent and ReportClick may be
// called from any thread; several reports may be in flight at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumalib {
class WorkerPool;
}

class DataReport {
 public:
  static constexpr std::chrono::milliseconds kReportDeadline{5000};

  // The process-wide reporter, made on the first call (on the main thread, before any
  // worker exists): operating-system version and machine id. Never destroyed.
  static DataReport& Instance();
  // The reporter if Instance() has made it, else nullptr; never makes it (crash filter).
  static DataReport* Existing() noexcept;

  // Seams for tests: the clock (seconds since 1970), the nonce and the pool the reports
  // go to. A reporter made this way starts with an all-empty context and reads no machine
  // id or version.
  struct Hooks {
    std::function<std::int64_t()> clock;
    std::function<int()> nonce;
    lumalib::WorkerPool* pool = nullptr;
  };
  explicit DataReport(Hooks hooks);
  DataReport(const DataReport&) = delete;
  DataReport& operator=(const DataReport&) = delete;

  // Event document {"ireserve1": id, "ireserve5": value1, "ireserve6": value2,
  // "ireserve7": value3}, posted; returns at once.
  void ReportEvent(std::int32_t id, std::int32_t value1, std::int32_t value2, std::int32_t value3);
  // Click document {"ireserve0": button}, posted; returns at once.
  void ReportClick(std::int32_t button);
  // Sends one report on the calling thread (a worker); logs "report data error" when the
  // request fails, the status is 400 or above, or the answer is empty. `deadline` bounds
  // all its attempts together.
  void ReportData(nlohmann::json document, std::chrono::milliseconds deadline = kReportDeadline) const;
  // The event document sent on the calling thread within `deadline`, past the queue: for
  // the crash filter, whose process ends before a worker would take a posted report.
  void SendEventNow(std::int32_t id, std::chrono::milliseconds deadline) const;
  // At the end of the process (main thread): the reports queued so far may leave for at
  // most `bound`, and no longer once the one being sent has waited a second for its answer
  // (a server that holds its answers); then that one is given up (within about a second)
  // and later ones are dropped. The last few reports still queued (event 1001 of a failure,
  // the last click) are sent beside the queue, each on a thread of its own, and waited for up
  // to `bound`.
  static void LetQueuedReportsLeave(std::chrono::milliseconds bound);

  // The "data" text: the document with the context fields added, compact, keys sorted,
  // raw UTF-8.
  std::string SerializeData(nlohmann::json document, std::int64_t now) const;
  // MD5 of signing key | nonce | guid, 32 lowercase hex digits.
  static std::string Sign(int nonce, const std::string& guid);
  // The request URL: endpoint, sign, nonce and data, each value percent-encoded
  // (everything but RFC 3986's unreserved characters), so the server decodes exactly the
  // data text.
  static std::string BuildUrl(const std::string& sign, int nonce, const std::string& data);
  static std::string PercentEncode(std::string_view text);

  std::uint64_t client_version = 0;
  std::uint64_t supplyid = 0;
  std::string guid;
  std::string strcommon0;
  std::wstring language;
  std::uint32_t sys_major = 0;
  std::uint32_t sys_minor = 0;
  std::uint32_t sys_build = 0;

 private:
  DataReport();
  void Post(nlohmann::json document);
  // One report under `abandon`; `queued`: sent by the report worker, whose report in flight
  // the end's wait watches.
  void SendReport(nlohmann::json document, std::chrono::milliseconds deadline, const std::atomic<bool>* abandon,
                  bool queued) const;

  Hooks hooks_;
};
