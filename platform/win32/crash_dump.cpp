// Unhandled exceptions: the process's top-level filter, the crash helper thread and the
// dump file.
#include "platform/win32/windows_api.h"
#include "platform/win32/system_library.h"

#include <dbghelp.h>

#include "platform/crash_dump.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace platform {

// What the filter receives: the system's exception record and context, and the thread
// they belong to.
struct ExceptionPointers {
  EXCEPTION_POINTERS* pointers = nullptr;
  ::DWORD threadId = 0;
};

namespace {

// The dump is written by a helper thread made when the filter is installed: the faulting
// thread may have almost no stack left (an overflow) and MiniDumpWriteDump needs plenty.
// The same thread is the watchdog that ends a process whose filter never returns.
constexpr ::DWORD kWatchdogMs = 30 * 1000;
constexpr ::DWORD kSecondFaultWaitMs = (30 + 5) * 1000;
constexpr SIZE_T kHelperStackSize = 512 << 10;
constexpr ULONG kStackGuarantee = 64 << 10;
constexpr std::size_t kMaxFolder = 1024;

using MiniDumpWriteDumpFunction = BOOL(WINAPI*)(HANDLE, ::DWORD, HANDLE, MINIDUMP_TYPE,
                                                PMINIDUMP_EXCEPTION_INFORMATION, PMINIDUMP_USER_STREAM_INFORMATION,
                                                PMINIDUMP_CALLBACK_INFORMATION);

std::atomic<UnhandledExceptionFilter> g_filter{nullptr};
// The thread that owns the crash handling; 0 while no thread does.
std::atomic<::DWORD> g_handlingThread{0};
std::atomic<MiniDumpWriteDumpFunction> g_writeDump{nullptr};

// Dump folder, without a trailing backslash (a drive root keeps its own); set by
// PrepareDumpFolder. The paths are built in place by the filter, which must not allocate.
wchar_t g_dumpFolder[kMaxFolder];
std::atomic<bool> g_dumpFolderReady{false};
wchar_t g_dumpPath[kMaxFolder + 32];
wchar_t g_partialPath[kMaxFolder + 48];

// The helper thread and its events, made once by SetUnhandledExceptionFilter.
std::once_flag g_helperOnce;
std::atomic<::DWORD> g_helperThread{0};
HANDLE g_crashBegan = nullptr;   // manual reset: a crash is being handled
HANDLE g_filterDone = nullptr;   // manual reset: the filter returned
HANDLE g_dumpRequest = nullptr;  // auto reset: write a dump of g_request
HANDLE g_dumpDone = nullptr;     // auto reset: g_dumpResult holds the outcome
ExceptionPointers* g_request = nullptr;
bool g_dumpResult = false;
std::atomic<::DWORD> g_crashCode{0};

// Loaded from the system folder, never from the program's own folder where a downloaded
// file of the same name could sit beside the installer.
void LoadDumpWriter() {
  static std::once_flag once;
  std::call_once(once, [] {
    HMODULE dbghelp = LoadSystemLibrary(L"dbghelp.dll");
    if (dbghelp == nullptr) return;
    g_writeDump.store(reinterpret_cast<MiniDumpWriteDumpFunction>(
        reinterpret_cast<void*>(::GetProcAddress(dbghelp, "MiniDumpWriteDump"))));
  });
}

wchar_t* Append(wchar_t* out, const wchar_t* text) {
  while (*text != L'\0') *out++ = *text++;
  return out;
}

wchar_t* FormatDecimal(wchar_t* out, unsigned long long value) {
  wchar_t digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) *out++ = digits[--count];
  return out;
}

unsigned long long SecondsSince1970() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  const unsigned long long ticks = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  constexpr unsigned long long kTicksTo1970 = 116444736000000000ull;  // 100 ns units since 1601
  return ticks < kTicksTo1970 ? 0 : (ticks - kTicksTo1970) / 10000000ull;
}

// Writes the dump on whichever thread calls it (the helper, or the faulting thread when
// there is no helper).
bool WriteDumpNow(ExceptionPointers* exception) {
  MiniDumpWriteDumpFunction writeDump = g_writeDump.load();
  if (writeDump == nullptr || !g_dumpFolderReady.load()) return false;
  if (!::CreateDirectoryW(g_dumpFolder, nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return false;

  wchar_t* end = Append(g_dumpPath, g_dumpFolder);
  if (end[-1] != L'\\') *end++ = L'\\';
  end = FormatDecimal(end, SecondsSince1970());
  end = Append(end, L".dmp");
  *end = L'\0';
  *Append(Append(g_partialPath, g_dumpPath), L".partial") = L'\0';

  HANDLE file = ::CreateFileW(g_partialPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  MINIDUMP_EXCEPTION_INFORMATION information{};
  information.ThreadId = exception->threadId;
  information.ExceptionPointers = exception->pointers;
  information.ClientPointers = FALSE;
  bool ok = writeDump(::GetCurrentProcess(), ::GetCurrentProcessId(), file, MiniDumpNormal,
                      exception->pointers != nullptr ? &information : nullptr, nullptr, nullptr) != FALSE;
  ok = ::CloseHandle(file) != FALSE && ok;
  ok = ok && ::MoveFileExW(g_partialPath, g_dumpPath, MOVEFILE_REPLACE_EXISTING) != FALSE;
  if (!ok) ::DeleteFileW(g_partialPath);
  return ok;
}

DWORD WINAPI CrashHelper(void*) {
  // Until a crash begins, dumps are written on request without a time limit; from then on
  // the filter has kWatchdogMs to return.
  HANDLE idle[] = {g_dumpRequest, g_crashBegan};
  while (::WaitForMultipleObjects(2, idle, FALSE, INFINITE) == WAIT_OBJECT_0) {
    g_dumpResult = WriteDumpNow(g_request);
    ::SetEvent(g_dumpDone);
  }
  const ULONGLONG deadline = ::GetTickCount64() + kWatchdogMs;
  HANDLE crashing[] = {g_dumpRequest, g_filterDone};
  for (;;) {
    const ULONGLONG now = ::GetTickCount64();
    const ::DWORD remaining = now >= deadline ? 0 : static_cast<::DWORD>(deadline - now);
    const ::DWORD woken = ::WaitForMultipleObjects(2, crashing, FALSE, remaining);
    if (woken == WAIT_OBJECT_0) {
      g_dumpResult = WriteDumpNow(g_request);
      ::SetEvent(g_dumpDone);
    } else if (woken == WAIT_OBJECT_0 + 1) {
      // The system's own handling follows; a later dump is written by its caller.
      g_helperThread.store(0);
      return 0;
    } else {
      // The filter is stuck (on a lock the crashed thread held, say): end as the crash would.
      const ::DWORD code = g_crashCode.load();
      ::TerminateProcess(::GetCurrentProcess(), code != 0 ? code : EXCEPTION_NONCONTINUABLE_EXCEPTION);
      return 0;
    }
  }
}

void StartHelper() {
  std::call_once(g_helperOnce, [] {
    g_crashBegan = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_filterDone = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_dumpRequest = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_dumpDone = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!g_crashBegan || !g_filterDone || !g_dumpRequest || !g_dumpDone) return;
    ::DWORD id = 0;
    HANDLE thread = ::CreateThread(nullptr, kHelperStackSize, &CrashHelper, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
    if (thread == nullptr) return;
    ::CloseHandle(thread);
    g_helperThread.store(id);
  });
}

LONG WINAPI TopLevelFilter(EXCEPTION_POINTERS* pointers) {
  const ::DWORD self = ::GetCurrentThreadId();
  // A fault of the helper itself (inside the dump writer) cannot be dumped by it.
  if (self == g_helperThread.load()) return EXCEPTION_CONTINUE_SEARCH;
  ::DWORD owner = 0;
  if (g_handlingThread.compare_exchange_strong(owner, self)) {
    if (pointers != nullptr && pointers->ExceptionRecord != nullptr) {
      g_crashCode.store(pointers->ExceptionRecord->ExceptionCode);
    }
    if (g_crashBegan != nullptr) ::SetEvent(g_crashBegan);
    LONG result = EXCEPTION_CONTINUE_SEARCH;
    if (UnhandledExceptionFilter filter = g_filter.load()) {
      ExceptionPointers exception{pointers, self};
      result = filter(&exception);
    }
    if (g_filterDone != nullptr) ::SetEvent(g_filterDone);
    return result;
  }
  // Another thread is handling a crash and the system ends the process after it; a fault
  // inside the handling itself (owner == self) goes straight to the system's default.
  if (owner != self) ::Sleep(kSecondFaultWaitMs);
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void SetUnhandledExceptionFilter(UnhandledExceptionFilter filter) {
  LoadDumpWriter();
  StartHelper();
  PrepareThreadForCrashDump();
  g_filter.store(filter);
  ::SetUnhandledExceptionFilter(&TopLevelFilter);
}

void PrepareThreadForCrashDump() {
  // Room for the filter after a stack overflow; a larger guarantee already set is kept.
  ULONG size = 0;
  if (::SetThreadStackGuarantee(&size) && size >= kStackGuarantee) return;
  size = kStackGuarantee;
  ::SetThreadStackGuarantee(&size);
}

bool PrepareDumpFolder(std::wstring_view windowsFolder) {
  LoadDumpWriter();
  if (windowsFolder.empty() || windowsFolder.find(L'\0') != std::wstring_view::npos) return false;
  const std::wstring requested(windowsFolder);
  wchar_t full[kMaxFolder];
  const ::DWORD length = ::GetFullPathNameW(requested.c_str(), kMaxFolder, full, nullptr);
  if (length == 0 || length >= kMaxFolder) return false;
  std::size_t size = length;
  // "C:\" stays whole; any other folder loses its trailing separators.
  while (size > 3 && (full[size - 1] == L'\\' || full[size - 1] == L'/')) --size;
  g_dumpFolderReady.store(false);
  for (std::size_t i = 0; i < size; ++i) g_dumpFolder[i] = full[i];
  g_dumpFolder[size] = L'\0';
  g_dumpFolderReady.store(true);
  return true;
}

bool WriteCrashDump(ExceptionPointers* exception) {
  if (exception == nullptr || !g_dumpFolderReady.load()) return false;
  if (g_helperThread.load() == 0 || ::GetCurrentThreadId() == g_helperThread.load()) return WriteDumpNow(exception);
  g_request = exception;
  ::SetEvent(g_dumpRequest);
  ::WaitForSingleObject(g_dumpDone, INFINITE);
  return g_dumpResult;
}

}  // namespace platform
