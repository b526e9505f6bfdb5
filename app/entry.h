#pragma once
// The process: start-up, single-instance check, the one window, orderly end. The guards
// (startup.cpp) are in the core library; OrvoMain (entry.cpp) only in the executable.
#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "platform/crash_dump.h"
#include "platform/session.h"

// "{5E2A...}_OrvoDownloader_<session id>"
std::wstring SingletonMutexName(unsigned long sessionId);

// True when this process may run; the mutex (if created) is left in `handle`.
bool CheckSingleton(std::optional<platform::NamedMutex>& handle);

// An installer whose window is gone may live on until its running package ends. It says so
// with a second named object of the session, SingletonMutexName + "_Leaving", made once the
// window is gone and held until the process ends.
std::optional<platform::NamedMutex> MarkLeaving();
// After CheckSingleton said no. When the installer that runs is only finishing (its window
// gone), waits until it has ended, at most `bound` and no longer than a request to end this
// process, and takes its place: true, with the mutex in `handle`. False at once when that
// installer still has its window (or when it cannot tell).
bool AwaitFinishingInstaller(std::optional<platform::NamedMutex>& handle, std::chrono::milliseconds bound,
                             const std::atomic<bool>* abandon = nullptr);

// Writes <LocalAppData>\downloader_dumps\<seconds>.dmp, then sends event 1002 from the
// crashing thread (2 seconds at most). Always returns 0 (continue search), so the system's
// own crash handling follows.
int CrashDumpFilter(platform::ExceptionPointers* exception);

// Prepares the dump folder and installs CrashDumpFilter as the unhandled-exception filter.
void InstallCrashDumpFilter();

// The whole run: the main window, or the silent one for "silentMode" 1, run modally until it
// closes; the return value is the process exit code (always 0).
int OrvoMain();
