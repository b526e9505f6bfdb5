#include "report/data_report.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "log/logger.h"
#include "net/http_client.h"
#include "platform/clock.h"
#include "platform/hex.h"
#include "platform/md5.h"
#include "platform/os_version.h"
#include "platform/text.h"
#include "platform/worker_pool.h"
#include "report/mac_id.h"
#include "servers.h"

namespace {

constexpr char kSigningKey[] = "kqz#serverAudits_482%!&";
constexpr char kReportPath[] = "/bin/in/clientreport.php?retflag=json";
// One report may take this long, all attempts together, and keeps this much of the answer
// (which nothing reads): a slow or hostile reporting server costs the user nothing.
constexpr std::size_t kMaxAnswerBytes = 4096;

// UTF-16 code units of valid UTF-8 text: the unit the address limits are counted in.
std::size_t Utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++units;
    if (c >= 0xF0) ++units;  // a surrogate pair
  }
  return units;
}

// Set when the process ends: reports still being sent give up within about a second.
std::atomic<bool> g_abandonReports{false};

// When the report being sent started (steady clock, milliseconds), 0 while none is. At the
// end, a report with no answer after kUnansweredAfter tells of a server that holds its
// answers: the ones queued behind it would only keep the user waiting.
std::atomic<std::int64_t> g_sendingSinceMs{0};
constexpr std::chrono::milliseconds kUnansweredAfter{1000};
constexpr std::chrono::milliseconds kDrainSlice{20};

std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::atomic<DataReport*> g_instance{nullptr};

// At the end, the reports still queued last (event 1001 of a failure, the last click) leave
// on threads of their own beside the queue: a slow server would otherwise answer the reports
// before them for all of the exit's bound. Whichever takes a report first sends it.
struct Pending {
  const DataReport* reporter = nullptr;
  nlohmann::json document;
  std::atomic<bool> taken{false};
};
constexpr std::size_t kEndSenders = 4;
std::mutex g_postedMutex;
std::vector<std::shared_ptr<Pending>> g_posted;  // the process queue's, untaken; guarded
std::atomic<bool> g_abandonLast{false};

int DrawNonce() {
  std::random_device device;
  return std::uniform_int_distribution<int>(10000, 99999)(device);
}

}  // namespace

DataReport& DataReport::Instance() {
  // The first call comes from the main thread before any worker exists.
  static DataReport* const instance = [] {
    auto* made = new DataReport();
    g_instance.store(made);
    return made;
  }();
  return *instance;
}

DataReport* DataReport::Existing() noexcept { return g_instance.load(); }

DataReport::DataReport() {
  const platform::OsVersion version = platform::GetOsVersion();
  sys_major = version.major;
  sys_minor = version.minor;
  sys_build = version.build & 0xFFFFu;
  guid = KDMacID::GetSeqIDHex();
}

DataReport::DataReport(Hooks hooks) : hooks_(std::move(hooks)) {}

namespace {

nlohmann::json EventDocument(std::int32_t id, std::int32_t value1, std::int32_t value2, std::int32_t value3) {
  nlohmann::json document = nlohmann::json::object();
  document["ireserve1"] = static_cast<std::int64_t>(id);
  document["ireserve5"] = static_cast<std::int64_t>(value1);
  document["ireserve6"] = static_cast<std::int64_t>(value2);
  document["ireserve7"] = static_cast<std::int64_t>(value3);
  return document;
}

}  // namespace

void DataReport::ReportEvent(std::int32_t id, std::int32_t value1, std::int32_t value2, std::int32_t value3) {
  Post(EventDocument(id, value1, value2, value3));
}

void DataReport::SendEventNow(std::int32_t id, std::chrono::milliseconds deadline) const {
  ReportData(EventDocument(id, 0, 0, 0), deadline);
}

void DataReport::ReportClick(std::int32_t button) {
  nlohmann::json document = nlohmann::json::object();
  document["ireserve0"] = static_cast<std::int64_t>(button);
  Post(std::move(document));
}

void DataReport::Post(nlohmann::json document) {
  auto pending = std::make_shared<Pending>();
  pending->reporter = this;
  pending->document = std::move(document);
  lumalib::WorkerPool& pool = hooks_.pool != nullptr ? *hooks_.pool : lumalib::WorkerPool::Reports();
  if (&pool == &lumalib::WorkerPool::Reports()) {  // the queue the end of the process drains
    std::lock_guard lock(g_postedMutex);
    std::erase_if(g_posted, [](const std::shared_ptr<Pending>& p) { return p->taken.load(); });
    g_posted.push_back(pending);
  }
  lumalib::Callback<void()> task([pending] {
    if (!pending->taken.exchange(true)) pending->reporter->ReportData(pending->document);
  });
  pool.Post(task);
}

void DataReport::LetQueuedReportsLeave(std::chrono::milliseconds bound) {
  lumalib::WorkerPool& pool = lumalib::WorkerPool::Reports();
  auto drained = std::make_shared<std::promise<void>>();
  std::future<void> marker = drained->get_future();
  pool.Post(lumalib::Callback<void()>([drained] { drained->set_value(); }));
  const auto until = std::chrono::steady_clock::now() + bound;
  std::vector<std::shared_ptr<Pending>> last;  // newest first
  {
    std::lock_guard lock(g_postedMutex);
    for (auto it = g_posted.rbegin(); it != g_posted.rend() && last.size() < kEndSenders; ++it) {
      if (!(*it)->taken.exchange(true)) last.push_back(*it);
    }
    g_posted.clear();
  }
  std::atomic<std::size_t> lastLeft{last.size()};
  std::vector<std::thread> lastSenders;
  for (const auto& pending : last) {
    try {
      lastSenders.emplace_back([pending, &lastLeft, bound] {
        pending->reporter->SendReport(pending->document, bound, &g_abandonLast, false);
        lastLeft.fetch_sub(1);
      });
    } catch (const std::system_error&) {
      lastLeft.fetch_sub(1);  // no thread to be had: the report is dropped with the queue
    }
  }
  bool queueGivenUp = false;
  while (std::chrono::steady_clock::now() < until) {
    if (!queueGivenUp) {
      const bool drainedAll = marker.wait_for(kDrainSlice) == std::future_status::ready;
      const std::int64_t since = g_sendingSinceMs.load(std::memory_order_acquire);
      if (drainedAll || (since != 0 && SteadyMs() - since >= kUnansweredAfter.count())) queueGivenUp = true;
    } else {
      std::this_thread::sleep_for(kDrainSlice);
    }
    if (queueGivenUp && lastLeft.load() == 0) break;
  }
  g_abandonReports.store(true, std::memory_order_release);
  g_abandonLast.store(true, std::memory_order_release);
  for (auto& sender : lastSenders) sender.join();
  pool.Stop();
}

std::string DataReport::SerializeData(nlohmann::json document, std::int64_t now) const {
  document["time_t"] = now;
  document["guid"] = guid;
  document["client_version"] = client_version;
  document["supplyid"] = supplyid;
  document["sys_major"] = sys_major;
  document["sys_minor"] = sys_minor;
  document["sys_build"] = sys_build;
  document["language"] = platform::WideToUtf8(language);
  document["type"] = static_cast<std::int64_t>(2);
  document["strcommon0"] = strcommon0;
  document["icommon0"] = client_version;
  // std::map keys: ascending byte order. Invalid UTF-8 in a context string is replaced
  // rather than thrown: the report still goes out.
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string DataReport::Sign(int nonce, const std::string& guid) {
  const std::string text = std::string(kSigningKey) + "|" + std::to_string(nonce) + "|" + guid;
  return platform::HexMd5(text.data(), text.size());
}

std::string DataReport::PercentEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      platform::AppendHex(out, c, platform::HexCase::kUpper);
    }
  }
  return out;
}

std::string DataReport::BuildUrl(const std::string& sign, int nonce, const std::string& data) {
  return std::string(orvo::kReportServer) + kReportPath + "&sign=" + PercentEncode(sign) +
         "&nonce=" + std::to_string(nonce) + "&data=" + PercentEncode(data);
}

void DataReport::ReportData(nlohmann::json document, std::chrono::milliseconds deadline) const {
  SendReport(std::move(document), deadline, &g_abandonReports, true);
}

void DataReport::SendReport(nlohmann::json document, std::chrono::milliseconds deadline,
                            const std::atomic<bool>* abandon, bool queued) const {
  const int nonce = hooks_.nonce ? hooks_.nonce() : DrawNonce();
  const std::string sign = Sign(nonce, guid);
  const std::int64_t now = hooks_.clock ? hooks_.clock() : platform::UnixTime();
  bool sent = false;
  try {
    const std::string data = SerializeData(std::move(document), now);
    net::RequestLimits limits;
    limits.maxBody = kMaxAnswerBytes;
    limits.deadline = std::chrono::steady_clock::now() + deadline;
    limits.abandon = abandon;
    // The limit on the address applies to it as handed over, before the percent-encoding.
    limits.unencodedPathLength = Utf16Length(std::string(kReportPath) + "&sign=" + sign + "&nonce=" +
                                             std::to_string(nonce) + "&data=" + data);
    // A queued report goes over the sending thread's session: one connection and TLS session
    // serve its reports. One of the last, at the end, has a session of its own and gives up on
    // a server that does not even take its connection within kUnansweredAfter: a server that
    // only answers slowly still gets it.
    if (queued) {
      g_sendingSinceMs.store(SteadyMs(), std::memory_order_release);
    } else {
      limits.connectWithin = kUnansweredAfter;
    }
    const net::HttpResult result = net::HttpPost(BuildUrl(sign, nonce, data), std::string(), std::string(), limits,
                                                 queued ? net::ThreadSession() : nullptr);
    // An answer whose body did not come whole (cut off, longer than kept) still tells by its
    // status that the server took the report.
    sent = net::IsHttpSuccess(result) || (result.headStatus && *result.headStatus < 400);
  } catch (const std::exception&) {
    // Out of memory building or sending it: the report is dropped like a failed one.
  }
  if (queued) g_sendingSinceMs.store(0, std::memory_order_release);
  if (!sent) {
    // Deliberately the reporter's historical file, function and line (117), which readers of
    // the log match on, whatever this file's are.
    ::LogLine(kLogError, "Report", "DataReport", "DataReport::ReportData", 117) << "report data error";
  }
}
