#pragma once
// The process: start-up, single-instance check, the one window, orderly end. The guards
// (startup.cpp) are in the core library; OrvoMain (entry.cpp) only in the executable.
#include <optional>
#include <string>

#include "platform/crash_dump.h"
#include "platform/session.h"

// "{5E2A...}_OrvoDownloader_<session id>"
std::wstring SingletonMutexName(unsigned long sessionId);

// True when this process may run; the mutex (if created) is left in `handle`.
bool CheckSingleton(std::optional<platform::NamedMutex>& handle);

// Writes <LocalAppData>\downloader_dumps\<seconds>.dmp, then sends event 1002 from the
// crashing thread (2 seconds at most). Always returns 0 (continue search), so the system's
// own crash handling follows.
int CrashDumpFilter(platform::ExceptionPointers* exception);

// Prepares the dump folder and installs CrashDumpFilter as the unhandled-exception filter.
void InstallCrashDumpFilter();

// The whole run: the main window, or the silent one for "silentMode" 1, run modally until it
// closes; the return value is the process exit code (always 0).
int OrvoMain();
