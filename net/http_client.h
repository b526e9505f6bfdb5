#pragma once
// Small whole-response HTTP requests (the manifest download, event reports). Synchronous on
// the calling thread; every operation opens and closes its own session, so operations on
// different threads share nothing. Nothing is logged here: callers log.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_transport.h"

namespace net {

struct HttpResult {
  bool ok = false;          // the request was sent and a response was received and read
  std::int32_t status = 0;  // 0 when ok is false
  std::string body;         // UTF-8; empty when ok is false
  // When ok is false, the code of the step that failed (a WinHTTP code for the network); 0
  // when ok is true. HttpGet and HttpPost also leave it as the thread's last error.
  platform::DWORD error = 0;
  // POST only: a response head with a numeric status arrived but its body did not come
  // whole (cut off, past the cap, out of time). The server has the request, so it is not
  // sent again; this is that response's status. nullopt otherwise.
  std::optional<std::int32_t> headStatus;
};

// What the response's head declares: the first "charset=" (any letter case) followed by a
// token, anywhere in the raw headers; nullopt when none does. Public so tests/fuzz reaches it.
std::optional<std::wstring> DeclaredCharset(const std::wstring& rawHeaders);
// The status text as a signed decimal number; nothing else counts. Public for the same reason.
std::optional<std::int32_t> StatusNumber(const std::wstring& statusText);

// ok, status below 400 and a body.
bool IsHttpSuccess(const HttpResult& result);

// The most of an answer's body kept in memory by default: the manifest, a few hundred KiB
// in practice.
inline constexpr std::size_t kMaxBodyBytes = 16u << 20;

// What one request may cost.
struct RequestLimits {
  // A longer body fails the attempt as a broken connection does; nothing past it is kept.
  std::size_t maxBody = kMaxBodyBytes;
  // All attempts together end by then (an attempt under way ends as an abandoned one).
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Set by another thread: the request ends within about a second.
  const std::atomic<bool>* abandon = nullptr;
  // For an address the caller percent-encoded itself: the length of its path with query
  // before the encoding, which is what the 1299-character path limit applies to.
  std::optional<std::size_t> unencodedPathLength;
  // For a request over a session of its own: the connection, TLS handshake included, is made
  // within this or the server is taken as silent, and a timed-out attempt is not repeated.
  std::optional<std::chrono::milliseconds> connectWithin;
};

// charset: the character set to assume when the response declares none.
HttpResult HttpGet(const std::string& url, const std::wstring& charset, const RequestLimits& limits = {});
// The body is sent as raw bytes with Content-Length and Content-Type headers. Over
// `session` when given (see ThreadSession), else over a session of the request's own.
HttpResult HttpPost(const std::string& url, const std::string& body, const std::string& contentType,
                    const RequestLimits& limits = {}, platform::HttpSession* session = nullptr);

// The calling thread's own client session, opened on first use and closed when the thread
// ends: the requests sent over it reuse its connections and TLS sessions. nullptr when it
// cannot be opened.
platform::HttpSession* ThreadSession();

// One request: sent once with up to three attempts, read, then destroyed. Never shared. An
// attempt is repeated only when it got no response head; a POST whose head arrived is not
// sent again, whatever became of its body (a GET is, when its body broke off).
class HttpRequest {
 public:
  explicit HttpRequest(std::wstring url);

  void SetCharset(std::wstring charset) { charset_ = std::move(charset); }
  void SetExtraHeaders(std::wstring headers) { extraHeaders_ = std::move(headers); }
  void SetBody(std::string_view bytes) { body_ = std::string(bytes); }
  void SetLimits(const RequestLimits& limits) { limits_ = limits; }
  // Sends over `session`, which outlives the request, instead of a session of its own.
  void UseSession(platform::HttpSession* session) { shared_ = session; }

  // method: "GET" or "POST" in any letter case. True when an attempt completed. Leaves
  // error() as the thread's last error.
  bool Send(std::wstring_view method);

  // The code of the step at which the last attempt failed; 0 after a completed one.
  platform::DWORD error() const { return error_; }
  // After a failed POST: the status of a response whose head arrived (see HttpResult).
  std::optional<std::int32_t> headStatus() const { return headStatus_; }

  const std::wstring& charset() const { return charset_; }  // the response's, if declared
  const std::wstring& rawHeaders() const { return rawHeaders_; }
  const std::wstring& statusText() const { return statusText_; }
  const std::string& responseBytes() const { return responseBytes_; }
  const std::wstring& responseText() const;
  // The text in UTF-8, taken out of the request (the bytes themselves when they are that
  // already); the request's body is empty afterwards.
  std::string TakeBodyText();

 private:
  enum class Attempt { Completed, Answered, Failed };
  Attempt Try(const std::wstring& method, platform::HttpExchange& exchange);
  bool SendThroughBrowserProxy(platform::HttpExchange& exchange, platform::HttpResponse* response);
  bool AppendBody(std::string_view chunk);
  void TakeResponse(const platform::HttpResponse& response);

  std::wstring url_;
  std::optional<platform::HttpSession> own_;  // opened by the first Send without shared_
  platform::HttpSession* shared_ = nullptr;
  platform::HttpSession* session_ = nullptr;  // the one in use, from the first Send
  std::wstring charset_;
  std::wstring extraHeaders_;
  std::optional<std::string> body_;
  std::wstring rawHeaders_;
  std::wstring statusText_;
  std::string responseBytes_;
  // Valid UTF-8 read as UTF-8: responseBytes_ up to textLength_ is the text, and
  // responseText_ is made only when asked for.
  bool bodyIsText_ = false;
  std::size_t textLength_ = 0;
  mutable std::wstring responseText_;
  std::string received_;  // the body of the exchange in progress
  RequestLimits limits_;
  platform::DWORD error_ = 0;
  std::optional<std::int32_t> headStatus_;
};

}  // namespace net
