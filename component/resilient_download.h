#pragma once
// What channels with resilient downloads ("resilientDownloads" in the appended block) add to
// the package download: a partial package is kept with a record that binds it to its item,
// so a later attempt (in this run or the next) continues it; and a transfer that fails for
// a passing reason is tried again, up to three attempts in all.
//
// The record, "<package name>.resume" beside the package in its download folder, is the
// JSON object {"url": ..., "filesize": ..., "hash": ...} of the item the partial file is of,
// with "etag" or "lastModified" when the answer the file came from gave one (sent back as
// If-Range; a record without them is continued without it).
// It is read as untrusted input: it must be our own plain file of at most 8 KiB, parse, and
// name the same url, filesize and hash as the item now; anything else, a missing or
// untrusted package, or one not shorter than "filesize", and the package starts over from
// byte 0.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "component/component_info.h"
#include "net/file_downloader.h"
#include "platform/file.h"
#include "platform/private_folder.h"

namespace resilient {

inline constexpr int kAttempts = 3;
// Retry-After is honoured up to this long.
inline constexpr std::chrono::seconds kLongestRetryAfter{30};

std::wstring RecordName(const ComponentInfo& item);
// Replaces the record of `item` in `folder` (created new, as packages are). `validator`:
// the answer's strong ETag or Last-Modified (net::RangeValidator), empty for none.
bool WriteRecord(const platform::PrivateFolder& folder, const ComponentInfo& item, const std::wstring& validator);
void RemoveRecord(const platform::PrivateFolder& folder, const ComponentInfo& item);

struct Partial {
  platform::File file;  // open for appending, positioned at its end
  std::uint64_t size = 0;
  std::wstring ifRange;  // the record's validator, empty when it has none
};
// The partial package of `item` in `folder`, when its record binds it to the item and it is
// shorter than the item's filesize; otherwise nullopt and why (empty when there is no
// package at all).
std::optional<Partial> OpenPartial(const platform::PrivateFolder& folder, const ComponentInfo& item,
                                   std::string* whyNot);

// A failure another attempt may not meet: a connection refused, reset or cut off, a
// timeout, a name that did not resolve, or the status 408, 429 or 5xx.
bool IsTransient(const net::DownloadResult& result);
// The wait before the attempt after `failedAttempt` (1-based): the answer's Retry-After up to
// kLongestRetryAfter, else 1 s, then 2 s, each lengthened by up to half of itself as
// `unitRandom` (0 <= x < 1) says.
std::chrono::milliseconds RetryDelay(int failedAttempt, std::optional<std::chrono::seconds> retryAfter,
                                     double unitRandom);
// The failure in a few words, for the log: "connection reset (error type: 12 error code: 12030)".
std::string DescribeFailure(const net::DownloadResult& result);

}  // namespace resilient
