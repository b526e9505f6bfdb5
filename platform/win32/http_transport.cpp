#include "platform/win32/windows_api.h"

#include <winhttp.h>

#include "platform/http_transport.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

// The system's WinHTTP in synchronous mode. Trust, the system proxy and redirects are
// WinHTTP's own: the certificate chain and host name are always checked against the
// system's store (no option here ever relaxes that), the system proxy is the machine's
// WinHTTP setting, and redirects follow WinHTTP's default policy (never HTTPS to HTTP).
// The prefix files of the Linux build (connect-to table, extra CA, proxy.json) have no
// counterpart: the machine's own configuration stands in for each.

namespace platform {

namespace {

constexpr ::DWORD kReadChunk = 64 * 1024;

class InternetHandle {
 public:
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
  InternetHandle(InternetHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  InternetHandle& operator=(InternetHandle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() { Close(); }

  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Closing resets the thread's last error: close before setting one to report.
  void Close() {
    if (handle_ != nullptr) ::WinHttpCloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HINTERNET handle_ = nullptr;
};

// Strings WinHTTP allocated for the caller.
class GlobalText {
 public:
  explicit GlobalText(LPWSTR text) : text_(text) {}
  GlobalText(const GlobalText&) = delete;
  GlobalText& operator=(const GlobalText&) = delete;
  ~GlobalText() {
    if (text_ != nullptr) ::GlobalFree(text_);
  }
  std::wstring str() const { return text_ != nullptr ? std::wstring(text_) : std::wstring(); }

 private:
  LPWSTR text_;
};

DWORD LastWinHttpError() {
  const ::DWORD error = ::GetLastError();
  return error != 0 ? static_cast<DWORD>(error) : winhttp::kErrorInternalError;
}

std::optional<std::wstring> QueryText(HINTERNET request, ::DWORD info) {
  ::DWORD bytes = 0;
  ::WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                        WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return std::nullopt;
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<::DWORD>(text.size() * sizeof(wchar_t));
  if (!::WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &bytes,
                             WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  text.resize(bytes / sizeof(wchar_t));
  return text;
}

// Content-Length as text: the numeric query stops at 32 bits.
std::optional<std::uint64_t> ParseLength(const std::wstring& text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  return value;
}

bool Abandoned(const HttpExchange& request) {
  return (request.abandon != nullptr && request.abandon->load(std::memory_order_acquire)) ||
         (request.deadline && std::chrono::steady_clock::now() >= *request.deadline);
}

// Windows 7 and 8.0 offer only TLS 1.0 unless a session asks for more, and servers now
// require 1.2. A system that does not know TLS 1.3 refuses the whole set, so it is asked
// again for 1.2 alone; one that refuses that too keeps its own choice.
void RequestCurrentTls(HINTERNET session) {
  ::DWORD tls12 = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
  ::DWORD tls12And13 = tls12 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (::WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &tls12And13, sizeof tls12And13)) return;
#endif
  (void)::WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &tls12, sizeof tls12);
}

}  // namespace

// ---- the session ----

struct HttpSession::State {
  InternetHandle session;
  HttpTimeouts timeouts;
  bool tls12Only = false;  // set once a handshake with TLS 1.3 offered failed
};

HttpSession::HttpSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpSession::HttpSession(HttpSession&& other) noexcept = default;
HttpSession& HttpSession::operator=(HttpSession&& other) noexcept = default;
HttpSession::~HttpSession() = default;

std::optional<HttpSession> HttpSession::Open(std::wstring_view userAgent, const HttpTimeouts& timeouts) {
  auto state = std::make_unique<State>();
  const std::wstring agent(userAgent);
  state->session = InternetHandle(::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                                WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!state->session) {
    SetLastError(LastWinHttpError());
    return std::nullopt;
  }
  RequestCurrentTls(state->session.get());
  if (!::WinHttpSetTimeouts(state->session.get(), static_cast<int>(timeouts.resolveMs),
                            static_cast<int>(timeouts.connectMs), static_cast<int>(timeouts.sendMs),
                            static_cast<int>(timeouts.receiveMs))) {
    const DWORD error = LastWinHttpError();
    state->session.Close();
    SetLastError(error);
    return std::nullopt;
  }
  state->timeouts = timeouts;
  SetLastError(0);
  return HttpSession(std::move(state));
}

namespace {

// One exchange on its own handles; the caller sets the last error once they are closed,
// since closing them resets it.
HttpResponse RunExchange(HINTERNET session, const HttpTimeouts& timeouts, const HttpExchange& request,
                         const HttpBodySink& sink) {
  HttpResponse response;
  auto fail = [&response](HttpStep step, DWORD error) {
    response.step = step;
    response.error = error;
    return response;
  };
  // An abandoned exchange ends at the step it had reached, as the Linux build reports it.
  constexpr DWORD kAbandoned = winhttp::kErrorInternalError;

  if (request.method != L"GET" && request.method != L"POST" && request.method != L"HEAD") {
    return fail(HttpStep::Request, winhttp::kErrorInternalError);
  }
  const std::wstring host(request.host);
  InternetHandle connection(::WinHttpConnect(session, host.c_str(), request.port, 0));
  if (!connection) return fail(HttpStep::Connect, LastWinHttpError());

  const std::wstring path = request.path.empty() ? std::wstring(L"/") : request.path;
  ::DWORD flags = request.secure ? WINHTTP_FLAG_SECURE : 0;
  if (request.noCache) flags |= WINHTTP_FLAG_REFRESH;
  InternetHandle handle(::WinHttpOpenRequest(connection.get(), request.method.c_str(), path.c_str(), nullptr,
                                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!handle) return fail(HttpStep::Request, LastWinHttpError());
  HINTERNET http = handle.get();
  // The calls below block: each may take no longer than what is left before the deadline,
  // nor than the session's own limit for its step.
  if (request.deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*request.deadline -
                                                                            std::chrono::steady_clock::now());
    const int ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 1, 0x7FFFFFFF));
    auto within = [ms](std::uint32_t limit) { return limit == 0 ? ms : std::min(ms, static_cast<int>(limit)); };
    ::WinHttpSetTimeouts(http, within(timeouts.resolveMs), within(timeouts.connectMs), within(timeouts.sendMs),
                         within(timeouts.receiveMs));
  }

  if (request.proxy) {
    std::wstring proxy = request.proxy->proxy;
    std::wstring bypass = request.proxy->bypass;
    WINHTTP_PROXY_INFO info{};
    info.dwAccessType = proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    info.lpszProxy = proxy.empty() ? nullptr : proxy.data();
    info.lpszProxyBypass = proxy.empty() || bypass.empty() ? nullptr : bypass.data();
    if (!::WinHttpSetOption(http, WINHTTP_OPTION_PROXY, &info, sizeof info)) {
      return fail(HttpStep::Request, LastWinHttpError());
    }
  }
  if (!request.headers.empty() &&
      !::WinHttpAddRequestHeaders(http, request.headers.c_str(), static_cast<::DWORD>(-1),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return fail(HttpStep::Request, LastWinHttpError());
  }

  if (Abandoned(request)) return fail(HttpStep::Send, kAbandoned);
  std::string_view body = request.body.value_or(std::string_view());
  if (body.size() > 0xFFFFFFFFu) return fail(HttpStep::Request, win::kErrorInvalidParameter);
  const ::DWORD bodyLength = static_cast<::DWORD>(body.size());
  // WinHTTP only reads the optional data; the parameter is not const in its declaration.
  void* bodyData = body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data());
  if (!::WinHttpSendRequest(http, WINHTTP_NO_ADDITIONAL_HEADERS, 0, bodyData, bodyLength, bodyLength, 0)) {
    return fail(HttpStep::Send, LastWinHttpError());
  }
  if (Abandoned(request)) return fail(HttpStep::Receive, kAbandoned);
  if (!::WinHttpReceiveResponse(http, nullptr)) return fail(HttpStep::Receive, LastWinHttpError());

  response.rawHeaders = QueryText(http, WINHTTP_QUERY_RAW_HEADERS_CRLF).value_or(std::wstring());
  response.statusText = QueryText(http, WINHTTP_QUERY_STATUS_CODE).value_or(std::wstring());
  if (auto length = QueryText(http, WINHTTP_QUERY_CONTENT_LENGTH)) response.contentLength = ParseLength(*length);
  if (request.checkHead && !request.checkHead(response)) return fail(HttpStep::Sink, GetLastError());

  // Responses that carry no body whatever their Content-Length says.
  const bool bodiless = request.method == L"HEAD" || response.statusText == L"204" ||
                        response.statusText == L"304" || (!response.statusText.empty() && response.statusText[0] == L'1');
  // The stall rule: the body must bring stallBytes in every window of stallWindowMs. A
  // silent server is caught by the receive limit, here no longer than one window.
  const auto window = std::chrono::milliseconds(timeouts.stallWindowMs);
  if (window.count() != 0) {
    ::DWORD silenceMs = timeouts.stallWindowMs;
    if (timeouts.receiveMs != 0) silenceMs = std::min<::DWORD>(silenceMs, timeouts.receiveMs);
    if (request.deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*request.deadline -
                                                                              std::chrono::steady_clock::now());
      silenceMs = static_cast<::DWORD>(std::clamp<std::int64_t>(left.count(), 1, silenceMs));
    }
    (void)::WinHttpSetOption(http, WINHTTP_OPTION_RECEIVE_TIMEOUT, &silenceMs, sizeof silenceMs);
  }
  auto windowStart = std::chrono::steady_clock::now();
  std::uint64_t atWindowStart = 0;
  std::vector<char> buffer(kReadChunk);
  std::uint64_t received = 0;
  for (;;) {
    if (Abandoned(request)) return fail(HttpStep::Read, kAbandoned);
    if (window.count() != 0) {
      const auto now = std::chrono::steady_clock::now();
      if (now - windowStart >= window) {
        if (received - atWindowStart < timeouts.stallBytes) return fail(HttpStep::Read, winhttp::kErrorTimeout);
        windowStart = now;
        atWindowStart = received;
      }
    }
    // Asked first, so a read returns what has arrived instead of waiting for a whole chunk.
    ::DWORD available = 0;
    if (!::WinHttpQueryDataAvailable(http, &available)) return fail(HttpStep::Read, LastWinHttpError());
    if (available == 0) break;
    ::DWORD read = 0;
    if (!::WinHttpReadData(http, buffer.data(), std::min<::DWORD>(available, kReadChunk), &read)) {
      return fail(HttpStep::Read, LastWinHttpError());
    }
    if (read == 0) break;
    received += read;
    if (sink && !sink(std::string_view(buffer.data(), read))) return fail(HttpStep::Sink, GetLastError());
  }
  if (!bodiless && response.contentLength && received < *response.contentLength) {
    return fail(HttpStep::Read, winhttp::kErrorConnectionError);
  }
  return fail(HttpStep::Done, 0);
}

}  // namespace

// WinHTTP reads the system's settings itself, for every request.
bool HttpSession::Outdated() const { return false; }

HttpResponse HttpSession::Exchange(const HttpExchange& request, const HttpBodySink& sink) {
  HttpResponse response = RunExchange(state_->session.get(), state_->timeouts, request, sink);
  // Wine's schannel fails some TLS 1.3 handshakes, and then every later one of the session
  // (seen under load: 12157 for both manifest addresses and every report). A handshake that
  // failed before anything was sent is tried once more with TLS 1.2 alone, which the session
  // keeps from then on; a server that needs 1.3 fails as it did.
  if (response.error == ERROR_WINHTTP_SECURE_CHANNEL_ERROR && request.secure && !state_->tls12Only &&
      response.rawHeaders.empty() && !Abandoned(request)) {
    ::DWORD tls12 = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    state_->tls12Only = true;
    if (::WinHttpSetOption(state_->session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &tls12, sizeof tls12)) {
      response = RunExchange(state_->session.get(), state_->timeouts, request, sink);
    }
  }
  SetLastError(response.error);
  return response;
}

// ---- proxy configuration ----

std::optional<BrowserProxyConfig> GetBrowserProxyConfig() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!::WinHttpGetIEProxyConfigForCurrentUser(&config)) {
    const ::DWORD error = ::GetLastError();
    // No settings stored for this user: an empty configuration, as a missing file is.
    if (error == ERROR_FILE_NOT_FOUND) {
      SetLastError(0);
      return BrowserProxyConfig{};
    }
    SetLastError(error != 0 ? static_cast<DWORD>(error) : winhttp::kErrorInternalError);
    return std::nullopt;
  }
  BrowserProxyConfig result;
  {
    GlobalText autoConfigUrl(config.lpszAutoConfigUrl);
    GlobalText proxy(config.lpszProxy);
    GlobalText bypass(config.lpszProxyBypass);
    result = {autoConfigUrl.str(), proxy.str(), bypass.str()};
  }
  SetLastError(0);
  return result;
}

std::optional<HttpNamedProxy> GetProxyForUrl(std::wstring_view url, std::wstring_view scriptUrl,
                                             const std::atomic<bool>* abandon,
                                             std::optional<std::chrono::steady_clock::time_point> deadline) {
  // WinHttpGetProxyForUrl cannot be interrupted: its own limits bound the script's fetch to
  // what is left of the caller's time, at most kProxyScriptFetchLimit, each step of it.
  auto left = kProxyScriptFetchLimit;
  if (deadline) {
    left = std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(*deadline -
                                                                                 std::chrono::steady_clock::now()));
  }
  if ((abandon != nullptr && abandon->load(std::memory_order_acquire)) || left.count() <= 0) {
    SetLastError(winhttp::kErrorUnableToDownloadScript);
    return std::nullopt;
  }
  const int limitMs = static_cast<int>(left.count());
  InternetHandle session(::WinHttpOpen(kClientUserAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    SetLastError(LastWinHttpError());
    return std::nullopt;
  }
  RequestCurrentTls(session.get());  // the script may come over HTTPS
  if (!::WinHttpSetTimeouts(session.get(), limitMs, limitMs, limitMs, limitMs)) {
    const DWORD error = LastWinHttpError();
    session.Close();
    SetLastError(error);
    return std::nullopt;
  }
  const std::wstring target(url);
  std::wstring script(scriptUrl);
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (script.empty()) {
    // No script named: find one the way the browser's "detect settings" does.
    options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  } else {
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = script.c_str();
  }
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  const bool found = ::WinHttpGetProxyForUrl(session.get(), target.c_str(), &options, &info) != FALSE;
  const DWORD error = found ? 0 : LastWinHttpError();
  session.Close();
  if (!found) {
    SetLastError(error);
    return std::nullopt;
  }
  HttpNamedProxy result;
  {
    GlobalText proxy(info.lpszProxy);
    GlobalText bypass(info.lpszProxyBypass);
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) result = HttpNamedProxy{proxy.str(), bypass.str()};
  }
  SetLastError(0);
  return result;
}

}  // namespace platform
