#include "net/file_downloader.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/file.h"
#include "platform/http_transport.h"
#include "platform/text.h"

namespace net {

namespace {

DownloadResult Failed(std::int32_t errorType, platform::DWORD errorCode) {
  DownloadResult result;
  result.errorType = errorType;
  result.errorCode = errorCode;
  return result;
}

std::int32_t ErrorTypeOf(platform::HttpStep step) {
  switch (step) {
    case platform::HttpStep::Done: return download_error::kNone;
    case platform::HttpStep::Request: return download_error::kOpenRequest;
    case platform::HttpStep::Connect: return download_error::kConnect;
    case platform::HttpStep::Send: return download_error::kSend;
    case platform::HttpStep::Receive: return download_error::kReceive;
    case platform::HttpStep::Read: return download_error::kRead;
    case platform::HttpStep::Sink: return download_error::kFile;
  }
  return download_error::kRead;
}

// The host part keeps everything between "://" and the first "/". A trailing ":digits"
// there is a port, and the connection goes to it; anything else stays part of the name
// (and then cannot resolve).
void SplitPort(const std::wstring& hostPart, std::wstring* host, std::uint16_t* port) {
  *host = hostPart;
  auto colon = hostPart.rfind(L':');
  if (colon == std::wstring::npos || colon + 1 == hostPart.size() || hostPart.size() - colon - 1 > 5) return;
  if (hostPart.find(L']') != std::wstring::npos && hostPart.rfind(L']') > colon) return;  // inside [v6]
  std::uint32_t value = 0;
  for (std::size_t i = colon + 1; i < hostPart.size(); ++i) {
    if (hostPart[i] < L'0' || hostPart[i] > L'9') return;
    value = value * 10 + static_cast<std::uint32_t>(hostPart[i] - L'0');
  }
  if (value == 0 || value > 65535) return;
  *host = hostPart.substr(0, colon);
  *port = static_cast<std::uint16_t>(value);
}

// The request both downloaders send for a split URL. An ftp URL is fetched over plain
// HTTP, as WinHTTP would.
platform::HttpExchange RequestFor(const DownloadUrl& parts, const std::atomic<bool>* cancel) {
  platform::HttpExchange request;
  request.secure = parts.scheme == L"https";
  request.port = request.secure ? 443 : 80;
  SplitPort(std::wstring(parts.host), &request.host, &request.port);
  request.path = parts.path;
  request.noCache = true;
  request.abandon = cancel;
  return request;
}

DownloadResult Abandoned() {
  DownloadResult result;
  result.cancelled = true;
  return result;
}

// The value of the one header `name` (ASCII letter case ignored) of a raw response head,
// blanks around it removed; nullopt when it is absent or given more than once.
std::optional<std::wstring> SingleHeader(std::wstring_view rawHeaders, std::wstring_view name) {
  std::optional<std::wstring> found;
  std::size_t at = rawHeaders.find(L"\r\n");  // past the status line
  while (at != std::wstring_view::npos && at + 2 < rawHeaders.size()) {
    const std::size_t begin = at + 2;
    const std::size_t end = std::min(rawHeaders.find(L"\r\n", begin), rawHeaders.size());
    const std::wstring_view line = rawHeaders.substr(begin, end - begin);
    at = end < rawHeaders.size() ? end : std::wstring_view::npos;
    const std::size_t colon = line.find(L':');
    if (colon == std::wstring_view::npos || !platform::EqualsNoCase(line.substr(0, colon), name)) continue;
    if (found) return std::nullopt;
    std::wstring_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == L' ' || value.front() == L'\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == L' ' || value.back() == L'\t')) value.remove_suffix(1);
    found.emplace(value);
  }
  return found;
}

// Decimal digits only, at most `maxDigits` of them.
std::optional<std::uint64_t> Decimal(std::wstring_view text, std::size_t maxDigits = 19) {
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  std::uint64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  return value;
}

// "Sun, 06 Nov 1994 08:49:37 GMT", the one date form senders must use.
std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::wstring_view text) {
  static constexpr std::wstring_view kMonths[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                                  L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
  if (text.size() != 29 || text.substr(3, 2) != L", " || text[7] != L' ' || text[11] != L' ' || text[16] != L' ' ||
      text[19] != L':' || text[22] != L':' || text.substr(25) != L" GMT") {
    return std::nullopt;
  }
  unsigned month = 0;
  while (month < 12 && kMonths[month] != text.substr(8, 3)) ++month;
  const auto day = Decimal(text.substr(5, 2));
  const auto year = Decimal(text.substr(12, 4));
  const auto hours = Decimal(text.substr(17, 2));
  const auto minutes = Decimal(text.substr(20, 2));
  const auto seconds = Decimal(text.substr(23, 2));
  if (month == 12 || !day || !year || !hours || !minutes || !seconds || *hours > 23 || *minutes > 59 || *seconds > 60) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)), std::chrono::month(month + 1),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(*hours) + std::chrono::minutes(*minutes) +
         std::chrono::seconds(*seconds);
}

// The status as a number; 0 when it is not three digits.
int StatusOf(const std::wstring& statusText) {
  const auto status = Decimal(statusText, 3);
  return status && statusText.size() == 3 ? static_cast<int>(*status) : 0;
}

}  // namespace

std::optional<ContentRange> ParseContentRange(std::wstring_view rawHeaders) {
  const auto value = SingleHeader(rawHeaders, L"Content-Range");
  if (!value) return std::nullopt;
  std::wstring_view text = *value;
  static constexpr std::wstring_view kUnit = L"bytes ";
  if (!platform::EqualsNoCase(text.substr(0, kUnit.size()), kUnit)) return std::nullopt;
  text.remove_prefix(kUnit.size());
  const std::size_t dash = text.find(L'-');
  const std::size_t slash = text.find(L'/');
  if (dash == std::wstring_view::npos || slash == std::wstring_view::npos || dash > slash) return std::nullopt;
  ContentRange range;
  const auto first = Decimal(text.substr(0, dash));
  const auto last = Decimal(text.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *first > *last) return std::nullopt;
  range.first = *first;
  range.last = *last;
  const std::wstring_view size = text.substr(slash + 1);
  if (size != L"*") {
    range.size = Decimal(size);
    if (!range.size || *range.size <= range.last) return std::nullopt;
  }
  return range;
}

std::wstring RangeValidator(std::wstring_view rawHeaders) {
  auto printable = [](const std::wstring& value) {
    return !value.empty() && value.size() <= 256 &&
           std::all_of(value.begin(), value.end(), [](wchar_t c) { return c >= 0x20 && c < 0x7F; });
  };
  // A weak ETag ("W/...") may not be used in If-Range.
  if (auto etag = SingleHeader(rawHeaders, L"ETag"); etag && printable(*etag) && etag->front() == L'"') return *etag;
  if (auto modified = SingleHeader(rawHeaders, L"Last-Modified"); modified && printable(*modified)) return *modified;
  return {};
}

std::optional<std::chrono::seconds> ParseRetryAfter(std::wstring_view rawHeaders,
                                                    std::chrono::system_clock::time_point now) {
  const auto value = SingleHeader(rawHeaders, L"Retry-After");
  if (!value) return std::nullopt;
  if (auto seconds = Decimal(*value, 9)) return std::chrono::seconds(*seconds);
  const auto date = ParseHttpDate(*value);
  if (!date) return std::nullopt;
  if (*date <= now) return std::chrono::seconds(0);
  return std::chrono::ceil<std::chrono::seconds>(*date - now);
}

std::optional<DownloadUrl> SplitDownloadUrl(std::wstring_view url) {
  DownloadUrl parts;
  for (std::wstring_view scheme : {L"http", L"https", L"ftp"}) {
    if (url.size() > scheme.size() + 3 && url.substr(0, scheme.size()) == scheme &&
        url.substr(scheme.size(), 3) == L"://") {
      parts.scheme = scheme;
    }
  }
  if (parts.scheme.empty()) return std::nullopt;
  const std::wstring_view rest = url.substr(parts.scheme.size() + 3);
  // "." matches no line terminator, and both the host and the path are made of it.
  auto lineTerminator = [](wchar_t c) { return c == L'\n' || c == L'\r' || c == 0x2028 || c == 0x2029; };
  if (std::any_of(rest.begin(), rest.end(), lineTerminator)) return std::nullopt;
  const std::size_t slash = rest.find(L'/', 1);  // the host has at least one character
  if (slash == std::wstring_view::npos) return std::nullopt;
  parts.host = rest.substr(0, slash);
  parts.path = rest.substr(slash);
  return parts;
}

DownloadResult DownloadFile(const std::wstring& url, const std::wstring& path, const DownloadProgress& progress,
                            const std::wstring& userAgent, const DownloadWritten& onWritten,
                            const std::atomic<bool>* cancel) {
  std::optional<platform::File> file;
  auto target = [&]() -> platform::File* {
    file = platform::File::Open(path, platform::File::Access::ReadWrite, platform::File::Disposition::CreateAlways);
    return file ? &*file : nullptr;
  };
  return DownloadToFile(url, target, 0, progress, userAgent, onWritten, cancel);
}

namespace {

bool Cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(std::memory_order_acquire); }

// What both downloaders begin with: the request for `url` and a session with the user agent,
// with the platform's defaults, stated: no resolve limit, connect 60 s, send and receive
// 30 s. nullopt, with `failure` set, for a URL of another form or a session that cannot open.
struct Session {
  platform::HttpExchange request;
  platform::HttpSession http;
};
std::optional<Session> OpenSession(const std::wstring& url, const std::wstring& userAgent,
                                   const std::atomic<bool>* cancel, DownloadResult* failure) {
  const auto parts = SplitDownloadUrl(url);
  if (!parts) {
    *failure = Failed(download_error::kBadUrl, platform::GetLastError());
    return std::nullopt;
  }
  platform::HttpExchange request = RequestFor(*parts, cancel);
  auto http = platform::HttpSession::Open(userAgent.empty() ? std::wstring(kDownloadUserAgent) : userAgent,
                                          platform::HttpTimeouts{});
  if (!http) {
    *failure = Failed(download_error::kOpen, platform::GetLastError());
    return std::nullopt;
  }
  return Session{std::move(request), std::move(*http)};
}

// The body's small pieces gathered into runs before they go to the file, as a write per
// small piece costs more than the copy; a piece of kDirect or more, with nothing gathered
// before it, goes to the file as it is, as its copy would cost more than the write. Each run
// is handed to onWritten once it is in the file.
class WriteBehind {
 public:
  explicit WriteBehind(const DownloadWritten& onWritten) : onWritten_(onWritten) { buffer_.reserve(kRun); }

  // False, with the last error set, when the file refused a write.
  bool Add(platform::File& file, std::string_view bytes) {
    if (buffer_.size() + bytes.size() > kRun && !Flush(file)) return false;
    if (buffer_.empty() && bytes.size() >= kDirect) return WriteRun(file, bytes);
    buffer_.append(bytes);
    return true;
  }
  bool Flush(platform::File& file) {
    if (buffer_.empty()) return true;
    const bool ok = WriteRun(file, buffer_);
    buffer_.clear();
    return ok;
  }

 private:
  static constexpr std::size_t kRun = 128u << 10;
  static constexpr std::size_t kDirect = 32u << 10;

  bool WriteRun(platform::File& file, std::string_view bytes) {
    std::uint32_t written = 0;
    if (!file.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written) || written != bytes.size()) {
      return false;
    }
    if (onWritten_) onWritten_(bytes);
    return true;
  }

  const DownloadWritten& onWritten_;
  std::string buffer_;
};

// Where an answer's body goes, for both downloaders. The file is asked for at the body's
// first byte, so a request that fails before any answer leaves the file as it was; the body
// is written in runs (WriteBehind) and cut at maxBytes. Progress has one rule: the share of
// the whole file that is on disk, (offset + received) of the whole file's size (the answer's,
// else maxBytes), at most 100; nothing while neither size is known.
class BodySink {
 public:
  BodySink(std::function<platform::File*()> open, std::uint64_t maxBytes, const DownloadProgress& progress,
           const DownloadWritten& onWritten, const std::atomic<bool>* cancel)
      : open_(std::move(open)), maxBytes_(maxBytes), progress_(progress), cancel_(cancel), writer_(onWritten) {}

  // From the answer's head: the whole file's size (0: not told) and where the body starts in
  // the file.
  void SetWhole(std::uint64_t whole) { whole_ = whole; }
  void SetOffset(std::uint64_t offset) { offset_ = offset; }

  // The exchange's body sink: false stops the exchange (cancelled, the file refused, or
  // maxBytes reached).
  bool Take(std::string_view chunk) {
    if (Cancelled()) {
      stoppedByCancel_ = true;
      return false;
    }
    if (!file_ && !Open()) {
      platform::SetLastError(openError_);
      return false;
    }
    const std::uint64_t room = maxBytes_ - std::min(maxBytes_, offset_ + received_);
    if (maxBytes_ != 0 && chunk.size() > room) {
      chunk = chunk.substr(0, static_cast<std::size_t>(room));
      capped_ = true;
    }
    if (!writer_.Add(*file_, chunk)) return false;
    received_ += chunk.size();
    const std::uint64_t whole = whole_ != 0 ? whole_ : maxBytes_;
    if (progress_ && whole > 0) {
      // A body longer than the size it announced is kept whole; the percentage stops at 100.
      progress_(static_cast<std::uint32_t>(std::min<std::uint64_t>(Written() * 100 / whole, 100)), 0);
    }
    return !capped_;
  }

  // After the exchange, however it ended, every byte that came goes to the (partial) file.
  // The attempt's end when that fails or the caller left: a file error, unless the exchange
  // itself already ended at the sink, or abandoned.
  std::optional<DownloadResult> Flush(const platform::HttpResponse& response) {
    if (file_ && !writer_.Flush(*file_) && response.step != platform::HttpStep::Sink) {
      return Failed(download_error::kFile, platform::GetLastError());
    }
    if (stoppedByCancel_ || (!response.done() && Cancelled())) return Abandoned();
    return std::nullopt;
  }

  // The attempt's end when the exchange failed short of maxBytes, or the file cannot be had
  // for an empty body; nullopt when the body is in the file.
  std::optional<DownloadResult> Check(const platform::HttpResponse& response) {
    if (!response.done() && !capped_) return Failed(ErrorTypeOf(response.step), response.error);
    if (!file_ && !Open()) return Failed(download_error::kFile, openError_);
    return std::nullopt;
  }

  // The bytes of the file on disk once the body is in: the offset and what this answer brought.
  std::uint64_t Written() const { return offset_ + received_; }
  bool capped() const { return capped_; }

 private:
  bool Cancelled() const { return net::Cancelled(cancel_); }
  bool Open() {
    file_ = open_();
    if (file_ == nullptr) openError_ = platform::GetLastError();
    return file_ != nullptr;
  }

  std::function<platform::File*()> open_;
  const std::uint64_t maxBytes_;
  const DownloadProgress& progress_;
  const std::atomic<bool>* cancel_;
  WriteBehind writer_;
  platform::File* file_ = nullptr;
  platform::DWORD openError_ = 0;
  std::uint64_t whole_ = 0;
  std::uint64_t offset_ = 0;
  std::uint64_t received_ = 0;
  bool stoppedByCancel_ = false;
  bool capped_ = false;
};

}  // namespace

DownloadResult DownloadToFile(const std::wstring& url, const DownloadTarget& target, std::uint64_t maxBytes,
                              const DownloadProgress& progress, const std::wstring& userAgent,
                              const DownloadWritten& onWritten, const std::atomic<bool>* cancel) {
  DownloadResult failure;
  auto session = OpenSession(url, userAgent, cancel, &failure);
  if (!session) return failure;
  platform::HttpExchange& request = session->request;

  // The size, if the server tells it. Every failure here leaves the size unknown.
  std::uint64_t total = 0;
  request.method = L"HEAD";
  auto head = session->http.Exchange(request, nullptr);
  if (head.done() && head.contentLength) total = *head.contentLength;

  BodySink sink(target, maxBytes, progress, onWritten, cancel);
  sink.SetWhole(total);
  if (Cancelled(cancel)) return Abandoned();
  request.method = L"GET";
  // The size the GET's own answer declares is the one its body is held to: a HEAD answer
  // from another cache or an older file must not fail a body that came whole.
  request.checkHead = [&](const platform::HttpResponse& answer) {
    if (answer.contentLength) total = *answer.contentLength;
    sink.SetWhole(total);
    return true;
  };
  auto response = session->http.Exchange(request, [&sink](std::string_view chunk) { return sink.Take(chunk); });
  if (auto end = sink.Flush(response)) return *end;
  if (auto end = sink.Check(response)) return *end;
  // The response ended before its size (the GET's, else HEAD's): a short file is never a download.
  if (!sink.capped() && sink.Written() < total) {
    return Failed(download_error::kRead, platform::winhttp::kErrorConnectionError);
  }

  DownloadResult result;
  result.ok = true;
  return result;
}

DownloadResult DownloadResumable(const std::wstring& url, const ResumableTarget& target, std::uint64_t maxBytes,
                                 const DownloadProgress& progress, const std::wstring& userAgent,
                                 const DownloadWritten& onWritten, const std::atomic<bool>* cancel) {
  DownloadResult failure;
  auto session = OpenSession(url, userAgent, cancel, &failure);
  if (!session) return failure;
  platform::HttpExchange& request = session->request;
  request.method = L"GET";

  std::uint64_t have = target.have;
  // At most twice: once more, whole, when the server cannot continue the file.
  for (;;) {
    if (Cancelled(cancel)) return Abandoned();
    request.headers.clear();
    if (have > 0) {
      request.headers = L"Range: bytes=" + std::to_wstring(have) + L"-\r\n";
      if (!target.ifRange.empty()) request.headers += L"If-Range: " + target.ifRange + L"\r\n";
    }
    enum class Verdict { kNone, kWhole, kAppend, kRefit, kRefused } verdict = Verdict::kNone;
    int status = 0;
    std::uint64_t total = 0;  // the whole file's size, 0 when the answer does not tell
    std::optional<std::chrono::seconds> retryAfter;
    BodySink sink([&] { return target.open(verdict == Verdict::kAppend); }, maxBytes, progress, onWritten, cancel);
    request.checkHead = [&](const platform::HttpResponse& head) {
      status = StatusOf(head.statusText);
      if (status == 200) {
        verdict = Verdict::kWhole;
        total = head.contentLength.value_or(0);
        sink.SetWhole(total);
        if (target.validator) *target.validator = RangeValidator(head.rawHeaders);
        return true;
      }
      if (status == 206) {
        const auto range = ParseContentRange(head.rawHeaders);
        if (range && range->first == have) {
          verdict = Verdict::kAppend;
          total = range->size.value_or(0);
          sink.SetWhole(total);
          sink.SetOffset(have);
          return true;
        }
      }
      if (have > 0 && (status == 206 || status == 416)) {
        verdict = Verdict::kRefit;
        return false;
      }
      verdict = Verdict::kRefused;
      retryAfter = ParseRetryAfter(head.rawHeaders, std::chrono::system_clock::now());
      return false;
    };

    auto response = session->http.Exchange(request, [&sink](std::string_view chunk) { return sink.Take(chunk); });
    if (auto end = sink.Flush(response)) return *end;
    if (verdict == Verdict::kRefit) {
      // The earlier bytes do not fit the server's file: dropped, and the file asked for whole.
      if (target.validator) target.validator->clear();
      if (!target.open(false)) return Failed(download_error::kFile, platform::GetLastError());
      have = 0;
      continue;
    }
    if (verdict == Verdict::kRefused) {
      DownloadResult result = Failed(download_error::kHttpStatus, static_cast<platform::DWORD>(status));
      result.retryAfter = retryAfter;
      return result;
    }
    if (auto end = sink.Check(response)) return *end;
    std::uint64_t expected = total != 0 ? total : maxBytes;
    if (maxBytes != 0) expected = std::min(expected, maxBytes);
    if (!sink.capped() && sink.Written() < expected) {
      return Failed(download_error::kRead, platform::winhttp::kErrorConnectionError);
    }
    DownloadResult result;
    result.ok = true;
    return result;
  }
}

}  // namespace net
