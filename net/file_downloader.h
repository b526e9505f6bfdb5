#pragma once
// Streams one file over HTTP or HTTPS straight to disk, with progress as a percentage. One
// try: no retry, no resume, no proxy fallback; the status code is not examined (the
// caller's digest check catches a wrong answer). Synchronous on the calling thread; nothing
// is logged here. DownloadResumable is the attempt of channels with resilient downloads.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class File;
}

namespace net {

// errorType values; each is also an installation result code. Never renumber.
namespace download_error {
inline constexpr std::int32_t kNone = 0;
inline constexpr std::int32_t kBadUrl = 4;        // not scheme "://" host "/" path
inline constexpr std::int32_t kOpen = 5;          // the HTTP session could not be opened
inline constexpr std::int32_t kConnect = 6;       // name resolution or connection
inline constexpr std::int32_t kOpenRequest = 7;   // the GET request could not be formed
inline constexpr std::int32_t kSend = 8;          // sending, the TLS handshake or certificate check
inline constexpr std::int32_t kReceive = 9;       // no readable response
inline constexpr std::int32_t kQueryData = 11;    // not produced on this transport
inline constexpr std::int32_t kRead = 12;         // the body broke off or fell short of its size
inline constexpr std::int32_t kHttpStatus = 13;   // DownloadResumable only: a status that is no
                                                  // success; errorCode is the status
inline constexpr std::int32_t kFile = 18;         // creating or writing the target file
}  // namespace download_error

struct DownloadResult {
  bool ok = false;
  std::int32_t errorType = 0;
  std::uint32_t errorCode = 0;  // the system error code of the failing step
  // Abandoned because the caller's cancel flag was set: not a failure of the network or the
  // file, so errorType and errorCode stay 0.
  bool cancelled = false;
  // DownloadResumable: the wait the answer's Retry-After header asked for, as it was given.
  std::optional<std::chrono::seconds> retryAfter;
};

// Called on the downloading thread with the percentage done and 0: the share of the whole
// file that is on disk, at most 100. Only called when the whole file's size is known: the
// answer's (DownloadToFile: the GET's Content-Length, else HEAD's), else `maxBytes`.
using DownloadProgress = std::function<void(std::uint32_t percent, std::uint32_t reserved)>;

// The parts of a package URL as the pattern ^((http|https|ftp)://)(.+?)(/.*) (ECMAScript,
// letter case significant) splits it: the host is everything between "://" and the first
// "/" after it. nullopt for a URL that does not match. Views into `url`.
struct DownloadUrl {
  std::wstring_view scheme;
  std::wstring_view host;
  std::wstring_view path;
};
std::optional<DownloadUrl> SplitDownloadUrl(std::wstring_view url);

// Called on the downloading thread with each run of bytes once it is in the file, in file
// order: together they are exactly the file's content.
using DownloadWritten = std::function<void(std::string_view bytes)>;

// The user agent of package downloads, and what an empty userAgent stands for.
inline constexpr wchar_t kDownloadUserAgent[] = L"OrvoDownloader/1.0";

// userAgent empty: kDownloadUserAgent. An existing file at path is replaced once the
// response body starts; a failed download leaves its partial file for the caller.
// `cancel` (may be null) is read before the request, at every run of bytes received and at
// least once a second while the server sends nothing: once set, the download ends within
// about a second, cancelled, its partial file left as it is.
DownloadResult DownloadFile(const std::wstring& url, const std::wstring& path, const DownloadProgress& progress,
                            const std::wstring& userAgent, const DownloadWritten& onWritten = nullptr,
                            const std::atomic<bool>* cancel = nullptr);

// The file the body goes to, asked for when the body starts; the caller owns it. nullptr,
// with the last error set, when it cannot be had.
using DownloadTarget = std::function<platform::File*()>;

// DownloadFile into a file the caller opens. `maxBytes` (0: no limit) caps what is read:
// once the body passes it, only its first maxBytes bytes are written and the transfer
// ends, reported as done, so that the caller's digest check judges the short file.
DownloadResult DownloadToFile(const std::wstring& url, const DownloadTarget& target, std::uint64_t maxBytes,
                              const DownloadProgress& progress, const std::wstring& userAgent,
                              const DownloadWritten& onWritten = nullptr, const std::atomic<bool>* cancel = nullptr);

// A range the server says its partial answer holds: "Content-Range: bytes first-last/size"
// (size may be "*": unknown).
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> size;
};
// The one Content-Range header of a raw response head, well formed (first <= last < size);
// nullopt when there is none, more than one, or it does not parse.
std::optional<ContentRange> ParseContentRange(std::wstring_view rawHeaders);
// The Retry-After header of a raw response head: delay-seconds, or an HTTP date taken
// against `now` (a date already past is 0). nullopt when absent or unreadable.
std::optional<std::chrono::seconds> ParseRetryAfter(std::wstring_view rawHeaders,
                                                    std::chrono::system_clock::time_point now);

// The file a resumable download writes. It holds `have` bytes from an earlier attempt.
struct ResumableTarget {
  std::uint64_t have = 0;
  // Asked once the answer's body is to be written: `append` true: at the end of the `have`
  // bytes; false: from byte 0, the earlier bytes dropped. The file, or nullptr with the
  // last error set.
  std::function<platform::File*(bool append)> open;
  // Sent as If-Range beside the Range: the validator of the answer the `have` bytes came
  // from, so a server whose file has changed answers with the whole new file. Empty: none.
  std::wstring ifRange;
  // When not null, set before open(false) to the validator of the answer written from byte 0
  // (its strong ETag, else its Last-Modified; empty when it gives neither).
  std::wstring* validator = nullptr;
};

// The If-Range validator a response head offers: its strong ETag, else its Last-Modified;
// empty when it has neither, or one holds anything but printable ASCII.
std::wstring RangeValidator(std::wstring_view rawHeaders);

// One attempt for a channel with resilient downloads. No HEAD request; the answer is judged
// by its status before anything is written:
//   - with `have` > 0 the GET carries "Range: bytes=<have>-" (and If-Range); a 206 whose Content-Range
//     starts at `have` is appended; a 200 is the whole file, written from byte 0; a 206 for
//     another range, or 416, drops the earlier bytes and the file is asked for again whole;
//   - any other status writes nothing and fails with kHttpStatus, errorCode the status;
//   - a body that ends before the file's size (from Content-Range or Content-Length, else
//     `maxBytes`) fails with kRead.
// `maxBytes` (0: no limit) caps the file as DownloadToFile does. Progress is the share of the
// whole file on disk, so a continued file starts where it left off; onWritten sees the
// bytes this attempt writes, each run of them once it is in the file.
DownloadResult DownloadResumable(const std::wstring& url, const ResumableTarget& target, std::uint64_t maxBytes,
                                 const DownloadProgress& progress, const std::wstring& userAgent,
                                 const DownloadWritten& onWritten = nullptr, const std::atomic<bool>* cancel = nullptr);

}  // namespace net
