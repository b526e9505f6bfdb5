#pragma once
// The Windows headers, for platform/win32/ and the engine's Windows backend only. The
// platform headers reuse Win32 names (CreateDirectory, RegOpenKeyEx, HKEY_LOCAL_MACHINE,
// REG_SZ ...) for the functions and constants that stand for them, and <windows.h> defines
// many of those names as macros: include this header first, before any platform header, and
// call the system's functions by their W names (::CreateDirectoryW).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// Wide-character function names the platform headers declare under the plain name.
#undef CreateDirectory
#undef DeleteFile
#undef MoveFile
#undef GetFileAttributes
#undef GetCurrentDirectory
#undef SetCurrentDirectory
#undef GetFullPathName
#undef GetDiskFreeSpace
#undef GetDriveType
#undef GetModuleFileName
#undef RemoveDirectory
#undef FindResource
#undef DrawText
#undef RegCreateKeyEx
#undef RegDeleteKey
#undef RegDeleteKeyEx
#undef RegDeleteValue
#undef RegEnumKeyEx
#undef RegEnumValue
#undef RegGetValue
#undef RegOpenKeyEx
#undef RegQueryValueEx
#undef RegSetValueEx

// Registry constants the platform defines as typed values of its own.
#undef HKEY_CLASSES_ROOT
#undef HKEY_CURRENT_USER
#undef HKEY_LOCAL_MACHINE
#undef HKEY_USERS
#undef HKEY_PERFORMANCE_DATA
#undef HKEY_CURRENT_CONFIG
#undef HKEY_DYN_DATA
#undef HKEY_CURRENT_USER_LOCAL_SETTINGS
#undef HKEY_PERFORMANCE_TEXT
#undef HKEY_PERFORMANCE_NLSTEXT

// Access rights, value types and flags, defined by platform/registry.h with the same values.
#undef KEY_QUERY_VALUE
#undef KEY_SET_VALUE
#undef KEY_CREATE_SUB_KEY
#undef KEY_ENUMERATE_SUB_KEYS
#undef KEY_NOTIFY
#undef KEY_CREATE_LINK
#undef KEY_WOW64_64KEY
#undef KEY_WOW64_32KEY
#undef KEY_WOW64_RES
#undef KEY_DELETE
#undef KEY_READ
#undef KEY_WRITE
#undef KEY_EXECUTE
#undef KEY_ALL_ACCESS
#undef REG_NONE
#undef REG_SZ
#undef REG_EXPAND_SZ
#undef REG_BINARY
#undef REG_DWORD
#undef REG_DWORD_BIG_ENDIAN
#undef REG_LINK
#undef REG_MULTI_SZ
#undef REG_QWORD
#undef REG_OPTION_NON_VOLATILE
#undef REG_OPTION_VOLATILE
#undef REG_OPTION_CREATE_LINK
#undef REG_OPTION_BACKUP_RESTORE
#undef REG_OPTION_OPEN_LINK
#undef REG_CREATED_NEW_KEY
#undef REG_OPENED_EXISTING_KEY
#undef RRF_RT_REG_NONE
#undef RRF_RT_REG_SZ
#undef RRF_RT_REG_EXPAND_SZ
#undef RRF_RT_REG_BINARY
#undef RRF_RT_REG_DWORD
#undef RRF_RT_REG_MULTI_SZ
#undef RRF_RT_REG_QWORD
#undef RRF_RT_DWORD
#undef RRF_RT_QWORD
#undef RRF_RT_ANY
#undef RRF_SUBKEY_WOW6464KEY
#undef RRF_SUBKEY_WOW6432KEY
#undef RRF_WOW64_MASK
#undef RRF_NOEXPAND
#undef RRF_ZEROONFAILURE
