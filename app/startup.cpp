// The guards the entry sets up before any window: the single-instance check and the crash
// filter. Part of the core library, so that probes and tests link them without the windows.
#include "app/entry.h"

#include <chrono>
#include <thread>

#include "log/logger.h"
#include "platform/known_folders.h"
#include "report/data_report.h"
#include "report/event_ids.h"

namespace {
constexpr const char* kModule = "Main";
constexpr auto kCrashReportDeadline = std::chrono::seconds(2);
constexpr wchar_t kMutexBase[] = L"{5E2A7C41-9B3D-4F06-8C1E-2D7A9F3B6E58}_OrvoDownloader";
}  // namespace

std::wstring SingletonMutexName(unsigned long sessionId) {
  return std::wstring(kMutexBase) + L"_" + std::to_wstring(sessionId);
}

namespace {

std::wstring LeavingMarkerName() {
  platform::DWORD sessionId = 0;
  if (!platform::ProcessSessionId(&sessionId)) sessionId = 0;
  return SingletonMutexName(sessionId) + L"_Leaving";
}

}  // namespace

std::optional<platform::NamedMutex> MarkLeaving() { return platform::NamedMutex::Create(LeavingMarkerName()); }

bool AwaitFinishingInstaller(std::optional<platform::NamedMutex>& handle, std::chrono::milliseconds bound,
                             const std::atomic<bool>* abandon) {
  const std::wstring marker = LeavingMarkerName();
  if (!platform::NamedMutex::Open(marker)) return false;
  LOG_INFO(kModule) << "the previous installer is finishing; this one starts once it has ended";
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until && !(abandon && abandon->load())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (CheckSingleton(handle)) return true;
    handle.reset();
    // The marker went: the left installer ended (its mutex goes first, but a process that
    // dies lets both go at once), or another start took the place with a window of its own.
    if (!platform::NamedMutex::Open(marker)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (CheckSingleton(handle)) return true;
      handle.reset();
      return false;
    }
  }
  return false;
}

bool CheckSingleton(std::optional<platform::NamedMutex>& handle) {
  platform::DWORD sessionId = 0;
  if (!platform::ProcessSessionId(&sessionId)) sessionId = 0;
  const std::wstring name = SingletonMutexName(sessionId);

  if (auto existing = platform::NamedMutex::Open(name)) return false;  // closed at once
  if (platform::GetLastError() != platform::win::kErrorFileNotFound) return false;

  handle = platform::NamedMutex::Create(name);
  const platform::DWORD error = platform::GetLastError();
  if (!handle) {
    LOG_ERROR(kModule) << "Create singleton mutex " << name << " failed. error code: " << error;
  }
  return error != platform::win::kErrorAlreadyExists;
}

int CrashDumpFilter(platform::ExceptionPointers* exception) {
  platform::WriteCrashDump(exception);
  // After the dump, not before: sending allocates, which a crash inside the allocator would
  // block on (the filter's watchdog ends that), and the dump must not wait on it. Sent from
  // here, as the process is gone before a worker would take a queued report.
  if (DataReport* reporter = DataReport::Existing()) reporter->SendEventNow(event_id::kCrashed, kCrashReportDeadline);
  return 0;
}

void InstallCrashDumpFilter() {
  platform::PrepareDumpFolder(platform::GetKnownFolder(platform::KnownFolder::LocalAppData) +
                              L"downloader_dumps\\");
  platform::SetUnhandledExceptionFilter(&CrashDumpFilter);
}
