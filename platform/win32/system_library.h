#pragma once
// DLLs from the system folder only. The installer runs elevated from a download folder, and
// the loader looks for a DLL that is not one of the system's KnownDLLs in the program's own
// folder first: a file dropped beside the installer would run with administrator rights.
// So the executable imports only KnownDLLs; every other DLL (WinHTTP, BCrypt, GDI+, DbgHelp,
// IP Helper, version ...) is delay-loaded or loaded by LoadSystemLibrary, after the process
// entry has called RestrictDllSearch.
#include "platform/win32/windows_api.h"

namespace platform {

// Makes System32 the only folder any later load by bare name searches, for the whole process
// and for what the loaded DLLs load in turn (SetDefaultDllDirectories). Where the system
// lacks that (Windows 7 without KB2533623), only the current folder leaves the search.
// Calls nothing but the system, so it may run before the C run-time starts. True when the
// search is restricted.
bool RestrictDllSearch();

// Loads <System32>\name, never a file of that name anywhere else; nullptr (with the system's
// error) when the system has none.
HMODULE LoadSystemLibrary(const wchar_t* name);

}  // namespace platform
