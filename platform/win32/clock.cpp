/*
 * Gives the clock functions on Windows. Wall time comes from GetSystemTimeAsFileTime, rebased from
 * the FILETIME epoch of 1601 to 1970 and split into seconds and nanoseconds. Local time goes back
 * through FILETIME and the system's local conversion. Ticks and thread and process ids pass
 * straight through from the API.
 */
#include "platform/win32/windows_api.h"

#include "platform/clock.h"

namespace platform {

namespace {

// FILETIME counts 100 ns intervals since 1601-01-01 UTC.
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000LL;
// FILETIME ticks are 100 ns, so there are 10^7 ticks per second.
constexpr std::int64_t kTicksPerSecond = 10000000;

std::int64_t FileTimeValue(const FILETIME& time) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(time.dwHighDateTime) << 32 |
                                   time.dwLowDateTime);
}

FILETIME ToFileTime(std::int64_t value) {
  FILETIME time{};
  time.dwLowDateTime = static_cast<::DWORD>(static_cast<std::uint64_t>(value) & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<::DWORD>(static_cast<std::uint64_t>(value) >> 32);
  return time;
}

}  // namespace

WallClock WallNow() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  const std::int64_t since1970 = FileTimeValue(now) - kUnixEpochAsFileTime;
  // For example, 17,000,000,005 ticks split into 1700 seconds and 5 ticks, which is 500 ns. Before
  // 1970 both parts come out negative, because division truncates toward zero.
  return {since1970 / kTicksPerSecond,
          static_cast<std::int32_t>(since1970 % kTicksPerSecond * 100)};
}

LocalTime ToLocalTime(WallClock instant) {
  const FILETIME utc =
      ToFileTime(instant.seconds * kTicksPerSecond + instant.nanoseconds / 100 + kUnixEpochAsFileTime);
  FILETIME local{};
  SYSTEMTIME parts{};
  if (!::FileTimeToLocalFileTime(&utc, &local) || !::FileTimeToSystemTime(&local, &parts)) {
    // If either conversion fails, the result is midnight on 1 January 1970.
    return {1970, 1, 1, 0, 0, 0, 0};
  }
  // The last field is milliseconds, taken from the instant's nanoseconds.
  return {parts.wYear, parts.wMonth, parts.wDay, parts.wHour, parts.wMinute, parts.wSecond,
          instant.nanoseconds / 1000000};
}

LocalTime LocalNow() { return ToLocalTime(WallNow()); }

std::int64_t UnixTime() { return WallNow().seconds; }

std::uint32_t GetTickCount() { return static_cast<std::uint32_t>(::GetTickCount()); }

std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(::GetCurrentThreadId()); }

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

}  // namespace platform
