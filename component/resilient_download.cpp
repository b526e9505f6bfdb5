/*
 * Implements the record and retry helpers the header declares. OpenPartial checks that the package
 * exists, then has CheckRecord test the record against the current item, and only then opens the
 * package for appending and checks its size. Any failure gives nullopt and a reason, so the caller
 * starts from byte 0. The writer and the reader both get the file name from RecordName.
 * IsTransient, RetryDelay and DescribeFailure depend only on their arguments.
 */
#include "component/resilient_download.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/http_transport.h"
#include "platform/text.h"

namespace resilient {

namespace {

// Checked before the buffer is allocated, so an oversized record is never read into memory.
constexpr std::uint32_t kLargestRecord = 8 * 1024;

// Why the record does not bind a partial file to `item`; "" when it does, with its validator
// in *ifRange.
std::string CheckRecord(const platform::PrivateFolder& folder, const ComponentInfo& item, std::wstring* ifRange) {
  auto record = folder.OpenTrusted(RecordName(item));
  if (!record) return platform::GetLastError() == platform::win::kErrorFileNotFound ? "no record" : "record not ours";
  std::uint64_t size = 0;
  if (!record->Size(&size)) return "record unreadable";
  if (size > kLargestRecord) return "record too large";
  std::string text(static_cast<std::size_t>(size), '\0');
  std::uint32_t read = 0;
  // The whole record must arrive in one read; a short read counts as unreadable.
  if (!record->ReadAt(0, text.data(), static_cast<std::uint32_t>(size), &read) || read != size) {
    return "record unreadable";
  }
  // Parsed without exceptions: malformed text yields a discarded value instead of throwing.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return "record broken";
  const auto url = json.find("url");
  const auto fileSize = json.find("filesize");
  const auto hash = json.find("hash");
  if (url == json.end() || !url->is_string() || fileSize == json.end() || !fileSize->is_number_unsigned() ||
      hash == json.end() || !hash->is_string()) {
    return "record broken";
  }
  // The url is compared byte for byte after UTF-8 conversion, the filesize exactly, and the hash
  // without regard to case, so a record hash "AB12" matches an item hash "ab12".
  if (url->get_ref<const std::string&>() != platform::WideToUtf8(item.url) ||
      fileSize->get<std::uint64_t>() != item.fileSize ||
      !platform::EqualsNoCase(platform::Utf8ToWide(hash->get_ref<const std::string&>()), item.hash)) {
    return "record of another item";
  }
  ifRange->clear();
  // When present, each validator is checked, etag first, so If-Range carries the etag when both
  // are valid. A value that is empty, longer than 256 characters or not printable ASCII breaks the
  // whole record.
  for (const char* name : {"etag", "lastModified"}) {
    const auto validator = json.find(name);
    if (validator == json.end()) continue;
    if (!validator->is_string()) return "record broken";
    const std::string& value = validator->get_ref<const std::string&>();
    if (value.empty() || value.size() > 256 ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
      return "record broken";
    }
    if (ifRange->empty()) *ifRange = platform::Utf8ToWide(value);
  }
  return {};
}

}  // namespace

std::wstring RecordName(const ComponentInfo& item) { return item.name + L".resume"; }

bool WriteRecord(const platform::PrivateFolder& folder, const ComponentInfo& item, const std::wstring& validator) {
  auto record = folder.CreateNewFile(RecordName(item));
  if (!record) return false;
  nlohmann::json json{{"url", platform::WideToUtf8(item.url)},
                      {"filesize", item.fileSize},
                      {"hash", platform::WideToUtf8(item.hash)}};
  // A validator that opens with a double quote is stored as an ETag, since ETags are quoted
  // strings; anything else is stored as Last-Modified. CheckRecord reads them back under the same
  // two keys.
  if (!validator.empty()) json[validator.front() == L'"' ? "etag" : "lastModified"] = platform::WideToUtf8(validator);
  const std::string text = json.dump();
  std::uint32_t written = 0;
  return record->Write(text.data(), static_cast<std::uint32_t>(text.size()), &written) && written == text.size();
}

void RemoveRecord(const platform::PrivateFolder& folder, const ComponentInfo& item) {
  folder.Remove(RecordName(item));
}

std::optional<Partial> OpenPartial(const platform::PrivateFolder& folder, const ComponentInfo& item,
                                   std::string* whyNot) {
  whyNot->clear();
  if (!folder.Contains(item.name)) return std::nullopt;
  std::wstring ifRange;
  if (std::string problem = CheckRecord(folder, item, &ifRange); !problem.empty()) {
    *whyNot = std::move(problem);
    return std::nullopt;
  }
  auto file = folder.OpenTrustedToAppend(item.name);
  std::uint64_t size = 0;
  if (!file || !file->Size(&size)) {
    *whyNot = "partial file not ours";
    return std::nullopt;
  }
  // A partial file that is empty, or already as long as the item, is not continued. For example, a
  // filesize of 1000 with 1000 bytes on disk gives "partial file not shorter than filesize".
  if (size == 0 || size >= item.fileSize) {
    *whyNot = size == 0 ? "partial file empty" : "partial file not shorter than filesize";
    return std::nullopt;
  }
  return Partial{std::move(*file), size, std::move(ifRange)};
}

bool IsTransient(const net::DownloadResult& result) {
  namespace error = net::download_error;
  namespace winhttp = platform::winhttp;
  // For HTTP status failures errorCode holds the status: 408, 429 and 500 to 599 are retried,
  // while 404 is not.
  if (result.errorType == error::kHttpStatus) {
    return result.errorCode == 408 || result.errorCode == 429 || (result.errorCode >= 500 && result.errorCode <= 599);
  }
  // Other failures count only when they happened while sending, receiving or reading, and only for
  // the four WinHTTP codes below. The same codes at connect time are not retried.
  if (result.errorType != error::kSend && result.errorType != error::kReceive && result.errorType != error::kRead) {
    return false;
  }
  return result.errorCode == winhttp::kErrorCannotConnect || result.errorCode == winhttp::kErrorConnectionError ||
         result.errorCode == winhttp::kErrorTimeout || result.errorCode == winhttp::kErrorNameNotResolved;
}

std::chrono::milliseconds RetryDelay(int failedAttempt, std::optional<std::chrono::seconds> retryAfter,
                                     double unitRandom) {
  // Retry-After takes precedence over backoff and is capped, so 45 s becomes 30000 ms.
  if (retryAfter) return std::min<std::chrono::milliseconds>(*retryAfter, kLongestRetryAfter);
  // Backoff doubles per failed attempt from 1 s, with the exponent clamped to 0..8. Attempt 1
  // gives 1000 ms and attempt 2 gives 2000 ms; a unitRandom of 0.5 stretches 2000 ms to 2500 ms.
  const double base = 1000.0 * static_cast<double>(1 << std::clamp(failedAttempt - 1, 0, 8));
  return std::chrono::milliseconds(static_cast<std::int64_t>(base * (1.0 + 0.5 * std::clamp(unitRandom, 0.0, 1.0))));
}

std::string DescribeFailure(const net::DownloadResult& result) {
  namespace winhttp = platform::winhttp;
  std::string what;
  // Only HTTP status failures are named by their type. The rest are named by the WinHTTP code
  // alone, whatever step failed, and unknown codes become "failure".
  if (result.errorType == net::download_error::kHttpStatus) {
    what = "HTTP status " + std::to_string(result.errorCode);
  } else if (result.errorCode == winhttp::kErrorCannotConnect) {
    what = "connection refused";
  } else if (result.errorCode == winhttp::kErrorConnectionError) {
    what = "connection reset";
  } else if (result.errorCode == winhttp::kErrorTimeout) {
    what = "timeout";
  } else if (result.errorCode == winhttp::kErrorNameNotResolved) {
    what = "name not resolved";
  } else {
    what = "failure";
  }
  return what + " (error type: " + std::to_string(result.errorType) +
         " error code: " + std::to_string(static_cast<std::int32_t>(result.errorCode)) + ")";
}

}  // namespace resilient
