#include "net/http_client.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "platform/text.h"

namespace net {

namespace {

constexpr int kAttempts = 3;
constexpr std::size_t kHostBuffer = 260;     // characters, terminating zero included
constexpr std::size_t kPathBuffer = 1300;    // path with query, terminating zero included
constexpr std::size_t kProxyBuffer = 260;    // fixed browser proxy list and bypass list
constexpr std::size_t kFirstBodyBuffer = 10240;

platform::HttpTimeouts ClientTimeouts(std::optional<std::chrono::milliseconds> connectWithin = std::nullopt) {
  platform::HttpTimeouts timeouts;
  timeouts.resolveMs = 0;
  timeouts.connectMs = 60000;
  timeouts.sendMs = 30000;
  timeouts.receiveMs = 30000;
  if (connectWithin) {
    // The send limit is the TLS handshake's; silence while waiting keeps the receive limit.
    const auto ms = static_cast<std::uint32_t>(std::clamp<std::int64_t>(connectWithin->count(), 1, 60000));
    timeouts.connectMs = ms;
    timeouts.sendMs = ms;
  }
  return timeouts;
}

// Proxy scripts are fetched once per process: a script that failed (missing, unreadable, too
// slow) is not asked for again; an answer is kept per script and host (the Windows build's
// script engine may answer each host differently). A caller that finds the fetch under way
// on another thread waits for it within its own deadline and abandon flag.
struct ScriptCache {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::wstring> failed;     // script URLs
  std::set<std::wstring> fetching;   // script URLs
  std::map<std::pair<std::wstring, std::wstring>, platform::HttpNamedProxy> answers;  // (script, host)
};

ScriptCache& Scripts() {
  static ScriptCache* const cache = new ScriptCache();  // never destroyed: workers may outlive main
  return *cache;
}

bool OutOfTime(const RequestLimits& limits) {
  return (limits.abandon != nullptr && limits.abandon->load(std::memory_order_acquire)) ||
         (limits.deadline && std::chrono::steady_clock::now() >= *limits.deadline);
}

std::optional<platform::HttpNamedProxy> ScriptProxy(const std::wstring& url, const std::wstring& host,
                                                    const std::wstring& scriptUrl, const RequestLimits& limits) {
  ScriptCache& cache = Scripts();
  const auto key = std::make_pair(scriptUrl, platform::AsciiLower(host));
  {
    std::unique_lock lock(cache.mutex);
    for (;;) {
      if (cache.failed.count(scriptUrl) != 0) {
        platform::SetLastError(platform::winhttp::kErrorUnableToDownloadScript);
        return std::nullopt;
      }
      if (auto found = cache.answers.find(key); found != cache.answers.end()) {
        platform::SetLastError(0);
        return found->second;
      }
      if (cache.fetching.count(scriptUrl) == 0) break;
      if (OutOfTime(limits)) {
        platform::SetLastError(platform::winhttp::kErrorUnableToDownloadScript);
        return std::nullopt;
      }
      cache.changed.wait_for(lock, std::chrono::milliseconds(50));
    }
    cache.fetching.insert(scriptUrl);
  }
  std::optional<platform::HttpNamedProxy> proxy;
  platform::DWORD error = platform::winhttp::kErrorUnableToDownloadScript;
  try {
    proxy = platform::GetProxyForUrl(url, scriptUrl, limits.abandon, limits.deadline);
    error = platform::GetLastError();
  } catch (...) {
    std::lock_guard lock(cache.mutex);
    cache.fetching.erase(scriptUrl);
    cache.changed.notify_all();
    throw;
  }
  {
    std::lock_guard lock(cache.mutex);
    cache.fetching.erase(scriptUrl);
    if (proxy) {
      cache.answers[key] = *proxy;
    } else {
      cache.failed.insert(scriptUrl);
    }
    cache.changed.notify_all();
  }
  platform::SetLastError(proxy ? 0 : error);
  return proxy;
}

bool SendFailed(const platform::HttpResponse& response) {
  return response.step == platform::HttpStep::Request || response.step == platform::HttpStep::Connect ||
         response.step == platform::HttpStep::Send;
}

bool IsTokenChar(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-' ||
         c == L'_';
}

}  // namespace

std::optional<std::wstring> DeclaredCharset(const std::wstring& headers) {
  static constexpr std::wstring_view kKey = L"charset=";
  const std::wstring lower = platform::AsciiLower(headers);
  for (auto at = lower.find(kKey); at != std::wstring::npos; at = lower.find(kKey, at + 1)) {
    std::size_t begin = at + kKey.size();
    std::size_t end = begin;
    while (end < headers.size() && IsTokenChar(headers[end])) ++end;
    if (end > begin) return headers.substr(begin, end - begin);
  }
  return std::nullopt;
}

namespace {

// ASCII letter case ignored; no lowered copy of a body that may be megabytes long.
template <class Char>
bool ContainsNoCase(std::basic_string_view<Char> text, std::string_view needle) {
  auto lower = [](auto c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  if (needle.size() > text.size()) return false;
  for (std::size_t at = 0; at + needle.size() <= text.size(); ++at) {
    std::size_t k = 0;
    while (k < needle.size() && static_cast<std::uint32_t>(lower(text[at + k])) == static_cast<unsigned char>(needle[k])) {
      ++k;
    }
    if (k == needle.size()) return true;
  }
  return false;
}

template <class Char>
bool LooksTruncated(std::basic_string_view<Char> text) {
  return ContainsNoCase(text, "<html>") && !ContainsNoCase(text, "</html>");
}

}  // namespace

std::optional<std::int32_t> StatusNumber(const std::wstring& text) {
  std::string narrow;
  for (wchar_t c : text) {
    if (c > 0x7F) return std::nullopt;
    narrow.push_back(static_cast<char>(c));
  }
  std::int32_t value = 0;
  const char* end = narrow.data() + narrow.size();
  auto [ptr, ec] = std::from_chars(narrow.data(), end, value);
  if (narrow.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

namespace {

HttpResult Finish(HttpRequest& request, bool sent) {
  HttpResult result;
  result.error = request.error();
  if (!sent) {
    result.headStatus = request.headStatus();
    return result;
  }
  auto status = StatusNumber(request.statusText());
  if (!status) {  // a response without a readable status is no response
    result.error = platform::winhttp::kErrorInvalidServerResponse;
    return result;
  }
  result.ok = true;
  result.status = *status;
  result.body = request.TakeBodyText();
  return result;
}

// The request is closed before the last error is set: on Windows closing its handles
// resets it, and callers log it after a failure.
HttpResult SendAndClose(std::optional<HttpRequest>& request, std::wstring_view method) {
  const bool sent = request->Send(method);
  HttpResult result = Finish(*request, sent);
  request.reset();
  platform::SetLastError(result.error);
  return result;
}

}  // namespace

platform::HttpSession* ThreadSession() {
  thread_local std::optional<platform::HttpSession> session;
  if (session && session->Outdated()) session.reset();
  if (!session) session = platform::HttpSession::Open(platform::kClientUserAgent, ClientTimeouts());
  return session ? &*session : nullptr;
}

bool IsHttpSuccess(const HttpResult& result) { return result.ok && result.status < 400 && !result.body.empty(); }

HttpResult HttpGet(const std::string& url, const std::wstring& charset, const RequestLimits& limits) {
  std::optional<HttpRequest> request(std::in_place, platform::Utf8ToWide(url));
  request->SetCharset(charset);
  request->SetLimits(limits);
  return SendAndClose(request, L"GET");
}

HttpResult HttpPost(const std::string& url, const std::string& body, const std::string& contentType,
                    const RequestLimits& limits, platform::HttpSession* session) {
  std::optional<HttpRequest> request(std::in_place, platform::Utf8ToWide(url));
  request->SetBody(body);
  request->SetLimits(limits);
  request->UseSession(session);
  request->SetExtraHeaders(L"Content-Length: " + std::to_wstring(body.size()) + L"\r\nContent-Type: " +
                           platform::Utf8ToWide(contentType) + L"\r\n");
  return SendAndClose(request, L"POST");
}

HttpRequest::HttpRequest(std::wstring url) : url_(std::move(url)) {}

bool HttpRequest::Send(std::wstring_view method) {
  auto fail = [this](platform::DWORD error) {
    error_ = error;
    platform::SetLastError(error);
    return false;
  };
  if (url_.empty()) return fail(platform::winhttp::kErrorInvalidUrl);
  std::wstring verb;
  if (platform::EqualsNoCase(method, L"GET")) {
    verb = L"GET";
  } else if (platform::EqualsNoCase(method, L"POST")) {
    verb = L"POST";
  } else {
    return fail(platform::win::kErrorInvalidParameter);
  }
  if (!session_) {
    if (!shared_) {
      own_ = platform::HttpSession::Open(platform::kClientUserAgent, ClientTimeouts(limits_.connectWithin));
      if (!own_) return fail(platform::GetLastError());
    }
    session_ = shared_ ? shared_ : &*own_;
  }
  auto parts = platform::CrackUrl(url_);
  if (!parts) return fail(platform::GetLastError());
  if (parts->host.size() >= kHostBuffer ||
      limits_.unencodedPathLength.value_or(parts->pathWithQuery.size()) >= kPathBuffer) {
    return fail(platform::winhttp::kErrorInvalidUrl);
  }

  // Certificates are always verified: the manifest decides which programs run with
  // administrator rights, so an untrusted or misnamed certificate is never accepted.
  platform::HttpExchange exchange;
  exchange.method = verb;
  exchange.secure = parts->secure;
  exchange.host = parts->host;
  exchange.port = parts->port;
  exchange.path = parts->pathWithQuery;
  // Each attempt sends the extra headers once. Coalescing them into the previous attempt's
  // values would send "Content-Length: 5; 5" on a retry.
  exchange.headers = extraHeaders_;
  if (body_) exchange.body = std::string_view(*body_);
  exchange.abandon = limits_.abandon;
  exchange.deadline = limits_.deadline;

  headStatus_.reset();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const Attempt outcome = Try(verb, exchange);
    if (outcome == Attempt::Completed) {
      error_ = 0;
      platform::SetLastError(0);
      return true;
    }
    if (outcome == Attempt::Answered || OutOfTime(limits_)) break;
    if (limits_.connectWithin && error_ == platform::winhttp::kErrorTimeout) break;
  }
  return fail(error_);
}

HttpRequest::Attempt HttpRequest::Try(const std::wstring& method, platform::HttpExchange& exchange) {
  auto collect = [this](std::string_view chunk) { return AppendBody(chunk); };
  received_.clear();
  platform::HttpResponse response = session_->Exchange(exchange, collect);
  // The fallback's own look-ups leave other codes as the last error; the attempt's code is
  // always that of its last exchange.
  if (SendFailed(response)) {
    received_.clear();
    if (!SendThroughBrowserProxy(exchange, &response)) {
      error_ = response.error;
      return Attempt::Failed;
    }
  }
  // A response that never came, or a body that broke off, is not a response: a cut body
  // handed on as whole would be a failure reported as success.
  if (!response.done()) {
    error_ = response.error;
    // The server took a POST it answered, even if the answer's body never came whole:
    // sending it again would repeat what it did (a report counted twice).
    if (method == L"POST") {
      if (auto status = StatusNumber(response.statusText)) {
        headStatus_ = status;
        received_.clear();
        return Attempt::Answered;
      }
    }
    return Attempt::Failed;
  }

  TakeResponse(response);
  if (method == L"GET") {
    const bool truncated = bodyIsText_ ? LooksTruncated(std::string_view(responseBytes_).substr(0, textLength_))
                                       : LooksTruncated(std::wstring_view(responseText_));
    if (truncated) {
      error_ = platform::winhttp::kErrorConnectionError;  // the page looks cut off
      return Attempt::Failed;
    }
  }
  error_ = 0;
  return Attempt::Completed;
}

// After a failed send: the user's browser proxy configuration. A script's proxy is used for
// a second send at once; a fixed proxy is only set, for the next attempt.
bool HttpRequest::SendThroughBrowserProxy(platform::HttpExchange& exchange, platform::HttpResponse* response) {
  auto config = platform::GetBrowserProxyConfig();
  if (!config) return false;
  if (!config->autoConfigUrl.empty()) {
    auto proxy = ScriptProxy(url_, exchange.host, config->autoConfigUrl, limits_);
    if (!proxy) return false;
    exchange.proxy = std::move(*proxy);
    *response = session_->Exchange(exchange, [this](std::string_view chunk) { return AppendBody(chunk); });
    return !SendFailed(*response);
  }
  if (!config->proxy.empty()) {
    // Lists that do not fit the option's buffers are skipped rather than cut: a cut list
    // could name a different proxy.
    if (config->proxy.size() < kProxyBuffer && config->bypass.size() < kProxyBuffer) {
      exchange.proxy = platform::HttpNamedProxy{config->proxy, config->bypass};
    }
  }
  return false;
}

// The body buffer starts at 10240 bytes and doubles whenever a chunk would not fit.
bool HttpRequest::AppendBody(std::string_view chunk) {
  if (chunk.size() > limits_.maxBody - std::min(received_.size(), limits_.maxBody)) {
    // Past the cap: the attempt fails as a broken connection does, with its code.
    platform::SetLastError(platform::winhttp::kErrorConnectionError);
    return false;
  }
  if (received_.capacity() < kFirstBodyBuffer) received_.reserve(std::min(kFirstBodyBuffer, limits_.maxBody));
  const std::size_t needed = received_.size() + chunk.size();
  if (needed > received_.capacity()) {
    std::size_t capacity = received_.capacity();
    while (capacity < needed) capacity *= 2;
    received_.reserve(std::min(capacity, limits_.maxBody));
  }
  received_.append(chunk);
  return true;
}

void HttpRequest::TakeResponse(const platform::HttpResponse& response) {
  rawHeaders_ = response.rawHeaders;
  if (auto declared = DeclaredCharset(rawHeaders_)) charset_ = std::move(*declared);
  statusText_ = response.statusText;
  responseBytes_ = std::move(received_);
  received_ = std::string();

  // The body is taken as a zero-terminated string.
  std::string_view text(responseBytes_);
  text = text.substr(0, text.find('\0'));
  const bool utf8 = charset_.size() >= 5 && platform::EqualsNoCase(std::wstring_view(charset_).substr(0, 5), L"utf-8");
  // Valid UTF-8 read as UTF-8 is its own text: no wide copy of it is made.
  bodyIsText_ = utf8 && !text.empty() && platform::IsValidUtf8(text);
  textLength_ = text.size();
  responseText_.clear();
  if (bodyIsText_) return;
  responseText_ = utf8 ? platform::Utf8ToWide(text) : platform::AnsiToWide(text);
  if (responseText_.empty()) responseText_ = platform::AnsiToWide(text);
}

const std::wstring& HttpRequest::responseText() const {
  if (bodyIsText_ && responseText_.empty()) {
    responseText_ = platform::Utf8ToWide(std::string_view(responseBytes_).substr(0, textLength_));
  }
  return responseText_;
}

std::string HttpRequest::TakeBodyText() {
  if (!bodyIsText_) return platform::WideToUtf8(responseText());
  std::string body = std::move(responseBytes_);
  body.resize(textLength_);
  responseBytes_.clear();
  bodyIsText_ = false;
  return body;
}

}  // namespace net
